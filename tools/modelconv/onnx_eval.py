"""Evaluates an ONNX graph node by node with numpy (only the operators the PP-OCR graphs use)."""
import numpy as np
import onnx
from onnx import numpy_helper


def attributes(node):
    return {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}


def _pads(attrs, spatial):
    pads = list(attrs.get('pads', [0] * (2 * spatial)))
    return pads[:spatial], pads[spatial:]


def conv2d(x, w, b, attrs):
    group = attrs.get('group', 1)
    sh, sw = attrs.get('strides', [1, 1])
    dh, dw = attrs.get('dilations', [1, 1])
    (pt, pl), (pb, pr) = _pads(attrs, 2)
    n, cin, _, _ = x.shape
    cout, cin_g, kh, kw = w.shape
    xp = np.pad(x, ((0, 0), (0, 0), (pt, pb), (pl, pr)))
    oh = (xp.shape[2] - (dh * (kh - 1) + 1)) // sh + 1
    ow = (xp.shape[3] - (dw * (kw - 1) + 1)) // sw + 1
    wg = w.reshape(group, cout // group, cin_g, kh, kw)
    out = np.zeros((n, group, cout // group, oh, ow), np.float32)
    for ky in range(kh):
        for kx in range(kw):
            patch = xp[:, :, ky * dh: ky * dh + sh * (oh - 1) + 1: sh, kx * dw: kx * dw + sw * (ow - 1) + 1: sw]
            patch = patch.reshape(n, group, cin_g, oh, ow)
            out += np.einsum('ngchw,goc->ngohw', patch, wg[:, :, :, ky, kx], optimize=True)
    out = out.reshape(n, cout, oh, ow)
    if b is not None:
        out += b.reshape(1, -1, 1, 1)
    return out


def conv_transpose2d(x, w, b, attrs):
    assert attrs.get('group', 1) == 1 and not any(attrs.get('pads', [0]))
    sh, sw = attrs.get('strides', [1, 1])
    dh, dw = attrs.get('dilations', [1, 1])
    n, cin, h, wd = x.shape
    _, cout, kh, kw = w.shape
    out = np.zeros((n, cout, (h - 1) * sh + dh * (kh - 1) + 1, (wd - 1) * sw + dw * (kw - 1) + 1), np.float32)
    for ky in range(kh):
        for kx in range(kw):
            contrib = np.einsum('nchw,co->nohw', x, w[:, :, ky, kx], optimize=True)
            out[:, :, ky * dh: ky * dh + sh * (h - 1) + 1: sh, kx * dw: kx * dw + sw * (wd - 1) + 1: sw] += contrib
    if b is not None:
        out += b.reshape(1, -1, 1, 1)
    return out


def resize_nearest(x, scales, attrs):
    assert attrs.get('mode', b'nearest') == b'nearest'
    n, c, h, w = x.shape
    oh, ow = int(h * scales[2]), int(w * scales[3])
    ys = np.minimum((np.arange(oh) / scales[2]).astype(np.int64), h - 1)
    xs = np.minimum((np.arange(ow) / scales[3]).astype(np.int64), w - 1)
    return x[:, :, ys][:, :, :, xs]


def avg_pool(x, attrs):
    kh, kw = attrs['kernel_shape']
    sh, sw = attrs.get('strides', [1, 1])
    assert not any(attrs.get('pads', [0]))
    n, c, h, w = x.shape
    oh, ow = (h - kh) // sh + 1, (w - kw) // sw + 1
    out = np.zeros((n, c, oh, ow), np.float32)
    for ky in range(kh):
        for kx in range(kw):
            out += x[:, :, ky: ky + sh * (oh - 1) + 1: sh, kx: kx + sw * (ow - 1) + 1: sw]
    return out / np.float32(kh * kw)


def _slice(x, starts, ends, axes, steps=None):
    index = [slice(None)] * x.ndim
    for i, axis in enumerate(axes):
        step = 1 if steps is None else int(steps[i])
        index[axis] = slice(int(starts[i]), int(ends[i]), step)
    return x[tuple(index)]


def _reshape(x, shape):
    shape = [int(s) for s in shape]
    shape = [x.shape[i] if s == 0 else s for i, s in enumerate(shape)]
    return x.reshape(shape)


def _softmax(x, axis):
    e = np.exp(x - x.max(axis=axis, keepdims=True))
    return e / e.sum(axis=axis, keepdims=True)


def _clip(x, inputs, attrs):
    lo = inputs[1] if len(inputs) > 1 and inputs[1] is not None else attrs.get('min', -np.inf)
    hi = inputs[2] if len(inputs) > 2 and inputs[2] is not None else attrs.get('max', np.inf)
    return np.clip(x, np.float32(lo), np.float32(hi))


def run_node(op, inputs, attrs, opset):
    x = inputs[0] if inputs else None
    if op == 'Constant':
        return numpy_helper.to_array(attrs['value'])
    if op == 'Add':
        return x + inputs[1]
    if op == 'Sub':
        return x - inputs[1]
    if op == 'Mul':
        return x * inputs[1]
    if op == 'Div':
        return x / inputs[1]
    if op == 'Pow':
        return np.power(x, inputs[1]).astype(x.dtype)
    if op == 'Sqrt':
        return np.sqrt(x)
    if op == 'Relu':
        return np.maximum(x, np.float32(0))
    if op == 'Sigmoid':
        return (1 / (1 + np.exp(-x))).astype(np.float32)
    if op == 'HardSigmoid':
        return np.clip(np.float32(attrs.get('alpha', 0.2)) * x + np.float32(attrs.get('beta', 0.5)), 0, 1)
    if op == 'Clip':
        return _clip(x, inputs, attrs)
    if op == 'Conv':
        return conv2d(x, inputs[1], inputs[2] if len(inputs) > 2 else None, attrs)
    if op == 'ConvTranspose':
        return conv_transpose2d(x, inputs[1], inputs[2] if len(inputs) > 2 else None, attrs)
    if op == 'BatchNormalization':
        scale, bias, mean, var = inputs[1:5]
        shape = (1, -1) + (1,) * (x.ndim - 2)
        inv = scale / np.sqrt(var + np.float32(attrs.get('epsilon', 1e-5)))
        return (x - mean.reshape(shape)) * inv.reshape(shape) + bias.reshape(shape)
    if op == 'GlobalAveragePool':
        return x.mean(axis=(2, 3), keepdims=True)
    if op == 'AveragePool':
        return avg_pool(x, attrs)
    if op == 'Resize':
        return resize_nearest(x, inputs[2], attrs)
    if op == 'Concat':
        return np.concatenate(inputs, axis=attrs['axis'])
    if op == 'Shape':
        return np.array(x.shape, np.int64)
    if op == 'Cast':
        return x.astype(onnx.mapping.TENSOR_TYPE_TO_NP_TYPE[attrs['to']])
    if op == 'Slice':
        if opset < 10:
            return _slice(x, attrs['starts'], attrs['ends'], attrs.get('axes', range(x.ndim)))
        axes = inputs[3] if len(inputs) > 3 else range(x.ndim)
        return _slice(x, inputs[1], inputs[2], axes, inputs[4] if len(inputs) > 4 else None)
    if op == 'Squeeze':
        return np.squeeze(x, axis=tuple(attrs['axes']))
    if op == 'Reshape':
        return _reshape(x, inputs[1])
    if op == 'Transpose':
        return np.ascontiguousarray(np.transpose(x, attrs['perm']))
    if op == 'MatMul':
        return np.matmul(x, inputs[1])
    if op == 'ReduceMean':
        return x.mean(axis=tuple(attrs['axes']), keepdims=bool(attrs.get('keepdims', 1)))
    if op == 'Softmax':
        return _softmax(x, attrs.get('axis', 1 if opset < 13 else -1))
    raise NotImplementedError(op)


class OnnxGraph:
    """The nodes and constant tensors of a model, with a numpy evaluator."""

    def __init__(self, path):
        self.model = onnx.load(path)
        self.opset = max(o.version for o in self.model.opset_import if o.domain in ('', 'ai.onnx'))
        graph = self.model.graph
        self.nodes = list(graph.node)
        self.initializers = {t.name: numpy_helper.to_array(t) for t in graph.initializer}
        self.input_name = graph.input[0].name
        self.output_name = graph.output[0].name

    def evaluate(self, x, keep_all=False):
        """Runs the graph on x; returns the output, or every tensor by name with keep_all."""
        values = dict(self.initializers)
        values[self.input_name] = np.asarray(x, np.float32)
        for node in self.nodes:
            inputs = [values[name] if name else None for name in node.input]
            values[node.output[0]] = run_node(node.op_type, inputs, attributes(node), self.opset)
        return values if keep_all else values[self.output_name]
