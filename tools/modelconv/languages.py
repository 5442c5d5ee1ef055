"""Derives the English and Traditional Chinese recognisers from the general Chinese one.

The source network has 6,625 classes: 0 the blank, 1..6623 the lines of ppocr_keys_v1.txt,
6624 the space. A derived network keeps or merges classes after the classifier.
"""
import os
import subprocess
import tempfile

import numpy as np

from ncnn_file import Layer

NEVER_WINS = -1.0e30   # logit of the appended space class
OPENCC_CONFIG = '''{
  "name": "STCharacters only",
  "segmentation": {"type": "mmseg", "dict": {"type": "ocd2", "file": "STCharacters.ocd2"}},
  "conversion_chain": [{"dict": {"type": "ocd2", "file": "STCharacters.ocd2"}}]
}
'''


def read_lines(path):
    with open(path, encoding='utf-8', newline='\n') as f:
        text = f.read()
    return text[:-1].split('\n') if text.endswith('\n') else text.split('\n')


def classifier(layers, output):
    layer = layers[-1]
    assert layer.kind == 'InnerProduct' and layer.tops == [output]
    return layer


def source_space_class(keys):
    return len(keys) + 1


def english_classes(keys, eng_lines):
    """Source class per English class; None for the appended space that never wins."""
    position = {k: i + 1 for i, k in enumerate(keys)}
    classes = [0]
    for line in eng_lines:
        classes.append(source_space_class(keys) if line == ' ' else position[line])
    classes.append(None)
    return classes


def select_classes(layers, output, classes):
    """Rewrites the classifier so that class i scores as source class classes[i]."""
    ip = classifier(layers, output)
    n = ip.params[0]
    weight = ip.weights[0][1].reshape(n, -1)
    bias = ip.weights[1][1]
    rows, biases = [], []
    for c in classes:
        if c is None:
            rows.append(np.zeros(weight.shape[1], np.float32))
            biases.append(NEVER_WINS)
        else:
            rows.append(weight[c])
            biases.append(bias[c])
    new_weight = np.stack(rows).astype(np.float32)
    ip.params[0] = len(classes)
    ip.params[2] = int(new_weight.size)
    ip.weights = [(True, new_weight), (False, np.array(biases, np.float32))]
    return output


def traditional_labels(keys):
    """The first candidate of OpenCC's STCharacters table for each symbol, applied again until
    nothing changes: a candidate that the table itself maps on (苎 to 苧 to 薴) is still a
    Simplified form."""
    labels = list(keys)
    for _ in range(4):
        converted = _opencc_characters(labels)
        if converted == labels:
            return labels
        labels = converted
    raise RuntimeError('STCharacters does not settle')


def _opencc_characters(keys):
    with tempfile.TemporaryDirectory() as tmp:
        config = os.path.join(tmp, 'st_characters.json')
        with open(config, 'w') as f:
            f.write(OPENCC_CONFIG.replace('STCharacters.ocd2', _opencc_table()))
        result = subprocess.run(['opencc', '-c', config], input='\n'.join(keys) + '\n',
                                capture_output=True, text=True, encoding='utf-8', check=True)
    labels = result.stdout.split('\n')[:len(keys)]
    assert len(labels) == len(keys) and all(len(l) == len(k) for l, k in zip(labels, keys))
    return labels


def _opencc_table():
    for d in ('/usr/share/opencc', '/usr/local/share/opencc'):
        path = os.path.join(d, 'STCharacters.ocd2')
        if os.path.exists(path):
            return path
    raise FileNotFoundError('STCharacters.ocd2 (Debian package opencc)')


def traditional_groups(labels):
    """Groups of source classes per label and the dictionary lines, in the network's class order.

    Order: labels held by one class in source order, then merged labels by group size and first
    appearance, then the space line. The network is laid out the same way (merge_classes).
    """
    members = {}
    for i, label in enumerate(labels):
        members.setdefault(label, []).append(i + 1)
    singles = [l for l in members if len(members[l]) == 1]
    merged = sorted((l for l in members if len(members[l]) > 1), key=lambda l: (len(members[l]), members[l][0]))
    order = singles + merged
    return [members[l] for l in order], order + [' ']


def merge_classes(layers, output, groups):
    """Classifier laid out as [blank, singles, then per group size k: k blocks], then the max
    of each block set (Slice, BinaryOp max, Concat): one score per label."""
    space = sum(len(g) for g in groups) + 1   # the groups share out classes 1..n; n + 1 is the space
    singles = [g[0] for g in groups if len(g) == 1]
    by_size = {}
    for g in groups:
        if len(g) > 1:
            by_size.setdefault(len(g), []).append(g)
    layout = [0] + singles
    pieces = [len(layout)]
    for k in sorted(by_size):
        for j in range(k):
            layout += [g[j] for g in by_size[k]]
            pieces.append(len(by_size[k]))
    layout += [space, None]
    pieces.append(2)
    select_classes(layers, output, layout)
    names = ['%s#block%d' % (output, i) for i in range(len(pieces))]
    layers.append(Layer('Slice', [output], names, {0: [int(n) for n in pieces], 1: 1}))
    concat_inputs = [names[0]]
    p = 1
    for k in sorted(by_size):
        current = names[p]
        for j in range(1, k):
            top = '%s#max%d_%d' % (output, k, j)
            layers.append(Layer('BinaryOp', [current, names[p + j]], [top], {0: 4}))
            current = top
        concat_inputs.append(current)
        p += k
    concat_inputs.append(names[p])
    final = output + '#merged'
    layers.append(Layer('Concat', concat_inputs, [final], {0: 1}))
    return final
