"""Turns an ONNX graph into ncnn layers, folding and fusing on the way.

Folded: batch normalisation and constant per-channel affine steps into the convolution before
them, scalar affine steps after an activation into the convolutions after them. Fused:
ReLU, Clip, sigmoid and the hard-swish pattern into convolutions; x*sigmoid(x) to Swish; the
mean/variance pattern to LayerNorm; MatMul with a constant into InnerProduct.
"""
import numpy as np

from ncnn_file import Layer
from onnx_eval import attributes
from patterns import GraphPatterns
from permute_codes import permute_code

DIM_NAMES = {1: ['w'], 2: ['h', 'w'], 3: ['c', 'h', 'w'], 4: ['c', 'd', 'h', 'w']}
RESHAPE_IDS = {'w': 0, 'h': 1, 'd': 11, 'c': 2}


class Unsupported(Exception):
    pass


class Lowering(GraphPatterns):
    def __init__(self, graph, infos):
        super().__init__(graph, infos)
        self.layers = []
        self.done = set()
        self.blob = {}        # ONNX tensor -> ncnn blob name
        self.affine = {}      # ONNX tensor -> (blob, a, b): value is a * blob + b
        self.materialised = {}
        self.rank = {}        # ncnn blob -> rank, where it differs from the ONNX view

    def nrank(self, blob, name):
        return self.rank.get(blob, len(self.shape(name)))

    def emit(self, kind, bottoms, tops, params=None, weights=None):
        self.layers.append(Layer(kind, bottoms, tops, params, weights))
        return tops[0] if tops else None

    def use(self, name):
        """The blob holding the value of an ONNX tensor, materialising a pending affine."""
        if name in self.affine:
            if name not in self.materialised:
                blob, a, b = self.affine[name]
                top = name + '#affine'
                if 0 not in self.info[name].dynamic:
                    # one layer: BatchNorm scales its outermost axis, whose size is fixed here
                    channels = self.shape(name)[0]
                    self.emit('BatchNorm', [blob], [top], {0: channels, 1: 0.0}, [
                        (False, np.full(channels, a, np.float32)), (False, np.zeros(channels, np.float32)),
                        (False, np.ones(channels, np.float32)), (False, np.full(channels, b, np.float32))])
                else:
                    scaled = self.emit('BinaryOp', [blob], [name + '#scaled'], {0: 2, 1: 1, 2: float(a)})
                    self.emit('BinaryOp', [scaled], [top], {0: 0, 1: 1, 2: float(b)})
                self.materialised[name] = top
            return self.materialised[name]
        return self.blob[name]

    def use_affine(self, name):
        if name in self.affine:
            return self.affine[name]
        return self.blob[name], 1.0, 0.0

    def finish(self, out, blob):
        """Records the producer of `out` and looks for a scalar affine step after it."""
        self.blob[out] = blob
        found = self.match_scalar_affine(out)
        if found is not None:
            a, b, final, nodes = found
            self.done.update(id(n) for n in nodes)
            self.affine[final] = (blob, a, b)

    def post_activation(self, out, blob):
        """Standalone Swish / HardSwish after a layer without fused activation."""
        sw = self.match_swish(out)
        if sw is not None:
            final, nodes = sw
            self.done.update(id(n) for n in nodes)
            return final, self.emit('Swish', [blob], [final])
        hs = self.match_hardswish(out)
        if hs is not None:
            final, nodes = hs
            self.done.update(id(n) for n in nodes)
            return final, self.emit('HardSwish', [blob], [final], {0: 1.0 / 6, 1: 0.5})
        return out, blob

    def absorb_channel_affine(self, out, weight, bias):
        """Folds BatchNormalization and constant per-channel Mul/Add after a producer."""
        channels = bias.shape[0]
        while True:
            user = self.only_user(out)
            if user is None:
                return out, weight, bias
            if user.op_type == 'BatchNormalization':
                gamma, beta, mean, var = (self.const(n) for n in user.input[1:5])
                eps = attributes(user).get('epsilon', 1e-5)
                scale = gamma / np.sqrt(var + np.float32(eps))
                weight = weight * scale.reshape((-1,) + (1,) * (weight.ndim - 1))
                bias = (bias - mean) * scale + beta
            elif user.op_type in ('Mul', 'Add') and self.const(self.other(user, out)) is not None:
                v = self.per_channel(self.const(self.other(user, out)), channels)
                if v is None:
                    return out, weight, bias
                if user.op_type == 'Mul':
                    weight = weight * v.reshape((-1,) + (1,) * (weight.ndim - 1))
                    bias = bias * v
                else:
                    bias = bias + v
            else:
                return out, weight, bias
            self.done.add(id(user))
            out = user.output[0]

    def lower_conv(self, node):
        attrs = attributes(node)
        x = node.input[0]
        weight = self.const(node.input[1]).astype(np.float32)
        cout, cin_g, kh, kw = weight.shape
        bias = self.const(node.input[2]).astype(np.float32) if len(node.input) > 2 else np.zeros(cout, np.float32)
        pads = attrs.get('pads', [0, 0, 0, 0])
        blob, a, b = self.use_affine(x)
        if a == 0.0 and any(pads):
            blob, a, b = self.use(x), 1.0, 0.0
        params = {}
        if a != 1.0 or b != 0.0:
            # conv(a*x + b) = conv_{a*W}(x) + b*sum(W); the border must read as -b/a to stay exact
            bias = bias + b * weight.sum(axis=(1, 2, 3))
            weight = weight * a
            if any(pads):
                params[18] = float(-b / a)
        out, weight, bias = self.absorb_channel_affine(node.output[0], weight, bias)
        out, act_nodes, act, act_params = self.fused_activation(out)
        self.done.update(id(n) for n in act_nodes)
        group = attrs.get('group', 1)
        if self.nrank(blob, x) == 1:
            assert kh == kw == 1 and group == 1
            params = {0: cout, 1: 1, 2: int(weight.size)}
            kind = 'InnerProduct'
        else:
            kind = 'Convolution' if group == 1 else 'ConvolutionDepthWise'
            sh, sw = attrs.get('strides', [1, 1])
            dh, dw = attrs.get('dilations', [1, 1])
            params.update({0: cout, 1: kw, 11: kh, 2: dw, 12: dh, 3: sw, 13: sh,
                           4: pads[1], 14: pads[0], 15: pads[3], 16: pads[2], 5: 1, 6: int(weight.size)})
            if group != 1:
                params[7] = group
        if act:
            params[9] = act
            if act_params:
                params[10] = act_params
        top = self.emit(kind, [blob], [out], params, [(True, weight), (False, bias)])
        if kind == 'InnerProduct':
            self.rank[top] = 1
        out, top = self.post_activation(out, top)
        self.finish(out, top)

    def lower_conv_transpose(self, node):
        attrs = attributes(node)
        if attrs.get('group', 1) != 1 or any(attrs.get('pads', [0])):
            raise Unsupported('ConvTranspose with groups or pads')
        w = self.const(node.input[1]).astype(np.float32)            # [in][out][kh][kw]
        weight = np.ascontiguousarray(w.transpose(1, 0, 2, 3))       # ncnn wants [out][in]
        cout, _, kh, kw = weight.shape
        bias = self.const(node.input[2]).astype(np.float32) if len(node.input) > 2 else np.zeros(cout, np.float32)
        out, weight, bias = self.absorb_channel_affine(node.output[0], weight, bias)
        out, act_nodes, act, act_params = self.fused_activation(out)
        self.done.update(id(n) for n in act_nodes)
        sh, sw = attrs.get('strides', [1, 1])
        dh, dw = attrs.get('dilations', [1, 1])
        params = {0: cout, 1: kw, 11: kh, 2: dw, 12: dh, 3: sw, 13: sh, 5: 1, 6: int(weight.size)}
        if act:
            params[9] = act
            if act_params:
                params[10] = act_params
        top = self.emit('Deconvolution', [self.use(node.input[0])], [out], params, [(True, weight), (False, bias)])
        self.finish(out, top)

    def lower_matmul(self, node):
        a, b = node.input
        wb = self.const(b)
        if wb is None:
            top = self.emit('MatMul', [self.use(a), self.use(b)], [node.output[0]])
            return self.finish(node.output[0], top)
        if wb.ndim != 2 or len(self.shape(a)) > 2:
            # InnerProduct keeps rows apart only for 2-D input; it flattens anything larger
            raise Unsupported('MatMul of rank %d by a constant of rank %d' % (len(self.shape(a)), wb.ndim))
        weight = np.ascontiguousarray(wb.T.astype(np.float32))       # [num_output][num_input]
        bias = np.zeros(weight.shape[0], np.float32)
        out = node.output[0]
        add = self.only_user(out, 'Add')
        if add is not None:
            v = self.const(self.other(add, out))
            if v is not None and v.size == bias.size and v.shape[-1] == bias.size:
                bias = bias + v.reshape(-1).astype(np.float32)
                self.done.add(id(add))
                out = add.output[0]
        out, act_nodes, act, act_params = self.fused_activation(out)
        self.done.update(id(n) for n in act_nodes)
        params = {0: weight.shape[0], 1: 1, 2: int(weight.size)}
        if act:
            params[9] = act
            if act_params:
                params[10] = act_params
        top = self.emit('InnerProduct', [self.use(a)], [out], params, [(True, weight), (False, bias)])
        out, top = self.post_activation(out, top)
        self.finish(out, top)

    def lower_reduce_mean(self, node):
        ln = self.match_layernorm(node)
        if ln is None:
            raise Unsupported('ReduceMean outside a LayerNorm pattern')
        out, eps, gamma, beta, nodes = ln
        if gamma.size != self.shape(node.input[0])[-1]:
            raise Unsupported('LayerNorm whose scale does not cover the last axis')
        self.done.update(id(n) for n in nodes)
        top = self.emit('LayerNorm', [self.use(node.input[0])], [out], {0: int(gamma.size), 1: float(eps), 2: 1},
                        [(False, gamma.astype(np.float32)), (False, beta.astype(np.float32))])
        self.finish(out, top)

    def ncnn_axis(self, name, axis):
        info = self.info[name]
        rank = len(info.shape) + 1
        axis = axis + rank if axis < 0 else axis
        if axis == info.batch_axis:
            raise Unsupported('operation on the batch axis of %s' % name)
        return axis - 1 if axis > info.batch_axis else axis

    def lower_binary(self, node):
        op = {'Add': 0, 'Sub': 1, 'Mul': 2, 'Div': 3, 'Pow': 6}[node.op_type]
        a, b = node.input
        sa, sb = self.scalar(a), self.scalar(b)
        if sb is not None:
            top = self.emit('BinaryOp', [self.use(a)], [node.output[0]], {0: op, 1: 1, 2: sb})
        elif sa is not None:
            reverse = {0: 0, 2: 2, 1: 7, 3: 8, 6: 9}[op]
            top = self.emit('BinaryOp', [self.use(b)], [node.output[0]], {0: reverse, 1: 1, 2: sa})
        elif self.const(a) is None and self.const(b) is None:
            top = self.emit('BinaryOp', [self.use(a), self.use(b)], [node.output[0]], {0: op})
        else:
            raise Unsupported('%s with a non-scalar constant' % node.op_type)
        out, top = self.post_activation(node.output[0], top)
        self.finish(out, top)

    def lower_reshape(self, node):
        x, out = node.input[0], node.output[0]
        src, dst = self.info[x], self.info[out]
        src_names = DIM_NAMES[len(src.shape)]
        params = {}
        inferred = 0
        for i, (name, size) in enumerate(zip(DIM_NAMES[len(dst.shape)], dst.shape)):
            if i not in dst.dynamic:
                params[RESHAPE_IDS[name]] = int(size)
                continue
            j = src_names.index(name) if name in src_names else None
            if j is not None and src.shape[j] == size and src.other_shape[j] == dst.other_shape[i]:
                params[RESHAPE_IDS[name]] = 0
            else:
                params[RESHAPE_IDS[name]] = -1
                inferred += 1
        if inferred > 1:
            raise Unsupported('Reshape with two inferred sizes')
        top = self.emit('Reshape', [self.use(x)], [out], params)
        self.finish(out, top)

    def lower_transpose(self, node):
        x, out = node.input[0], node.output[0]
        perm = attributes(node)['perm']
        bx = self.info[x].batch_axis
        kept = [p - (1 if p > bx else 0) for p in perm if p != bx]
        if kept == sorted(kept):
            self.blob[out] = self.use(x)
            return self.finish(out, self.blob[out])
        top = self.emit('Permute', [self.use(x)], [out], {0: permute_code(kept)})
        self.finish(out, top)

    def lower_slice(self, node):
        x, out = node.input[0], node.output[0]
        attrs = attributes(node)
        if self.graph.opset >= 10:
            starts, ends = list(self.const(node.input[1])), list(self.const(node.input[2]))
            axes = list(self.const(node.input[3])) if len(node.input) > 3 else list(range(len(starts)))
        else:
            starts, ends, axes = attrs['starts'], attrs['ends'], attrs.get('axes', list(range(len(attrs['starts']))))
        axes = [self.ncnn_axis(x, int(a)) for a in axes]
        clamp = lambda v: int(max(min(int(v), 2 ** 31 - 1), -2 ** 31 + 1))
        top = self.emit('Crop', [self.use(x)], [out], {9: [clamp(s) for s in starts], 10: [clamp(e) for e in ends], 11: axes})
        self.finish(out, top)

    def lower(self, node):
        op = node.op_type
        x = node.input[0] if node.input else None
        out = node.output[0]
        attrs = attributes(node)
        if op == 'Conv':
            return self.lower_conv(node)
        if op == 'ConvTranspose':
            return self.lower_conv_transpose(node)
        if op == 'MatMul':
            return self.lower_matmul(node)
        if op == 'ReduceMean':
            return self.lower_reduce_mean(node)
        if op in ('Add', 'Sub', 'Mul', 'Div', 'Pow'):
            return self.lower_binary(node)
        if op == 'Reshape':
            return self.lower_reshape(node)
        if op == 'Transpose':
            return self.lower_transpose(node)
        if op == 'Slice':
            return self.lower_slice(node)
        if op == 'Relu':
            top = self.emit('ReLU', [self.use(x)], [out])
        elif op == 'Sigmoid':
            top = self.emit('Sigmoid', [self.use(x)], [out])
        elif op == 'HardSigmoid':
            top = self.emit('HardSigmoid', [self.use(x)], [out],
                            {0: float(attrs.get('alpha', 0.2)), 1: float(attrs.get('beta', 0.5))})
        elif op == 'GlobalAveragePool':
            top = self.emit('Pooling', [self.use(x)], [out], {0: 1, 4: 1})
            self.rank[top] = 1
        elif op == 'AveragePool':
            if any(attrs.get('pads', [0])):
                raise Unsupported('AveragePool with pads')
            kh, kw = attrs['kernel_shape']
            sh, sw = attrs.get('strides', [1, 1])
            top = self.emit('Pooling', [self.use(x)], [out], {0: 1, 1: kw, 11: kh, 2: sw, 12: sh, 5: 1})
        elif op == 'Resize':
            scales = self.const(node.input[2]) if len(node.input) > 2 else None
            if attrs.get('mode', b'nearest') != b'nearest' or scales is None or len(scales) != 4:
                raise Unsupported('Resize other than nearest by scales')
            top = self.emit('Interp', [self.use(x)], [out], {0: 1, 1: float(scales[2]), 2: float(scales[3])})
        elif op == 'Concat':
            top = self.emit('Concat', [self.use(i) for i in node.input], [out], {0: self.ncnn_axis(x, attrs['axis'])})
        elif op == 'Squeeze':
            axes = [self.ncnn_axis(x, a) for a in attrs['axes']]
            top = self.emit('Squeeze', [self.use(x)], [out], {3: axes})
        elif op == 'Softmax':
            top = self.emit('Softmax', [self.use(x)], [out], {0: self.ncnn_axis(x, attrs.get('axis', 1)), 1: 1})
        else:
            raise Unsupported(op)
        out, top = self.post_activation(out, top)
        self.finish(out, top)

    def run(self, input_blob):
        self.blob[self.graph.input_name] = input_blob
        for node in self.graph.nodes:
            if id(node) in self.done or node.op_type == 'Constant':
                continue
            if self.info[node.output[0]].kind != 'data':
                continue
            self.done.add(id(node))
            self.lower(node)
        return self.use(self.graph.output_name)


def insert_splits(layers):
    """ncnn expects one consumer per blob: a Split gives each further consumer its own top."""
    uses = {}
    for layer in layers:
        for i, b in enumerate(layer.bottoms):
            uses.setdefault(b, []).append((layer, i))
    result = []
    for layer in layers:
        result.append(layer)
        for top in layer.tops:
            consumers = uses.get(top, [])
            if len(consumers) > 1:
                tops = ['%s#%d' % (top, k) for k in range(len(consumers))]
                for (user, i), name in zip(consumers, tops):
                    user.bottoms[i] = name
                result.append(Layer('Split', [top], tops))
    return result
