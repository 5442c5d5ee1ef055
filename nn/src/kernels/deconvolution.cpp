#include "sgemm.h"
#include "depthwise.h"
#include "kernel_util.h"

#include <vector>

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

} // namespace

void deconvolution(const ConstPlanes& in, const Planes& out, const float* weight, const float* bias,
                   const ConvGeometry& g, int group, const Activation& act, int num_threads)
{
    if (out.w <= 0 || out.h <= 0 || out.c <= 0)
        return;
    if (group < 1)
        group = 1;
    if (group > 1 && group == in.c && group == out.c) {
        detail::deconvolution_depthwise(in, out, weight, bias, g, act, num_threads);
        return;
    }
    const int in_per_group = in.c / group;
    const int out_per_group = out.c / group;
    const int kk = g.kernel_w * g.kernel_h;
    const int threads = detail::thread_count(num_threads);
    const size_t plane = (size_t)out.w * out.h;

    // Rows (p, tap), columns q: one product gives every tap of a block of output channels.
    std::vector<float> wt((size_t)group * out_per_group * kk * in_per_group);
    for (int gp = 0; gp < group * out_per_group; gp++) {
        for (int q = 0; q < in_per_group; q++)
            for (int k = 0; k < kk; k++)
                wt[((size_t)gp * kk + k) * in_per_group + q] =
                    weight[((size_t)gp * in_per_group + q) * kk + k];
    }

    int block = (out_per_group + threads - 1) / threads;
    block = std::max(1, std::min(block, std::max(1, 128 / kk)));
    const int blocks_per_group = (out_per_group + block - 1) / block;
    const int items = group * blocks_per_group;
    // Input rows per product keep the column buffer small.
    const int rows = std::max(1, std::min(in.h, 16384 / std::max(in.w, 1)));

#pragma omp parallel num_threads(threads)
    {
        std::vector<float> col((size_t)block * kk * rows * in.w);
#pragma omp for schedule(static)
        for (int item = 0; item < items; item++) {
            const int gi = item / blocks_per_group;
            const int p0 = gi * out_per_group + (item % blocks_per_group) * block;
            const int p1 = std::min(p0 + block, (gi + 1) * out_per_group);
            for (int p = p0; p < p1; p++)
                std::fill(out.data + (size_t)p * out.cstep, out.data + (size_t)p * out.cstep + plane,
                          bias ? bias[p] : 0.f);
            const float* b = in.data + (size_t)gi * in_per_group * in.cstep;
            for (int y0 = 0; y0 < in.h; y0 += rows) {
                const int y1 = std::min(y0 + rows, in.h);
                const int width = (y1 - y0) * in.w;
                detail::sgemm_serial((p1 - p0) * kk, width, in_per_group,
                                     wt.data() + (size_t)p0 * kk * in_per_group, in_per_group, false,
                                     b + (size_t)y0 * in.w, (int)in.cstep, false, col.data(),
                                     width);
                col2im(col.data(), p1 - p0, kk, y0, y1, in.w, out, p0, g);
            }
            for (int p = p0; p < p1; p++)
                activate(out.data + (size_t)p * out.cstep, plane, act);
        }
    }
}

} // namespace kernels
} // namespace ncnn
