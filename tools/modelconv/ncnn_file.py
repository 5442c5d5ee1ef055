"""Writes the binary param file and the weight file of an ncnn network."""
import struct

import numpy as np

MAGIC = 7767517
END_OF_PARAMS = -233

LAYER_TYPES = {
    'BatchNorm': 2, 'Concat': 5, 'Convolution': 6, 'Crop': 7, 'Deconvolution': 8, 'Eltwise': 10,
    'Flatten': 14, 'InnerProduct': 15, 'Input': 16, 'Pooling': 21, 'Reduction': 25, 'ReLU': 26,
    'Reshape': 27, 'Sigmoid': 30, 'Slice': 31, 'Softmax': 32, 'Split': 33, 'BinaryOp': 40,
    'UnaryOp': 41, 'ConvolutionDepthWise': 42, 'Padding': 43, 'Squeeze': 44, 'ExpandDims': 45,
    'Permute': 47, 'Interp': 50, 'DeconvolutionDepthWise': 51, 'Clip': 54, 'HardSigmoid': 65,
    'HardSwish': 67, 'Noop': 68, 'Swish': 73, 'Gemm': 74, 'LayerNorm': 76, 'MatMul': 87,
}


class Layer:
    """One layer record: params map id -> int, float, list of ints or list of floats.

    The binary form does not tag int and float, so every value keeps the Python type the
    layer reads it with; weights are (typed, array) pairs in the layer's read order.
    """

    def __init__(self, kind, bottoms, tops, params=None, weights=None):
        self.kind = kind
        self.bottoms = list(bottoms)
        self.tops = list(tops)
        self.params = dict(params or {})
        self.weights = list(weights or [])


def _param_words(key, value):
    if isinstance(value, (list, tuple)):
        assert value, 'empty array param %d' % key
        is_float = isinstance(value[0], float)
        assert all(isinstance(v, float) == is_float for v in value), 'mixed array param %d' % key
        fmt = '<%d%s' % (len(value), 'f' if is_float else 'i')
        return struct.pack('<ii', -23300 - key, len(value)) + struct.pack(fmt, *value)
    if isinstance(value, float):
        return struct.pack('<if', key, value)
    assert isinstance(value, int) and not isinstance(value, bool), (key, value)
    return struct.pack('<ii', key, value)


def _flush_denormals(array):
    a = np.ascontiguousarray(array, dtype='<f4').copy()
    a[np.abs(a) < np.finfo(np.float32).tiny] = 0
    return a


def number_blobs(layers, fixed):
    """Blob name -> index in order of appearance; names in `fixed` get their given index."""
    taken = set(fixed.values())
    index = dict(fixed)
    counter = 0
    for layer in layers:
        for top in layer.tops:
            if top in index:
                continue
            while counter in taken:
                counter += 1
            index[top] = counter
            taken.add(counter)
    blob_count = max(taken) + 1
    return index, blob_count


def write(layers, fixed_blobs, param_path, weight_path):
    index, blob_count = number_blobs(layers, fixed_blobs)
    param = [struct.pack('<iii', MAGIC, len(layers), blob_count)]
    weights = []
    for layer in layers:
        param.append(struct.pack('<iii', LAYER_TYPES[layer.kind], len(layer.bottoms), len(layer.tops)))
        param.append(struct.pack('<%di' % len(layer.bottoms), *[index[b] for b in layer.bottoms]))
        param.append(struct.pack('<%di' % len(layer.tops), *[index[t] for t in layer.tops]))
        for key in sorted(layer.params):
            param.append(_param_words(key, layer.params[key]))
        param.append(struct.pack('<i', END_OF_PARAMS))
        for typed, array in layer.weights:
            if typed:
                weights.append(struct.pack('<I', 0))
            weights.append(_flush_denormals(array).tobytes())
    with open(param_path, 'wb') as f:
        f.write(b''.join(param))
    with open(weight_path, 'wb') as f:
        f.write(b''.join(weights))
    return index
