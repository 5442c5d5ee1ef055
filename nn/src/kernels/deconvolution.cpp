#include "sgemm.h"
#include "depthwise.h"
#include "kernel_util.h"

namespace ncnn {
namespace kernels {

namespace {

// Adds rows [y0, y1) of the product (one row per output channel and tap) into the output planes.
void col2im(const float* col, int channels, int kk, int y0, int y1, int inw, const Planes& out,
            int p0, const ConvGeometry& g)
{
    const int width = (y1 - y0) * inw;
    for (int p = 0; p < channels; p++) {
        float* dst = out.data + (size_t)(p0 + p) * out.cstep;
        for (int ky = 0; ky < g.kernel_h; ky++) {
            for (int kx = 0; kx < g.kernel_w; kx++) {
                const float* crow = col + (size_t)(p * kk + ky * g.kernel_w + kx) * width;
                for (int y = y0; y < y1; y++) {
                    float* orow = dst + (size_t)(y * g.stride_h + ky * g.dilation_h) * out.w
                                  + kx * g.dilation_w;
                    const float* c = crow + (size_t)(y - y0) * inw;
                    if (g.stride_w == 1) {
                        for (int x = 0; x < inw; x++)
                            orow[x] += c[x];
                    } else {
                        for (int x = 0; x < inw; x++)
                            orow[x * g.stride_w] += c[x];
                    }
                }
            }
        }
    }
}

NN_KERNEL_CLONES void interleave2(float* __restrict o, const float* __restrict c0, const float* __restrict c1, int n,
                                  float b)
{
    for (int x = 0; x < n; x++) {
        o[2 * x] = c0[x] + b;
        o[2 * x + 1] = c1[x] + b;
    }
}

// Kernel equal to the stride: every output pixel of the covered rows gets exactly one tap, so
// rows are written once (bias included), finished with the activation while still in cache.
void col2im_tiled(const float* col, int channels, int kk, int y0, int y1, int inw, const Planes& out, int p0,
                  const ConvGeometry& g, const float* bias, const Activation& act)
{
    const int width = (y1 - y0) * inw;
    const int covered = inw * g.stride_w;
    for (int p = 0; p < channels; p++) {
        float* dst = out.data + (size_t)(p0 + p) * out.cstep;
        const float b = bias ? bias[p0 + p] : 0.f;
        for (int y = y0; y < y1; y++) {
            for (int ky = 0; ky < g.kernel_h; ky++) {
                float* orow = dst + (size_t)(y * g.stride_h + ky) * out.w;
                const float* c = col + (size_t)(p * kk + ky * g.kernel_w) * width + (size_t)(y - y0) * inw;
                if (g.kernel_w == 2) {
                    interleave2(orow, c, c + width, inw, b);
                } else {
                    for (int kx = 0; kx < g.kernel_w; kx++)
                        for (int x = 0; x < inw; x++)
                            orow[x * g.stride_w + kx] = c[(size_t)kx * width + x] + b;
                }
                std::fill(orow + covered, orow + out.w, b);
                activate(orow, out.w, act);
            }
        }
    }
}

} // namespace

void deconvolution(const ConstPlanes& in, const Planes& out, const float* weight, const float* bias,
                   const ConvGeometry& g, int group, const Activation& act, int num_threads)
{
    if (out.w <= 0 || out.h <= 0 || out.c <= 0)
        return;
    if (group < 1)
        group = 1;
    // A mis-sized call is refused rather than writing past the output.
    if (g.stride_w < 1 || g.stride_h < 1 || in.c % group != 0 || out.c % group != 0
        || out.w < (in.w - 1) * g.stride_w + detail::extent(g.kernel_w, g.dilation_w)
        || out.h < (in.h - 1) * g.stride_h + detail::extent(g.kernel_h, g.dilation_h))
        return;
    if (group > 1 && group == in.c && group == out.c) {
        detail::deconvolution_depthwise(in, out, weight, bias, g, act, num_threads);
        return;
    }
    const int in_per_group = in.c / group;
    const int out_per_group = out.c / group;
    const int kk = g.kernel_w * g.kernel_h;
    const int threads = detail::thread_count(num_threads);

    // Rows (p, tap), columns q: one product gives every tap of a block of output channels.
    const size_t wt_size = (size_t)group * out_per_group * kk * in_per_group;
    float* wt = detail::thread_scratch(1, wt_size);
    for (int gp = 0; gp < group * out_per_group; gp++)
        for (int q = 0; q < in_per_group; q++)
            for (int k = 0; k < kk; k++)
                wt[((size_t)gp * kk + k) * in_per_group + q] = weight[((size_t)gp * in_per_group + q) * kk + k];

    const int block = std::max(1, std::min(out_per_group, 128 / std::max(kk, 1)));
    const int blocks_per_group = (out_per_group + block - 1) / block;
    const int blocks = group * blocks_per_group;
    // Bands of input rows bound the column buffer and share the work when there are few
    // output channels. A band reaches into the next band's output rows only when the kernel is
    // taller than the stride, and never further, so even and odd bands run in two rounds.
    const int min_rows = (detail::extent(g.kernel_h, g.dilation_h) + g.stride_h - 1) / g.stride_h;
    const int rows = std::max(min_rows, std::min(in.h, 4096 / std::max(in.w, 1)));
    const int bands = (in.h + rows - 1) / rows;
    const int pairs = (bands + 1) / 2;
    const size_t col_size = (size_t)block * kk * rows * in.w;
    // Fill and activation run over row chunks of the planes, for the same reason.
    const int chunk_rows = std::max(1, std::min(out.h, 16384 / std::max(out.w, 1)));
    const int chunks = (out.h + chunk_rows - 1) / chunk_rows;

    const bool tiled = g.kernel_w == g.stride_w && g.kernel_h == g.stride_h && g.dilation_w == 1
                       && g.dilation_h == 1;
    // Without overlap every band runs in one round.
    const int rounds = tiled ? 1 : 2;
    const int per_round = tiled ? bands : pairs;
    const int covered_rows = in.h * g.stride_h;

#pragma omp parallel num_threads(threads)
    {
#pragma omp for schedule(static)
        for (int item = 0; item < (tiled ? 0 : out.c * chunks); item++) {
            const int p = item / chunks;
            const int y0 = (item % chunks) * chunk_rows;
            const int y1 = std::min(out.h, y0 + chunk_rows);
            float* dst = out.data + (size_t)p * out.cstep;
            std::fill(dst + (size_t)y0 * out.w, dst + (size_t)y1 * out.w, bias ? bias[p] : 0.f);
        }
        float* col = detail::thread_scratch(0, col_size);
        for (int round = 0; round < rounds; round++) {
#pragma omp for schedule(static)
            for (int item = 0; item < blocks * per_round; item++) {
                const int band = tiled ? item % bands : (item % pairs) * 2 + round;
                if (band >= bands)
                    continue;
                const int bi = item / per_round;
                const int gi = bi / blocks_per_group;
                const int p0 = gi * out_per_group + (bi % blocks_per_group) * block;
                const int p1 = std::min(p0 + block, (gi + 1) * out_per_group);
                const int y0 = band * rows;
                const int y1 = std::min(y0 + rows, in.h);
                const int width = (y1 - y0) * in.w;
                const float* b = in.data + (size_t)gi * in_per_group * in.cstep + (size_t)y0 * in.w;
                detail::sgemm_serial((p1 - p0) * kk, width, in_per_group, wt + (size_t)p0 * kk * in_per_group,
                                     in_per_group, false, b, (int)in.cstep, false, col, width);
                if (tiled)
                    col2im_tiled(col, p1 - p0, kk, y0, y1, in.w, out, p0, g, bias, act);
                else
                    col2im(col, p1 - p0, kk, y0, y1, in.w, out, p0, g);
            }
        }
        if (tiled && covered_rows < out.h) {
            // Rows below the last input row's taps (output padding) hold the bias only.
#pragma omp for schedule(static)
            for (int p = 0; p < out.c; p++) {
                float* rows = out.data + (size_t)p * out.cstep + (size_t)covered_rows * out.w;
                const size_t n = (size_t)(out.h - covered_rows) * out.w;
                std::fill(rows, rows + n, bias ? bias[p] : 0.f);
                activate(rows, n, act);
            }
        }
        if (!tiled && act.type != 0) {
#pragma omp for schedule(static)
            for (int item = 0; item < out.c * chunks; item++) {
                const int p = item / chunks;
                const int y0 = (item % chunks) * chunk_rows;
                const int y1 = std::min(out.h, y0 + chunk_rows);
                activate(out.data + (size_t)p * out.cstep + (size_t)y0 * out.w, (size_t)(y1 - y0) * out.w, act);
            }
        }
    }
}

} // namespace kernels
} // namespace ncnn
