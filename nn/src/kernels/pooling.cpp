#include "kernel_util.h"
#include "lane_reduce.h"

#include <cfloat>
#include <vector>

namespace ncnn {
namespace kernels {

namespace {

NN_KERNEL_CLONES float plane_sum(const float* p, size_t n)
{
    return detail::lane_sum<32>(p, n);
}

NN_KERNEL_CLONES float plane_max(const float* p, size_t n)
{
    return detail::lane_max<32>(p, n);
}

// Where one output's window falls along an axis: it starts at input `start`, taps [k0, k1) lie in
// the plane, and `count` of them in the span the average divides by.
struct Taps {
    int start, k0, k1, count;
};

std::vector<Taps> axis_taps(int outn, int n, int k, int stride, int pad, int lo, int hi)
{
    std::vector<Taps> taps(outn);
    for (int o = 0; o < outn; o++) {
        const int p0 = o * stride, s = p0 - pad;
        taps[o] = {s, std::max(0, -s), std::min(k, n - s), std::max(std::min(p0 + k, hi) - std::max(p0, lo), 0)};
    }
    return taps;
}

template <bool Max>
NN_INLINE float take(float acc, float v)
{
    // v > acc ? v : acc skips NaN, as std::max(acc, v) does.
    return Max ? (v > acc ? v : acc) : acc + v;
}

// Outputs [a, b) of a row whose windows lie whole in the plane: every tap of the row is added across
// the outputs before the next tap, which keeps each output's order of taps and lets the loop over
// outputs vectorise. Stride > 0 fixes it at compile time.
template <bool Max, int Stride>
NN_INLINE void take_whole_windows(float* dst, const float* row, int a, int b, int stride, int kw)
{
    const int step = Stride > 0 ? Stride : stride;
    for (int kx = 0; kx < kw; kx++) {
        const float* r = row + kx;
        for (int o = a; o < b; o++)
            dst[o] = take<Max>(dst[o], r[(size_t)(o - a) * step]);
    }
}

// The average of a window's sum: over the whole window when pads count, else over its overlap
// (cx by cy) with the span; 0 when that is empty.
NN_INLINE float window_average(float sum, const PoolWindow& k, int cx, int cy)
{
    const int area = k.count_pads ? k.kernel_w * k.kernel_h : cx * cy;
    return area > 0 ? sum / (float)area : 0.f;
}

// One output from scratch, its window clipped to the plane.
template <bool Max>
NN_INLINE float one_window(const float* src, int w, const Taps& tx, const Taps& ty, const PoolWindow& k)
{
    float acc = Max ? -FLT_MAX : 0.f;
    for (int ky = ty.k0; ky < ty.k1; ky++) {
        const float* row = src + (size_t)(ty.start + ky) * w + tx.start;
        for (int kx = tx.k0; kx < tx.k1; kx++)
            acc = take<Max>(acc, row[kx]);
    }
    return Max ? acc : window_average(acc, k, tx.count, ty.count);
}

// Small windows of a fixed size lying whole in the plane: each output adds its taps in registers,
// in the same order, and divides once by the whole window, which is then its overlap too.
template <bool Max, int KW, int KH, int S>
NN_INLINE bool fixed_whole_windows(float* dst, const float* first, int w, int a, int b, const PoolWindow& k)
{
    if (k.kernel_w != KW || k.kernel_h != KH || k.stride_w != S)
        return false;
    const float area = (float)(KW * KH);
    for (int o = a; o < b; o++) {
        const float* p = first + (size_t)(o - a) * S;
        float acc = Max ? -FLT_MAX : 0.f;
        for (int ky = 0; ky < KH; ky++)
            for (int kx = 0; kx < KW; kx++)
                acc = take<Max>(acc, p[(size_t)ky * w + kx]);
        dst[o] = Max ? acc : acc / area;
    }
    return true;
}

template <bool Max>
NN_INLINE bool fixed_windows(float* dst, const float* first, int w, int a, int b, const PoolWindow& k)
{
    return fixed_whole_windows<Max, 2, 2, 2>(dst, first, w, a, b, k)
           || fixed_whole_windows<Max, 2, 3, 2>(dst, first, w, a, b, k)
           || fixed_whole_windows<Max, 3, 3, 1>(dst, first, w, a, b, k)
           || fixed_whole_windows<Max, 3, 3, 2>(dst, first, w, a, b, k);
}

template <bool Max>
NN_INLINE void pool_plane(const float* src, int w, float* dst, int outw, int outh, const Taps* xs, const Taps* ys,
                          int whole_a, int whole_b, const PoolWindow& k)
{
    for (int oy = 0; oy < outh; oy++, dst += outw) {
        const Taps& ty = ys[oy];
        const bool whole_rows = ty.k0 == 0 && ty.k1 == k.kernel_h && ty.count == k.kernel_h;
        if (whole_rows && whole_a < whole_b
            && fixed_windows<Max>(dst, src + (size_t)ty.start * w + xs[whole_a].start, w, whole_a, whole_b, k)) {
            for (int ox = 0; ox < whole_a; ox++)
                dst[ox] = one_window<Max>(src, w, xs[ox], ty, k);
            for (int ox = whole_b; ox < outw; ox++)
                dst[ox] = one_window<Max>(src, w, xs[ox], ty, k);
            continue;
        }
        for (int ox = 0; ox < outw; ox++)
            dst[ox] = Max ? -FLT_MAX : 0.f;
        for (int ky = ty.k0; ky < ty.k1; ky++) {
            const float* row = src + (size_t)(ty.start + ky) * w;
            for (int ox = 0; ox < outw; ox++) {
                if (ox == whole_a && whole_a < whole_b) {
                    const float* first = row + xs[whole_a].start;
                    if (k.stride_w == 1)
                        take_whole_windows<Max, 1>(dst, first, whole_a, whole_b, 1, k.kernel_w);
                    else if (k.stride_w == 2)
                        take_whole_windows<Max, 2>(dst, first, whole_a, whole_b, 2, k.kernel_w);
                    else
                        take_whole_windows<Max, 0>(dst, first, whole_a, whole_b, k.stride_w, k.kernel_w);
                    ox = whole_b - 1;
                    continue;
                }
                const Taps& tx = xs[ox];
                float acc = dst[ox];
                for (int kx = tx.k0; kx < tx.k1; kx++)
                    acc = take<Max>(acc, row[tx.start + kx]);
                dst[ox] = acc;
            }
        }
        if (!Max)
            for (int ox = 0; ox < outw; ox++)
                dst[ox] = window_average(dst[ox], k, xs[ox].count, ty.count);
    }
}

NN_KERNEL_CLONES void max_plane(const float* src, int w, float* dst, int outw, int outh, const Taps* xs,
                                const Taps* ys, int whole_a, int whole_b, const PoolWindow& k)
{
    pool_plane<true>(src, w, dst, outw, outh, xs, ys, whole_a, whole_b, k);
}

NN_KERNEL_CLONES void average_plane(const float* src, int w, float* dst, int outw, int outh, const Taps* xs,
                                    const Taps* ys, int whole_a, int whole_b, const PoolWindow& k)
{
    pool_plane<false>(src, w, dst, outw, outh, xs, ys, whole_a, whole_b, k);
}

} // namespace

void pool_windows(const ConstPlanes& in, const Planes& out, const PoolWindow& k, bool average, int num_threads)
{
    const std::vector<Taps> xs = axis_taps(out.w, in.w, k.kernel_w, k.stride_w, k.pad_left, k.lo_x, k.hi_x);
    const std::vector<Taps> ys = axis_taps(out.h, in.h, k.kernel_h, k.stride_h, k.pad_top, k.lo_y, k.hi_y);
    // Windows start further right with each output, so those lying whole in the plane are one run.
    int whole_a = 0, whole_b = 0;
    for (int o = 0; o < out.w; o++)
        if (xs[o].k0 == 0 && xs[o].k1 == k.kernel_w && xs[o].count == k.kernel_w) {
            if (whole_b == whole_a)
                whole_a = o;
            else if (o != whole_b)
                break;
            whole_b = o + 1;
        }
    const double work = (double)out.w * out.h * out.c * k.kernel_w * k.kernel_h;
#pragma omp parallel for num_threads(detail::thread_count(num_threads, work)) schedule(static)
    for (int q = 0; q < in.c; q++) {
        const float* src = in.data + (size_t)q * in.cstep;
        float* dst = out.data + (size_t)q * out.cstep;
        if (average)
            average_plane(src, in.w, dst, out.w, out.h, xs.data(), ys.data(), whole_a, whole_b, k);
        else
            max_plane(src, in.w, dst, out.w, out.h, xs.data(), ys.data(), whole_a, whole_b, k);
    }
}

void global_pool(const ConstPlanes& in, float* out, bool average, int num_threads)
{
    const size_t size = (size_t)in.w * in.h;
    // One add per element, but counted in full: the planes were just written by threads that split
    // the channels this way, and reading them all on one core pulls the other half across.
    const double work = (double)size * in.c;
#pragma omp parallel for num_threads(detail::thread_count(num_threads, work)) schedule(static)
    for (int q = 0; q < in.c; q++) {
        const float* p = in.data + (size_t)q * in.cstep;
        out[q] = average ? plane_sum(p, size) / (float)size : plane_max(p, size);
    }
}

} // namespace kernels
} // namespace ncnn
