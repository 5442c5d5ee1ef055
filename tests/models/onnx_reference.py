"""The source ONNX graphs evaluated node by node with numpy, fed as the engine feeds ours."""
import os

import model_support
import ncnn_numpy
from onnx_eval import OnnxGraph

_graphs = {}


def graph(kind):
    if kind not in _graphs:
        assets = model_support.package_assets()
        _graphs[kind] = OnnxGraph(os.path.join(assets, 'ch_PP-OCRv4_%s_infer.onnx' % kind))
    return _graphs[kind]


def detection(x):
    """Probability map (h, w) for a normalised (3, h, w) input."""
    return graph('det').evaluate(x[None])[0, 0]


def upscale_rows(x):
    """32 rows to 48, width x 1.5 truncated, with ncnn's bilinear rule (the network's first layer)."""
    c, h, w = x.shape
    return ncnn_numpy._bilinear_axis(ncnn_numpy._bilinear_axis(x, 2, int(w * 1.5)), 1, int(h * 1.5))


def recognition(x32):
    """Class probabilities (steps, 6625) of the source network for a (3, 32, w) input."""
    return graph('rec').evaluate(upscale_rows(x32)[None])[0]
