/*
 * Computes expected convolution and transposed-convolution results with plain nested loops over
 * [c][h][w] float planes, accumulating in double, and makes repeatable pseudo-random inputs.
 * Planes holds a flat buffer with its sizes. ConvGeometry gathers the kernel, stride, dilation,
 * padding, group and pad value that both references read. conv_ref pads a copy of the input and
 * then slides the kernel over it. deconv_ref scatters each input value into a full-size buffer and
 * then crops the borders.
 */
#pragma once
// Plain, obviously-correct versions of the heavy layers, for expected values in the layer tests.
#include <cmath>
#include <cstdint>
#include <vector>

namespace nntest {

// Deterministic values in [-1, 1).
inline std::vector<float> noise(size_t n, uint32_t seed)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; i++) {
        // A linear congruential step; 16 bits of the state, taken from bit 8 up and divided by
        // 32768, give [0, 2), and subtracting 1 shifts this to [-1, 1).
        seed = seed * 1664525u + 1013904223u;
        v[i] = (float)((seed >> 8) & 0xffff) / 32768.f - 1.f;
    }
    return v;
}

struct Planes {
    int w = 0, h = 0, c = 0;
    std::vector<float> v; // [c][h][w]
    // No bounds check; callers keep q, y and x inside c, h and w.
    float at(int q, int y, int x) const { return v[((size_t)q * h + y) * w + x]; }
};

struct ConvGeometry {
    int outc, kw, kh, sw = 1, sh = 1, dw = 1, dh = 1;
    int pl = 0, pr = 0, pt = 0, pb = 0;
    int group = 1;
    float pad_value = 0.f;
};

// Cross-correlation over an explicitly padded input; weight [outc][inc/group][kh][kw].
inline Planes conv_ref(const Planes& in, const std::vector<float>& weight, const std::vector<float>& bias,
                       const ConvGeometry& s)
{
    Planes p;
    // Padding is applied to a copy filled with pad_value; for example, width 5 with pl = pr = 1
    // becomes 7.
    p.w = in.w + s.pl + s.pr;
    p.h = in.h + s.pt + s.pb;
    p.c = in.c;
    p.v.assign((size_t)p.w * p.h * p.c, s.pad_value);
    for (int q = 0; q < in.c; q++)
        for (int y = 0; y < in.h; y++)
            for (int x = 0; x < in.w; x++)
                p.v[((size_t)q * p.h + y + s.pt) * p.w + x + s.pl] = in.at(q, y, x);
    Planes out;
    // The dilated kernel spans dw*(kw-1)+1 columns; for example, p.w 7, kw 3, dw 1 and sw 2 give
    // (7-3)/2+1 = 3.
    out.w = (p.w - (s.dw * (s.kw - 1) + 1)) / s.sw + 1;
    out.h = (p.h - (s.dh * (s.kh - 1) + 1)) / s.sh + 1;
    out.c = s.outc;
    // Output channel o reads only the input channels of its group, g = o/outg; in.c and outc are
    // assumed to divide by group.
    const int ing = in.c / s.group, outg = s.outc / s.group;
    for (int o = 0; o < s.outc; o++) {
        const int g = o / outg;
        for (int y = 0; y < out.h; y++)
            for (int x = 0; x < out.w; x++) {
                // Accumulating in double keeps rounding in the expected values well below the
                // tests' tolerances.
                double acc = bias.empty() ? 0.0 : bias[o];
                for (int i = 0; i < ing; i++)
                    for (int ky = 0; ky < s.kh; ky++)
                        for (int kx = 0; kx < s.kw; kx++)
                            acc += (double)p.at(g * ing + i, y * s.sh + ky * s.dh, x * s.sw + kx * s.dw)
                                   * weight[(((size_t)o * ing + i) * s.kh + ky) * s.kw + kx];
                out.v.push_back((float)acc);
            }
    }
    return out;
}

// Transposed convolution, full size plus output padding, then pl/pr/pt/pb cut from the borders.
inline Planes deconv_ref(const Planes& in, const std::vector<float>& weight, const std::vector<float>& bias,
                         const ConvGeometry& s, int out_pad_w = 0, int out_pad_h = 0)
{
    // For example, width 3, stride 2, kernel 3 and dilation 1 give 2*2+3 = 7 columns before output
    // padding.
    const int fw = (in.w - 1) * s.sw + s.dw * (s.kw - 1) + 1 + out_pad_w;
    const int fh = (in.h - 1) * s.sh + s.dh * (s.kh - 1) + 1 + out_pad_h;
    std::vector<double> full((size_t)fw * fh * s.outc);
    const int ing = in.c / s.group, outg = s.outc / s.group;
    for (int o = 0; o < s.outc; o++) {
        const int g = o / outg;
        for (size_t k = 0; k < (size_t)fw * fh; k++)
            full[(size_t)o * fw * fh + k] = bias.empty() ? 0.0 : bias[o];
        for (int i = 0; i < ing; i++)
            for (int y = 0; y < in.h; y++)
                for (int x = 0; x < in.w; x++)
                    for (int ky = 0; ky < s.kh; ky++)
                        for (int kx = 0; kx < s.kw; kx++)
                            full[((size_t)o * fh + y * s.sh + ky * s.dh) * fw + x * s.sw + kx * s.dw] +=
                                (double)in.at(g * ing + i, y, x) * weight[(((size_t)o * ing + i) * s.kh + ky) * s.kw + kx];
    }
    Planes out;
    // Output padding has already widened the right and bottom edges, so cropping pl and pt shifts
    // the window while pr and pb shrink it.
    out.w = fw - s.pl - s.pr;
    out.h = fh - s.pt - s.pb;
    out.c = s.outc;
    for (int o = 0; o < s.outc; o++)
        for (int y = 0; y < out.h; y++)
            for (int x = 0; x < out.w; x++)
                out.v.push_back((float)full[((size_t)o * fh + y + s.pt) * fw + x + s.pl]);
    return out;
}

} // namespace nntest
