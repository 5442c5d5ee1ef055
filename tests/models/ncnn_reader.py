"""Reads back binary ncnn param and weight files, independently of the writer."""
import struct

import numpy as np

TYPE_NAMES = {
    2: 'BatchNorm', 5: 'Concat', 6: 'Convolution', 7: 'Crop', 8: 'Deconvolution', 10: 'Eltwise',
    14: 'Flatten', 15: 'InnerProduct', 16: 'Input', 21: 'Pooling', 25: 'Reduction', 26: 'ReLU',
    27: 'Reshape', 30: 'Sigmoid', 31: 'Slice', 32: 'Softmax', 33: 'Split', 40: 'BinaryOp',
    41: 'UnaryOp', 42: 'ConvolutionDepthWise', 43: 'Padding', 44: 'Squeeze', 45: 'ExpandDims',
    47: 'Permute', 50: 'Interp', 51: 'DeconvolutionDepthWise', 54: 'Clip', 65: 'HardSigmoid',
    67: 'HardSwish', 68: 'Noop', 73: 'Swish', 74: 'Gemm', 76: 'LayerNorm', 87: 'MatMul',
}


class Param:
    """A raw 4-byte param: read it as the layer does, .i or .f (arrays: .ints or .floats)."""

    def __init__(self, words, is_array=False):
        self.words = words
        self.is_array = is_array

    @property
    def i(self):
        return struct.unpack('<i', self.words)[0]

    @property
    def f(self):
        return struct.unpack('<f', self.words)[0]

    @property
    def ints(self):
        return list(struct.unpack('<%di' % (len(self.words) // 4), self.words))

    @property
    def floats(self):
        return list(struct.unpack('<%df' % (len(self.words) // 4), self.words))


class LayerRecord:
    def __init__(self, type_index, bottoms, tops, params):
        self.type_index = type_index
        self.kind = TYPE_NAMES.get(type_index, 'unknown%d' % type_index)
        self.bottoms = bottoms
        self.tops = tops
        self.params = params
        self.weights = []

    def geti(self, key, default):
        return self.params[key].i if key in self.params else default

    def getf(self, key, default):
        return self.params[key].f if key in self.params else default


def read_param(path):
    with open(path, 'rb') as f:
        data = f.read()
    pos = 0

    def word():
        nonlocal pos
        if pos + 4 > len(data):
            raise ValueError('truncated param file')
        v = struct.unpack_from('<i', data, pos)[0]
        pos += 4
        return v

    if word() != 7767517:
        raise ValueError('bad magic')
    layer_count, blob_count = word(), word()
    layers = []
    for _ in range(layer_count):
        type_index, nb, nt = word(), word(), word()
        bottoms = [word() for _ in range(nb)]
        tops = [word() for _ in range(nt)]
        for b in bottoms + tops:
            if not 0 <= b < blob_count:
                raise ValueError('blob index %d out of range' % b)
        params = {}
        while True:
            key = word()
            if key == -233:
                break
            if -23331 <= key <= -23300:
                n = word()
                params[-23300 - key] = Param(data[pos:pos + 4 * n], True)
                pos += 4 * n
            elif 0 <= key <= 31:
                params[key] = Param(data[pos:pos + 4])
                pos += 4
            else:
                raise ValueError('bad param key %d' % key)
        layers.append(LayerRecord(type_index, bottoms, tops, params))
    if pos != len(data):
        raise ValueError('trailing bytes in param file')
    return layers, blob_count


def _weight_counts(layer):
    """(typed, count) buffers in the order the layer reads them."""
    k = layer.kind
    if k in ('Convolution', 'ConvolutionDepthWise', 'Deconvolution', 'DeconvolutionDepthWise'):
        reads = [(True, layer.geti(6, 0))]
        if layer.geti(5, 0):
            reads.append((False, layer.geti(0, 0)))
        return reads
    if k == 'InnerProduct':
        reads = [(True, layer.geti(2, 0))]
        if layer.geti(1, 0):
            reads.append((False, layer.geti(0, 0)))
        return reads
    if k == 'BatchNorm':
        return [(False, layer.geti(0, 0))] * 4
    if k == 'LayerNorm':
        return [(False, layer.geti(0, 0))] * 2 if layer.geti(2, 1) else []
    return []


def read_model(path, layers):
    with open(path, 'rb') as f:
        data = f.read()
    pos = 0
    for layer in layers:
        for typed, count in _weight_counts(layer):
            if typed:
                flag = struct.unpack_from('<I', data, pos)[0]
                if flag != 0:
                    raise ValueError('only plain f32 weights are written')
                pos += 4
            if pos + 4 * count > len(data):
                raise ValueError('weight file too short')
            layer.weights.append(np.frombuffer(data, '<f4', count, pos).copy())
            pos += 4 * count
    if pos != len(data):
        raise ValueError('weight file has %d unread bytes' % (len(data) - pos))
    return layers


def load(param_path, weight_path):
    layers, blob_count = read_param(param_path)
    return read_model(weight_path, layers), blob_count
