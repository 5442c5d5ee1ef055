#include "depthwise.h"
#include "kernel_util.h"

namespace ncnn {
namespace kernels {
namespace detail {

namespace {

// Accumulates one kernel tap row by row; with the stride known at compile time the inner
// loop vectorises.
template <int S>
void conv_plane(const float* src, int inw, float* dst, int outw, int outh, const float* k,
                const ConvGeometry& g, int sw, float bias, const Activation& act)
{
    const int step = S > 0 ? S : sw;
    for (int oy = 0; oy < outh; oy++) {
        float* orow = dst + (size_t)oy * outw;
        std::fill(orow, orow + outw, bias);
        for (int ky = 0; ky < g.kernel_h; ky++) {
            const float* irow = src + (size_t)(oy * g.stride_h + ky * g.dilation_h) * inw;
            for (int kx = 0; kx < g.kernel_w; kx++) {
                const float kv = k[ky * g.kernel_w + kx];
                const float* ip = irow + kx * g.dilation_w;
                for (int x = 0; x < outw; x++)
                    orow[x] += kv * ip[x * step];
            }
        }
        activate(orow, outw, act);
    }
}

} // namespace

void convolution_depthwise(const ConstPlanes& in, const Planes& out, const float* weight,
                           const float* bias, const ConvGeometry& g, const Activation& act,
                           int num_threads)
{
    const int kk = g.kernel_w * g.kernel_h;
#pragma omp parallel for num_threads(thread_count(num_threads)) schedule(static)
    for (int p = 0; p < out.c; p++) {
        const float* src = in.data + (size_t)p * in.cstep;
        float* dst = out.data + (size_t)p * out.cstep;
        const float* k = weight + (size_t)p * kk;
        const float b = bias ? bias[p] : 0.f;
        if (g.stride_w == 1)
            conv_plane<1>(src, in.w, dst, out.w, out.h, k, g, 1, b, act);
        else if (g.stride_w == 2)
            conv_plane<2>(src, in.w, dst, out.w, out.h, k, g, 2, b, act);
        else
            conv_plane<0>(src, in.w, dst, out.w, out.h, k, g, g.stride_w, b, act);
    }
}

void deconvolution_depthwise(const ConstPlanes& in, const Planes& out, const float* weight,
                             const float* bias, const ConvGeometry& g, const Activation& act,
                             int num_threads)
{
    const int kk = g.kernel_w * g.kernel_h;
    const size_t plane = (size_t)out.w * out.h;
#pragma omp parallel for num_threads(thread_count(num_threads)) schedule(static)
    for (int p = 0; p < out.c; p++) {
        const float* src = in.data + (size_t)p * in.cstep;
        float* dst = out.data + (size_t)p * out.cstep;
        const float* k = weight + (size_t)p * kk;
        std::fill(dst, dst + plane, bias ? bias[p] : 0.f);
        for (int y = 0; y < in.h; y++) {
            const float* irow = src + (size_t)y * in.w;
            for (int ky = 0; ky < g.kernel_h; ky++) {
                float* orow = dst + (size_t)(y * g.stride_h + ky * g.dilation_h) * out.w;
                for (int kx = 0; kx < g.kernel_w; kx++) {
                    const float kv = k[ky * g.kernel_w + kx];
                    float* op = orow + kx * g.dilation_w;
                    for (int x = 0; x < in.w; x++)
                        op[x * g.stride_w] += kv * irow[x];
                }
            }
        }
        activate(dst, plane, act);
    }
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
