#include "sgemm.h"
#include "depthwise.h"
#include "kernel_util.h"

#include <cstring>

namespace ncnn {
namespace kernels {

namespace {

// Columns [n0, n1) of the unfolded input of channels [c0, c0 + cn): row (q, ky, kx), n1 - n0 wide.
void im2col(const ConstPlanes& in, int c0, int cn, const ConvGeometry& g, int outw, int n0, int n1,
            float* col)
{
    const int width = n1 - n0;
    for (int q = 0; q < cn; q++) {
        const float* plane = in.data + (size_t)(c0 + q) * in.cstep;
        for (int ky = 0; ky < g.kernel_h; ky++) {
            for (int kx = 0; kx < g.kernel_w; kx++) {
                float* dst = col + (size_t)((q * g.kernel_h + ky) * g.kernel_w + kx) * width;
                int oy = n0 / outw;
                int ox = n0 % outw;
                for (int n = n0; n < n1;) {
                    const int run = std::min(outw - ox, n1 - n);
                    const float* src = plane + (size_t)(oy * g.stride_h + ky * g.dilation_h) * in.w
                                       + ox * g.stride_w + kx * g.dilation_w;
                    if (g.stride_w == 1) {
                        std::memcpy(dst, src, run * sizeof(float));
                    } else {
                        for (int i = 0; i < run; i++)
                            dst[i] = src[i * g.stride_w];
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

// Grouped or plain convolution as one matrix product per group and column tile.
void convolution_gemm(const ConstPlanes& in, const Planes& out, const float* weight,
                      const float* bias, const ConvGeometry& g, int group, const Activation& act,
                      int num_threads)
{
    const int in_per_group = in.c / group;
    const int out_per_group = out.c / group;
    const int kk = g.kernel_w * g.kernel_h;
    const int K = in_per_group * kk;
    const int N = out.w * out.h;
    const bool direct = kk == 1 && g.stride_w == 1 && g.stride_h == 1;

    // Tiles keep the unfolded input and the output tile near the cache while bias and
    // activation run over it.
    const int threads = detail::thread_count(num_threads);
    int tile = (1 << 17) / std::max(K, out_per_group);
    tile = std::max(tile, 256);
    // A whole number of tiles per thread, so no thread waits on a last odd tile.
    int ntiles = (N + tile - 1) / tile;
    if (group == 1)
        ntiles = (ntiles + threads - 1) / threads * threads;
    tile = (N + ntiles - 1) / ntiles;
    tile = (tile + 15) / 16 * 16;
    ntiles = (N + tile - 1) / tile;
    const int items = group * ntiles;

#pragma omp parallel num_threads(threads)
    {
        float* col = direct ? nullptr : detail::thread_scratch(0, (size_t)K * tile);
#pragma omp for schedule(static)
        for (int item = 0; item < items; item++) {
            const int gi = item / ntiles;
            const int n0 = (item % ntiles) * tile;
            const int n1 = std::min(n0 + tile, N);
            const float* b;
            int ldb;
            if (direct) {
                b = in.data + (size_t)gi * in_per_group * in.cstep + n0;
                ldb = (int)in.cstep;
            } else {
                im2col(in, gi * in_per_group, in_per_group, g, out.w, n0, n1, col);
                b = col;
                ldb = n1 - n0;
            }
            float* c = out.data + (size_t)gi * out_per_group * out.cstep + n0;
            detail::sgemm_serial(out_per_group, n1 - n0, K, weight + (size_t)gi * out_per_group * K, K,
                                 false, b, ldb, false, c, (int)out.cstep);
            for (int p = 0; p < out_per_group; p++) {
                const float bp = bias ? bias[gi * out_per_group + p] : 0.f;
                detail::bias_activate(c + (size_t)p * out.cstep, n1 - n0, bp, act);
            }
        }
    }
}

} // namespace

void convolution(const ConstPlanes& in, const Planes& out, const float* weight, const float* bias,
                 const ConvGeometry& geometry, int group, const Activation& act, int num_threads)
{
    if (out.w <= 0 || out.h <= 0 || out.c <= 0)
        return;
    if (group < 1)
        group = 1;
    if (group > 1 && group == in.c && group == out.c) {
        detail::convolution_depthwise(in, out, weight, bias, geometry, act, num_threads);
        return;
    }
    convolution_gemm(in, out, weight, bias, geometry, group, act, num_threads);
}

} // namespace kernels
} // namespace ncnn
