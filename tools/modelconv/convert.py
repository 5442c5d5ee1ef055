"""Converts the PP-OCRv4 ONNX networks of the model package into ncnn files.

usage: convert.py PACKAGE_ASSETS_DIR OUT_DIR DICT_DIR
Writes det.*, rec_chi_sim.*, rec_eng.*, rec_chi_tra.* into OUT_DIR and dict_chi_tra.txt into DICT_DIR.
"""
import os
import sys

import ncnn_file
import languages
import networks

REC_RESIZE = 2  # Interp resize type: 1 nearest, 2 bilinear, 3 bicubic


def write_network(layers, output, index, out_dir, name):
    ncnn_file.write(layers, {networks.INPUT_BLOB: 0, output: index},
                    os.path.join(out_dir, name + '.param.bin'), os.path.join(out_dir, name + '.bin'))


def main(argv):
    assets, out_dir, dict_dir = argv[1:4]
    os.makedirs(out_dir, exist_ok=True)
    layers, output = networks.detection_layers(os.path.join(assets, 'ch_PP-OCRv4_det_infer.onnx'))
    write_network(layers, output, networks.DET_OUTPUT_INDEX, out_dir, 'det')

    rec = os.path.join(assets, 'ch_PP-OCRv4_rec_infer.onnx')
    keys = languages.read_lines(os.path.join(assets, 'ppocr_keys_v1.txt'))
    layers, output = networks.recognition_layers(rec, REC_RESIZE)
    write_network(layers, output, 78, out_dir, 'rec_chi_sim')

    eng = languages.read_lines(os.path.join(dict_dir, 'dict_eng.txt'))
    layers, output = networks.recognition_layers(rec, REC_RESIZE)
    output = languages.select_classes(layers, output, languages.english_classes(keys, eng))
    write_network(layers, output, 146, out_dir, 'rec_eng')

    labels = languages.traditional_labels(keys)
    groups, dict_lines = languages.traditional_groups(labels)
    layers, output = networks.recognition_layers(rec, REC_RESIZE)
    output = languages.merge_classes(layers, output, groups)
    write_network(layers, output, 146, out_dir, 'rec_chi_tra')
    with open(os.path.join(dict_dir, 'dict_chi_tra.txt'), 'w', encoding='utf-8', newline='\n') as f:
        f.write(''.join(line + '\n' for line in dict_lines))


if __name__ == '__main__':
    main(sys.argv)
