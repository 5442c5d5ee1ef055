"""Builds the detection and recognition layer lists from the source graphs."""
from ncnn_file import Layer
from lower import Lowering, insert_splits
from onnx_eval import OnnxGraph
from shapes import trace

INPUT_BLOB = 'input'
DET_OUTPUT_INDEX = 137


def detection_layers(onnx_path):
    graph = OnnxGraph(onnx_path)
    infos = trace(graph, (1, 3, 64, 96), (1, 3, 96, 128))
    lowering = Lowering(graph, infos)
    lowering.layers.append(Layer('Input', [], [INPUT_BLOB], {0: 0, 1: 0, 2: 3}))
    output = lowering.run(INPUT_BLOB)
    return insert_splits(lowering.layers), output


def recognition_layers(onnx_path, resize_type, keep_softmax=False):
    """The source network behind its own resize: the engine feeds 32 rows, the network wants 48.

    resize_type None leaves the resize out (the network then takes 48 rows).
    """
    graph = OnnxGraph(onnx_path)
    infos = trace(graph, (1, 3, 48, 96), (1, 3, 48, 160))
    lowering = Lowering(graph, infos)
    if resize_type is None:
        lowering.layers.append(Layer('Input', [], [INPUT_BLOB], {0: 0, 1: 48, 2: 3}))
        output = lowering.run(INPUT_BLOB)
    else:
        lowering.layers.append(Layer('Input', [], [INPUT_BLOB], {0: 0, 1: 32, 2: 3}))
        lowering.layers.append(Layer('Interp', [INPUT_BLOB], ['input48'], {0: resize_type, 1: 1.5, 2: 1.5}))
        output = lowering.run('input48')
    layers = lowering.layers
    if not keep_softmax and layers[-1].kind == 'Softmax':
        # decoding takes the arg max of each step, which the softmax does not change
        output = layers[-1].bottoms[0]
        layers = layers[:-1]
    return insert_splits(layers), output
