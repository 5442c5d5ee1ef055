// Convolution, ConvolutionDepthWise, Deconvolution and DeconvolutionDepthWise: shapes, padding,
// strides and cropping against a plain reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "net_builder.h"
#include "reference.h"

using namespace nntest;

namespace {

// Sentinel pad values; when the left pad equals either one, run_conv_cases works out real pads for
// the reference, but the layer still gets the sentinel itself.
constexpr int kSameUpper = -233;
constexpr int kSameLower = -234;

void expect_near(const std::vector<float>& got, const std::vector<float>& want, float tol = 1e-4f)
{
    // Sizes must match before any element is compared. The tolerance is relative for values above
    // 1 in magnitude and absolute below that.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_NEAR(got[i], want[i], tol * std::max(1.f, std::fabs(want[i]))) << "at " << i;
}

// The pads the SAME modes add: total split half before (upper) or the larger half before (lower).
void same_pads(int size, int ext, int stride, bool lower, int& before, int& after)
{
    // For example, size 6, extent 3 and stride 2 give (5/2)*2 = 4, so total = 3+4-6 = 1. Upper
    // gives before 0 and after 1; lower gives before 1 and after 0. A negative total, when the
    // extent is small against the stride, is clamped to 0.
    const int total = std::max(0, ext + (size - 1) / stride * stride - size);
    before = lower ? total - total / 2 : total / 2;
    after = total - before;
}

// The kernel goes in through typed() and the optional bias through raw(). With an empty bias
// vector the blob holds the kernel alone.
Bytes weights(const std::vector<float>& w, const std::vector<float>& bias)
{
    NetBuilder b;
    b.typed(w);
    if (!bias.empty())
        b.raw(bias);
    return b.weight_bytes();
}

// Applies to reference output the activation that the tested layers fuse, by the same type code
// passed as param 9. Type 0, and any code not listed, leaves values unchanged.
std::vector<float> activate(std::vector<float> v, int type, const std::vector<float>& p)
{
    for (float& x : v) {
        switch (type) {
        case 1: x = std::max(x, 0.f); break;
        case 2: x = x > 0 ? x : x * p[0]; break;
        case 3: x = std::min(std::max(x, p[0]), p[1]); break;
        case 4: x = 1.f / (1.f + std::exp(-x)); break;
        case 6: {
            // With p = {1/6, 0.5} the bounds are lower = -3 and upper = 3. Below -3 gives 0, above
            // 3 gives x itself, and between them x*(x/6 + 0.5).
            const float lower = -p[1] / p[0], upper = lower + 1.f / p[0];
            x = x < lower ? 0.f : x > upper ? x : x * (p[0] * x + p[1]);
            break;
        }
        default: break;
        }
    }
    return v;
}

// A table row for run_conv_cases: input width, height and channels, the geometry, whether a bias
// is used, and an activation code with its parameters.
struct ConvCase {
    const char* name;
    int w, h, c;
    ConvGeometry geometry;
    bool bias;
    int act;
    std::vector<float> act_params;
};

void run_conv_cases(int type, const std::vector<ConvCase>& cases)
{
    for (const ConvCase& k : cases) {
        SCOPED_TRACE(k.name);
        const ConvGeometry& s = k.geometry;
        // Input channels per group. The kernel holds outc*ing*kw*kh floats, and that count is also
        // passed as param 6.
        const int ing = k.c / s.group;
        // Fixed seeds (7 for the kernel, 11 for bias, 3 for input) make each run draw the same
        // data.
        const std::vector<float> w = noise((size_t)s.outc * ing * s.kw * s.kh, 7);
        const std::vector<float> bias = k.bias ? noise(s.outc, 11) : std::vector<float>();
        const Planes in{k.w, k.h, k.c, noise((size_t)k.w * k.h * k.c, 3)};

        std::vector<Param> params = {I(0, s.outc), I(1, s.kw), I(11, s.kh), I(3, s.sw), I(13, s.sh), I(2, s.dw),
                                     I(12, s.dh), I(4, s.pl), I(15, s.pr), I(14, s.pt), I(16, s.pb),
                                     I(5, k.bias ? 1 : 0), I(6, (int)w.size()), F(18, s.pad_value)};
        // Only the depthwise type is given the group count. For plain Convolution the layer keeps
        // its own default.
        if (type == 42)
            params.push_back(I(7, s.group));
        if (k.act) {
            params.push_back(I(9, k.act));
            if (!k.act_params.empty())
                params.push_back(Fs(10, k.act_params));
        }
        ConvGeometry ref = s;
        // A pad of 3 with dilation 2 gives an extent of 2*(3-1)+1 = 5, and the SAME split is
        // computed from that dilated extent.
        if (s.pl == kSameUpper || s.pl == kSameLower) {
            same_pads(k.w, s.dw * (s.kw - 1) + 1, s.sw, s.pl == kSameLower, ref.pl, ref.pr);
            same_pads(k.h, s.dh * (s.kh - 1) + 1, s.sh, s.pl == kSameLower, ref.pt, ref.pb);
        }
        // The reference is computed before activation, so the fused activation is applied to it
        // with activate() at comparison time.
        const Planes want = conv_ref(in, w, bias, ref);
        const LayerRun r = run_layer(type, params, {mat3(k.w, k.h, k.c, in.v)}, 1, weights(w, bias));
        ASSERT_EQ(r.ret, 0);
        // The expected shape string is built from the reference's w, h and c, with the third slot
        // fixed at 1.
        EXPECT_EQ(shape(r.tops[0]), "3:" + std::to_string(want.w) + "," + std::to_string(want.h) + ",1,"
                                        + std::to_string(want.c));
        expect_near(values(r.tops[0]), activate(want.v, k.act, k.act_params));
    }
}

} // namespace

