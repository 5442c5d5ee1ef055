#include "depthwise.h"
#include "kernel_util.h"
#include "pointwise.h"
#include "sgemm.h"
#include "winograd.h"

#include <cstring>

namespace ncnn {
namespace kernels {

namespace {

// One row of an unfolded tap at stride 1: `width` values, the input's src[a .. b) between borders
// of pad value. The borders are a tap's overhang, a few floats, so they take no library call.
NN_INLINE void border_run(float* dst, const float* src, int a, int b, int width, float value)
{
    for (int x = 0; x < a; x++)
        dst[x] = value;
    std::memcpy(dst + a, src + a, (b - a) * sizeof(float));
    for (int x = b; x < width; x++)
        dst[x] = value;
}

// Columns [n0, n1) of the unfolded input of channels [c0, c0 + cn): row (q, ky, kx), n1 - n0 wide,
// `pitch` floats apart, zero after its end. Taps that fall in the border read pad.value.
void im2col(const ConstPlanes& in, const Padding& pad, int c0, int cn, const ConvGeometry& g, int outw, int n0,
            int n1, float* col, int pitch)
{
    const int width = n1 - n0;
    if (pitch > width)
        for (int row = 0; row < cn * g.kernel_h * g.kernel_w; row++)
            std::fill(col + (size_t)row * pitch + width, col + (size_t)(row + 1) * pitch, 0.f);
    for (int kx = 0; kx < g.kernel_w; kx++) {
        // Output columns [lo, hi) read inside the input for this tap.
        const int shift = kx * g.dilation_w - pad.left;
        const int lo = std::min(outw, std::max(0, (-shift + g.stride_w - 1) / g.stride_w));
        const int last = in.w - 1 - shift;
        const int hi = std::max(lo, std::min(outw, last < 0 ? 0 : last / g.stride_w + 1));
        if (g.stride_w == 1 && n0 / outw == (n1 - 1) / outw) {
            // Within one output row (a recognition line's last layers): each row of the tile is a
            // border, one run of the input and a border, the same for every channel.
            const int oy = n0 / outw, ox = n0 % outw;
            const int a = std::min(std::max(lo, ox), ox + width) - ox;
            const int b = std::max(a + ox, std::min(hi, ox + width)) - ox;
            for (int q = 0; q < cn; q++) {
                const float* plane = in.data + (size_t)(c0 + q) * in.cstep;
                for (int ky = 0; ky < g.kernel_h; ky++) {
                    float* dst = col + (size_t)((q * g.kernel_h + ky) * g.kernel_w + kx) * pitch;
                    const int iy = oy * g.stride_h + ky * g.dilation_h - pad.top;
                    if (iy < 0 || iy >= in.h) {
                        std::fill(dst, dst + width, pad.value);
                        continue;
                    }
                    border_run(dst, plane + (size_t)iy * in.w + shift + ox, a, b, width, pad.value);
                }
            }
            continue;
        }
        for (int q = 0; q < cn; q++) {
            const float* plane = in.data + (size_t)(c0 + q) * in.cstep;
            for (int ky = 0; ky < g.kernel_h; ky++) {
                float* dst = col + (size_t)((q * g.kernel_h + ky) * g.kernel_w + kx) * pitch;
                int oy = n0 / outw;
                int ox = n0 % outw;
                for (int n = n0; n < n1;) {
                    const int run = std::min(outw - ox, n1 - n);
                    const int iy = oy * g.stride_h + ky * g.dilation_h - pad.top;
                    if (iy < 0 || iy >= in.h) {
                        std::fill(dst, dst + run, pad.value);
                    } else {
                        const int a = std::min(std::max(lo, ox), ox + run);
                        const int b = std::max(a, std::min(hi, ox + run));
                        const float* src = plane + (size_t)iy * in.w + shift;
                        if (g.stride_w == 1) {
                            border_run(dst, src + ox, a - ox, b - ox, run, pad.value);
                        } else {
                            std::fill(dst, dst + (a - ox), pad.value);
                            if (g.stride_w == 2) {
                                // A constant stride lets the copy vectorise.
                                for (int x = a; x < b; x++)
                                    dst[x - ox] = src[x * 2];
                            } else {
                                for (int x = a; x < b; x++)
                                    dst[x - ox] = src[x * g.stride_w];
                            }
                            std::fill(dst + (b - ox), dst + run, pad.value);
                        }
                    }
                    dst += run;
                    n += run;
                    ox = 0;
                    oy++;
                }
            }
        }
    }
}

// Input columns [x0, x0 + width) of channels [0, channels), `pitch` apart, pad value outside
// the row: what a convolution along one row reads for a tile, each tap's unfolded row being
// this row shifted. Columns past width up to pitch are zero.
void row_slice(const ConstPlanes& in, int channels, int x0, int width, float value, float* slice, int pitch)
{
    const int a = std::min(width, std::max(0, -x0));
    const int b = std::max(a, std::min(width, in.w - x0));
    for (int q = 0; q < channels; q++) {
        float* dst = slice + (size_t)q * pitch;
        border_run(dst, in.data + (size_t)q * in.cstep + x0, a, b, width, value);
        std::fill(dst + width, dst + pitch, 0.f);
    }
}

// Widest unfolded tile that is multiplied whole vectors wide (see convolution_gemm).
constexpr int kPaddedTileColumns = 256;

// Grouped or plain convolution as one matrix product per group and column tile.
// `packed` (group 1 only) replaces weight when set.
void convolution_gemm(const ConstPlanes& in, const Padding& pad, const Planes& out, const float* weight,
                      const float* packed, const float* bias, const ConvGeometry& g, int group,
                      const Activation& act, int num_threads)
{
    const int in_per_group = in.c / group;
    const int out_per_group = out.c / group;
    const int kk = g.kernel_w * g.kernel_h;
    const int K = in_per_group * kk;
    const int N = out.w * out.h;
    const bool unpadded = pad.left == 0 && pad.right == 0 && pad.top == 0 && pad.bottom == 0;
    const bool direct = kk == 1 && g.stride_w == 1 && g.stride_h == 1 && unpadded;

    // Tiles keep the unfolded input and the output tile near the cache while bias and
    // activation run over it.
    const int threads = detail::thread_count(num_threads, (double)K * N * out.c);
    int tile = (1 << 17) / std::max(K, out_per_group);
    // A very deep K (a hostile file) takes narrow tiles, so the buffer stays a small multiple of the weights.
    tile = std::max(tile, K > (1 << 16) ? 16 : 256);
    // A whole number of tiles per thread, so no thread waits on a last odd tile.
    int ntiles = (N + tile - 1) / tile;
    // Fewer columns than threads have tiles for (recognition's short lines): the threads share out
    // the output channels instead, so each reads only its part of the weights.
    const int row_step = detail::pointwise_rows();
    const int row_steps = (out.c + row_step - 1) / row_step;
    // Unfolded, each thread then unfolds the whole tile for itself, which pays while the tile is
    // no wider than the output channels: measured on recognition's 3x1 layers, a win at 19 and 60
    // columns by 60 channels, a loss at 180.
    const bool rows_pay = direct || N <= out.c;
    const int row_parts = packed && rows_pay && ntiles < threads && row_steps >= threads ? threads : 1;
    if (group == 1 && row_parts == 1)
        ntiles = (ntiles + threads - 1) / threads * threads;
    // The columns go out in whole tiles of the product, as evenly as they divide: a narrower piece
    // runs at a fraction of a whole tile's speed, and rounding every tile up to a fixed step left
    // the last thread short (360 columns split 192 and 168).
    const int unit = detail::pointwise_tile_columns();
    const int units = (N + unit - 1) / unit;
    ntiles = std::min(ntiles, units);
    const int widest = (units + ntiles - 1) / ntiles * unit;
    const int items = group * ntiles * row_parts;
    const bool fused = detail::pointwise_fuses(act);
    // Fewer columns than a tile fills its lanes with run along the output channels instead.
    const bool narrow = packed && detail::pointwise_narrow_suits(std::min(widest, N));
    // Other unfolded tiles of a few vectors that end in part of one are unfolded in rows of whole
    // vectors and multiplied, as wide, into a scratch output whose columns are then copied out:
    // otherwise the product copies the unfolded rows once more into whole vectors, which over
    // recognition's short lines (3x1 layers over 19 columns) took a fifth of the layer.
    const bool padded = !narrow && !direct && packed && widest <= kPaddedTileColumns;
    const int pitch_max = padded ? (widest + 15) / 16 * 16 : widest;
    // A convolution along a single row (recognition's 3x1 layers over a line) is not unfolded: the
    // product reads each tap's row as the input row shifted, from a slice of the tile's input
    // columns with their borders, a kernel width's fraction of the unfolded tile.
    const bool along_row = packed && group == 1 && in.h == 1 && out.h == 1 && g.kernel_h == 1 && g.kernel_w > 1
                           && g.stride_w == 1 && g.dilation_w == 1 && pad.top == 0;
    const int taps = along_row ? g.kernel_w : 1;
    const size_t b_floats = direct      ? 0
                            : along_row ? (size_t)in_per_group * (pitch_max + taps - 1)
                                        : (size_t)K * pitch_max;
    const size_t col_floats = b_floats + (padded ? (size_t)out_per_group * pitch_max : 0);

#pragma omp parallel num_threads(threads)
    {
        float* col = direct ? nullptr : detail::thread_scratch(0, col_floats);
#pragma omp for schedule(static)
        for (int item = 0; item < items; item++) {
            const int part = item % row_parts;
            const int gi = item / row_parts / ntiles;
            const int t = item / row_parts % ntiles;
            const int n0 = (int)((long long)units * t / ntiles) * unit;
            const int n1 = std::min(N, (int)((long long)units * (t + 1) / ntiles) * unit);
            const int p0 = row_steps * part / row_parts * row_step;
            const int p1 = std::min(out_per_group, row_steps * (part + 1) / row_parts * row_step);
            const float* b;
            int ldb;
            const int pitch = padded ? (n1 - n0 + 15) / 16 * 16 : n1 - n0;
            if (direct) {
                b = in.data + (size_t)gi * in_per_group * in.cstep + n0;
                ldb = (int)in.cstep;
            } else if (along_row) {
                ldb = pitch + taps - 1;
                row_slice(in, in_per_group, n0 - pad.left, n1 - n0 + taps - 1, pad.value, col, ldb);
                b = col;
            } else {
                im2col(in, pad, gi * in_per_group, in_per_group, g, out.w, n0, n1, col, pitch);
                b = col;
                ldb = pitch;
            }
            float* c = out.data + (size_t)gi * out_per_group * out.cstep + n0;
            if (narrow) {
                detail::pointwise_narrow(out_per_group, n1 - n0, K, packed, b, ldb, c, (int)out.cstep, bias, &act,
                                         fused ? nullptr : detail::activate_rows, const_cast<Activation*>(&act), p0,
                                         p1, taps);
                continue;
            }
            if (packed) {
                // Starts from the bias and activates in registers; an activation it does not take
                // runs over each block while that is in cache. A padded tile goes through the
                // scratch output, pitch wide, and its columns are copied out after.
                const bool through_wide = pitch != n1 - n0;
                float* dst = through_wide ? col + b_floats : c;
                const int ldc = through_wide ? pitch : (int)out.cstep;
                detail::pointwise_product(out_per_group, pitch, K, packed, b, ldb, dst, ldc, bias, &act,
                                          fused ? nullptr : detail::activate_rows, const_cast<Activation*>(&act),
                                          p0, p1, taps);
                if (through_wide)
                    for (int p = p0; p < p1; p++)
                        std::copy(dst + (size_t)p * pitch, dst + (size_t)p * pitch + (n1 - n0),
                                  c + (size_t)p * out.cstep);
                continue;
            }
            // The product adds onto the bias, so only an activation needs a pass of its own.
            for (int p = p0; p < p1; p++) {
                float* row = c + (size_t)p * out.cstep;
                std::fill(row, row + (n1 - n0), bias ? bias[gi * out_per_group + p] : 0.f);
            }
            detail::sgemm_serial_add(out_per_group, n1 - n0, K, weight + (size_t)gi * out_per_group * K, K, false, b,
                                     ldb, false, c, (int)out.cstep);
            if (act.type != 0)
                for (int p = p0; p < p1; p++)
                    activate(c + (size_t)p * out.cstep, n1 - n0, act);
        }
    }
}

} // namespace

void convolution(const ConstPlanes& in, const Padding& padding, const Planes& out, const float* weight,
                 const float* bias, const ConvGeometry& geometry, int group, const Activation& act,
                 int num_threads, const float* packed, const float* winograd)
{
    if (out.w <= 0 || out.h <= 0 || out.c <= 0)
        return;
    if (group < 1)
        group = 1;
    // A mis-sized call is refused rather than reading past the input.
    const ConvGeometry& g = geometry;
    const int span_w = in.w + padding.left + padding.right - detail::extent(g.kernel_w, g.dilation_w);
    const int span_h = in.h + padding.top + padding.bottom - detail::extent(g.kernel_h, g.dilation_h);
    if (padding.left < 0 || padding.right < 0 || padding.top < 0 || padding.bottom < 0 || g.stride_w < 1
        || g.stride_h < 1 || span_w < 0 || span_h < 0 || out.w > span_w / g.stride_w + 1
        || out.h > span_h / g.stride_h + 1 || in.c % group != 0 || out.c % group != 0)
        return;
    if (group != 1)
        packed = nullptr;
    if (group > 1 && group == in.c && group == out.c) {
        if (weight)
            detail::convolution_depthwise(in, padding, out, weight, bias, geometry, act, num_threads);
        return;
    }
    if ((winograd || weight) && detail::winograd_suits(in, out, geometry, group)) {
        detail::convolution_winograd(in, padding, out, weight, winograd, bias, act, num_threads);
        return;
    }
    if (!packed && !weight)
        return;
    convolution_gemm(in, padding, out, weight, packed, bias, geometry, group, act, num_threads);
}

void convolution(const ConstPlanes& in, const Planes& out, const float* weight, const float* bias,
                 const ConvGeometry& geometry, int group, const Activation& act, int num_threads)
{
    convolution(in, Padding{}, out, weight, bias, geometry, group, act, num_threads);
}

size_t pointwise_packed_floats(int outc, int inc)
{
    return detail::pointwise_packed_floats(outc, inc);
}

void pack_pointwise_weights(const float* weight, int outc, int inc, float* packed)
{
    detail::pointwise_pack(weight, outc, inc, packed);
}

} // namespace kernels
} // namespace ncnn
