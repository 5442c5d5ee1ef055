// Times each heavy layer of the OCR networks through the kernels, at the benchmark input sizes.
// Usage: bench_nn_kernels [threads]
#include "kernels.h"
#include "layer_shapes.h"
#include "timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace ncnn::kernels;

namespace {

size_t plane_step(int w, int h)
{
    return ((size_t)w * h + 3) / 4 * 4;
}

std::vector<float> random_values(size_t n)
{
    static std::mt19937 rng(42);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

using bench::median_ms;

double time_layer(const bench::LayerShape& s, int net_w, int net_h, int threads, int runs)
{
    const int inw = net_w / s.div_w, inh = net_h / s.div_h;
    if (std::string(s.kind) == "gemm") {
        const int M = inw, K = s.inc, N = s.outc;
        const std::vector<float> A = random_values((size_t)M * K), B = random_values((size_t)K * N);
        std::vector<float> C((size_t)M * N);
        return median_ms([&] { gemm(M, N, K, A.data(), K, false, B.data(), N, false, C.data(), N, threads); },
                         runs);
    }
    const int group = std::string(s.kind) == "dw" ? s.inc : 1;
    const std::vector<float> weight = random_values((size_t)s.outc * (s.inc / group) * s.kernel_w * s.kernel_h);
    const std::vector<float> bias = random_values(s.outc);
    const ConvGeometry geo{s.kernel_w, s.kernel_h, s.stride_w, s.stride_h, 1, 1};
    const float hswish[2] = {1.f / 6, 0.5f};
    const Activation act{6, hswish, 2};
    if (std::string(s.kind) == "deconv") {
        const int outw = (inw - 1) * s.stride_w + s.kernel_w, outh = (inh - 1) * s.stride_h + s.kernel_h;
        const std::vector<float> in = random_values(plane_step(inw, inh) * s.inc);
        std::vector<float> out(plane_step(outw, outh) * s.outc);
        const ConstPlanes pin{in.data(), inw, inh, s.inc, plane_step(inw, inh)};
        const Planes pout{out.data(), outw, outh, s.outc, plane_step(outw, outh)};
        return median_ms([&] { deconvolution(pin, pout, weight.data(), bias.data(), geo, group, act, threads); },
                         runs);
    }
    // The border is read on the fly, as the convolution layer does.
    Padding pad;
    pad.left = pad.right = s.kernel_w / 2;
    pad.top = pad.bottom = s.kernel_h / 2;
    const int padw = inw + pad.left + pad.right, padh = inh + pad.top + pad.bottom;
    const int outw = (padw - s.kernel_w) / s.stride_w + 1, outh = (padh - s.kernel_h) / s.stride_h + 1;
    const std::vector<float> in = random_values(plane_step(inw, inh) * s.inc);
    std::vector<float> out(plane_step(outw, outh) * s.outc);
    const ConstPlanes pin{in.data(), inw, inh, s.inc, plane_step(inw, inh)};
    const Planes pout{out.data(), outw, outh, s.outc, plane_step(outw, outh)};
    return median_ms([&] { convolution(pin, pad, pout, weight.data(), bias.data(), geo, group, act, threads); },
                     runs);
}

void run_network(const char* name, const std::vector<bench::LayerShape>& layers, int w, int h, int threads,
                 bool verbose)
{
    std::map<std::string, double> by_kind;
    double total = 0;
    for (const bench::LayerShape& s : layers) {
        const double ms = time_layer(s, w, h, threads, 9) * s.repeat;
        by_kind[s.kind] += ms;
        total += ms;
        if (verbose)
            std::printf("  %-6s %4d->%-4d k%dx%d s%dx%d in %4dx%-4d x%d  %8.3f ms\n", s.kind, s.inc, s.outc,
                        s.kernel_w, s.kernel_h, s.stride_w, s.stride_h, w / s.div_w, h / s.div_h, s.repeat, ms);
    }
    std::printf("%s %dx%d: total %.2f ms", name, w, h, total);
    for (const auto& [kind, ms] : by_kind)
        std::printf("  %s %.2f", kind.c_str(), ms);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 2;
    const bool verbose = argc > 2;
    std::printf("kernel times, %d threads, median of 9\n", threads);
    run_network("det", bench::detection_layers(), 960, 736, threads, verbose);
    run_network("det", bench::detection_layers(), 736, 544, threads, verbose);
    for (int w : {100, 320, 960})
        run_network("rec", bench::recognition_layers(), w, 32, threads, verbose);
    return 0;
}