TEST(Convolution, HandCheckedSums)
{
    // 2x2 kernel of ones over 0..8 (3x3): window sums.
    const LayerRun r = run_layer(6, {I(0, 1), I(1, 2), I(6, 4)}, {mat3(3, 3, 1, ramp(9))}, 1,
                                 weights({1, 1, 1, 1}, {}));
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(values(r.tops[0]), (std::vector<float>{8, 12, 20, 24}));
}

TEST(Convolution, MatchesReference)
{
    // Type 6 is the one the Convolution tests run.
    run_conv_cases(6, {
                          {"1x1", 4, 3, 3, {5, 1, 1}, true, 0, {}},
                          {"3x3 pad 1", 6, 5, 2, {3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, true, 0, {}},
                          {"3x3 stride 2 on odd sizes", 7, 5, 3, {4, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, false, 0, {}},
                          {"dilation 2", 9, 8, 2, {2, 3, 3, 1, 1, 2, 2}, true, 0, {}},
                          {"rectangular kernel and asymmetric pads", 5, 6, 2, {3, 3, 1, 1, 2, 1, 1, 0, 2, 1, 0}, true, 0, {}},
                          {"pad value", 3, 3, 1, {1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1.5f}, false, 0, {}},
                          {"SAME_UPPER stride 2", 6, 7, 2, {2, 3, 3, 2, 2, 1, 1, kSameUpper, kSameUpper, kSameUpper, kSameUpper}, true, 0, {}},
                          {"SAME_LOWER even kernel", 5, 5, 2, {2, 2, 2, 1, 1, 1, 1, kSameLower, kSameLower, kSameLower, kSameLower}, true, 0, {}},
                          {"fused ReLU", 5, 4, 2, {3, 3, 3}, true, 1, {}},
                          {"fused leaky ReLU", 5, 4, 2, {3, 3, 3}, true, 2, {0.1f}},
                          {"fused clip", 5, 4, 2, {3, 3, 3}, true, 3, {-0.2f, 0.3f}},
                          {"fused sigmoid", 5, 4, 2, {3, 3, 3}, true, 4, {}},
                          {"fused hard-swish", 5, 4, 2, {3, 3, 3}, true, 6, {1.f / 6, 0.5f}},
                          // Winograd weights transformed at load: a plane that takes that path, and
                          // one too small for it, which the plain weights kept beside them serve.
                          {"3x3 transformed weights", 23, 13, 16, {9, 3, 3, 1, 1, 1, 1, 1, 2, 1, 1, 1, 0.5f}, true, 6, {1.f / 6, 0.5f}},
                          {"3x3 transformed weights, small plane", 7, 5, 16, {9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, false, 1, {}},
                      });
}

TEST(ConvolutionDepthWise, MatchesReference)
{
    // Type 42 is the depthwise variant. In the first two rows the group count equals the channel
    // count. The third row has 2 groups, so ing = 2 and the kernel holds 6*2*3*3 floats.
    run_conv_cases(42, {
                           {"depthwise 3x3 stride 2 pad 1", 7, 6, 3, {3, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 3}, true, 0, {}},
                           {"depthwise 5x5 pad 2", 9, 9, 4, {4, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, 4}, true, 6, {1.f / 6, 0.5f}},
                           {"grouped 4 -> 6 in 2 groups", 5, 4, 4, {6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2}, true, 0, {}},
                       });
}

TEST(Convolution, RefusesInputsThatDoNotFit)
{
    struct Case {
        const char* name;
        ncnn::Mat input;
    };
    // Eighteen weights with one output and a 3x3 kernel imply 2 input channels. So 3 channels is a
    // mismatch, a 2x2 plane is smaller than the 3-wide kernel, and a 2-D Mat has no channel axis.
    const Case cases[] = {
        {"wrong channel count", mat3(4, 4, 3, ramp(48))},
        {"smaller than the kernel", mat3(2, 2, 2, ramp(8))},
        {"not 3-D", mat2(4, 4, ramp(16))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stderr is captured and thrown away so that the layer's error messages do not clutter the
        // test log.
        testing::internal::CaptureStderr();
        const LayerRun r = run_layer(6, {I(0, 1), I(1, 3), I(6, 18)}, {c.input}, 1, weights(ramp(18), {}));
        testing::internal::GetCapturedStderr();
        // Each refusal must return -100 and leave the output blob empty.
        EXPECT_EQ(r.ret, -100);
        EXPECT_TRUE(r.tops[0].empty());
    }
}

TEST(Convolution, RefusesWeightSizesThatDoNotFit)
{
    testing::internal::CaptureStderr();
    // The declared count of 17 is not a multiple of 2*3*3 = 18, and no weight bytes are given at
    // all.
    const LayerRun r = run_layer(6, {I(0, 2), I(1, 3), I(6, 17)}, {mat3(4, 4, 1, ramp(16))});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.ret, -1);
}

TEST(Deconvolution, MatchesReference)
{
    struct Case {
        const char* name;
        int type, w, h, c;
        ConvGeometry geometry;
        int out_pad_w, out_pad_h;
        int act;
    };
    // Types 8 and 51 are the Deconvolution and DeconvolutionDepthWise layers. Only the depthwise
    // rows set a group, equal to the channel count here.
    const Case cases[] = {
        {"2x2 stride 2", 8, 3, 2, 2, {3, 2, 2, 2, 2}, 0, 0, 0},
        {"3x3 stride 2 pad 1 output pad 1", 8, 4, 3, 3, {2, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, 1, 1, 0},
        {"dilation 2 with ReLU", 8, 3, 3, 2, {2, 3, 3, 1, 1, 2, 2}, 0, 0, 1},
        {"asymmetric cut", 8, 3, 4, 1, {2, 4, 3, 3, 2, 1, 1, 2, 1, 0, 1}, 0, 0, 0},
        {"depthwise 4x4 stride 2 pad 1", 51, 5, 4, 3, {3, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, 3}, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const ConvGeometry& s = k.geometry;
        // The kernel has outc*(c/group)*kw*kh floats, the same count as convolution. A bias is
        // always used (param 5 is set to 1).
        const std::vector<float> w = noise((size_t)s.outc * (k.c / s.group) * s.kw * s.kh, 5);
        const std::vector<float> bias = noise(s.outc, 9);
        const Planes in{k.w, k.h, k.c, noise((size_t)k.w * k.h * k.c, 13)};
        std::vector<Param> params = {I(0, s.outc), I(1, s.kw), I(11, s.kh), I(3, s.sw), I(13, s.sh), I(2, s.dw),
                                     I(12, s.dh), I(4, s.pl), I(15, s.pr), I(14, s.pt), I(16, s.pb), I(18, k.out_pad_w),
                                     I(19, k.out_pad_h), I(5, 1), I(6, (int)w.size()), I(9, k.act)};
        if (k.type == 51)
            params.push_back(I(7, s.group));
        const Planes want = deconv_ref(in, w, bias, s, k.out_pad_w, k.out_pad_h);
        const LayerRun r = run_layer(k.type, params, {mat3(k.w, k.h, k.c, in.v)}, 1, weights(w, bias));
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(shape(r.tops[0]), "3:" + std::to_string(want.w) + "," + std::to_string(want.h) + ",1,"
                                        + std::to_string(want.c));
        // Only activation codes 0 and 1 appear in these rows, and neither needs parameters, so an
        // empty list is passed.
        expect_near(values(r.tops[0]), activate(want.v, k.act, {}));
    }
}

TEST(Deconvolution, OutputSizeWithSamePadding)
{
    // Full size (3-1)*2 + 3 = 7; target 6 cuts 1: SAME_UPPER from the right, SAME_LOWER from the left.
    const std::vector<float> w = noise(9, 1);
    const Planes in{3, 3, 1, noise(9, 2)};
    struct Case {
        int pad;
        int cut_left;
    };
    for (const Case& c : {Case{kSameUpper, 0}, Case{kSameLower, 1}}) {
        SCOPED_TRACE(c.pad);
        // Params 20 and 21 set the target output width and height to 6, below the full size of 7.
        const LayerRun r = run_layer(8, {I(0, 1), I(1, 3), I(3, 2), I(4, c.pad), I(6, 9), I(20, 6), I(21, 6)},
                                     {mat3(3, 3, 1, in.v)}, 1, weights(w, {}));
        ASSERT_EQ(r.ret, 0);
        // The reference uses no SAME mode. It models the crop as explicit pads: cut_left on the
        // left and top, the remaining 1 on the right and bottom.
        ConvGeometry s{1, 3, 3, 2, 2};
        s.pl = s.pt = c.cut_left;
        s.pr = s.pb = 1 - c.cut_left;
        EXPECT_EQ(shape(r.tops[0]), "3:6,6,1,1");
        expect_near(values(r.tops[0]), deconv_ref(in, w, {}, s).v);
    }
}
