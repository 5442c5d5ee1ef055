"""Runs a read-back ncnn network with numpy, following ncnn's layer semantics.

Blobs are numpy arrays in ncnn's outer-to-inner order: (w), (h, w), (c, h, w), (c, d, h, w).
It checks the files before (and independently of) the C++ runtime.
"""
import itertools

import numpy as np

# ncnn numbers the orders of each rank lexicographically
PERMUTES = {r: list(itertools.permutations(range(r))) for r in (2, 3, 4)}


def _activate(x, layer):
    act = layer.geti(9, 0)
    p = layer.params[10].floats if 10 in layer.params else []
    if act == 0:
        return x
    if act == 1:
        return np.maximum(x, 0)
    if act == 3:
        return np.clip(x, p[0], p[1])
    if act == 4:
        return 1 / (1 + np.exp(-np.clip(x, -88.3762626647949, 88.3762626647949)))
    if act == 6:
        return _hard(x, p[0], p[1], swish=True)
    raise NotImplementedError('activation %d' % act)


def _hard(x, alpha, beta, swish):
    lower = -beta / alpha
    upper = lower + 1 / alpha
    y = np.where(x < lower, 0, np.where(x > upper, 1 if not swish else x, (alpha * x + beta) * (x if swish else 1)))
    return y.astype(np.float32)


def _pad(x, top, bottom, left, right, value):
    return np.pad(x, ((0, 0), (top, bottom), (left, right)), constant_values=value)


