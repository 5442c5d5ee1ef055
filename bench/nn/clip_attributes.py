#!/usr/bin/python3
"""Copies an ONNX model, giving every Clip node with min/max inputs the same values as attributes.

OpenCV 4.6's importer reads Clip bounds only from attributes.
Usage: clip_attributes.py <in.onnx> <out.onnx>
"""
import sys

import onnx
from onnx import helper, numpy_helper


def constant_values(graph):
    values = {t.name: numpy_helper.to_array(t) for t in graph.initializer}
    for node in graph.node:
        if node.op_type == "Constant":
            for attr in node.attribute:
                if attr.name == "value":
                    values[node.output[0]] = numpy_helper.to_array(attr.t)
    return values


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    model = onnx.load(sys.argv[1])
    values = constant_values(model.graph)
    changed = 0
    for node in model.graph.node:
        if node.op_type != "Clip" or len(node.input) < 2:
            continue
        bounds = {}
        for name, index in (("min", 1), ("max", 2)):
            if index < len(node.input) and node.input[index]:
                if node.input[index] not in values:
                    sys.exit("Clip %s: %s is not a constant" % (node.name, node.input[index]))
                bounds[name] = float(values[node.input[index]].reshape(-1)[0])
        del node.input[1:]
        for name, value in bounds.items():
            node.attribute.append(helper.make_attribute(name, value))
        changed += 1
    onnx.save(model, sys.argv[2])
    print("clip_attributes: %d Clip nodes rewritten" % changed)


if __name__ == "__main__":
    main()
