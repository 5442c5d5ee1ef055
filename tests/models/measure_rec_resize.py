"""Compares the ways the recognisers can bring 32-row lines to the 48 rows the source network
was trained at, by character error rate on the rendered lines. The resize runs in numpy with
ncnn's Interp rules in front of networks converted without their own resize. Run:
  MODEL_PROBE=build/tests/models/model_probe QT_QPA_PLATFORM=offscreen \
    /usr/bin/python3 -B tests/models/measure_rec_resize.py
"""
import os
import tempfile

import numpy as np

import model_support as ms
import ncnn_numpy
import text_lines as tl
import convert
import languages
import networks


def nearest(x):
    c, h, w = x.shape
    ys = np.minimum((np.arange(48) / 1.5).astype(np.int64), h - 1)
    xs = np.minimum((np.arange(int(w * 1.5)) / 1.5).astype(np.int64), w - 1)
    return x[:, ys][:, :, xs]


def bilinear(x):
    return ncnn_numpy._bilinear_axis(ncnn_numpy._bilinear_axis(x, 2, int(x.shape[2] * 1.5)), 1, 48)


def bicubic(x):
    return ncnn_numpy._bicubic_axis(ncnn_numpy._bicubic_axis(x, 2, int(x.shape[2] * 1.5)), 1, 48)


RESIZES = {'nearest': nearest, 'bilinear': bilinear, 'bicubic': bicubic}


def write_recognisers(assets, out_dir):
    rec = os.path.join(assets, 'ch_PP-OCRv4_rec_infer.onnx')
    keys = languages.read_lines(os.path.join(assets, 'ppocr_keys_v1.txt'))
    layers, output = networks.recognition_layers(rec, None)
    convert.write_network(layers, output, 78, out_dir, 'rec_chi_sim')
    eng = languages.read_lines(os.path.join(ms.SOURCE_DIR, 'assets/dict/dict_eng.txt'))
    layers, output = networks.recognition_layers(rec, None)
    output = languages.select_classes(layers, output, languages.english_classes(keys, eng))
    convert.write_network(layers, output, 146, out_dir, 'rec_eng')
    groups, _ = languages.traditional_groups(languages.traditional_labels(keys))
    layers, output = networks.recognition_layers(rec, None)
    output = languages.merge_classes(layers, output, groups)
    convert.write_network(layers, output, 146, out_dir, 'rec_chi_tra')


def line_sets():
    for font in tl.ENGLISH_FONTS:
        for px in tl.MEASURE_PIXEL_SIZES:
            for text in tl.ENGLISH:
                yield 'rec_eng', ms.render_line(font, px, text, 32), text
    for px in tl.MEASURE_PIXEL_SIZES:
        for text in tl.SIMPLIFIED:
            yield 'rec_chi_sim', ms.render_line(tl.SIMPLIFIED_FONT, px, text, 32), text
        for text in tl.TRADITIONAL:
            yield 'rec_chi_tra', ms.render_line(tl.TRADITIONAL_FONT, px, text, 32), text


def main():
    lines = list(line_sets())
    names = ('rec_eng', 'rec_chi_sim', 'rec_chi_tra')
    print('%-9s %8s %8s %8s   (character error rate)' % ('resize', 'eng', 'chi_sim', 'chi_tra'))
    with tempfile.TemporaryDirectory() as tmp:
        write_recognisers(ms.package_assets(), tmp)
        for label, resize in RESIZES.items():
            errors, chars = dict.fromkeys(names, 0), dict.fromkeys(names, 0)
            for name, image, text in lines:
                scores = ms.run_network(name, resize(ms.rec_input(image)), ms.REC_OUTPUT[name], tmp)[0]
                errors[name] += ms.char_errors(text, ms.decode(scores, ms.dictionary(name)))
                chars[name] += len(text)
            print('%-9s %8.4f %8.4f %8.4f' % (label, *(errors[n] / chars[n] for n in names)))


if __name__ == '__main__':
    main()
