"""The prepared files themselves: structure, param types, class counts, reproducibility."""
import filecmp
import math
import os
import subprocess
import tempfile
import unittest

import numpy as np

import model_support as ms
import ncnn_numpy
import ncnn_reader
import onnx_reference as ref

NETWORKS = {'det': ms.DET_OUTPUT, **ms.REC_OUTPUT}
FILES = [n + ext for n in NETWORKS for ext in ('.param.bin', '.bin')]
RUNTIME_TYPES = {16, 6, 42, 8, 51, 21, 26, 54, 30, 65, 67, 73, 40, 41, 10, 5, 33, 31, 7, 50, 27, 14,
                 44, 45, 47, 15, 74, 87, 32, 76, 2, 43, 25, 68}
# Param ids each layer reads as float; every other param is read as int.
FLOAT_PARAMS = {'Convolution': {10, 18}, 'ConvolutionDepthWise': {10, 18}, 'Deconvolution': {10},
                'InnerProduct': {10}, 'HardSigmoid': {0, 1}, 'HardSwish': {0, 1}, 'Interp': {1, 2},
                'LayerNorm': {1}, 'BatchNorm': {1}, 'BinaryOp': {2}, 'Clip': {0, 1}, 'ReLU': {0}}


def load(name):
    return ncnn_reader.load(ms.model_path(name, '.param.bin'), ms.model_path(name, '.bin'))


def plausible_float(v):
    return v == 0 or (math.isfinite(v) and 1e-12 < abs(v) < 1e31)


def output_width(layers, blob):
    """Width of a blob of the network's tail, worked out from the param file alone: the
    class count when it is the recognition output."""
    producer = next(l for l in layers if blob in l.tops)
    if producer.kind == 'InnerProduct':
        return producer.geti(0, 0)
    widths = [output_width(layers, b) for b in producer.bottoms]
    if producer.kind == 'Slice':
        assert producer.geti(1, 0) == 1, 'slices along the class axis'
        sizes = producer.params[0].ints
        rest = widths[0] - sum(n for n in sizes if n != -233)
        return [rest if n == -233 else n for n in sizes][producer.tops.index(blob)]
    if producer.kind == 'Concat':
        assert producer.geti(0, 0) == 1, 'joins along the class axis'
        return sum(widths)
    if producer.kind == 'BinaryOp':
        return max(widths)
    if len(widths) == 1:
        return widths[0]
    raise ValueError('no width rule for %s' % producer.kind)


class Structure(unittest.TestCase):
    def test_graph_of_each_network(self):
        for name, output in NETWORKS.items():
            with self.subTest(network=name):
                layers, blob_count = load(name)
                self.assertEqual(layers[0].kind, 'Input')
                self.assertEqual(layers[0].tops, [0])
                self.assertEqual([l for l in layers if l.kind == 'Input'], [layers[0]])
                produced, consumed = {}, {}
                for i, layer in enumerate(layers):
                    self.assertIn(layer.type_index, RUNTIME_TYPES)
                    for t in layer.tops:
                        self.assertNotIn(t, produced, 'blob %d produced twice' % t)
                        produced[t] = i
                    for b in layer.bottoms:
                        self.assertIn(b, produced, 'blob %d used before it is produced' % b)
                        self.assertNotIn(b, consumed, 'blob %d has two consumers and no Split' % b)
                        consumed[b] = i
                self.assertEqual([b for b in produced if b not in consumed], [output])

    def test_params_are_stored_as_the_layer_reads_them(self):
        for name in NETWORKS:
            layers, _ = load(name)
            for layer in layers:
                floats = FLOAT_PARAMS.get(layer.kind, set())
                for key, param in layer.params.items():
                    with self.subTest(network=name, layer=layer.kind, param=key):
                        if key in floats:
                            values = param.floats if param.is_array else [param.f]
                            self.assertTrue(all(plausible_float(v) for v in values), values)
                        else:
                            values = param.ints if param.is_array else [param.i]
                            self.assertTrue(all(-10 ** 7 < v < 10 ** 8 for v in values), values)
                if layer.kind in ('Softmax', 'Reduction'):
                    self.assertEqual(layer.geti(1 if layer.kind == 'Softmax' else 5, 0), 1, 'fixbug0')

    def test_one_class_per_dictionary_entry(self):
        image = ms.render_line('DejaVu Sans', 32, 'abc', 32)
        for name, output in ms.REC_OUTPUT.items():
            with self.subTest(network=name):
                scores = ms.run_network(name, ms.rec_input(image), output)[0]
                self.assertEqual(scores.shape[1], len(ms.dictionary(name)))

    def test_dictionary_entries_equal_the_class_count_of_the_param_file(self):
        for name, output in ms.REC_OUTPUT.items():
            with self.subTest(network=name):
                layers, _ = ncnn_reader.read_param(ms.model_path(name, '.param.bin'))
                self.assertEqual(len(ms.dictionary(name)), output_width(layers, output))


