"""The runtime on the converted files against the numpy evaluation of the source graphs."""
import unittest

import numpy as np

import model_support as ms
import onnx_reference as ref
from languages import english_classes, read_lines, traditional_groups, traditional_labels

# Steps whose two best source classes lie closer than this (in log probability) have no
# well-defined arg max: float rounding alone may swap them.
TIE_MARGIN = 1e-4


def random_pixels(rng, h, w):
    """Blocks of random colours with noise: a map with some structure, not only flat noise."""
    blocks = rng.integers(0, 256, (3, (h + 7) // 8, (w + 7) // 8)).repeat(8, 1).repeat(8, 2)[:, :h, :w]
    noise = rng.integers(-40, 41, (3, h, w))
    return np.clip(blocks + noise, 0, 255).astype(np.uint8).transpose(1, 2, 0)


def text_page(h, w):
    """A white page with two rendered lines, for the detector."""
    page = np.full((h, w, 3), 255, np.uint8)
    for y, text in ((8, 'Agreement 2024'), (h // 2, '模型转换')):
        line = ms.render_line('Noto Sans CJK SC', 28, text, 32)[:, :w - 16]
        page[y:y + line.shape[0], 8:8 + line.shape[1]] = line
    return page


def decided_steps(log_probs):
    top2 = np.sort(log_probs, axis=1)[:, -2:]
    return (top2[:, 1] - top2[:, 0]) > TIE_MARGIN


def log_softmax(x):
    x = x - x.max(axis=1, keepdims=True)
    return x - np.log(np.exp(x).sum(axis=1, keepdims=True))


class DetectionAgreement(unittest.TestCase):
    def check(self, image):
        x = ms.det_input(image)
        got = ms.run_network('det', x, ms.DET_OUTPUT)
        self.assertEqual(got.shape, (1,) + image.shape[:2])
        expected = ref.detection(x)
        self.assertLess(np.abs(got[0] - expected).max(), 1e-3)
        return expected

    def test_random_inputs_of_several_sizes(self):
        rng = np.random.default_rng(7)
        for h, w in ((64, 64), (96, 160), (224, 64), (32 * 5, 32 * 3)):
            with self.subTest(size=(h, w)):
                self.check(random_pixels(rng, h, w))

    def test_rendered_text(self):
        expected = self.check(text_page(128, 320))
        self.assertGreater(expected.max(), 0.9, 'the page should hold text regions')


class RecognitionAgreement(unittest.TestCase):
    def compare(self, name, image, map_reference):
        x = ms.rec_input(image)
        got = ms.run_network(name, x, ms.REC_OUTPUT[name])[0]
        expected = map_reference(np.log(np.maximum(ref.recognition(x), 1e-30)))
        self.assertEqual(got.shape, expected.shape)
        decided = decided_steps(expected)
        self.assertGreater(decided.mean(), 0.8)
        np.testing.assert_array_equal(got.argmax(1)[decided], expected.argmax(1)[decided])
        return got, expected

    def lines(self):
        rng = np.random.default_rng(11)
        yield 'random w=21', random_pixels(rng, 32, 21)
        yield 'random w=100', random_pixels(rng, 32, 100)
        yield 'random w=333', random_pixels(rng, 32, 333)
        yield 'latin', ms.render_line('DejaVu Sans', 36, 'Agreement of 3 networks', 32)
        yield 'chinese', ms.render_line('Noto Sans CJK SC', 36, '识别结果一致', 32)
        yield 'traditional', ms.render_line('Noto Sans CJK TC', 36, '繁體中文模組', 32)

    def test_source_network(self):
        for label, image in self.lines():
            with self.subTest(line=label):
                got, expected = self.compare('rec_chi_sim', image, lambda lp: lp)
                # the converted network drops the final softmax: its scores are logits
                self.assertLess(np.abs(log_softmax(got) - expected).max(initial=0, where=expected > -12), 1e-3)

    def test_english_keeps_its_classes(self):
        keys = read_lines(ref.model_support.package_assets() + '/ppocr_keys_v1.txt')
        eng = read_lines(ms.SOURCE_DIR + '/assets/dict/dict_eng.txt')
        classes = english_classes(keys, eng)
        pick = [c for c in classes if c is not None]

        def mapped(lp):
            return np.concatenate([lp[:, pick], np.full((lp.shape[0], 1), -1e30)], axis=1)
        for label, image in self.lines():
            with self.subTest(line=label):
                self.compare('rec_eng', image, mapped)

    def test_traditional_merges_classes_with_a_max(self):
        keys = read_lines(ref.model_support.package_assets() + '/ppocr_keys_v1.txt')
        groups, _ = traditional_groups(traditional_labels(keys))
        space = len(keys) + 1

        def mapped(lp):
            merged = [lp[:, 0]] + [lp[:, g].max(axis=1) for g in groups] + [lp[:, space], np.full(lp.shape[0], -1e30)]
            return np.stack(merged, axis=1)
        for label, image in self.lines():
            with self.subTest(line=label):
                self.compare('rec_chi_tra', image, mapped)


if __name__ == '__main__':
    unittest.main(verbosity=2)
