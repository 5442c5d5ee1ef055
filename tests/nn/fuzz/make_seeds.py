"""Writes a few small valid networks as fuzzer seeds (u16 param length, param bytes, weight bytes)."""
import os
import struct
import sys

MAGIC, END = 7767517, -233


def layer(kind, bottoms, tops, params=()):
    words = [kind, len(bottoms), len(tops), *bottoms, *tops]
    out = struct.pack('<%di' % len(words), *words)
    for key, fmt, value in params:
        out += struct.pack('<i' + fmt, key, value)
    return out + struct.pack('<i', END)


def net(layers, blob_count):
    return struct.pack('<3i', MAGIC, len(layers), blob_count) + b''.join(layers)


def seed(path, param, weights=b''):
    with open(path, 'wb') as f:
        f.write(struct.pack('<H', len(param)) + param + weights)


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    inp = layer(16, [], [0], [(0, 'i', 8), (1, 'i', 8), (2, 'i', 3)])
    relu = layer(26, [0], [1])
    seed(os.path.join(out_dir, 'relu'), net([inp, relu], 2))
    # 3x3 convolution, 3 -> 2 channels, bias, f32 weights with the zero flag.
    conv = layer(6, [0], [1], [(0, 'i', 2), (1, 'i', 3), (4, 'i', 1), (5, 'i', 1), (6, 'i', 54)])
    weights = struct.pack('<I', 0) + struct.pack('<54f', *[0.01 * i for i in range(54)]) + struct.pack('<2f', 1, 2)
    seed(os.path.join(out_dir, 'conv'), net([inp, conv], 2), weights)
    # fp16 depthwise weights (odd count, padded), then split and a binary op.
    dw = layer(42, [0], [1], [(0, 'i', 3), (1, 'i', 1), (6, 'i', 3), (7, 'i', 3)])
    split = layer(33, [1], [2, 3])
    add = layer(40, [2, 3], [4], [(0, 'i', 0)])
    fp16 = struct.pack('<I', 0x01306B47) + struct.pack('<3H', 0x3C00, 0x4000, 0xC000) + b'\0\0'
    seed(os.path.join(out_dir, 'depthwise_fp16'), net([inp, dw, split, add], 5), fp16)
    # Codebook InnerProduct and an array param.
    ip = layer(15, [0], [1], [(0, 'i', 2), (2, 'i', 384)])
    clip = layer(54, [1], [2], [(0, 'f', -1.0), (1, 'f', 1.0)])
    reshape = struct.pack('<5i', 27, 1, 1, 2, 3) + struct.pack('<4i', 0, 1, 1, 2) + struct.pack('<i', END)
    codebook = struct.pack('<I', 0x12345678) + struct.pack('<256f', *[i / 256 for i in range(256)]) + bytes(range(256)) * 1 + bytes(128)
    seed(os.path.join(out_dir, 'innerproduct_codebook'), net([inp, ip, clip, reshape], 4), codebook)
    arr = struct.pack('<7i', 31, 1, 2, 0, 1, 2, -23300) + struct.pack('<3i', 2, -233, -233) + struct.pack('<i', END)
    seed(os.path.join(out_dir, 'slice'), net([inp, arr], 3))


if __name__ == '__main__':
    main(sys.argv[1])
