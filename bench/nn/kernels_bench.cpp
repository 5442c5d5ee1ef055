// Times each heavy layer of the OCR networks through the kernels (and the light layers through
// the runtime's own layer objects), at the benchmark input sizes.
// Usage: bench_nn_kernels [threads] [verbose]
#include "datareader.h"
#include "kernels.h"
#include "layer_registry.h"
#include "layer_shapes.h"
#include "modelbin.h"
#include "paramdict.h"
#include "timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace ncnn::kernels;

namespace {

// Rounds a plane of w * h floats up to a multiple of 4, which is the per-channel step used for
// every plane buffer here; a 5 x 3 plane gives (15 + 3) / 4 * 4 = 16.
size_t plane_step(int w, int h)
{
    return ((size_t)w * h + 3) / 4 * 4;
}

std::vector<float> random_values(size_t n)
{
    // The generator is static and seeded with 42, so each call continues one stream: successive
    // calls get different values, and every run of the program gets the same ones, uniform in [-1,
    // 1).
    static std::mt19937 rng(42);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

// Short calls are repeated within each sample, so the clock's resolution and jitter do not dominate.
template <typename F>
double median_ms(F&& run, int runs)
{
    // One sample decides how many calls go into each later sample. Above 0.5 ms it is one call;
    // otherwise it is about 0.5 ms worth, capped at 1000. For example, 0.01 ms gives 50 calls, and
    // anything faster than 0.0005 ms reaches the cap through the 1e-4 floor.
    const double once = bench::median_ms(run, 1);
    const int reps = once > 0.5 ? 1 : std::min(1000, (int)(0.5 / std::max(once, 1e-4)));
    // The median is taken over whole batches, so dividing it by reps gives the time of a single
    // call.
    return bench::median_ms([&] {
        for (int i = 0; i < reps; i++)
            run();
    }, runs) / reps;
}

// A layer of the runtime made from its type index and (id, value) params.
std::unique_ptr<ncnn::Layer> make_layer(int typeindex, const std::vector<int>& params)
{
    // The pairs are read from memory by ParamDict::load as a binary param list, so no param file
    // is needed; the appended word closes the list.
    std::vector<int> words = params;
    words.push_back(-233);
    ncnn::MemoryReader reader((const unsigned char*)words.data(), words.size() * sizeof(int));
    ncnn::ParamDict pd;
    std::unique_ptr<ncnn::Layer> layer = ncnn::create_layer(typeindex);
    // Every failure ends the program, so callers never receive a null layer.
    if (!layer || pd.load(reader) != 0 || layer->load_param(pd) != 0) {
        std::fprintf(stderr, "cannot make layer %d\n", typeindex);
        std::exit(1);
    }
    // One input and one output blob, matching the single-blob forward calls below.
    layer->bottom_count = layer->top_count = 1;
    return layer;
}

ncnn::Mat random_mat(ncnn::Mat m)
{
    // Fills cstep * c floats, which also covers any gap between channel planes, so no part of the
    // buffer is left unset.
    const std::vector<float> v = random_values(m.cstep * m.c);
    std::copy(v.begin(), v.end(), (float*)m.data);
    return m;
}

double time_light_layer(const bench::LayerShape& s, int inw, int inh, int threads, int runs)
{
    ncnn::Option opt;
    opt.num_threads = threads;
    const std::string kind = s.kind;
    // Out of place with a fresh output Mat on each call, so the output allocation is part of the
    // timed work.
    if (kind == "gpool") {
        const auto layer = make_layer(21, {0, 1, 4, 1});
        const ncnn::Mat in = random_mat(ncnn::Mat(inw, inh, s.inc));
        return median_ms([&] {
            ncnn::Mat out;
            layer->forward(in, out, opt);
        }, runs);
    }
    // In place and repeated: softmax stays a distribution, swish shrinks [-1, 1] by about half.
    std::unique_ptr<ncnn::Layer> layer;
    ncnn::Mat blob;
    if (kind == "softmax") {
        layer = make_layer(32, {0, 2, 1, 1});
        // The softmax blob is tokens x tokens for each of inc heads; here inw is the token count.
        blob = random_mat(ncnn::Mat(inw, inw, s.inc));
    } else {
        layer = make_layer(73, {});
        // swish works on inc planes of inw x inh. swish_rows works on a 2-D blob that is inc wide
        // and inw rows high.
        blob = random_mat(kind == "swish" ? ncnn::Mat(inw, inh, s.inc) : ncnn::Mat(s.inc, inw));
    }
    return median_ms([&] { layer->forward_inplace(blob, opt); }, runs);
}

// The runtime's InnerProduct layer, with bias, on `tokens` rows of K values; its weights go
// through load_model as from a file, so they are prepared as a loaded net has them.
double time_inner_product(int tokens, int K, int N, int threads, int runs)
{
    // The weight count in the params is N * K, matching the N * K weights written below; a
    // mismatch makes load_model fail and the program exit.
    const auto layer = make_layer(15, {0, N, 1, 1, 2, N * K});
    std::vector<float> words(1, 0.f); // f32 flag word
    const std::vector<float> weight = random_values((size_t)N * K), bias = random_values(N);
    // ModelBin reads the flag word, then the N * K weights, then the N biases, so they must be
    // appended in this order.
    words.insert(words.end(), weight.begin(), weight.end());
    words.insert(words.end(), bias.begin(), bias.end());
    ncnn::MemoryReader reader((const unsigned char*)words.data(), words.size() * sizeof(float));
    ncnn::ModelBin mb(reader);
    if (layer->load_model(mb) != 0) {
        std::fprintf(stderr, "cannot load InnerProduct weights\n");
        std::exit(1);
    }
    ncnn::Option opt;
    opt.num_threads = threads;
    // One row of K values per token. At recognition width 100 (scaled to 150), gemm layers get
    // ceil(150 / 8) = 19 rows and fc layers get 1.
    const ncnn::Mat in = random_mat(ncnn::Mat(K, tokens));
    return median_ms([&] {
        ncnn::Mat out;
        layer->forward(in, out, opt);
    }, runs);
}

double time_layer(const bench::LayerShape& s, int net_w, int net_h, int threads, int runs)
{
    // Layer inputs round up. At 960x736 a div of 32 gives 30 x 23, and at width 150 a div of 8
    // gives 19.
    const int inw = bench::scaled(net_w, s.div_w), inh = bench::scaled(net_h, s.div_h);
    const std::string kind = s.kind;
    if (kind == "gpool" || kind == "softmax" || kind == "swish" || kind == "swish_rows")
        return time_light_layer(s, inw, inh, threads, runs);
    if (kind == "gemm" || kind == "fc")
        return time_inner_product(kind == "fc" ? 1 : inw, s.inc, s.outc, threads, runs);
    // Depthwise layers use one group per input channel, so each output channel has kernel_w *
    // kernel_h weights; all other layers use a single group.
    const int group = std::string(s.kind) == "dw" ? s.inc : 1;
    const std::vector<float> weight = random_values((size_t)s.outc * (s.inc / group) * s.kernel_w * s.kernel_h);
    const std::vector<float> bias = random_values(s.outc);
    const ConvGeometry geo{s.kernel_w, s.kernel_h, s.stride_w, s.stride_h, 1, 1};
    const float hswish[2] = {1.f / 6, 0.5f};
    const Activation act{6, hswish, 2};
    if (std::string(s.kind) == "deconv") {
        // Transposed-convolution size is (in - 1) * stride + kernel; an input 30 wide with stride
        // 2 and kernel 2 gives 60.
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
    // Half the kernel on each side: 1 for 3, 2 for 5, and 0 for 1, including the height of the 3x1
    // kernels.
    pad.left = pad.right = s.kernel_w / 2;
    pad.top = pad.bottom = s.kernel_h / 2;
    const int padw = inw + pad.left + pad.right, padh = inh + pad.top + pad.bottom;
    // For the first detection conv at width 960: (960 + 2 - 3) / 2 + 1 = 480.
    const int outw = (padw - s.kernel_w) / s.stride_w + 1, outh = (padh - s.kernel_h) / s.stride_h + 1;
    const std::vector<float> in = random_values(plane_step(inw, inh) * s.inc);
    std::vector<float> out(plane_step(outw, outh) * s.outc);
    const ConstPlanes pin{in.data(), inw, inh, s.inc, plane_step(inw, inh)};
    const Planes pout{out.data(), outw, outh, s.outc, plane_step(outw, outh)};
    // Weights packed and transformed once, as a loaded net has them.
    std::vector<float> packed, transformed;
    // Packed weights are built only for ungrouped layers, one row of inc * kernel_w * kernel_h
    // values per output channel.
    if (group == 1) {
        const int depth = s.inc * s.kernel_w * s.kernel_h;
        packed.resize(pointwise_packed_floats(s.outc, depth));
        pack_pointwise_weights(weight.data(), s.outc, depth, packed.data());
    }
    if (winograd_weights_suit(s.inc, s.outc, geo, group)) {
        transformed.resize(winograd_transformed_floats(s.outc, s.inc));
        winograd_transform_weights(weight.data(), s.outc, s.inc, transformed.data());
    }
    // A form that was not prepared is passed as null. Both forms are built before the timed
    // lambda, so only the convolution itself is measured.
    const float* p = packed.empty() ? nullptr : packed.data();
    const float* u = transformed.empty() ? nullptr : transformed.data();
    return median_ms([&] { convolution(pin, pad, pout, weight.data(), bias.data(), geo, group, act, threads, p, u); },
                     runs);
}

void run_network(const std::string& name, const std::vector<bench::LayerShape>& layers, int w, int h,
                 int threads, bool verbose)
{
    std::map<std::string, double> by_kind;
    double total = 0;
    for (const bench::LayerShape& s : layers) {
        // Nine samples per layer. One instance is timed and multiplied by repeat, so a layer with
        // repeat 4 counts as four identical layers.
        const double ms = time_layer(s, w, h, threads, 9) * s.repeat;
        // std::map keeps kinds sorted, so the summary lists them alphabetically.
        by_kind[s.kind] += ms;
        total += ms;
        if (verbose)
            std::printf("  %-10s %4d->%-4d k%dx%d s%dx%d in %4dx%-4d x%d  %8.3f ms\n", s.kind, s.inc, s.outc,
                        s.kernel_w, s.kernel_h, s.stride_w, s.stride_h, bench::scaled(w, s.div_w),
                        bench::scaled(h, s.div_h), s.repeat, ms);
    }
    std::printf("%s: total %.2f ms", name.c_str(), total);
    for (const auto& [kind, ms] : by_kind)
        std::printf("  %s %.2f", kind.c_str(), ms);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    // Threads default to 2. Any second argument turns verbose on, even "0".
    const int threads = argc > 1 ? std::atoi(argv[1]) : 2;
    const bool verbose = argc > 2;
    std::printf("kernel times, %d threads, median of 9\n", threads);
    for (const auto& [w, h] : {std::pair{960, 736}, std::pair{736, 544}})
        run_network("det " + std::to_string(w) + "x" + std::to_string(h), bench::detection_layers(), w, h, threads,
                    verbose);
    // Each line width is scaled before use: 100 becomes 150x48, 320 becomes 480x48, and 960
    // becomes 1440x48.
    for (int w : {100, 320, 960}) {
        const bench::NetInput in = bench::recognition_input(w);
        run_network("rec 32x" + std::to_string(w) + " (scaled to " + std::to_string(in.w) + "x"
                        + std::to_string(in.h) + ")",
                    bench::recognition_layers(), in.w, in.h, threads, verbose);
    }
    return 0;
}
