// Each kernel against a plainly written loop, on small odd shapes.
#include "instruction_set.h"
#include "kernels.h"
#include "pointwise.h"
#include "sgemm.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace ncnn::kernels;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kSentinel = 1234.5f;

// Planes with a channel stride larger than w * h; the gap holds NaN (input) or a sentinel
// (output), so a kernel that reads or writes past a plane shows up.
struct Blob {
    int w, h, c;
    size_t cstep;
    std::vector<float> data;
    Blob(int w_, int h_, int c_, float gap) : w(w_), h(h_), c(c_)
    {
        cstep = ((size_t)w * h + 3) / 4 * 4 + 4;
        data.assign(cstep * c, gap);
    }
    float& at(int q, int y, int x) { return data[q * cstep + (size_t)y * w + x]; }
    float at(int q, int y, int x) const { return data[q * cstep + (size_t)y * w + x]; }
    ConstPlanes in() const { return {data.data(), w, h, c, cstep}; }
    Planes out() { return {data.data(), w, h, c, cstep}; }
};

std::vector<float> random_values(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

// 64-byte aligned floats, as a Mat holds them: the packed weights are read with aligned loads.
struct AlignedFloats {
    explicit AlignedFloats(size_t n) : data((float*)std::aligned_alloc(64, (n * sizeof(float) + 63) / 64 * 64)) {}
    ~AlignedFloats() { std::free(data); }
    float* data;
};

Blob random_blob(int w, int h, int c, unsigned seed)
{
    Blob b(w, h, c, kNaN);
    const std::vector<float> v = random_values((size_t)w * h * c, seed);
    size_t i = 0;
    for (int q = 0; q < c; q++)
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                b.at(q, y, x) = v[i++];
    return b;
}

double ref_activate(double x, int type, const std::vector<float>& p)
{
    switch (type) {
    case 1: return std::max(x, 0.0);
    case 2: return x > 0 ? x : x * p[0];
    case 3: return std::min(std::max(x, (double)p[0]), (double)p[1]);
    case 4: {
        const double c = std::min(std::max(x, -88.3762626647949), 88.3762626647949);
        return 1.0 / (1.0 + std::exp(-c));
    }
    case 5: return x * std::tanh(std::log1p(std::exp(x)));
    case 6: {
        const double lower = -p[1] / (double)p[0];
        const double upper = lower + 1.0 / p[0];
        if (x < lower) return 0.0;
        if (x > upper) return x;
        return x * (p[0] * x + p[1]);
    }
    case 7: return x / (1.0 + std::exp(-x));
    default: return x;
    }
}

std::vector<float> params_for(int type)
{
    switch (type) {
    case 2: return {0.1f};
    case 3: return {-0.25f, 0.5f};
    case 6: return {0.2f, 0.5f};
    default: return {};
    }
}

void expect_planes_near(const Blob& got, const Blob& want, double tol)
{
    for (int q = 0; q < want.c; q++) {
        for (int y = 0; y < want.h; y++)
            for (int x = 0; x < want.w; x++) {
                const float w = want.at(q, y, x);
                ASSERT_NEAR(got.at(q, y, x), w, tol * std::max(1.f, std::fabs(w)))
                    << "q " << q << " y " << y << " x " << x;
            }
        for (size_t i = (size_t)want.w * want.h; i < want.cstep; i++)
            ASSERT_EQ(got.data[q * want.cstep + i], kSentinel) << "gap of plane " << q << " written";
    }
}

struct ConvCase {
    const char* name;
    int inw, inh, inc, outc;
    int kw, kh, sw, sh, dw, dh;
    int group;
    int act;
    Padding pad; // left, right, top, bottom, value
};

// The input with its border written out, as a layer would pad it.
Blob padded_blob(const Blob& in, const Padding& pad)
{
    Blob out(in.w + pad.left + pad.right, in.h + pad.top + pad.bottom, in.c, kNaN);
    for (int q = 0; q < in.c; q++)
        for (int y = 0; y < out.h; y++)
            for (int x = 0; x < out.w; x++) {
                const int iy = y - pad.top, ix = x - pad.left;
                out.at(q, y, x) = iy >= 0 && iy < in.h && ix >= 0 && ix < in.w ? in.at(q, iy, ix) : pad.value;
            }
    return out;
}

void PrintTo(const ConvCase& c, std::ostream* os)
{
    *os << c.name;
}

// Output-side geometry is derived the way the layers derive it.
Blob ref_convolution(const Blob& in, const std::vector<float>& weight, const std::vector<float>& bias,
                     const ConvCase& t)
{
    const int outw = (in.w - (t.dw * (t.kw - 1) + 1)) / t.sw + 1;
    const int outh = (in.h - (t.dh * (t.kh - 1) + 1)) / t.sh + 1;
    Blob out(outw, outh, t.outc, kSentinel);
    const int icg = t.inc / t.group, ocg = t.outc / t.group;
    const std::vector<float> p = params_for(t.act);
    for (int o = 0; o < t.outc; o++) {
        const int g = o / ocg;
        for (int y = 0; y < outh; y++)
            for (int x = 0; x < outw; x++) {
                double s = bias.empty() ? 0.0 : bias[o];
                for (int q = 0; q < icg; q++)
                    for (int ky = 0; ky < t.kh; ky++)
                        for (int kx = 0; kx < t.kw; kx++)
                            s += (double)in.at(g * icg + q, y * t.sh + ky * t.dh, x * t.sw + kx * t.dw)
                                 * weight[((size_t)(o * icg + q) * t.kh + ky) * t.kw + kx];
                out.at(o, y, x) = (float)ref_activate(s, t.act, p);
            }
    }
    return out;
}

Blob ref_deconvolution(const Blob& in, const std::vector<float>& weight, const std::vector<float>& bias,
                       const ConvCase& t, int outw, int outh)
{
    const int icg = t.inc / t.group, ocg = t.outc / t.group;
    std::vector<double> acc((size_t)outw * outh * t.outc);
    for (int o = 0; o < t.outc; o++)
        for (size_t i = 0; i < (size_t)outw * outh; i++)
            acc[o * (size_t)outw * outh + i] = bias.empty() ? 0.0 : bias[o];
    for (int o = 0; o < t.outc; o++) {
        const int g = o / ocg;
        for (int q = 0; q < icg; q++)
            for (int y = 0; y < in.h; y++)
                for (int x = 0; x < in.w; x++)
                    for (int ky = 0; ky < t.kh; ky++)
                        for (int kx = 0; kx < t.kw; kx++)
                            acc[(size_t)o * outw * outh + (size_t)(y * t.sh + ky * t.dh) * outw + x * t.sw
                                + kx * t.dw] += (double)in.at(g * icg + q, y, x)
                                                * weight[((size_t)(o * icg + q) * t.kh + ky) * t.kw + kx];
    }
    Blob out(outw, outh, t.outc, kSentinel);
    const std::vector<float> p = params_for(t.act);
    for (int o = 0; o < t.outc; o++)
        for (int y = 0; y < outh; y++)
            for (int x = 0; x < outw; x++)
                out.at(o, y, x) = (float)ref_activate(acc[(size_t)o * outw * outh + (size_t)y * outw + x], t.act, p);
    return out;
}

const ConvCase kConvCases[] = {
    // name                 inw inh inc outc kw kh sw sh dw dh group act
    {"pointwise",            7,  5,  3,  4,  1, 1, 1, 1, 1, 1, 1, 1, {}},
    {"pointwise_stride2",    9,  7,  5,  3,  1, 1, 2, 2, 1, 1, 1, 0, {}},
    {"k3_stride1",           9,  6,  3,  5,  3, 3, 1, 1, 1, 1, 1, 6, {}},
    {"k3_stride2_odd",      11,  9,  2,  3,  3, 3, 2, 2, 1, 1, 1, 2, {}},
    {"k5_dilation2",        13, 12,  2,  2,  5, 5, 1, 1, 2, 2, 1, 3, {}},
    {"k3x1_stride3x1",      10,  7,  3,  2,  3, 1, 3, 1, 1, 1, 1, 4, {}},
    {"k2x3_mixed",           8,  9,  4,  3,  2, 3, 1, 2, 2, 1, 1, 5, {}},
    {"grouped",              7,  6,  4,  6,  3, 3, 1, 1, 1, 1, 2, 1, {}},
    {"grouped_pointwise",    5,  5,  6,  9,  1, 1, 1, 1, 1, 1, 3, 0, {}},
    {"depthwise_k3",        10,  8,  5,  5,  3, 3, 1, 1, 1, 1, 5, 6, {}},
    {"depthwise_k3_s2",     11,  9,  4,  4,  3, 3, 2, 2, 1, 1, 4, 1, {}},
    {"depthwise_k5_s2",     12, 11,  3,  3,  5, 5, 2, 2, 1, 1, 3, 6, {}},
    {"depthwise_k3_s3_d2",  14, 13,  2,  2,  3, 3, 3, 3, 2, 2, 2, 0, {}},
    {"depthwise_multiplier", 6,  6,  2,  4,  3, 3, 1, 1, 1, 1, 2, 4, {}},
    {"single_pixel_output",  3,  3,  2,  3,  3, 3, 1, 1, 1, 1, 1, 0, {}},
    // more columns than one tile, so the tiles and the thread split are both exercised
    {"many_tiles",          75, 70, 40,  8,  3, 3, 1, 1, 1, 1, 1, 1, {}},
    {"pointwise_wide",     120, 90, 16, 24,  1, 1, 1, 1, 1, 1, 1, 6, {}},
    // more input channels than one packed depth block
    {"pointwise_deep",      21, 13, 300, 37, 1, 1, 1, 1, 1, 1, 1, 1, {}},
    {"grouped_large",       40, 30,  8, 12,  3, 3, 1, 1, 1, 1, 4, 1, {}},
    // read through a border                                                pad l  r  t  b  value
    {"pad_k3",               8,  7,  3,  4,  3, 3, 1, 1, 1, 1, 1, 1,        {1, 1, 1, 1, 0.f}},
    {"pad_k3_s2_uneven",     9,  8,  2,  3,  3, 3, 2, 2, 1, 1, 1, 0,        {1, 2, 0, 1, -0.25f}},
    {"pad_dilated",          7,  9,  2,  2,  3, 3, 1, 1, 2, 2, 1, 6,        {2, 2, 2, 2, 0.f}},
    {"pad_pointwise",        5,  4,  3,  2,  1, 1, 1, 1, 1, 1, 1, 0,        {1, 1, 1, 1, 0.5f}},
    {"pad_wider_than_reach", 4,  3,  2,  2,  3, 3, 1, 1, 1, 1, 1, 0,        {4, 3, 3, 4, 1.f}},
    {"pad_narrower_than_kernel", 2, 5, 2, 2, 3, 3, 2, 2, 1, 1, 1, 0,       {0, 1, 0, 1, 0.5f}},
    {"pad_grouped",          6,  5,  4,  4,  3, 3, 1, 1, 1, 1, 2, 2,        {1, 1, 1, 1, 0.f}},
    // a short line's 3x1 layer: unfolded in whole vectors, the threads sharing out the output
    // channels, an activation the product leaves to its caller
    {"pad_k3x1_line",       19,  1, 40, 24,  3, 1, 1, 1, 1, 1, 1, 7,        {1, 1, 0, 0, 0.f}},
    {"pad_depthwise_k3",    10,  9,  3,  3,  3, 3, 1, 1, 1, 1, 3, 6,        {1, 1, 1, 1, 0.f}},
    {"pad_depthwise_k5_s2", 11, 12,  2,  2,  5, 5, 2, 2, 1, 1, 2, 1,        {2, 2, 2, 2, 0.5f}},
    {"pad_depthwise_uneven", 9,  7,  2,  2,  3, 3, 2, 2, 1, 1, 2, 0,        {0, 1, 1, 0, 0.f}},
    // one stride across, another down (the recognition network's down-sampling)
    {"pad_depthwise_s1x2",  11, 10,  3,  3,  3, 3, 1, 2, 1, 1, 3, 6,        {1, 1, 1, 1, 0.f}},
    {"pad_depthwise_s2x1",  12,  7,  2,  2,  3, 3, 2, 1, 1, 1, 2, 1,        {1, 1, 1, 1, 0.f}},
    {"pad_depthwise_k5_s1x2", 13, 9, 2,  2,  5, 5, 1, 2, 1, 1, 2, 6,        {2, 2, 2, 2, 0.f}},
    {"pad_depthwise_general", 12, 11, 2, 2,  3, 3, 3, 3, 2, 2, 2, 0,        {3, 1, 2, 0, -1.f}},
    {"pad_many_bands",     300, 40,  2,  2,  3, 3, 1, 1, 1, 1, 2, 1,        {1, 1, 1, 1, 0.f}},
    {"pad_many_tiles",      75, 70, 40,  8,  3, 3, 1, 1, 1, 1, 1, 1,        {1, 1, 1, 1, 0.f}},
    // tiles that lie within one output row: a recognition line's last layers (fewer columns than
    // output channels, so the threads share out the channels), and rows that start or end in the
    // top and bottom border
    {"pad_line_k3x1",       19,  1, 40, 30,  3, 1, 1, 1, 1, 1, 1, 6,        {1, 1, 0, 0, 0.f}},
    // lines read in place of their unfolded copy: 60 columns multiplied in whole vectors, 180 in
    // tiles shared out by column, through a border of its own value on one side only
    {"pad_line60_k3x1",     60,  1, 48, 20,  3, 1, 1, 1, 1, 1, 1, 6,        {1, 1, 0, 0, 0.5f}},
    {"pad_line180_k3x1",   180,  1, 16, 12,  3, 1, 1, 1, 1, 1, 1, 1,        {2, 0, 0, 0, -1.f}},
    {"pad_short_rows",      20,  3, 16,  8,  3, 3, 1, 2, 1, 1, 1, 6,        {2, 1, 1, 1, 0.5f}},
    // narrow planes that run a whole band as one row (recognition 38x12, detection 30x23), and
    // widths on either side of a whole number of vectors of 4, 8 and 16 floats
    {"dw_k5_38x12",         38, 12,  3,  3,  5, 5, 1, 1, 1, 1, 3, 6,        {2, 2, 2, 2, 0.f}},
    {"dw_k5_30x23",         30, 23,  2,  2,  5, 5, 1, 1, 1, 1, 2, 6,        {2, 2, 2, 2, 0.f}},
    {"dw_k5_38x3",          38,  3,  2,  2,  5, 5, 1, 1, 1, 1, 2, 1,        {2, 2, 2, 2, 0.5f}},
    {"dw_k5_38x12_s1x2",    38, 12,  2,  2,  5, 5, 1, 2, 1, 1, 2, 6,        {2, 2, 2, 2, 0.f}},
    {"dw_k5_w17_unpadded",  21,  9,  2,  2,  5, 5, 1, 1, 1, 1, 2, 0,        {}},
    {"dw_k5_w16",           16,  7,  2,  2,  5, 5, 1, 1, 1, 1, 2, 6,        {2, 2, 2, 2, 0.f}},
    {"dw_k5_w33",           33,  5,  2,  2,  5, 5, 1, 1, 1, 1, 2, 6,        {2, 2, 2, 2, 0.f}},
    {"dw_k3_w1",             1,  6,  2,  2,  3, 3, 1, 1, 1, 1, 2, 0,        {1, 1, 1, 1, -1.f}},
    {"dw_k3_w6",             6,  9,  3,  3,  3, 3, 1, 1, 1, 1, 3, 6,        {1, 1, 1, 1, 0.f}},
    {"dw_k5_w7_s1x2",        7, 10,  2,  2,  5, 5, 1, 2, 1, 1, 2, 6,        {2, 2, 2, 2, 0.5f}},
    {"dw_k3_w127_bands",   127,150,  2,  2,  3, 3, 1, 1, 1, 1, 2, 1,        {1, 1, 1, 1, 0.f}},
    // several output rows at a time: row counts that leave a remainder, widths whose last
    // vector overlaps the one before, stride 2 down and across (odd and even padded widths), and
    // planes smaller than the kernel
    {"dw_k5_120x6",        120,  6,  4,  4,  5, 5, 1, 1, 1, 1, 4, 6,        {2, 2, 2, 2, 0.f}},
    {"dw_k3_120x10_s1x2",  120, 10,  2,  2,  3, 3, 1, 2, 1, 1, 2, 6,        {1, 1, 1, 1, 0.f}},
    {"dw_k5_w32_s1x2_uneven", 32, 14, 2, 2,  5, 5, 1, 2, 1, 1, 2, 1,        {1, 3, 0, 2, -0.5f}},
    {"dw_k3_w40_unpadded",  42, 11,  3,  3,  3, 3, 1, 1, 1, 1, 3, 1,        {}},
    {"dw_k3_w16_rows7",     16,  7,  2,  2,  3, 3, 1, 1, 1, 1, 2, 6,        {1, 1, 1, 1, 0.25f}},
    {"dw_k5_tiny",           3,  2,  2,  2,  5, 5, 1, 1, 1, 1, 2, 0,        {2, 2, 2, 2, 0.5f}},
    {"dw_k3_s2x1_w19",      37,  9,  2,  2,  3, 3, 2, 1, 1, 1, 2, 6,        {1, 1, 1, 1, 0.f}},
    {"dw_k3_s2_w32",        64,  9,  2,  2,  3, 3, 2, 2, 1, 1, 2, 0,        {0, 1, 0, 1, 0.f}},
    {"dw_k5_s2_w20_uneven", 40, 15,  2,  2,  5, 5, 2, 2, 1, 1, 2, 6,        {2, 1, 2, 2, 0.5f}},
    {"dw_k5_s2x1_unpadded", 38,  8,  2,  2,  5, 5, 2, 1, 1, 1, 2, 1,        {}},
    // an odd left border and an even width, then an even left border and an odd width
    {"dw_k3_s2x1_w44",      44,  7,  2,  2,  3, 3, 2, 1, 1, 1, 2, 6,        {1, 1, 1, 1, 0.25f}},
    {"dw_k5_s2_w41_pad2",   41,  9,  2,  2,  5, 5, 2, 2, 1, 1, 2, 0,        {2, 0, 2, 1, -0.5f}},
    {"dw_k5_w17_h2",        17,  2,  2,  2,  5, 5, 1, 1, 1, 1, 2, 6,        {2, 2, 2, 2, -0.5f}},
    // stride 1 across, read in place: a border on some sides only, uneven or wider than the kernel
    // needs, pad values other than zero; planes so narrow that the left and right strips overlap,
    // several vectors reading a strip, one wholly in the border; heights below the kernel's; bands
    // that start inside the plane, and rows left over from whole blocks
    {"dw_k5_w18_both_edges", 18,  7,  2,  2,  5, 5, 1, 1, 1, 1, 2, 6,        {2, 2, 2, 2, 0.75f}},
    {"dw_k3_w17_left_only",  17,  9,  2,  2,  3, 3, 1, 1, 1, 1, 2, 0,        {2, 0, 1, 1, -0.5f}},
    {"dw_k3_w14_wide_left",  14,  6,  2,  2,  3, 3, 1, 1, 1, 1, 2, 0,        {3, 3, 1, 1, 1.f}},
    {"dw_k3_right_bottom",   35,  9,  2,  2,  3, 3, 1, 1, 1, 1, 2, 6,        {0, 2, 0, 2, 0.5f}},
    {"dw_k3_w30_wide_right", 30,  5,  2,  2,  3, 3, 1, 1, 1, 1, 2, 0,        {0, 20, 1, 1, 0.5f}},
    {"dw_k5_rows_only",      40,  5,  2,  2,  5, 5, 1, 1, 1, 1, 2, 6,        {0, 0, 2, 2, 0.25f}},
    {"dw_k5_columns_only",   37,  9,  2,  2,  5, 5, 1, 1, 1, 1, 2, 1,        {2, 2, 0, 0, -0.75f}},
    {"dw_k5_w229_h3",       229,  3,  2,  2,  5, 5, 1, 1, 1, 1, 2, 6,        {2, 2, 2, 2, 0.f}},
    {"dw_k5_w50_h3_s1x2",    50,  3,  2,  2,  5, 5, 1, 2, 1, 1, 2, 6,        {2, 2, 2, 2, 0.5f}},
    {"dw_k3_s1x2_uneven",    21, 10,  2,  2,  3, 3, 1, 2, 1, 1, 2, 0,        {1, 2, 0, 1, 0.3f}},
    {"dw_k5_w20_rows11",     20, 11,  2,  2,  5, 5, 1, 1, 1, 1, 2, 6,        {1, 3, 2, 2, -0.25f}},
    {"dw_k5_w200_bands",    200, 60,  2,  2,  5, 5, 1, 1, 1, 1, 2, 6,        {2, 2, 2, 2, 0.5f}},
    {"dw_k5_w200_bands_s1x2", 200, 90, 2, 2,  5, 5, 1, 2, 1, 1, 2, 1,        {2, 2, 2, 2, -0.5f}},
    // the 3x3 stride-1 path for larger layers, with partial tiles at both edges
    {"winograd_odd",        23, 18, 16,  9,  3, 3, 1, 1, 1, 1, 1, 6,        {1, 0, 2, 1, 0.3f}},
    {"winograd_unpadded",   30, 21, 17,  8,  3, 3, 1, 1, 1, 1, 1, 0,        {}},
    // several pieces per thread; a plane wide enough to run in blocks of part of a tile row, the
    // right border inside the last block; an output too small for the path (its weights unused)
    {"winograd_many_pieces", 126, 101, 16, 8, 3, 3, 1, 1, 1, 1, 1, 1,       {2, 1, 1, 1, 0.f}},
    {"winograd_column_blocks", 140, 9, 16, 400, 3, 3, 1, 1, 1, 1, 1, 0,     {1, 2, 1, 1, -0.5f}},
    {"winograd_small_output", 10,  6, 16,  8,  3, 3, 1, 1, 1, 1, 1, 2,      {}},
    // tile rows laid out as whole vectors, several rows to a block: 30 tiles as 32, 22 as 24
    {"winograd_rows_of_16", 120, 13, 16,  8,  3, 3, 1, 1, 1, 1, 1, 1,       {1, 1, 1, 1, 0.f}},
    {"winograd_rows_of_8",   87, 11, 17,  9,  3, 3, 1, 1, 1, 1, 1, 6,       {1, 1, 1, 1, 0.5f}},
    // one thread's piece too large for all channels at once: the input channels in two parts
    // (17, 16), the second product going on from the sums of the first
    {"winograd_depth_parts", 64, 40, 33,  8,  3, 3, 1, 1, 1, 1, 1, 1,       {1, 1, 1, 1, 0.f}},
};

class Convolution : public ::testing::TestWithParam<ConvCase> {};

TEST_P(Convolution, MatchesPlainLoopAtEveryThreadCount)
{
    const ConvCase& t = GetParam();
    const Blob in = random_blob(t.inw, t.inh, t.inc, 1);
    const Blob padded = padded_blob(in, t.pad);
    const std::vector<float> weight =
        random_values((size_t)t.outc * (t.inc / t.group) * t.kw * t.kh, 2);
    const std::vector<float> bias = random_values(t.outc, 3);
    const Blob want = ref_convolution(padded, weight, bias, t);
    const std::vector<float> p = params_for(t.act);
    const Activation act{t.act, p.empty() ? nullptr : p.data(), (int)p.size()};
    const ConvGeometry geo{t.kw, t.kh, t.sw, t.sh, t.dw, t.dh};
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        Blob out(want.w, want.h, want.c, kSentinel);
        convolution(padded.in(), out.out(), weight.data(), bias.data(), geo, t.group, act, threads);
        expect_planes_near(out, want, 1e-4);
        Blob border_out(want.w, want.h, want.c, kSentinel);
        convolution(in.in(), t.pad, border_out.out(), weight.data(), bias.data(), geo, t.group, act, threads);
        expect_planes_near(border_out, want, 1e-4);
        if (t.group == 1) {
            // Weights packed once, and no plain weights at all (so never the Winograd path).
            const int depth = t.inc * t.kw * t.kh;
            std::vector<float> packed(pointwise_packed_floats(t.outc, depth), kSentinel);
            pack_pointwise_weights(weight.data(), t.outc, depth, packed.data());
            Blob packed_out(want.w, want.h, want.c, kSentinel);
            convolution(in.in(), t.pad, packed_out.out(), nullptr, bias.data(), geo, t.group, act, threads,
                        packed.data());
            expect_planes_near(packed_out, want, 1e-4);
        }
        if (winograd_weights_suit(t.inc, t.outc, geo, t.group)) {
            // Weights transformed once and packed, as the layer keeps them, and no plain weights.
            std::vector<float> transformed(winograd_transformed_floats(t.outc, t.inc), kSentinel);
            winograd_transform_weights(weight.data(), t.outc, t.inc, transformed.data());
            const int depth = t.inc * t.kw * t.kh;
            std::vector<float> packed(pointwise_packed_floats(t.outc, depth), kSentinel);
            pack_pointwise_weights(weight.data(), t.outc, depth, packed.data());
            Blob transformed_out(want.w, want.h, want.c, kSentinel);
            convolution(in.in(), t.pad, transformed_out.out(), nullptr, bias.data(), geo, t.group, act, threads,
                        packed.data(), transformed.data());
            expect_planes_near(transformed_out, want, 1e-4);
        }
        if (t.group == t.inc && t.group == t.outc && want.w == in.w && want.h == in.h) {
            // Depthwise over its own input, as the layer runs a large blob nobody else holds.
            Blob shared(in.w, in.h, in.c, kSentinel);
            for (int q = 0; q < in.c; q++)
                std::copy_n(in.data.begin() + q * in.cstep, (size_t)in.w * in.h, &shared.at(q, 0, 0));
            convolution(shared.in(), t.pad, shared.out(), weight.data(), bias.data(), geo, t.group, act, threads);
            expect_planes_near(shared, want, 1e-4);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Convolution, ::testing::ValuesIn(kConvCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A caller may keep fewer columns and rows than the padded input gives, so the right and bottom
// borders may never be reached: the kept outputs are those of the full size.
TEST(Depthwise, OutputSmallerThanTheInputAllows)
{
    struct Case {
        ConvCase conv;
        int outw, outh;
    };
    const Case cases[] = {
        {{"", 40, 9, 2, 2, 5, 5, 1, 1, 1, 1, 2, 6, {2, 2, 2, 2, 0.5f}}, 20, 5},
        {{"", 33, 7, 2, 2, 3, 3, 1, 2, 1, 1, 2, 0, {1, 1, 1, 1, -1.f}}, 17, 2},
        {{"", 21, 6, 2, 2, 5, 5, 1, 1, 1, 1, 2, 0, {0, 4, 1, 3, 0.25f}}, 16, 6},
    };
    for (const Case& c : cases) {
        const ConvCase& t = c.conv;
        SCOPED_TRACE(std::to_string(t.inw) + "x" + std::to_string(t.inh));
        const Blob in = random_blob(t.inw, t.inh, t.inc, 16);
        const std::vector<float> weight = random_values((size_t)t.outc * t.kw * t.kh, 17);
        const std::vector<float> bias = random_values(t.outc, 18);
        const Blob full = ref_convolution(padded_blob(in, t.pad), weight, bias, t);
        Blob want(c.outw, c.outh, t.outc, kSentinel);
        for (int q = 0; q < t.outc; q++)
            for (int y = 0; y < c.outh; y++)
                for (int x = 0; x < c.outw; x++)
                    want.at(q, y, x) = full.at(q, y, x);
        const std::vector<float> p = params_for(t.act);
        const Activation act{t.act, p.empty() ? nullptr : p.data(), (int)p.size()};
        Blob out(c.outw, c.outh, t.outc, kSentinel);
        convolution(in.in(), t.pad, out.out(), weight.data(), bias.data(), {t.kw, t.kh, t.sw, t.sh, t.dw, t.dh},
                    t.group, act, 2);
        expect_planes_near(out, want, 1e-4);
    }
}

TEST(ConvolutionBias, NullBiasMeansZero)
{
    // Plain and grouped products, and the Winograd path.
    const ConvCase cases[] = {{"", 6, 5, 3, 3, 3, 3, 1, 1, 1, 1, 1, 0, {}},
                              {"", 6, 5, 3, 3, 3, 3, 1, 1, 1, 1, 3, 0, {}},
                              {"", 21, 12, 16, 8, 3, 3, 1, 1, 1, 1, 1, 0, {}}};
    for (const ConvCase& t : cases) {
        SCOPED_TRACE(t.inc + t.group);
        const Blob in = random_blob(t.inw, t.inh, t.inc, 4);
        const std::vector<float> w = random_values((size_t)t.outc * (t.inc / t.group) * 9, 6);
        const Blob want = ref_convolution(in, w, {}, t);
        Blob out(want.w, want.h, want.c, kSentinel);
        convolution(in.in(), out.out(), w.data(), nullptr, {3, 3, 1, 1, 1, 1}, t.group, {}, 2);
        expect_planes_near(out, want, 1e-4);
    }
}

bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether the shared kernel's hard-swish rounds alpha * x + beta once, as a fused multiply-add, or
// twice: the compiler contracts the two where the instruction set it builds for has the
// instruction. A build of the product that rounds otherwise can differ from it in the last bit.
bool shared_hard_swish_rounds_once()
{
    const float params[] = {0.2f, 0.5f};
    for (float x = 0.1f; x < 2.f; x += 0.0137f) {
        volatile float product = params[0] * x;
        const float once = std::fma(params[0], x, params[1]), twice = product + params[1];
        if (once == twice)
            continue;
        float y = x;
        activate(&y, 1, {6, params, 2});
        return y == x * once;
    }
    return false;
}

// The products that activate their sums in registers as they store them (the pointwise product,
// the depthwise row blocks) give the shared kernel's bits: each convolution path with its activation
// against the same one without, then activate(). Sums cross hard-swish's bounds and ReLU's zero,
// a NaN spreads from one input, and the first columns' products all round to -0 in channel 0
// (whose sum, without bias, is then -0, which the shared kernel turns into +0).
TEST(FusedActivation, EveryConvolutionPathGivesTheSharedKernelsBits)
{
    struct Path {
        const char* name;
        int k, stride, group;
    };
    const int c = 16;
    const Path paths[] = {{"pointwise", 1, 1, 1}, {"im2col", 3, 2, 1}, {"winograd", 3, 1, 1}, {"depthwise", 3, 1, c}};
    struct Act {
        const char* name;
        int type;
        std::vector<float> params;
    };
    const Act acts[] = {{"relu", 1, {}},
                        {"leaky relu", 2, {0.1f}},
                        {"leaky relu slope 0", 2, {0.f}},
                        {"clip", 3, {-0.5f, 2.f}},
                        {"clip defaults", 3, {}},
                        {"hard-swish defaults", 6, {}},
                        {"hard-swish sixth", 6, {1.f / 6, 0.5f}},
                        {"hard-swish beta 0", 6, {0.2f, 0.f}},
                        {"hard-swish falling", 6, {-0.2f, 0.5f}},
                        {"sigmoid", 4, {}}};
    const float tiny = std::numeric_limits<float>::denorm_min();
    Blob in = random_blob(41, 9, c, 7);
    for (int q = 0; q < c; q++)
        for (int y = 0; y < in.h; y++)
            for (int x = 0; x < in.w; x++)
                in.at(q, y, x) = x < 3 ? tiny : 3.f * in.at(q, y, x);
    in.at(5, 4, 20) = kNaN;
    // The test's own build of the shared kernel may round hard-swish otherwise than the product
    // build this CPU runs.
    const bool rounds_alike =
        shared_hard_swish_rounds_once() == (detail::best_instruction_set() != detail::InstructionSet::Baseline);
    for (const Path& path : paths) {
        const int depth = c / path.group * path.k * path.k;
        std::vector<float> weight = random_values((size_t)c * depth, 8);
        std::fill(weight.begin(), weight.begin() + depth, -0.25f);
        std::vector<float> bias = random_values(c, 9);
        bias[0] = 0.f;
        std::vector<float> packed(pointwise_packed_floats(c, depth));
        pack_pointwise_weights(weight.data(), c, depth, packed.data());
        const bool group1 = path.group == 1;
        const ConvGeometry geo{path.k, path.k, path.stride, path.stride, 1, 1};
        const int outw = (in.w - path.k) / path.stride + 1, outh = (in.h - path.k) / path.stride + 1;
        for (const Act& a : acts) {
            SCOPED_TRACE(std::string(path.name) + ", " + a.name);
            const Activation act{a.type, a.params.empty() ? nullptr : a.params.data(), (int)a.params.size()};
            Blob want(outw, outh, c, kSentinel), got(outw, outh, c, kSentinel);
            // The Winograd and depthwise paths need the plain weights; the others run on the packed ones alone.
            const float* w = !group1 || (path.k == 3 && path.stride == 1) ? weight.data() : nullptr;
            convolution(in.in(), Padding{}, want.out(), w, bias.data(), geo, path.group, {}, 1,
                        group1 ? packed.data() : nullptr);
            for (int q = 0; q < c; q++)
                activate(&want.at(q, 0, 0), (size_t)outw * outh, act);
            convolution(in.in(), Padding{}, got.out(), w, bias.data(), geo, path.group, act, 1,
                        group1 ? packed.data() : nullptr);
            for (int q = 0; q < c; q++)
                for (int y = 0; y < outh; y++)
                    for (int x = 0; x < outw; x++) {
                        const float g = got.at(q, y, x), e = want.at(q, y, x);
                        if (same_bits(g, e))
                            continue;
                        ASSERT_TRUE(a.type == 6 && !rounds_alike)
                            << "q " << q << " y " << y << " x " << x << ": " << g << " for " << e;
                        ASSERT_NEAR(g, e, 1e-6 * std::max(1.f, std::fabs(e))) << "q " << q << " y " << y << " x " << x;
                    }
        }
    }
}

// A caller that sizes the output wrongly gets nothing written rather than a read or write past
// a buffer.
TEST(MisSizedCalls, LeaveTheOutputUntouched)
{
    const Blob in = random_blob(6, 5, 4, 12);
    const std::vector<float> weight = random_values(4 * 4 * 9, 13);
    const ConvGeometry k3{3, 3, 1, 1, 1, 1};
    struct Case {
        const char* name;
        int outw, outh, outc, group;
        Padding pad;
    };
    const Case cases[] = {
        {"one column too many", 5, 3, 4, 1, {}},
        {"one row too many", 4, 4, 4, 1, {}},
        {"too many for the border", 7, 5, 4, 1, {1, 1, 1, 1, 0.f}},
        {"negative border", 4, 3, 4, 1, {-1, 0, 0, 0, 0.f}},
        {"channels not divisible by group", 4, 3, 4, 3, {}},
        {"input smaller than the kernel", 1, 1, 4, 1, {0, 0, 0, 0, 0.f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Blob small = std::string(c.name) == "input smaller than the kernel" ? random_blob(2, 2, 4, 14) : in;
        Blob out(c.outw, c.outh, c.outc, kSentinel);
        convolution(small.in(), c.pad, out.out(), weight.data(), nullptr, k3, c.group, {}, 2);
        for (float v : out.data)
            ASSERT_EQ(v, kSentinel);
    }
    // Deconvolution: the full size of a 6x5 input with a 3x3 kernel at stride 2 is 13x11.
    for (const auto& [w, h] : {std::pair{12, 11}, std::pair{13, 10}}) {
        Blob out(w, h, 4, kSentinel);
        deconvolution(in.in(), out.out(), weight.data(), nullptr, {3, 3, 2, 2, 1, 1}, 1, {}, 2);
        for (float v : out.data)
            ASSERT_EQ(v, kSentinel) << w << "x" << h;
    }
}

// The engine runs extractors in an outer OpenMP team, each asking for its own threads; with
// nesting off the inner regions run on one thread, with it on they start teams of their own.
TEST(Concurrency, NestedCallsFromAnOuterTeamAgree)
{
    const ConvCase cases[] = {
        {"im2col", 40, 30, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, {1, 1, 1, 1, 0.f}},
        {"winograd", 40, 30, 16, 8, 3, 3, 1, 1, 1, 1, 1, 1, {1, 1, 1, 1, 0.f}},
        {"depthwise", 40, 30, 8, 8, 3, 3, 1, 1, 1, 1, 8, 1, {1, 1, 1, 1, 0.f}},
    };
    const Activation relu{1, nullptr, 0};
    const int saved_levels = omp_get_max_active_levels();
    for (int levels : {1, 2}) {
        omp_set_max_active_levels(levels);
        for (const ConvCase& t : cases) {
            SCOPED_TRACE(std::string(t.name) + " levels " + std::to_string(levels));
            const Blob in = random_blob(t.inw, t.inh, t.inc, 7);
            const std::vector<float> weight = random_values((size_t)t.outc * (t.inc / t.group) * 9, 8);
            const std::vector<float> bias = random_values(t.outc, 9);
            const Blob want = ref_convolution(padded_blob(in, t.pad), weight, bias, t);
            std::vector<Blob> outs(4, Blob(want.w, want.h, want.c, kSentinel));
#pragma omp parallel for num_threads(2) schedule(static, 1)
            for (int i = 0; i < 4; i++)
                convolution(in.in(), t.pad, outs[i].out(), weight.data(), bias.data(), {3, 3, 1, 1, 1, 1},
                            t.group, relu, 2);
            for (const Blob& out : outs)
                expect_planes_near(out, want, 1e-4);
        }
        const ConvCase d{"deconv", 30, 20, 6, 4, 2, 2, 2, 2, 1, 1, 1, 1, {}};
        const Blob in = random_blob(d.inw, d.inh, d.inc, 10);
        const std::vector<float> weight = random_values((size_t)d.outc * d.inc * 4, 11);
        const Blob want = ref_deconvolution(in, weight, {}, d, 60, 40);
        std::vector<Blob> outs(4, Blob(60, 40, d.outc, kSentinel));
#pragma omp parallel for num_threads(2) schedule(static, 1)
        for (int i = 0; i < 4; i++)
            deconvolution(in.in(), outs[i].out(), weight.data(), nullptr, {2, 2, 2, 2, 1, 1}, 1, relu, 2);
        for (const Blob& out : outs)
            expect_planes_near(out, want, 1e-4);
        // The fully connected product packs its input in per-thread scratch.
        const int T = 19, K = 120, N = 400;
        const std::vector<float> x = random_values((size_t)T * K, 14), w = random_values((size_t)N * K, 15);
        AlignedFloats packed((size_t)N * K);
        pack_inner_product_weights(w.data(), N, K, packed.data);
        std::vector<float> want_fc((size_t)T * N);
        inner_product(x.data(), T, K, K, packed.data, N, nullptr, relu, want_fc.data(), N, 1);
        std::vector<std::vector<float>> fcs(4, std::vector<float>((size_t)T * N, kSentinel));
#pragma omp parallel for num_threads(2) schedule(static, 1)
        for (int i = 0; i < 4; i++)
            inner_product(x.data(), T, K, K, packed.data, N, nullptr, relu, fcs[i].data(), N, 2);
        for (const std::vector<float>& fc : fcs)
            for (size_t i = 0; i < fc.size(); i++)
                ASSERT_NEAR(fc[i], want_fc[i], 1e-4) << i;
    }
    omp_set_max_active_levels(saved_levels);
}

struct DeconvCase {
    ConvCase conv;
    int output_pad; // extra right/bottom columns that hold only bias
};

const DeconvCase kDeconvCases[] = {
    // name                        inw inh inc outc kw kh sw sh dw dh group act   output pad
    {{"k2_stride2",                  5,  4,  3,  4,  2, 2, 2, 2, 1, 1, 1, 1, {}}, 0},
    {{"k2_stride2_output_pad",       5,  4,  3,  4,  2, 2, 2, 2, 1, 1, 1, 6, {}}, 2},
    {{"k3_stride3",                  4,  3,  2,  3,  3, 3, 3, 3, 1, 1, 1, 4, {}}, 1},
    {{"k2x1_stride2x1",              6,  5,  2,  2,  2, 1, 2, 1, 1, 1, 1, 0, {}}, 0},
    {{"k3_stride2_overlap",          4,  5,  2,  3,  3, 3, 2, 2, 1, 1, 1, 0, {}}, 1},
    {{"k3_stride1",                  6,  3,  3,  2,  3, 3, 1, 1, 1, 1, 1, 4, {}}, 0},
    {{"k4x2_stride3x1_dilated",      3,  4,  2,  2,  4, 2, 3, 1, 2, 1, 1, 6, {}}, 0},
    {{"grouped",                     4,  4,  4,  6,  3, 3, 2, 2, 1, 1, 2, 2, {}}, 0},
    {{"depthwise",                   5,  6,  3,  3,  3, 3, 2, 2, 1, 1, 3, 3, {}}, 2},
    {{"depthwise_stride1",           7,  5,  2,  2,  2, 2, 1, 1, 1, 1, 2, 5, {}}, 0},
    // taller than one row band of the column buffer
    {{"many_bands",                300, 70,  3,  5,  2, 2, 2, 2, 1, 1, 1, 1, {}}, 0},
    // bands whose outputs overlap the next band's
    {{"many_bands_overlap",        200, 45,  2,  3,  3, 3, 1, 1, 1, 1, 1, 0, {}}, 0},
    {{"many_bands_dilated",        500, 30,  2,  2,  3, 3, 2, 2, 2, 2, 1, 4, {}}, 1},
};

void PrintTo(const DeconvCase& c, std::ostream* os)
{
    *os << c.conv.name;
}

class Deconvolution : public ::testing::TestWithParam<DeconvCase> {};

TEST_P(Deconvolution, MatchesPlainScatterAtEveryThreadCount)
{
    const ConvCase& t = GetParam().conv;
    const int pad = GetParam().output_pad;
    const Blob in = random_blob(t.inw, t.inh, t.inc, 11);
    const std::vector<float> weight =
        random_values((size_t)t.outc * (t.inc / t.group) * t.kw * t.kh, 12);
    const std::vector<float> bias = random_values(t.outc, 13);
    const int outw = (t.inw - 1) * t.sw + t.dw * (t.kw - 1) + 1 + pad;
    const int outh = (t.inh - 1) * t.sh + t.dh * (t.kh - 1) + 1 + pad;
    const Blob want = ref_deconvolution(in, weight, bias, t, outw, outh);
    const std::vector<float> p = params_for(t.act);
    const Activation act{t.act, p.empty() ? nullptr : p.data(), (int)p.size()};
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        Blob out(outw, outh, t.outc, kSentinel);
        deconvolution(in.in(), out.out(), weight.data(), bias.data(), {t.kw, t.kh, t.sw, t.sh, t.dw, t.dh},
                      t.group, act, threads);
        expect_planes_near(out, want, 1e-4);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Deconvolution, ::testing::ValuesIn(kDeconvCases),
                         [](const auto& info) { return std::string(info.param.conv.name); });

struct GemmCase {
    const char* name;
    int M, N, K;
    bool transA, transB;
    int pad; // extra floats per stored row, so lda/ldb/ldc differ from the logical width
};

const GemmCase kGemmCases[] = {
    {"plain", 5, 7, 3, false, false, 0},
    {"transA", 6, 4, 5, true, false, 1},
    {"transB", 3, 9, 4, false, true, 2},
    {"both", 7, 5, 6, true, true, 3},
    {"row_vector", 1, 13, 8, false, true, 0},
    {"column_vector", 11, 1, 5, true, false, 1},
    {"k1_outer_product", 4, 6, 1, false, false, 0},
    {"split_rows", 300, 40, 70, false, false, 5},
    {"split_columns", 20, 500, 64, true, true, 2},
    // attention's per-head products: shallow over many columns, narrow over a deep sum
    {"attention_scores", 180, 180, 15, false, true, 3},
    {"attention_values", 181, 15, 180, false, false, 1},
    {"shallow_few_rows", 5, 33, 20, false, false, 2},
};

void PrintTo(const GemmCase& c, std::ostream* os)
{
    *os << c.name;
}

class Gemm : public ::testing::TestWithParam<GemmCase> {};

TEST_P(Gemm, MatchesPlainTripleLoop)
{
    const GemmCase& t = GetParam();
    const int arows = t.transA ? t.K : t.M, acols = t.transA ? t.M : t.K;
    const int brows = t.transB ? t.N : t.K, bcols = t.transB ? t.K : t.N;
    const int lda = acols + t.pad, ldb = bcols + t.pad, ldc = t.N + t.pad;
    const std::vector<float> A = random_values((size_t)arows * lda, 21);
    const std::vector<float> B = random_values((size_t)brows * ldb, 22);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        std::vector<float> C((size_t)t.M * ldc, kSentinel);
        gemm(t.M, t.N, t.K, A.data(), lda, t.transA, B.data(), ldb, t.transB, C.data(), ldc, threads);
        for (int i = 0; i < t.M; i++) {
            for (int j = 0; j < t.N; j++) {
                double s = 0;
                for (int k = 0; k < t.K; k++)
                    s += (double)(t.transA ? A[(size_t)k * lda + i] : A[(size_t)i * lda + k])
                         * (t.transB ? B[(size_t)j * ldb + k] : B[(size_t)k * ldb + j]);
                ASSERT_NEAR(C[(size_t)i * ldc + j], s, 1e-4) << i << "," << j;
            }
            for (int j = t.N; j < ldc; j++)
                ASSERT_EQ(C[(size_t)i * ldc + j], kSentinel);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Gemm, ::testing::ValuesIn(kGemmCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each instruction-set build of the product, not only the one this CPU picks, through every
// transposition. The shapes run from small to large and back, so a packing buffer kept from a
// larger call, a depth split into several cache blocks and the vector paths are all crossed.
TEST(GemmVariants, EveryBuildTheCpuRunsAgrees)
{
    using Fn = void (*)(int, int, int, const float*, int, bool, const float*, int, bool, float*, int, bool);
    struct Variant {
        const char* name;
        Fn fn;
        bool runs;
    };
    __builtin_cpu_init();
    const Variant variants[] = {
        {"baseline", detail::sgemm_baseline, true},
        {"avx2", detail::sgemm_avx2, __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")},
        {"avx512", detail::sgemm_avx512, __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                                             && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")},
    };
    struct Shape {
        int M, N, K;
    };
    const Shape shapes[] = {
        {37, 29, 41},  // odd sizes, no whole vector anywhere
        {20, 120, 900}, // depth in several cache blocks
        {9, 1500, 24},  // wide, as a pointwise convolution tile
        {1, 17, 33},    // row vector
        {19, 1, 12},    // column vector
        {3, 4, 5},      // tiny
        {37, 29, 41},   // back to the first after the large ones
    };
    for (const Shape& sh : shapes) {
        const int M = sh.M, N = sh.N, K = sh.K;
        const std::vector<float> A = random_values((size_t)K * M, 31), B = random_values((size_t)N * K, 32);
        for (const Variant& v : variants) {
            if (!v.runs)
                continue;
            for (int trans = 0; trans < 4; trans++) {
                const bool ta = trans & 1, tb = trans & 2;
                const int lda = ta ? M : K, ldb = tb ? K : N;
                for (bool accumulate : {false, true}) {
                    SCOPED_TRACE(std::string(v.name) + " " + std::to_string(M) + "x" + std::to_string(N) + "x"
                                 + std::to_string(K) + " trans " + std::to_string(trans)
                                 + (accumulate ? " adding" : ""));
                    std::vector<float> C((size_t)M * N, 0.5f);
                    v.fn(M, N, K, A.data(), lda, ta, B.data(), ldb, tb, C.data(), N, accumulate);
                    for (int i = 0; i < M; i++)
                        for (int j = 0; j < N; j++) {
                            double s = accumulate ? 0.5 : 0.0;
                            for (int k = 0; k < K; k++)
                                s += (double)(ta ? A[(size_t)k * M + i] : A[(size_t)i * K + k])
                                     * (tb ? B[(size_t)j * K + k] : B[(size_t)k * N + j]);
                            ASSERT_NEAR(C[(size_t)i * N + j], s, 1e-3) << i << "," << j;
                        }
                }
            }
        }
    }
}

// Stands in for an activation: any block handed over twice, or not at all, shows.
void twice_plus_one(void*, float* C, int ldc, int rows, int cols)
{
    for (int r = 0; r < rows; r++)
        for (int j = 0; j < cols; j++)
            C[(size_t)r * ldc + j] = 2.f * C[(size_t)r * ldc + j] + 1.f;
}

struct PointwiseVariant {
    const char* name;
    int (*rows)();
    void (*pack)(const float*, int, int, float*);
    void (*product)(int, int, int, const float*, const float*, int, float*, int, const float*, const Activation*,
                    detail::BlockDone, void*, int, int, int);
    bool runs;
    bool fuses_multiply_add; // a * x + b rounds once, as the compiler contracts it where it can
    void (*narrow)(int, int, int, const float*, const float*, int, float*, int, const float*, const Activation*,
                   detail::BlockDone, void*, int, int, int);
    bool (*narrow_suits)(int);
    int lanes;
};

std::vector<PointwiseVariant> pointwise_variants()
{
    __builtin_cpu_init();
    return {
        {"baseline", detail::pointwise_rows_baseline, detail::pointwise_pack_baseline, detail::pointwise_product_baseline,
         true, false, detail::pointwise_narrow_baseline,
         detail::pointwise_narrow_suits_baseline, 4},
        {"avx2", detail::pointwise_rows_avx2, detail::pointwise_pack_avx2, detail::pointwise_product_avx2,
         __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"), true, detail::pointwise_narrow_avx2,
         detail::pointwise_narrow_suits_avx2, 8},
        {"avx512", detail::pointwise_rows_avx512, detail::pointwise_pack_avx512, detail::pointwise_product_avx512,
         __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq")
             && __builtin_cpu_supports("avx512vl"),
         true, detail::pointwise_narrow_avx512,
         detail::pointwise_narrow_suits_avx512, 16},
    };
}

struct PointwiseShape {
    int M, N, K;
};
const PointwiseShape kPointwiseShapes[] = {{37, 29, 41}, {10, 1100, 300}, {5, 3, 7},  {1, 17, 33},  {19, 1, 12},
                                           {6, 40, 513}, {40, 29, 300},   {16, 456, 16}, {24, 48, 96}};

// Pointwise weights packed once and the product over them, through each instruction-set build:
// rows past the last whole panel, columns past the last whole tile and vector (and fewer than one
// vector), deep inputs, columns over several blocks, leading dimensions wider than the rows, and
// two row ranges as threads share out a short product. Bias and the hand-over of every block too.
TEST(PointwiseVariants, EveryBuildTheCpuRunsAgrees)
{
    for (const PointwiseShape& sh : kPointwiseShapes) {
        const int M = sh.M, N = sh.N, K = sh.K;
        const int ldb = N + 2, ldc = N + 1;
        const std::vector<float> A = random_values((size_t)M * K, 41), B = random_values((size_t)K * ldb, 42);
        const std::vector<float> bias = random_values((size_t)M, 43);
        for (const PointwiseVariant& v : pointwise_variants()) {
            if (!v.runs)
                continue;
            SCOPED_TRACE(std::string(v.name) + " " + std::to_string(M) + "x" + std::to_string(N) + "x"
                         + std::to_string(K));
            const int panel = v.rows();
            std::vector<float> packed((size_t)(M + panel - 1) / panel * panel * K, kSentinel);
            v.pack(A.data(), M, K, packed.data());
            std::vector<float> C((size_t)M * ldc, kSentinel);
            const int split = M > panel ? panel : M;
            v.product(M, N, K, packed.data(), B.data(), ldb, C.data(), ldc, bias.data(), nullptr, twice_plus_one,
                      nullptr, 0, split, 1);
            if (split < M)
                v.product(M, N, K, packed.data(), B.data(), ldb, C.data(), ldc, bias.data(), nullptr, twice_plus_one,
                          nullptr, split, M, 1);
            for (int i = 0; i < M; i++) {
                for (int j = 0; j < N; j++) {
                    double s = bias[i];
                    for (int k = 0; k < K; k++)
                        s += (double)A[(size_t)i * K + k] * B[(size_t)k * ldb + j];
                    ASSERT_NEAR(C[(size_t)i * ldc + j], 2 * s + 1, 2e-3) << i << "," << j;
                }
                ASSERT_EQ(C[(size_t)i * ldc + N], kSentinel);
            }
        }
    }
}

// The activations the product applies in registers give, bit for bit, what its plain product and
// then the shared kernel give, in every build, on the shapes above (tail columns, row ranges),
// with sums across hard-swish's bounds and ReLU's zero, a NaN and an infinity, and a -0 sum (the
// first row's products all round to -0 in the first column where multiply-adds are fused). Any
// other activation is left to the caller.
TEST(PointwiseVariants, FusedActivationsMatchTheSharedKernelBitForBit)
{
    struct Act {
        const char* name;
        int type;
        std::vector<float> params;
        bool fused;
    };
    const Act acts[] = {{"none", 0, {}, true},
                        {"relu", 1, {}, true},
                        {"leaky relu", 2, {0.1f}, true},
                        {"leaky relu slope 0", 2, {}, true},
                        {"clip", 3, {-0.5f, 2.f}, true},
                        {"clip defaults", 3, {}, true},
                        {"hard-swish defaults", 6, {}, true},
                        {"hard-swish sixth", 6, {1.f / 6, 0.5f}, true},
                        {"hard-swish beta 0", 6, {0.2f, 0.f}, true},
                        {"hard-swish falling", 6, {-0.2f, 0.5f}, false},
                        {"swish", 7, {}, false}};
    const bool shared_rounds_once = shared_hard_swish_rounds_once();
    for (const PointwiseShape& sh : kPointwiseShapes) {
        const int M = sh.M, N = sh.N, K = sh.K;
        const int ldb = N + 2, ldc = N + 1;
        std::vector<float> A = random_values((size_t)M * K, 44), B = random_values((size_t)K * ldb, 45);
        std::vector<float> bias = random_values((size_t)M, 46);
        for (float& b : B)
            b *= 3.f;
        std::fill(A.begin(), A.begin() + K, -0.25f);
        bias[0] = 0.f;
        for (int k = 0; k < K; k++)
            B[(size_t)k * ldb] = std::numeric_limits<float>::denorm_min();
        if (N > 2) {
            B[(size_t)(K / 2) * ldb + N - 1] = kNaN;
            B[N / 2] = std::numeric_limits<float>::infinity();
        }
        for (const PointwiseVariant& v : pointwise_variants()) {
            if (!v.runs)
                continue;
            const int panel = v.rows();
            std::vector<float> packed((size_t)(M + panel - 1) / panel * panel * K);
            v.pack(A.data(), M, K, packed.data());
            const int split = M > panel ? panel : M;
            const auto product = [&](const Activation* act, std::vector<float>& C) {
                v.product(M, N, K, packed.data(), B.data(), ldb, C.data(), ldc, bias.data(), act, nullptr, nullptr, 0,
                          split, 1);
                if (split < M)
                    v.product(M, N, K, packed.data(), B.data(), ldb, C.data(), ldc, bias.data(), act, nullptr,
                              nullptr, split, M, 1);
            };
            std::vector<float> plain((size_t)M * ldc, kSentinel);
            product(nullptr, plain);
            for (const Act& a : acts) {
                SCOPED_TRACE(std::string(v.name) + " " + std::to_string(M) + "x" + std::to_string(N) + "x"
                             + std::to_string(K) + " " + a.name);
                const Activation act{a.type, a.params.empty() ? nullptr : a.params.data(), (int)a.params.size()};
                ASSERT_EQ(detail::pointwise_fuses(act), a.fused);
                std::vector<float> want = plain, got((size_t)M * ldc, kSentinel);
                if (a.fused)
                    for (int i = 0; i < M; i++)
                        activate(want.data() + (size_t)i * ldc, N, act);
                product(&act, got);
                const bool rounds_alike = a.type != 6 || v.fuses_multiply_add == shared_rounds_once;
                for (size_t i = 0; i < got.size(); i++) {
                    if (same_bits(got[i], want[i]))
                        continue;
                    ASSERT_FALSE(rounds_alike) << i / ldc << "," << i % ldc << ": " << got[i] << " for " << want[i];
                    ASSERT_NEAR(got[i], want[i], 1e-6 * std::max(1.f, std::fabs(want[i])))
                        << i / ldc << "," << i % ldc;
                }
            }
        }
    }
}


// The product over parts of the depth, each going on from the sums the last one left in C, gives
// the full product bit for bit in every build: even and uneven parts, columns past the last whole
// vector (the strip, which must carry the sums too), rows past the last whole panel, and parts deep
// enough that their columns are copied out piece by piece.
TEST(PointwiseVariants, DepthInPartsIsTheFullProduct)
{
    using Rows = int (*)();
    using Pack = void (*)(const float*, int, int, float*);
    using Product = void (*)(int, int, int, const float*, const float*, int, float*, int, const float*,
                             const Activation*, detail::BlockDone, void*, int, int, int);
    using Depth = void (*)(int, int, int, int, int, const float*, const float*, int, float*, int, bool);
    struct Variant {
        const char* name;
        Rows rows;
        Pack pack;
        Product product;
        Depth depth;
        bool runs;
    };
    __builtin_cpu_init();
    const Variant variants[] = {
        {"baseline", detail::pointwise_rows_baseline, detail::pointwise_pack_baseline, detail::pointwise_product_baseline,
         detail::pointwise_depth_baseline, true},
        {"avx2", detail::pointwise_rows_avx2, detail::pointwise_pack_avx2, detail::pointwise_product_avx2,
         detail::pointwise_depth_avx2, __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")},
        {"avx512", detail::pointwise_rows_avx512, detail::pointwise_pack_avx512, detail::pointwise_product_avx512,
         detail::pointwise_depth_avx512,
         __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq")
             && __builtin_cpu_supports("avx512vl")},
    };
    struct Case {
        int M, N, K, part;
    };
    const Case cases[] = {{24, 96, 96, 32}, {37, 29, 41, 16}, {9, 45, 70, 24}, {5, 3, 7, 3}, {13, 301, 400, 150}};
    for (const Case& t : cases) {
        const int ldb = t.N + 3, ldc = t.N + 1;
        const std::vector<float> A = random_values((size_t)t.M * t.K, 51), B = random_values((size_t)t.K * ldb, 52);
        for (const Variant& v : variants) {
            if (!v.runs)
                continue;
            SCOPED_TRACE(std::string(v.name) + " " + std::to_string(t.M) + "x" + std::to_string(t.N) + "x"
                         + std::to_string(t.K) + " in parts of " + std::to_string(t.part));
            const int panel = v.rows();
            std::vector<float> packed((size_t)(t.M + panel - 1) / panel * panel * t.K, kSentinel);
            v.pack(A.data(), t.M, t.K, packed.data());
            std::vector<float> whole((size_t)t.M * ldc, kSentinel), parts((size_t)t.M * ldc, kSentinel);
            v.product(t.M, t.N, t.K, packed.data(), B.data(), ldb, whole.data(), ldc, nullptr, nullptr, nullptr, nullptr, 0,
                      -1, 1);
            for (int k0 = 0; k0 < t.K; k0 += t.part)
                v.depth(t.M, t.N, t.K, k0, std::min(t.K, k0 + t.part), packed.data(), B.data() + (size_t)k0 * ldb, ldb,
                        parts.data(), ldc, k0 > 0);
            for (size_t i = 0; i < whole.size(); i++)
                ASSERT_EQ(parts[i], whole[i]) << i / ldc << "," << i % ldc;
        }
    }
}

// The product over few columns, vectors along the output channels, gives the tile's bits in every
// build: 19 columns (recognition's short line) and fewer than one tile of it, channels past the
// last whole vector and an odd count of panels, row ranges as threads share them out (one starting
// inside a vector of channels), fused activations, one left to the hand-over, and which widths it
// takes.
TEST(PointwiseVariants, NarrowProductGivesTheTileBits)
{
    const std::vector<PointwiseVariant> variants = pointwise_variants();
    struct Case {
        int M, N, K;
    };
    const Case cases[] = {{60, 19, 97}, {120, 7, 40}, {37, 1, 300}, {9, 13, 16}};
    const float hs[2] = {1.f / 6, 0.5f};
    const Activation none{}, hard_swish{6, hs, 2}, swish{7, nullptr, 0};
    for (const Case& t : cases) {
        const int ldb = t.N + 3, ldc = t.N + 1;
        const std::vector<float> A = random_values((size_t)t.M * t.K, 61), B = random_values((size_t)t.K * ldb, 62);
        const std::vector<float> bias = random_values((size_t)t.M, 63);
        for (const PointwiseVariant& v : variants) {
            if (!v.runs)
                continue;
            const int panel = v.rows();
            std::vector<float> packed((size_t)(t.M + panel - 1) / panel * panel * t.K);
            v.pack(A.data(), t.M, t.K, packed.data());
            const int split = std::min(t.M, 3 * panel);
            for (const Activation* act : {&none, &hard_swish, &swish}) {
                SCOPED_TRACE(std::string(v.name) + " " + std::to_string(t.M) + "x" + std::to_string(t.N) + "x"
                             + std::to_string(t.K) + " act " + std::to_string(act->type));
                const detail::BlockDone done = act == &swish ? twice_plus_one : nullptr;
                std::vector<float> want((size_t)t.M * ldc, kSentinel), got((size_t)t.M * ldc, kSentinel);
                v.product(t.M, t.N, t.K, packed.data(), B.data(), ldb, want.data(), ldc, bias.data(), act, done,
                          nullptr, 0, -1, 1);
                v.narrow(t.M, t.N, t.K, packed.data(), B.data(), ldb, got.data(), ldc, bias.data(), act, done,
                         nullptr, 0, split, 1);
                if (split < t.M)
                    v.narrow(t.M, t.N, t.K, packed.data(), B.data(), ldb, got.data(), ldc, bias.data(), act, done,
                             nullptr, split, t.M, 1);
                for (size_t i = 0; i < want.size(); i++)
                    ASSERT_TRUE(same_bits(got[i], want[i])) << i / ldc << "," << i % ldc << ": " << got[i] << " for "
                                                            << want[i];
            }
        }
    }
    for (const PointwiseVariant& v : variants) {
        SCOPED_TRACE(v.name);
        // Taken while most of a tile's lanes would hold columns past the end; not at whole vectors.
        EXPECT_TRUE(v.narrow_suits(v.lanes + v.lanes / 4));
        EXPECT_FALSE(v.narrow_suits(v.lanes));
        EXPECT_FALSE(v.narrow_suits(2 * v.lanes));
        EXPECT_FALSE(v.narrow_suits(3 * v.lanes - 1));
    }
}

// A convolution along one row hands the product its input row with taps > 1 in place of the
// unfolded rows; both products must give the bits they give over the unfolded copy. Shapes: the
// narrow product's few columns, a deep product through pieces with a strip after the last tile,
// a shallow one, and two taps.
TEST(PointwiseVariants, TapsReadARowInPlaceOfItsUnfoldedCopy)
{
    struct Case {
        int M, N, channels, taps;
    };
    const Case cases[] = {{60, 19, 40, 3}, {21, 60, 50, 3}, {9, 37, 10, 3}, {8, 5, 7, 2}};
    const float hs[2] = {1.f / 6, 0.5f};
    const Activation hard_swish{6, hs, 2};
    for (const Case& t : cases) {
        const int K = t.channels * t.taps, ldp = t.N + t.taps + 1, ldb = t.N + 1, ldc = t.N + 2;
        const std::vector<float> A = random_values((size_t)t.M * K, 71), row = random_values((size_t)t.channels * ldp, 72);
        const std::vector<float> bias = random_values((size_t)t.M, 73);
        std::vector<float> unfolded((size_t)K * ldb);
        for (int q = 0; q < t.channels; q++)
            for (int tap = 0; tap < t.taps; tap++)
                for (int n = 0; n < t.N; n++)
                    unfolded[(size_t)(q * t.taps + tap) * ldb + n] = row[(size_t)q * ldp + tap + n];
        for (const PointwiseVariant& v : pointwise_variants()) {
            if (!v.runs)
                continue;
            SCOPED_TRACE(std::string(v.name) + " " + std::to_string(t.M) + "x" + std::to_string(t.N) + "x"
                         + std::to_string(K));
            const int panel = v.rows();
            std::vector<float> packed((size_t)(t.M + panel - 1) / panel * panel * K);
            v.pack(A.data(), t.M, K, packed.data());
            for (auto product : {v.product, v.narrow}) {
                std::vector<float> want((size_t)t.M * ldc, kSentinel), got((size_t)t.M * ldc, kSentinel);
                product(t.M, t.N, K, packed.data(), unfolded.data(), ldb, want.data(), ldc, bias.data(), &hard_swish,
                        nullptr, nullptr, 0, -1, 1);
                product(t.M, t.N, K, packed.data(), row.data(), ldp, got.data(), ldc, bias.data(), &hard_swish,
                        nullptr, nullptr, 0, -1, t.taps);
                for (size_t i = 0; i < want.size(); i++)
                    ASSERT_TRUE(same_bits(got[i], want[i])) << i / ldc << "," << i % ldc << ": " << got[i] << " for "
                                                            << want[i];
            }
        }
    }
}

// Fully connected weights packed once and the product over them, through each instruction-set
// build: columns past the last whole panel, one and two rows, depth over several packed blocks,
// rows of A in two packed blocks, columns in two blocks of C, and ranges of columns as threads
// share them out.
TEST(PackedTransposedGemmVariants, EveryBuildTheCpuRunsAgrees)
{
    using Pack = void (*)(int, int, const float*, int, float*);
    using Product = void (*)(int, int, int, const float*, int, const float*, const float*, float*, int, int, int,
                             detail::BlockDone, void*);
    struct Variant {
        const char* name;
        Pack pack;
        Product product;
        bool runs;
    };
    __builtin_cpu_init();
    const Variant variants[] = {
        {"baseline", detail::sgemm_pack_bt_baseline, detail::sgemm_packed_bt_baseline, true},
        {"avx2", detail::sgemm_pack_bt_avx2, detail::sgemm_packed_bt_avx2,
         __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")},
        {"avx512", detail::sgemm_pack_bt_avx512, detail::sgemm_packed_bt_avx512,
         __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq")
             && __builtin_cpu_supports("avx512vl")},
    };
    struct Shape {
        int M, N, K;
        bool bias;
    };
    const Shape shapes[] = {
        {19, 157, 120, true}, // a recognition line; 157 leaves 13 columns past the whole panels
        {1, 100, 37, false},  // one row, odd depth
        {2, 61, 300, true},   // depth in two packed blocks
        {70, 200, 513, true}, // three depth blocks; rows of A in two packed blocks
        {19, 1000, 40, false}, // columns in two blocks of C
        {5, 7, 3, true},      // less than one panel
    };
    for (const Shape& sh : shapes) {
        const int M = sh.M, N = sh.N, K = sh.K;
        const int lda = K + 3, ldb = K + 1, ldc = N + 1;
        const std::vector<float> A = random_values((size_t)M * lda, 51), B = random_values((size_t)N * ldb, 52);
        const std::vector<float> bias = random_values(N, 53);
        for (const Variant& v : variants) {
            if (!v.runs)
                continue;
            SCOPED_TRACE(std::string(v.name) + " " + std::to_string(M) + "x" + std::to_string(N) + "x"
                         + std::to_string(K));
            AlignedFloats packed((size_t)N * K);
            v.pack(N, K, B.data(), ldb, packed.data);
            // Every column is written, so the start value must not leak through.
            std::vector<float> C((size_t)M * ldc, kNaN);
            for (int i = 0; i < M; i++)
                C[(size_t)i * ldc + N] = kSentinel;
            const float* b = sh.bias ? bias.data() : nullptr;
            for (int n0 = 0; n0 < N; n0 += 2 * detail::kPackedColumnStep) {
                const int n1 = std::min(N, n0 + 2 * detail::kPackedColumnStep);
                v.product(M, N, K, A.data(), lda, packed.data, b, C.data(), ldc, n0, n1, twice_plus_one, nullptr);
            }
            for (int i = 0; i < M; i++) {
                for (int j = 0; j < N; j++) {
                    double s = sh.bias ? bias[j] : 0.0;
                    for (int k = 0; k < K; k++)
                        s += (double)A[(size_t)i * lda + k] * B[(size_t)j * ldb + k];
                    ASSERT_NEAR(C[(size_t)i * ldc + j], 2 * s + 1, 2e-3) << i << "," << j;
                }
                ASSERT_EQ(C[(size_t)i * ldc + N], kSentinel);
            }
        }
    }
}

struct InnerProductCase {
    const char* name;
    int T, K, N;
};

const InnerProductCase kInnerProductCases[] = {
    {"squeeze_excite_row", 1, 480, 120},
    {"two_rows_odd_depth", 2, 37, 157},
    {"classifier_columns_shared", 19, 120, 1000},
    {"narrow_layer_tokens_shared", 60, 120, 120},
    {"deep_tokens_shared", 60, 300, 97},
};

void PrintTo(const InnerProductCase& c, std::ostream* os)
{
    *os << c.name;
}

class InnerProduct : public ::testing::TestWithParam<InnerProductCase> {};

// Bias and activation join the product; threads share out either the weights or the tokens.
TEST_P(InnerProduct, MatchesPlainLoopAtEveryThreadCount)
{
    const InnerProductCase& t = GetParam();
    const int ldin = t.K + 1, ldout = t.N + 2;
    const std::vector<float> in = random_values((size_t)t.T * ldin, 61);
    const std::vector<float> weight = random_values((size_t)t.N * t.K, 62), bias = random_values(t.N, 63);
    AlignedFloats packed((size_t)t.N * t.K);
    pack_inner_product_weights(weight.data(), t.N, t.K, packed.data);
    const std::vector<float> hswish = params_for(6);
    const Activation act{6, hswish.data(), 2};
    for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        std::vector<float> out((size_t)t.T * ldout, kSentinel);
        inner_product(in.data(), t.T, t.K, ldin, packed.data, t.N, bias.data(), act, out.data(), ldout, threads);
        for (int r = 0; r < t.T; r++) {
            for (int n = 0; n < t.N; n++) {
                double s = bias[n];
                for (int k = 0; k < t.K; k++)
                    s += (double)in[(size_t)r * ldin + k] * weight[(size_t)n * t.K + k];
                ASSERT_NEAR(out[(size_t)r * ldout + n], ref_activate(s, 6, hswish), 1e-3) << r << "," << n;
            }
            for (int n = t.N; n < ldout; n++)
                ASSERT_EQ(out[(size_t)r * ldout + n], kSentinel);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, InnerProduct, ::testing::ValuesIn(kInnerProductCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GemmEmptyInner, KZeroGivesZeros)
{
    std::vector<float> C(6, kSentinel);
    gemm(2, 3, 0, nullptr, 1, false, nullptr, 3, false, C.data(), 3, 2);
    for (float c : C)
        EXPECT_EQ(c, 0.f);
}

struct ActivationCase {
    int type;
    std::vector<float> params;
    std::vector<float> x, want;
};

TEST(Activate, HandCheckedValues)
{
    const ActivationCase cases[] = {
        {0, {}, {-2.f, 0.f, 3.f}, {-2.f, 0.f, 3.f}},
        {1, {}, {-2.f, 0.f, 3.f}, {0.f, 0.f, 3.f}},
        {2, {0.1f}, {-2.f, 0.f, 3.f}, {-0.2f, 0.f, 3.f}},
        {3, {-1.f, 6.f}, {-2.f, -1.f, 0.5f, 6.f, 7.f}, {-1.f, -1.f, 0.5f, 6.f, 6.f}},
        // clamped at +-88.376: no inf or NaN at the extremes
        {4, {}, {0.f, -1000.f, 1000.f, 2.f}, {0.5f, 0.f, 1.f, 0.880797f}},
        {5, {}, {0.f, 1.f, -1.f, 30.f}, {0.f, 0.865098f, -0.303401f, 30.f}},
        // lower = -2.5, upper = 2.5; hard-swish is x at the upper end and beyond, 0 below
        {6, {0.2f, 0.5f}, {-3.f, -2.5f, 0.f, 1.f, 2.5f, 4.f}, {0.f, 0.f, 0.f, 0.7f, 2.5f, 4.f}},
        {6, {1.f / 6, 0.5f}, {-3.f, 3.f, 1.f, 5.f}, {0.f, 3.f, 0.666667f, 5.f}},
        {7, {}, {0.f, 1.f, -1.f, 30.f}, {0.f, 0.731059f, -0.268941f, 30.f}},
    };
    for (const ActivationCase& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<float> v = c.x;
        activate(v.data(), v.size(), {c.type, c.params.empty() ? nullptr : c.params.data(),
                                      (int)c.params.size()});
        for (size_t i = 0; i < v.size(); i++)
            EXPECT_NEAR(v[i], c.want[i], 1e-5) << "x = " << c.x[i];
    }
}

TEST(Activate, EveryTypeMatchesFormulaOverARange)
{
    for (int type = 0; type <= 7; type++) {
        SCOPED_TRACE(type);
        const std::vector<float> p = params_for(type);
        std::vector<float> v;
        for (float x = -95.f; x <= 95.f; x += 0.37f)
            v.push_back(x);
        const std::vector<float> x = v;
        activate(v.data(), v.size(), {type, p.empty() ? nullptr : p.data(), (int)p.size()});
        for (size_t i = 0; i < v.size(); i++) {
            const double want = ref_activate(x[i], type, p);
            EXPECT_NEAR(v[i], want, 1e-5 * std::max(1.0, std::fabs(want))) << "x = " << x[i];
        }
    }
}

// Corrupt weights reach the activations as NaN and infinities: NaN stays NaN, the others give the
// function's limit. Each value sits at the start, in the vector body and in the tail of a row.
TEST(Activate, NaNAndInfinitiesGiveDefinedResults)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        int type;
        std::vector<float> params;
        float at_inf, at_minus_inf, at_huge, at_minus_huge; // huge: 1e30
    };
    const Case cases[] = {
        {"none", 0, {}, inf, -inf, 1e30f, -1e30f},
        {"relu", 1, {}, inf, 0.f, 1e30f, 0.f},
        {"leaky relu", 2, {0.1f}, inf, -inf, 1e30f, -1e29f},
        {"leaky relu slope 0", 2, {0.f}, inf, 0.f, 1e30f, 0.f},
        {"clip", 3, {-1.f, 6.f}, 6.f, -1.f, 6.f, -1.f},
        {"sigmoid", 4, {}, 1.f, 0.f, 1.f, 0.f},
        {"mish", 5, {}, inf, 0.f, 1e30f, 0.f},
        {"hard-swish", 6, {0.2f, 0.5f}, inf, 0.f, 1e30f, 0.f},
        {"hard-swish falling", 6, {-0.2f, 0.5f}, inf, 0.f, 1e30f, 0.f},
        {"swish", 7, {}, inf, 0.f, 1e30f, 0.f},
    };
    const size_t n = 37;
    for (const Case& c : cases) {
        for (size_t pos : {size_t(0), size_t(9), size_t(16), n - 1}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(pos));
            const Activation act{c.type, c.params.empty() ? nullptr : c.params.data(), (int)c.params.size()};
            const std::pair<float, float> inputs[] = {
                {kNaN, kNaN}, {inf, c.at_inf}, {-inf, c.at_minus_inf}, {1e30f, c.at_huge}, {-1e30f, c.at_minus_huge}};
            for (const auto& [x, want] : inputs) {
                std::vector<float> v = random_values(n, 41);
                const std::vector<float> finite = v;
                v[pos] = x;
                activate(v.data(), n, act);
                if (std::isnan(want))
                    EXPECT_TRUE(std::isnan(v[pos])) << "x = " << x << " gave " << v[pos];
                else if (std::isinf(want))
                    EXPECT_EQ(v[pos], want) << "x = " << x;
                else
                    EXPECT_NEAR(v[pos], want, 1e-6 * std::max(1.f, std::fabs(want))) << "x = " << x;
                for (size_t i = 0; i < n; i++) {
                    if (i != pos) {
                        ASSERT_NEAR(v[i], ref_activate(finite[i], c.type, c.params), 1e-5) << "neighbour " << i;
                    }
                }
            }
        }
    }
}

// Plane sizes on either side of the summing lanes, the recognition and detection planes, and
// enough work to split across threads; the gaps between planes hold NaN and must not be read.
TEST(GlobalPool, MeanAndMaxOfEveryPlane)
{
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 1}, {31, 1}, {32, 1}, {33, 1}, {17, 9}, {38, 6}, {30, 23}, {100, 100}};
    for (const auto& [w, h] : sizes) {
        const int c = w * h > 1000 ? 31 : 5;
        const Blob in = random_blob(w, h, c, 51);
        for (bool average : {true, false})
            for (int threads : {1, 3}) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (average ? " mean " : " max ")
                             + std::to_string(threads));
                std::vector<float> out(c + 1, kSentinel);
                global_pool(in.in(), out.data(), average, threads);
                for (int q = 0; q < c; q++) {
                    double sum = 0, max = -1e300;
                    for (int y = 0; y < h; y++)
                        for (int x = 0; x < w; x++) {
                            sum += in.at(q, y, x);
                            max = std::max(max, (double)in.at(q, y, x));
                        }
                    ASSERT_NEAR(out[q], average ? sum / (w * h) : max, 1e-6) << "plane " << q;
                }
                ASSERT_EQ(out[c], kSentinel);
            }
    }
}

TEST(GlobalPool, NaNReachesTheMeanAndNotTheMax)
{
    Blob in = random_blob(38, 6, 2, 52);
    in.at(0, 3, 37) = kNaN;
    float mean[2], max[2];
    global_pool(in.in(), mean, true, 1);
    global_pool(in.in(), max, false, 1);
    EXPECT_TRUE(std::isnan(mean[0]));
    EXPECT_FALSE(std::isnan(mean[1]));
    EXPECT_FALSE(std::isnan(max[0]));
}

// Windows cut by every edge, none whole, strides with and without a fixed loop, and the
// recognition net's 2x3 valid-mode window; checked bit for bit against the tap-by-tap loop, whose
// order of additions the kernel keeps.
TEST(PoolWindows, MatchesTapByTapLoop)
{
    struct Case {
        const char* name;
        int w, h, kw, kh, sw, sh, pl, pr, pt, pb; // pr and pb include any tail
        bool same, count_pads;
    };
    const Case cases[] = {
        {"2x3 stride 2x3 valid, odd width", 37, 7, 2, 3, 2, 3, 0, 0, 0, 0, false, false},
        {"3x3 stride 1 pads cut the windows", 19, 6, 3, 3, 1, 1, 1, 1, 1, 1, false, false},
        {"3x3 stride 2 with a tail", 20, 9, 3, 3, 2, 2, 1, 2, 1, 1, false, false},
        {"pads counted", 11, 5, 3, 3, 2, 2, 1, 1, 1, 1, false, true},
        {"same padding counts as data", 13, 6, 4, 4, 3, 3, 1, 2, 2, 1, true, false},
        {"stride 3 kernel 5", 23, 8, 5, 2, 3, 1, 2, 2, 0, 1, false, false},
        {"kernel wider than the plane", 2, 4, 3, 3, 1, 1, 1, 1, 1, 1, false, false},
        {"window wholly in the pads", 4, 3, 2, 2, 2, 2, 0, 3, 0, 2, false, false},
    };
    for (const Case& c : cases) {
        const int outw = (c.w + c.pl + c.pr - c.kw) / c.sw + 1, outh = (c.h + c.pt + c.pb - c.kh) / c.sh + 1;
        const PoolWindow k{c.kw, c.kh, c.sw, c.sh, c.pl, c.pt,
                           c.same ? 0 : c.pl, c.same ? c.w + c.pl + c.pr : c.pl + c.w,
                           c.same ? 0 : c.pt, c.same ? c.h + c.pt + c.pb : c.pt + c.h, c.count_pads};
        const Blob in = random_blob(c.w, c.h, 5, 53);
        for (bool average : {true, false})
            for (int threads : {1, 3}) {
                SCOPED_TRACE(std::string(c.name) + (average ? " average " : " max ") + std::to_string(threads));
                Blob out(outw, outh, in.c, kSentinel);
                pool_windows(in.in(), out.out(), k, average, threads);
                for (int q = 0; q < in.c; q++)
                    for (int oy = 0; oy < outh; oy++)
                        for (int ox = 0; ox < outw; ox++) {
                            const int x0 = ox * c.sw, y0 = oy * c.sh;
                            float acc = average ? 0.f : -FLT_MAX;
                            for (int y = y0 - c.pt; y < y0 - c.pt + c.kh; y++)
                                for (int x = x0 - c.pl; x < x0 - c.pl + c.kw; x++)
                                    if (y >= 0 && y < c.h && x >= 0 && x < c.w)
                                        acc = average ? acc + in.at(q, y, x) : std::max(acc, in.at(q, y, x));
                            if (average) {
                                const int cx = std::min(x0 + c.kw, k.hi_x) - std::max(x0, k.lo_x);
                                const int cy = std::min(y0 + c.kh, k.hi_y) - std::max(y0, k.lo_y);
                                const int area = c.count_pads ? c.kw * c.kh : std::max(cx, 0) * std::max(cy, 0);
                                acc = area > 0 ? acc / (float)area : 0.f;
                            }
                            ASSERT_EQ(out.at(q, oy, ox), acc) << q << " " << oy << " " << ox;
                        }
                for (int q = 0; q < in.c; q++)
                    ASSERT_EQ(out.data[q * out.cstep + (size_t)outw * outh], kSentinel);
            }
    }
}

// Row lengths of recognition's attention (19, 60, 180 tokens) and around the vector widths.
// Groups on either side of the summing lanes and the recognition net's 120, with and without the
// affine step; the float after the group must stay as it was.
TEST(LayerNorm, MatchesMeanAndVarianceOfEachGroup)
{
    for (size_t n : {1, 7, 16, 19, 120, 121})
        for (bool affine : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (affine ? " affine" : ""));
            std::vector<float> v = random_values(n + 1, 63);
            for (float& x : v)
                x = x * 4.f + 3.f;
            v[n] = kSentinel;
            const std::vector<float> x = v, gamma = random_values(n, 64), beta = random_values(n, 65);
            layer_norm(v.data(), n, affine ? gamma.data() : nullptr, affine ? beta.data() : nullptr, 1e-5f);
            double mean = 0, var = 0;
            for (size_t i = 0; i < n; i++)
                mean += x[i] / n;
            for (size_t i = 0; i < n; i++)
                var += (x[i] - mean) * (x[i] - mean) / n;
            for (size_t i = 0; i < n; i++) {
                const double y = (x[i] - mean) / std::sqrt(var + 1e-5);
                ASSERT_NEAR(v[i], affine ? y * gamma[i] + beta[i] : y, 2e-5) << i;
            }
            ASSERT_EQ(v[n], kSentinel);
        }
}

// Many short rows take another path through the exponential; each row must come out as it does
// alone, bit for bit, NaN rows included, and leave its neighbours alone.
TEST(Softmax, RowsTogetherMatchEachRowAlone)
{
    for (size_t n : {1, 3, 16, 19, 63, 64, 180}) {
        SCOPED_TRACE(n);
        const size_t rows = 7;
        std::vector<float> v = random_values(rows * n, 62);
        for (float& x : v)
            x *= 30.f;
        v[2 * n + n / 2] = kNaN;
        std::vector<float> alone = v;
        for (size_t r = 0; r < rows; r++)
            softmax(alone.data() + r * n, 1, n);
        softmax(v.data(), rows, n);
        ASSERT_EQ(std::memcmp(v.data(), alone.data(), v.size() * sizeof(float)), 0);
        EXPECT_FALSE(std::isnan(v[3 * n]));
    }
}

TEST(Softmax, MatchesExpOverSumForEveryLength)
{
    for (size_t n : {1, 5, 15, 16, 17, 19, 33, 60, 180}) {
        SCOPED_TRACE(n);
        std::vector<float> v = random_values(n, 61);
        for (float& x : v)
            x *= 20.f;
        const std::vector<float> x = v;
        softmax(v.data(), 1, n);
        double m = -1e300, sum = 0;
        for (float e : x)
            m = std::max(m, (double)e);
        for (float e : x)
            sum += std::exp(e - m);
        for (size_t i = 0; i < n; i++)
            ASSERT_NEAR(v[i], std::exp(x[i] - m) / sum, 1e-6) << i;
    }
}

TEST(Softmax, ExtremeInputs)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> x, want; // want NaN: every output NaN
    };
    const Case cases[] = {
        {"far apart", {1000.f, 0.f, -1000.f}, {1.f, 0.f, 0.f}},
        {"minus infinity is 0", {-inf, 0.f, 0.f, -inf}, {0.f, 0.5f, 0.5f, 0.f}},
        {"huge", {3e38f, 3e38f}, {0.5f, 0.5f}},
        {"NaN spreads", {1.f, kNaN, 2.f}, {kNaN, kNaN, kNaN}},
        {"NaN in the tail", std::vector<float>(20, 1.f), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> v = c.x, want = c.want;
        if (want.empty()) {
            v.back() = kNaN;
            want.assign(v.size(), kNaN);
        }
        softmax(v.data(), 1, v.size());
        for (size_t i = 0; i < v.size(); i++) {
            if (std::isnan(want[i]))
                EXPECT_TRUE(std::isnan(v[i])) << i;
            else
                EXPECT_NEAR(v[i], want[i], 1e-6) << i;
        }
    }
}

} // namespace