class TraditionalDictionary(unittest.TestCase):
    def test_file_format(self):
        with open(os.path.join(ms.SOURCE_DIR, 'assets/dict/dict_chi_tra.txt'), 'rb') as f:
            data = f.read()
        self.assertFalse(data.startswith(b'\xef\xbb\xbf'))
        self.assertNotIn(b'\r', data)
        self.assertTrue(data.endswith(b'\n'))
        lines = data.decode('utf-8').split('\n')[:-1]
        self.assertEqual(lines[-1], ' ')
        self.assertTrue(all(len(line) == 1 for line in lines))
        self.assertEqual(len(set(lines)), len(lines))


class FileSemantics(unittest.TestCase):
    """The files interpreted with numpy by ncnn's rules, without the C++ runtime: a fault
    here is the converter's, a fault only in the agreement tests is the runtime's."""

    def test_detection(self):
        layers, blobs = load('det')
        x = ms.det_input(np.random.default_rng(3).integers(0, 256, (64, 96, 3)).astype(np.uint8))
        got = ncnn_numpy.run(layers, blobs, {0: x}, ms.DET_OUTPUT)
        self.assertLess(np.abs(got[0] - ref.detection(x)).max(), 1e-3)

    def test_recognition(self):
        layers, blobs = load('rec_chi_sim')
        x = ms.rec_input(ms.render_line('Noto Sans CJK SC', 40, '文件语义', 32))
        got = ncnn_numpy.run(layers, blobs, {0: x}, 78)
        np.testing.assert_array_equal(got.argmax(1), ref.recognition(x).argmax(1))


class Reproducibility(unittest.TestCase):
    def convert(self, out):
        os.makedirs(os.path.join(out, 'dict'))
        with open(os.path.join(ms.SOURCE_DIR, 'assets/dict/dict_eng.txt'), 'rb') as src, \
                open(os.path.join(out, 'dict', 'dict_eng.txt'), 'wb') as dst:
            dst.write(src.read())
        subprocess.run(['/usr/bin/python3', '-B', os.path.join(ms.SOURCE_DIR, 'tools/modelconv/convert.py'),
                        ms.package_assets(), out, os.path.join(out, 'dict')], check=True)

    def test_byte_identical_from_run_to_run(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            self.convert(a)
            self.convert(b)
            for f in FILES:
                with self.subTest(file=f):
                    self.assertTrue(filecmp.cmp(os.path.join(a, f), os.path.join(b, f), shallow=False))
                    self.assertTrue(filecmp.cmp(os.path.join(a, f), ms.model_path(f, ''), shallow=False),
                                    'the model directory is not the current conversion')
            self.assertTrue(filecmp.cmp(os.path.join(a, 'dict', 'dict_chi_tra.txt'),
                                        os.path.join(ms.SOURCE_DIR, 'assets/dict/dict_chi_tra.txt'), shallow=False),
                            'the committed dict_chi_tra.txt differs from the generated one')

    def test_prepare_skips_unchanged_work(self):
        script = os.path.join(ms.SOURCE_DIR, 'tools/prepare-models.sh')
        with tempfile.TemporaryDirectory() as models:
            def prepare():
                return subprocess.run(['bash', script, models, ms.CACHE_DIR], check=True,
                                      capture_output=True, text=True).stdout
            self.assertIn('wrote', prepare())
            before = {f: os.stat(os.path.join(models, f)).st_mtime_ns for f in FILES}
            self.assertIn('up to date', prepare())
            self.assertEqual(before, {f: os.stat(os.path.join(models, f)).st_mtime_ns for f in FILES})
            os.remove(os.path.join(models, 'rec_eng.bin'))
            self.assertIn('wrote', prepare())
            self.assertTrue(filecmp.cmp(os.path.join(models, 'rec_eng.bin'), ms.model_path('rec_eng', '.bin'), shallow=False))
            self.assertEqual(sorted(os.listdir(models)), sorted(FILES + ['.prepared']))


if __name__ == '__main__':
    unittest.main(verbosity=2)
