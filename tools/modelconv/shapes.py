"""Learns what the converter needs to know about each ONNX tensor by running the graph.

Three runs (a base size, another size, batch 2) tell constants from data, the batch axis of
each data tensor, and which of its dimensions follow the input size.
"""
import numpy as np


class TensorInfo:
    def __init__(self, kind, value=None, shape=None, batch_axis=None, dynamic=(), other_shape=None):
        self.kind = kind              # 'const', 'meta' (shape arithmetic) or 'data'
        self.value = value            # numpy value for 'const'
        self.shape = shape            # ncnn view: ONNX shape of the base run without the batch axis
        self.batch_axis = batch_axis  # ONNX axis of the batch, None when there is none
        self.dynamic = set(dynamic)   # axes of `shape` that change with the input size
        self.other_shape = other_shape  # `shape` in the run at the other size


def trace(graph, base, other, rng_seed=0):
    """base and other are ONNX input shapes (batch 1) of different spatial sizes."""
    rng = np.random.default_rng(rng_seed)
    batch2 = (2,) + tuple(base[1:])
    runs = [graph.evaluate(rng.standard_normal(s).astype(np.float32), keep_all=True)
            for s in (base, other, batch2)]
    kind = {graph.input_name: 'data'}
    for name in graph.initializers:
        kind[name] = 'const'
    for node in graph.nodes:
        inputs = [kind[i] for i in node.input if i]
        if node.op_type == 'Constant' or all(k == 'const' for k in inputs):
            k = 'const'
        elif node.op_type == 'Shape' or 'data' not in inputs:
            k = 'meta'
        else:
            k = 'data'
        for out in node.output:
            kind[out] = k
    infos = {}
    for name, k in kind.items():
        a, b, c = (r[name] for r in runs)
        if k == 'const':
            infos[name] = TensorInfo('const', value=a)
        elif k == 'meta':
            infos[name] = TensorInfo('meta')
        else:
            batch_axes = [i for i in range(a.ndim) if c.shape[i] == 2 * a.shape[i] and a.shape[i] == 1]
            assert len(batch_axes) == 1, (name, a.shape, c.shape)
            axis = batch_axes[0]
            shape = [d for i, d in enumerate(a.shape) if i != axis]
            other_shape = [d for i, d in enumerate(b.shape) if i != axis]
            dynamic = [i for i, (x, y) in enumerate(zip(shape, other_shape)) if x != y]
            infos[name] = TensorInfo('data', shape=shape, batch_axis=axis, dynamic=dynamic, other_shape=other_shape)
    return infos