def _conv(x, layer, depthwise):
    cout = layer.geti(0, 0)
    kw = layer.geti(1, 0)
    kh = layer.geti(11, kw)
    dw = layer.geti(2, 1)
    dh = layer.geti(12, dw)
    sw = layer.geti(3, 1)
    sh = layer.geti(13, sw)
    pl = layer.geti(4, 0)
    pr = layer.geti(15, pl)
    pt = layer.geti(14, pl)
    pb = layer.geti(16, pt)
    group = layer.geti(7, 1) if depthwise else 1
    assert min(pl, pr, pt, pb) >= 0, 'SAME padding is not used by the converter'
    xp = _pad(x, pt, pb, pl, pr, layer.getf(18, 0.0))
    cin = x.shape[0]
    w = layer.weights[0].reshape(group, cout // group, cin // group, kh, kw)
    oh = (xp.shape[1] - (dh * (kh - 1) + 1)) // sh + 1
    ow = (xp.shape[2] - (dw * (kw - 1) + 1)) // sw + 1
    out = np.zeros((group, cout // group, oh, ow), np.float32)
    for ky in range(kh):
        for kx in range(kw):
            patch = xp[:, ky * dh: ky * dh + sh * (oh - 1) + 1: sh, kx * dw: kx * dw + sw * (ow - 1) + 1: sw]
            patch = patch.reshape(group, cin // group, oh, ow)
            out += np.einsum('gchw,goc->gohw', patch, w[:, :, :, ky, kx], optimize=True)
    out = out.reshape(cout, oh, ow)
    if layer.geti(5, 0):
        out += layer.weights[1].reshape(-1, 1, 1)
    return _activate(out, layer)


def _deconv(x, layer):
    cout = layer.geti(0, 0)
    kw = layer.geti(1, 0)
    kh = layer.geti(11, kw)
    sw = layer.geti(3, 1)
    sh = layer.geti(13, sw)
    cin, h, wd = x.shape
    w = layer.weights[0].reshape(cout, cin, kh, kw)
    out = np.zeros((cout, (h - 1) * sh + kh, (wd - 1) * sw + kw), np.float32)
    for ky in range(kh):
        for kx in range(kw):
            out[:, ky: ky + sh * (h - 1) + 1: sh, kx: kx + sw * (wd - 1) + 1: sw] += np.einsum('chw,oc->ohw', x, w[:, :, ky, kx])
    if layer.geti(5, 0):
        out += layer.weights[1].reshape(-1, 1, 1)
    return _activate(out, layer)


def _inner_product(x, layer):
    n = layer.geti(0, 0)
    w = layer.weights[0].reshape(n, -1)
    b = layer.weights[1] if layer.geti(1, 0) else 0
    if x.ndim == 2 and x.shape[1] == w.shape[1]:
        return _activate(x @ w.T + b, layer).astype(np.float32)
    return _activate(w @ x.reshape(-1) + b, layer).astype(np.float32)


def _lift(x, y):
    """ncnn aligns a lower-rank operand with the outer axes of the other one."""
    if x.ndim >= y.ndim:
        return x
    if x.ndim == 1:
        per_outer = x.shape[0] == y.shape[0]
        return x.reshape((-1,) + (1,) * (y.ndim - 1)) if per_outer else x.reshape((1,) * (y.ndim - 1) + (-1,))
    if y.ndim == 3 and x.ndim == 2:
        return x.T.reshape(x.shape[1], x.shape[0], 1)
    raise NotImplementedError('broadcast %s with %s' % (x.shape, y.shape))


BINARY = {0: np.add, 1: np.subtract, 2: np.multiply, 3: np.divide, 4: np.maximum, 5: np.minimum,
          6: np.power, 7: lambda a, b: b - a, 8: lambda a, b: b / a, 9: lambda a, b: np.power(b, a)}


def _interp(x, layer):
    kind = layer.geti(0, 0)
    hs, ws = layer.getf(1, 1.0), layer.getf(2, 1.0)
    c, h, w = x.shape
    oh, ow = layer.geti(3, 0), layer.geti(4, 0)
    if oh == 0 or ow == 0:
        oh, ow = int(h * hs), int(w * ws)
    if kind == 1:
        ys = np.minimum((np.arange(oh) * (1 / hs)).astype(np.int64), h - 1)
        xs = np.minimum((np.arange(ow) * (1 / ws)).astype(np.int64), w - 1)
        return x[:, ys][:, :, xs]
    if kind == 2:
        return _bilinear_axis(_bilinear_axis(x, 2, ow), 1, oh)
    if kind == 3:
        return _bicubic_axis(_bicubic_axis(x, 2, ow), 1, oh)
    raise NotImplementedError('interp %d' % kind)


def _bilinear_axis(x, axis, out):
    size = x.shape[axis]
    scale = size / out
    fx = (np.arange(out) + 0.5) * scale - 0.5
    sx = np.floor(fx).astype(np.int64)
    f = fx - sx
    f = np.where(sx < 0, 0.0, f)
    sx = np.where(sx < 0, 0, sx)
    f = np.where(sx >= size - 1, 1.0, f)
    sx = np.where(sx >= size - 1, size - 2, sx)
    a = np.take(x, sx, axis=axis)
    b = np.take(x, sx + 1, axis=axis)
    shape = [1] * x.ndim
    shape[axis] = out
    f = f.reshape(shape).astype(np.float32)
    return (a * (1 - f) + b * f).astype(np.float32)


def _bicubic_axis(x, axis, out):
    size = x.shape[axis]
    scale = size / out
    fx = (np.arange(out) + 0.5) * scale - 0.5
    sx = np.floor(fx).astype(np.int64)
    f = fx - sx
    A = -0.75
    c0 = ((A * (f + 1) - 5 * A) * (f + 1) + 8 * A) * (f + 1) - 4 * A
    c1 = ((A + 2) * f - (A + 3)) * f * f + 1
    g = 1 - f
    c2 = ((A + 2) * g - (A + 3)) * g * g + 1
    c3 = 1 - c0 - c1 - c2
    shape = [1] * x.ndim
    shape[axis] = out
    acc = 0
    for k, c in zip(range(-1, 3), (c0, c1, c2, c3)):
        idx = np.clip(sx + k, 0, size - 1)
        acc = acc + np.take(x, idx, axis=axis) * c.reshape(shape).astype(np.float32)
    return acc.astype(np.float32)


def _reshape(x, layer):
    names = ['w', 'h', 'c', 'd']
    ids = {'w': 0, 'h': 1, 'c': 2, 'd': 11}
    vals = {n: layer.geti(ids[n], -233) for n in names}
    if vals['d'] != -233:
        order = ['c', 'd', 'h', 'w']
    elif vals['c'] != -233:
        order = ['c', 'h', 'w']
    elif vals['h'] != -233:
        order = ['h', 'w']
    else:
        order = ['w']
    in_names = {1: ['w'], 2: ['h', 'w'], 3: ['c', 'h', 'w'], 4: ['c', 'd', 'h', 'w']}[x.ndim]
    dims = dict(zip(in_names, x.shape))
    shape = []
    for n in order:
        v = vals[n]
        shape.append(dims.get(n, 1) if v == 0 else v)
    return x.reshape(shape)


def _crop(x, layer):
    starts, ends = layer.params[9].ints, layer.params[10].ints
    axes = layer.params[11].ints if 11 in layer.params else list(range(x.ndim))
    index = [slice(None)] * x.ndim
    for s, e, a in zip(starts, ends, axes):
        a = a + x.ndim if a < 0 else a
        size = x.shape[a]
        s = 0 if s == -233 else s
        e = size if e == -233 else e
        off = s if s >= 0 else size + s
        end = min(size, e if e > 0 else size + e)
        index[a] = slice(off, end)
    return x[tuple(index)]


def _layernorm(x, layer):
    eps = layer.getf(1, 0.001)
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    y = (x - mean) / np.sqrt(var + eps)
    if layer.geti(2, 1):
        y = y * layer.weights[0] + layer.weights[1]
    return y.astype(np.float32)


def _pooling(x, layer):
    kind = layer.geti(0, 0)
    if layer.geti(4, 0):
        return (x.max(axis=(1, 2)) if kind == 0 else x.mean(axis=(1, 2))).astype(np.float32)
    kw = layer.geti(1, 0)
    kh = layer.geti(11, kw)
    sw = layer.geti(2, 1)
    sh = layer.geti(12, sw)
    assert layer.geti(5, 0) == 1 and layer.geti(3, 0) == 0 and kind == 1
    c, h, w = x.shape
    oh, ow = (h - kh) // sh + 1, (w - kw) // sw + 1
    out = np.zeros((c, oh, ow), np.float32)
    for ky in range(kh):
        for kx in range(kw):
            out += x[:, ky: ky + sh * (oh - 1) + 1: sh, kx: kx + sw * (ow - 1) + 1: sw]
    return out / np.float32(kh * kw)


def run_layer(layer, ins):
    k = layer.kind
    x = ins[0] if ins else None
    if k in ('Convolution', 'ConvolutionDepthWise'):
        return [_conv(x, layer, k == 'ConvolutionDepthWise')]
    if k == 'Deconvolution':
        return [_deconv(x, layer)]
    if k == 'InnerProduct':
        return [_inner_product(x, layer)]
    if k == 'Split':
        return [x] * len(layer.tops)
    if k == 'BinaryOp':
        op = BINARY[layer.geti(0, 0)]
        if layer.geti(1, 0):
            return [op(x, np.float32(layer.getf(2, 0.0))).astype(np.float32)]
        a, b = ins
        return [op(_lift(a, b), _lift(b, a)).astype(np.float32)]
    if k == 'ReLU':
        return [np.maximum(x, 0)]
    if k == 'Sigmoid':
        return [1 / (1 + np.exp(-x))]
    if k == 'HardSigmoid':
        return [_hard(x, layer.getf(0, 0.2), layer.getf(1, 0.5), swish=False)]
    if k == 'HardSwish':
        return [_hard(x, layer.getf(0, 0.2), layer.getf(1, 0.5), swish=True)]
    if k == 'Swish':
        return [(x / (1 + np.exp(-x))).astype(np.float32)]
    if k == 'Pooling':
        return [_pooling(x, layer)]
    if k == 'Interp':
        return [_interp(x, layer)]
    if k == 'Concat':
        axis = layer.geti(0, 0)
        return [np.concatenate(ins, axis=axis if x.ndim > 1 else 0)]
    if k == 'BatchNorm':
        slope, mean, var, bias = layer.weights
        d = np.sqrt(var + layer.getf(1, 0.0))
        d = np.where(d == 0, 0.0001, d)
        b, a = slope / d, bias - slope * mean / d
        shape = (-1,) + (1,) * (x.ndim - 1)
        return [(x * b.reshape(shape) + a.reshape(shape)).astype(np.float32)]
    if k == 'LayerNorm':
        return [_layernorm(x, layer)]
    if k == 'Reshape':
        return [_reshape(x, layer)]
    if k == 'Permute':
        perm = PERMUTES[x.ndim][layer.geti(0, 0)]
        return [np.ascontiguousarray(np.transpose(x, perm))]
    if k == 'Crop':
        return [_crop(x, layer)]
    if k == 'Squeeze':
        axes = [a + x.ndim if a < 0 else a for a in layer.params[3].ints]
        return [np.squeeze(x, axis=tuple(a for a in axes if x.shape[a] == 1))]
    if k == 'MatMul':
        return [np.matmul(ins[0], ins[1]).astype(np.float32)]
    if k == 'Softmax':
        axis = layer.geti(0, 0)
        e = np.exp(x - x.max(axis=axis, keepdims=True))
        return [e / e.sum(axis=axis, keepdims=True)]
    if k == 'Slice':
        axis = layer.geti(1, 0)
        lengths = layer.params[0].ints
        parts, start = [], 0
        for i, n in enumerate(lengths):
            if n == -233:
                n = (x.shape[axis] - start) // (len(lengths) - i)
            parts.append(np.take(x, range(start, start + n), axis=axis))
            start += n
        return parts
    if k == 'Reduction':
        assert layer.geti(0, 0) == 4 and layer.geti(1, 1) == 0
        axes = tuple(layer.params[3].ints)
        return [x.max(axis=axes, keepdims=bool(layer.geti(4, 0)))]
    raise NotImplementedError(k)


def run(layers, blob_count, inputs, output):
    """inputs: blob index -> array. Runs the layers in file order."""
    blobs = dict(inputs)
    for layer in layers:
        if layer.kind == 'Input':
            continue
        if all(t in blobs for t in layer.tops):
            continue
        outs = run_layer(layer, [blobs[b] for b in layer.bottoms])
        for t, v in zip(layer.tops, outs):
            blobs[t] = np.asarray(v, np.float32)
    return blobs[output]
