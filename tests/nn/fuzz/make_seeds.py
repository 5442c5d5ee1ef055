"""Writes small valid networks as fuzzer seeds (u16 param length, param bytes, weight bytes).

usage: make_seeds.py <out dir> [model dir]. With a model dir, seeds are also cut from the converted
networks there: prefixes of each network with their real weights, and each weightless layer alone.
"""
import glob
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


MAX_SEED = 8000


def read_layers(param):
    """(type, bottoms, tops, dict bytes, int params) per layer record."""
    words = struct.unpack('<%di' % (len(param) // 4), param)
    if words[0] != MAGIC:
        raise ValueError('bad magic')
    pos, layers = 3, []
    for _ in range(words[1]):
        kind, nb, nt = words[pos:pos + 3]
        pos += 3
        bottoms, tops = list(words[pos:pos + nb]), list(words[pos + nb:pos + nb + nt])
        pos += nb + nt
        start, ints = pos, {}
        while words[pos] != END:
            key = words[pos]
            if key <= -23300:
                pos += 2 + words[pos + 1]
            else:
                ints[key] = words[pos + 1]
                pos += 2
        pos += 1
        layers.append((kind, bottoms, tops, param[start * 4:pos * 4], ints))
    return layers


def weight_bytes(kind, p):
    """Bytes a layer reads from the weight file: f32 buffers, the typed ones with a flag word."""
    if kind in (6, 8, 42, 51):
        return 4 + 4 * p.get(6, 0) + (4 * p.get(0, 0) if p.get(5, 0) else 0)
    if kind == 15:
        return 4 + 4 * p.get(2, 0) + (4 * p.get(0, 0) if p.get(1, 0) else 0)
    if kind == 2:
        return 16 * p.get(0, 0)
    if kind == 76:
        return 8 * p.get(0, 0) if p.get(2, 1) else 0
    return 0


def record(kind, bottoms, tops, dict_bytes, blob_ids):
    ids = [blob_ids.setdefault(b, len(blob_ids)) for b in bottoms + tops]
    return struct.pack('<%di' % (3 + len(ids)), kind, len(bottoms), len(tops), *ids) + dict_bytes


def converted_seeds(model_dir, out_dir):
    for param_path in sorted(glob.glob(os.path.join(model_dir, '*.param.bin'))):
        name = os.path.basename(param_path)[:-len('.param.bin')]
        with open(param_path, 'rb') as f:
            layers = read_layers(f.read())
        with open(os.path.join(model_dir, name + '.bin'), 'rb') as f:
            weights = f.read()
        offsets = [0]
        for kind, _, _, _, p in layers:
            offsets.append(offsets[-1] + weight_bytes(kind, p))
        if offsets[-1] != len(weights):
            # A layout this script does not know: its cut weights would not load, so skip the network.
            print('%s: weight sizes do not add up, no seeds from it' % name, file=sys.stderr)
            continue
        # The longest prefixes that fit, with the weights they read.
        blob_ids, body = {}, b''
        for n, (kind, bottoms, tops, dict_bytes, _) in enumerate(layers, 1):
            body += record(kind, bottoms, tops, dict_bytes, blob_ids)
            param = struct.pack('<3i', MAGIC, n, len(blob_ids)) + body
            if len(param) + offsets[n] > MAX_SEED:
                break
            if n >= 2:
                seed(os.path.join(out_dir, '%s-prefix%d' % (name, n)), param, weights[:offsets[n]])
        # Each weightless layer alone, one input per bottom.
        seen = set()
        for kind, bottoms, tops, dict_bytes, p in layers:
            if kind == 16 or weight_bytes(kind, p) or (kind, len(bottoms), len(tops), dict_bytes) in seen:
                continue
            seen.add((kind, len(bottoms), len(tops), dict_bytes))
            blob_ids, inputs = {}, []
            for b in bottoms:
                inputs.append(record(16, [], [b], struct.pack('<i', END), blob_ids))
            body = b''.join(inputs) + record(kind, bottoms, tops, dict_bytes, blob_ids)
            param = struct.pack('<3i', MAGIC, len(inputs) + 1, len(blob_ids)) + body
            seed(os.path.join(out_dir, '%s-layer%d-%d' % (name, kind, len(seen))), param)


def main(out_dir, model_dir=None):
    os.makedirs(out_dir, exist_ok=True)
    if model_dir and os.path.isdir(model_dir):
        converted_seeds(model_dir, out_dir)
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
    main(*sys.argv[1:3])
