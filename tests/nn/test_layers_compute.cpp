// Pooling, Interp, InnerProduct, Gemm, MatMul, Softmax, LayerNorm, BatchNorm and Reduction on small
// hand-checked cases.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "net_builder.h"

using namespace nntest;

namespace {

// shape uses shape()'s "dims:w,h,d,c" format. Empty weights give an empty model file.
struct Case {
    const char* name;
    std::vector<Param> params;
    std::vector<ncnn::Mat> inputs;
    std::string shape;
    std::vector<float> want;
    Bytes weights = {};
};

void run_cases(int type, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LayerRun r = run_layer(type, c.params, c.inputs, 1, c.weights);
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(shape(r.tops[0]), c.shape);
        const std::vector<float> got = values(r.tops[0]);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_NEAR(got[i], c.want[i], 1e-4f * std::max(1.f, std::fabs(c.want[i]))) << i;
    }
}

// a always gets the flag word. b is appended flagged or raw, and an empty b appends nothing.
Bytes typed(const std::vector<float>& a, const std::vector<float>& b = {}, bool b_typed = true)
{
    NetBuilder w;
    w.typed(a);
    if (!b.empty()) {
        if (b_typed)
            w.typed(b);
        else
            w.raw(b);
    }
    return w.weight_bytes();
}

// The arrays are concatenated in order with no flag words.
Bytes raw(const std::vector<std::vector<float>>& arrays)
{
    NetBuilder w;
    for (const auto& a : arrays)
        w.raw(a);
    return w.weight_bytes();
}

// Every input is the same 1-D {1, 2}. The logged error is captured and dropped, and only a code of
// exactly -1 passes.
void expect_load_refused(int type, const std::vector<Param>& params, int inputs = 1)
{
    std::vector<ncnn::Mat> in(inputs, mat1(2, {1, 2}));
    testing::internal::CaptureStderr();
    const LayerRun r = run_layer(type, params, in);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.ret, -1);
}

} // namespace

TEST(Pooling, WindowsPadsAndDivisors)
{
    const ncnn::Mat r16 = mat3(4, 4, 1, ramp(16));
    const ncnn::Mat r9 = mat3(3, 3, 1, ramp(9));
    // Worked values on the 4x4 ramp: the first 2x2 window {0, 1, 4, 5} gives max 5 and average
    // 2.5. On 3x3, the tail window {2, 5} averages to 3.5, not 7/4. With one pad on each side of
    // 2x2, excluding pads gives 10/4 = 2.5, including them gives 10/9, and max gives -5 from {-5,
    // -7}, not 0. In the SAME case, the first window covers rows and columns 0 to 2: 45/9 = 5. The
    // adaptive top half averages 0 to 7, giving 3.5.
    run_cases(21, {
                      {"max 2x2 stride 2", {I(0, 0), I(1, 2), I(2, 2)}, {r16}, "3:2,2,1,1", {5, 7, 13, 15}},
                      {"average 2x2 stride 2", {I(0, 1), I(1, 2), I(2, 2)}, {r16}, "3:2,2,1,1", {2.5f, 4.5f, 10.5f, 12.5f}},
                      {"full mode adds a tail, max", {I(0, 0), I(1, 2), I(2, 2)}, {mat3(5, 5, 1, ramp(25))}, "3:3,3,1,1",
                       {6, 8, 9, 16, 18, 19, 21, 23, 24}},
                      {"full mode tail is not counted", {I(0, 1), I(1, 2), I(2, 2)}, {r9}, "3:2,2,1,1", {2, 3.5f, 6.5f, 8}},
                      {"valid mode floors", {I(0, 0), I(1, 2), I(2, 2), I(5, 1)}, {r9}, "3:1,1,1,1", {4}},
                      {"explicit pads excluded", {I(0, 1), I(1, 3), I(3, 1), I(5, 1)}, {mat3(2, 2, 1, {1, 2, 3, 4})},
                       "3:2,2,1,1", {2.5f, 2.5f, 2.5f, 2.5f}},
                      {"explicit pads included", {I(0, 1), I(1, 3), I(3, 1), I(5, 1), I(6, 1)},
                       {mat3(2, 2, 1, {1, 2, 3, 4})}, "3:2,2,1,1", {10.f / 9, 10.f / 9, 10.f / 9, 10.f / 9}},
                      {"max pads never win", {I(0, 0), I(1, 3), I(3, 1), I(5, 1)}, {mat3(2, 1, 1, {-5, -7})}, "3:2,1,1,1",
                       {-5, -5}},
                      // SAME padding counts as data even without count_include_pad.
                      {"SAME average divides by the full window", {I(0, 1), I(1, 3), I(2, 2), I(5, 2)}, {r16},
                       "3:2,2,1,1", {5, 39.f / 9, 66.f / 9, 50.f / 9}},
                      {"global max is 1-D", {I(0, 0), I(4, 1)}, {mat3(2, 2, 2, ramp(8))}, "1:2,1,1,1", {3, 7}},
                      {"global average", {I(0, 1), I(4, 1)}, {mat3(3, 1, 2, {1, 2, 3, 4, 5, 9})}, "1:2,1,1,1", {2, 6}},
                      {"adaptive average", {I(0, 1), I(7, 1), I(8, 1), I(18, 2)}, {r16}, "3:1,2,1,1", {3.5f, 11.5f}},
                  });
}

TEST(Interp, NearestAndBilinear)
{
    const ncnn::Mat sq = mat3(2, 2, 1, {0, 4, 8, 12});
    // Half-pixel bilinear: output x = 1 maps to (1+0.5)/2-0.5 = 0.25, so 0*0.75 + 4*0.25 = 1.
    // Align corners maps three outputs onto positions 0, 0.5 and 1 of {0, 4}, giving 0, 2 and 4.
    // Nearest by size to 3x1 takes the top row: 1, 1, 2.
    run_cases(50, {
                      {"nearest by scale", {I(0, 1), F(1, 2.f), F(2, 2.f)}, {mat3(2, 2, 1, {1, 2, 3, 4})}, "3:4,4,1,1",
                       {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}},
                      {"nearest by size", {I(0, 1), I(3, 1), I(4, 3)}, {mat3(2, 2, 1, {1, 2, 3, 4})}, "3:3,1,1,1", {1, 1, 2}},
                      {"bilinear half-pixel", {I(0, 2), F(1, 2.f), F(2, 2.f)}, {sq}, "3:4,4,1,1",
                       {0, 1, 3, 4, 2, 3, 5, 6, 6, 7, 9, 10, 8, 9, 11, 12}},
                      {"bilinear align corners", {I(0, 2), I(3, 1), I(4, 3), I(6, 1)}, {mat3(2, 1, 1, {0, 4})}, "3:3,1,1,1",
                       {0, 2, 4}},
                      {"per channel", {I(0, 1), F(1, 1.f), F(2, 2.f)}, {mat3(1, 1, 2, {5, 7})}, "3:2,1,1,2", {5, 5, 7, 7}},
                      {"2-D resizes only the width", {I(0, 1), F(1, 2.f), F(2, 2.f)}, {mat2(2, 2, {1, 2, 3, 4})},
                       "2:4,2,1,1", {1, 1, 2, 2, 3, 3, 4, 4}},
                      {"1-D fills a channel per value", {I(0, 1), F(1, 2.f), F(2, 2.f)}, {mat1(2, {5, 7})}, "3:2,2,1,2",
                       {5, 5, 5, 5, 7, 7, 7, 7}},
                      {"size from a second input", {I(0, 1), I(5, 1)}, {mat3(2, 2, 1, {1, 2, 3, 4}), mat3(4, 1, 1, ramp(4))},
                       "3:4,1,1,1", {1, 1, 2, 2}},
                  });
    // Param 0 values 0 and 4 make loading fail with -1, while 1 and 2 load in the cases above.
    expect_load_refused(50, {I(0, 0)});
    expect_load_refused(50, {I(0, 4)});
}

// Scaling up shares source rows between output rows, scaling down skips some; either way each
// output is the plain two-by-two blend, whatever rows of which planes each thread takes.
TEST(Interp, BilinearMatchesTheBlendOfFourTaps)
{
    struct Case {
        const char* name;
        int w, h, c;
        std::vector<Param> params;
        int outw, outh;
        bool align;
    };
    // Sizes are truncated, not rounded: 9*1.5 = 13.5 becomes 13, and 11*0.4 = 4.4 becomes 4. The
    // 5x1 case turning into 10x3 shows that the first float scales the height and the second the
    // width.
    const Case cases[] = {
        {"up 1.5, three planes", 9, 5, 3, {I(0, 2), F(1, 1.5f), F(2, 1.5f)}, 13, 7, false},
        {"down 0.4", 11, 8, 2, {I(0, 2), F(1, 0.4f), F(2, 0.4f)}, 4, 3, false},
        {"one source row", 5, 1, 3, {I(0, 2), F(1, 3.f), F(2, 2.f)}, 10, 3, false},
        {"align corners by size", 6, 4, 2, {I(0, 2), I(3, 9), I(4, 11), I(6, 1)}, 11, 9, true},
    };
    for (const Case& c : cases) {
        // The sine mapping makes neighbouring values non-linear. On a linear ramp, a wrong tap
        // with a matching wrong weight can blend to the right value and hide the error.
        const std::vector<float> in = ramp((size_t)c.w * c.h * c.c, 0.37f, -3.f);
        std::vector<float> shuffled = in;
        for (size_t i = 0; i < shuffled.size(); i++)
            shuffled[i] = std::sin(in[i] * 7.f) * 5.f;
        // Returns the left or top source index and puts the blend fraction in f.
        auto taps = [&](int n, int outn, int o, double& f) {
            const double scale = c.align ? (outn > 1 ? (double)(n - 1) / (outn - 1) : 0.0) : (double)n / outn;
            // Half-pixel maps o to (o+0.5)*n/outn-0.5, and align corners maps it to
            // o*(n-1)/(outn-1); either result is clamped to [0, n-1].
            const double pos = std::min(std::max(c.align ? o * scale : (o + 0.5) * scale - 0.5, 0.0), n - 1.0);
            // Capping i at n-2 keeps i+1 in range. At the last edge, for example n 9, outn 13 and
            // o 12, pos clamps to 8, so i = 7 and f = 1. With n = 1, i and f are both 0.
            const int i = std::min((int)pos, std::max(n - 2, 0));
            f = n > 1 ? pos - i : 0.0;
            return i;
        };
        // Thread counts 1 to 3 split rows and planes differently, and every split must match the
        // same blend.
        for (int threads : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.name) + " threads " + std::to_string(threads));
            const LayerRun r = run_layer(50, c.params, {mat3(c.w, c.h, c.c, shuffled)}, 1, {}, threads);
            ASSERT_EQ(r.ret, 0);
            ASSERT_EQ(shape(r.tops[0]), "3:" + std::to_string(c.outw) + "," + std::to_string(c.outh) + ",1,"
                                            + std::to_string(c.c));
            const std::vector<float> got = values(r.tops[0]);
            for (int q = 0; q < c.c; q++)
                for (int y = 0; y < c.outh; y++)
                    for (int x = 0; x < c.outw; x++) {
                        double fx, fy;
                        const int sx = taps(c.w, c.outw, x, fx), sy = taps(c.h, c.outh, y, fy);
                        // A single source row or column blends with itself, so for h = 1, sy1 = sy
                        // = 0.
                        const int sx1 = std::min(sx + 1, c.w - 1), sy1 = std::min(sy + 1, c.h - 1);
                        auto at = [&](int yy, int xx) { return (double)shuffled[((size_t)q * c.h + yy) * c.w + xx]; };
                        const double want = (at(sy, sx) * (1 - fx) + at(sy, sx1) * fx) * (1 - fy)
                                            + (at(sy1, sx) * (1 - fx) + at(sy1, sx1) * fx) * fy;
                        ASSERT_NEAR(got[((size_t)q * c.outh + y) * c.outw + x], want, 1e-5) << q << " " << y << " " << x;
                    }
        }
    }
}

TEST(InnerProduct, FlattensOrKeepsRows)
{
    // Weights form the 2x3 matrix {1,2,3; 4,5,6}, with bias {0.5, -100} appended without a flag.
    // For {1, 2, 3} the outputs are 1+4+9+0.5 = 14.5 and 32-100 = -68, which comes out 0.
    const Bytes w = typed({1, 2, 3, 4, 5, 6}, {0.5f, -100.f}, false);
    const std::vector<Param> p = {I(0, 2), I(1, 1), I(2, 6), I(9, 1)};
    run_cases(15, {
                      {"1-D", p, {mat1(3, {1, 2, 3})}, "1:2,1,1,1", {14.5f, 0}, w},
                      {"3-D with channel padding is flattened", p, {mat3(1, 1, 3, {1, 2, 3})}, "1:2,1,1,1", {14.5f, 0}, w},
                      {"2-D rows of num_input", p, {mat2(3, 2, {1, 2, 3, 0, 1, 0})}, "2:2,2,1,1", {14.5f, 0, 2.5f, 0}, w},
                  });
    testing::internal::CaptureStderr();
    // Four input values do not fit rows of three, so extraction fails with -100.
    EXPECT_EQ(run_layer(15, p, {mat1(4, {1, 2, 3, 4})}, 1, w).ret, -100);
    testing::internal::GetCapturedStderr();
}

// Wide and deep enough that two threads share out the weights, with more outputs than whole
// panels of the packed weights and a depth over one packed block.
TEST(InnerProduct, MatchesPlainLoopWithBiasAndActivation)
{
    const int K = 300, N = 157, T = 19;
    // A fixed seed gives the same weights and inputs on every run.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    auto random = [&](size_t n) {
        std::vector<float> v(n);
        for (float& x : v)
            x = dist(rng);
        return v;
    };
    const std::vector<float> weight = random((size_t)N * K), bias = random(N), input = random((size_t)T * K);
    // Activation type 2 with 0.1 matches the expected() formula: s when positive, 0.1*s otherwise.
    const std::vector<Param> p = {I(0, N), I(1, 1), I(2, N * K), I(9, 2), Fs(10, {0.1f})};
    const Bytes w = typed(weight, bias, false);
    auto expected = [&](int rows) {
        std::vector<float> out((size_t)rows * N);
        for (int r = 0; r < rows; r++)
            for (int n = 0; n < N; n++) {
                // The reference starts from the bias and accumulates in double.
                double s = bias[n];
                for (int k = 0; k < K; k++)
                    s += (double)input[(size_t)r * K + k] * weight[(size_t)n * K + k];
                out[(size_t)r * N + n] = (float)(s > 0 ? s : 0.1 * s);
            }
        return out;
    };
    struct Case {
        const char* name;
        ncnn::Mat in;
        std::string shape;
        int rows;
    };
    // The 1-D case feeds only the first row, so expected(1) applies.
    const std::vector<float> first_row(input.begin(), input.begin() + K);
    const Case cases[] = {
        {"1-D", mat1(K, first_row), "1:157,1,1,1", 1},
        {"2-D rows of num_input", mat2(K, T, input), "2:157,19,1,1", T},
    };
    for (const Case& c : cases) {
        const std::vector<float> want = expected(c.rows);
        for (int threads : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " threads " + std::to_string(threads));
            const LayerRun r = run_layer(15, p, {c.in}, 1, w, threads);
            ASSERT_EQ(r.ret, 0);
            EXPECT_EQ(shape(r.tops[0]), c.shape);
            const std::vector<float> got = values(r.tops[0]);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); i++)
                ASSERT_NEAR(got[i], want[i], 1e-4f * std::max(1.f, std::fabs(want[i]))) << i;
        }
    }
    // Weights cut short are refused at load, as before.
    testing::internal::CaptureStderr();
    // One weight fewer than N*K must make the run return non-zero.
    EXPECT_NE(run_layer(15, p, {cases[0].in}, 1, typed(std::vector<float>(weight.begin(), weight.end() - 1))).ret,
              0);
    testing::internal::GetCapturedStderr();
}

TEST(Gemm, AlphaScalesTheCTermToo)
{
    // First case: A = {1,2; 3,4} times constant B = {1,0,1; 0,1,1} gives {1,2,3; 3,4,7}. With C =
    // {10, 20, 30}, the result is 2*(AB + 0.5*C): 2*(1+5) = 12, then 24, 36, 16, 28 and 44.
    // Transposed A gives {1,3,5; 2,4,6} times ones, which is 9 and 12. {1; 2} times {3 4} plus
    // ones gives 4, 5, 7, 9, or 3, 6, 4, 8 when transposed without C.
    run_cases(74, {
                      {"constant B and per-column C", {F(0, 2.f), F(1, 0.5f), I(5, 1), I(6, 1), I(7, 2), I(8, 3), I(9, 2), I(10, 4)},
                       {mat2(2, 2, {1, 2, 3, 4})}, "2:3,2,1,1", {12, 24, 36, 16, 28, 44},
                       typed({1, 0, 1, 0, 1, 1}, {10, 20, 30})},
                      {"transposed A from an input", {I(2, 1)},
                       {mat2(2, 3, {1, 2, 3, 4, 5, 6}), mat2(1, 3, {1, 1, 1})}, "2:1,2,1,1", {9, 12}},
                      {"C from a third input, full", {},
                       {mat2(1, 2, {1, 2}), mat2(2, 1, {3, 4}), mat2(2, 2, {1, 1, 1, 1})}, "2:2,2,1,1", {4, 5, 7, 9}},
                      {"output transposed", {I(14, 1)}, {mat2(1, 2, {1, 2}), mat2(2, 1, {3, 4})}, "2:2,2,1,1", {3, 6, 4, 8}},
                  });
}

TEST(MatMul, RanksAndBatchBroadcast)
{
    const ncnn::Mat a = mat2(2, 2, {1, 2, 3, 4});
    // Worked values: {1,2; 3,4}{5,6; 7,8} gives 19, 22, 43, 50, and 1*4+2*5+3*6 = 32. In the 4-D
    // case, B's channels pair with A's d axis: 1*10, 2*100, 3*10, 4*100.
    run_cases(87, {
                      {"2-D", {}, {a, mat2(2, 2, {5, 6, 7, 8})}, "2:2,2,1,1", {19, 22, 43, 50}},
                      {"transposed B", {I(0, 1)}, {a, mat2(2, 3, {1, 0, 0, 1, 1, 1})}, "2:3,2,1,1", {1, 2, 3, 3, 4, 7}},
                      {"1-D A", {}, {mat1(2, {1, 2}), mat2(2, 2, {5, 6, 7, 8})}, "1:2,1,1,1", {19, 22}},
                      {"1-D B", {}, {a, mat1(2, {1, 1})}, "1:2,1,1,1", {3, 7}},
                      {"1-D dot", {}, {mat1(3, {1, 2, 3}), mat1(3, {4, 5, 6})}, "1:1,1,1,1", {32}},
                      {"3-D batch with a 2-D operand", {}, {mat3(2, 1, 2, {1, 2, 3, 4}), mat2(2, 2, {5, 6, 7, 8})},
                       "3:2,1,1,2", {19, 22, 43, 50}},
                      {"batch of one broadcasts", {}, {mat3(2, 1, 1, {1, 2}), mat3(1, 2, 2, {1, 1, 2, 0})}, "3:1,1,1,2",
                       {3, 2}},
                      {"4-D with a 3-D operand on the inner batch axis", {},
                       {mat4(1, 1, 2, 2, {1, 2, 3, 4}), mat3(1, 1, 2, {10, 100})}, "4:1,1,2,2", {10, 200, 30, 400}},
                  });
    testing::internal::CaptureStderr();
    // A has two columns but B has three rows, so extraction fails with -100.
    EXPECT_EQ(run_layer(87, {}, {a, mat2(2, 3, ramp(6))}).ret, -100);
    testing::internal::GetCapturedStderr();
}

// Enough work that whole products go to the threads: five or six of them, one operand shared by
// every batch in the second case, the 4-D one over both batch axes.
TEST(MatMul, BatchesSharedAmongThreads)
{
    const int M = 37, N = 41, K = 15;
    // Both buffers hold enough for six batches. The shared-A case reads only its first M*K values.
    std::vector<float> av((size_t)M * K * 6), bv((size_t)K * N * 6);
    for (size_t i = 0; i < av.size(); i++)
        av[i] = std::sin(0.37f * i);
    for (size_t i = 0; i < bv.size(); i++)
        bv[i] = std::cos(0.23f * i);
    struct Case {
        const char* name;
        ncnn::Mat a, b;
        std::string shape;
        int batches;
        bool a_shared;
    };
    const Case cases[] = {
        {"3-D by 3-D", mat3(K, M, 5, av), mat3(N, K, 5, bv), "3:41,37,1,5", 5, false},
        {"2-D by 3-D", mat2(K, M, av), mat3(N, K, 5, bv), "3:41,37,1,5", 5, true},
        {"4-D by 4-D", mat4(K, M, 3, 2, av), mat4(N, K, 3, 2, bv), "4:41,37,3,2", 6, false},
    };
    for (const Case& c : cases)
        for (int threads : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.name) + " threads " + std::to_string(threads));
            const LayerRun r = run_layer(87, {}, {c.a, c.b}, 1, {}, threads);
            ASSERT_EQ(r.ret, 0);
            ASSERT_EQ(shape(r.tops[0]), c.shape);
            const std::vector<float> got = values(r.tops[0]);
            for (int q = 0; q < c.batches; q++)
                for (int i = 0; i < M; i++)
                    for (int j = 0; j < N; j++) {
                        double want = 0;
                        for (int k = 0; k < K; k++)
                            want += (double)av[(c.a_shared ? 0 : (size_t)q * M * K) + i * K + k]
                                    * bv[(size_t)q * K * N + k * N + j];
                        ASSERT_NEAR(got[((size_t)q * M + i) * N + j], want, 1e-4) << q << " " << i << " " << j;
                    }
        }
}

TEST(Softmax, AlongTheChosenAxis)
{
    const float e1 = std::exp(1.f), e2 = std::exp(2.f);
    const float s3 = 1 + e1 + e2;
    // s3 = 1+e+e^2. {1000, 1001, 1002} must give the same result as {0, 1, 2}, because exp(1000)
    // on its own overflows float.
    run_cases(32, {
                      {"1-D", {}, {mat1(3, {0, 1, 2})}, "1:3,1,1,1", {1 / s3, e1 / s3, e2 / s3}},
                      {"2-D rows (axis 1)", {I(0, 1), I(1, 1)}, {mat2(2, 2, {0, 0, 100, 100})}, "2:2,2,1,1", {.5f, .5f, .5f, .5f}},
                      {"2-D columns (axis 0)", {I(0, 0)}, {mat2(2, 2, {0, 1, 0, 1})}, "2:2,2,1,1", {.5f, .5f, .5f, .5f}},
                      {"3-D channels, large values", {I(0, 0)}, {mat3(1, 1, 3, {1000, 1001, 1002})}, "3:1,1,1,3",
                       {1 / s3, e1 / s3, e2 / s3}},
                      {"3-D width, negative axis", {I(0, -1), I(1, 1)}, {mat3(3, 1, 1, {2, 1, 0})}, "3:3,1,1,1",
                       {e2 / s3, e1 / s3, 1 / s3}},
                      // every row of every channel, across the gaps between channels
                      {"3-D width, rows of two channels", {I(0, 2), I(1, 1)},
                       {mat3(3, 2, 2, {0, 1, 2, 2, 1, 0, 1, 2, 0, 0, 2, 1})}, "3:3,2,1,2",
                       {1 / s3, e1 / s3, e2 / s3, e2 / s3, e1 / s3, 1 / s3, e1 / s3, e2 / s3, 1 / s3, 1 / s3, e2 / s3,
                        e1 / s3}},
                      {"4-D width", {I(0, 3), I(1, 1)}, {mat4(3, 1, 2, 2, {0, 1, 2, 2, 1, 0, 1, 2, 0, 0, 2, 1})},
                       "4:3,1,2,2",
                       {1 / s3, e1 / s3, e2 / s3, e2 / s3, e1 / s3, 1 / s3, e1 / s3, e2 / s3, 1 / s3, 1 / s3, e2 / s3,
                        e1 / s3}},
                  });
    // Param 0 as 1 without param 1 is refused with -1, whereas the 2-D rows case also sets param 1
    // to 1.
    expect_load_refused(32, {I(0, 1)});
}

TEST(Norms, LayerNormAndBatchNorm)
{
    const float a = 1.f / std::sqrt(1.f + 1e-5f);
    // With a = 1/sqrt(1+eps): row {1, 3} has mean 2 and variance 1, giving ±a. Gamma {1, 2} and
    // beta {0, 1} then give -a and 2a+1. Row {5, 5} has variance 0 and yields only beta: 0, 1.
    // Channel {0, 4} has variance 4, giving ±2/sqrt(4+eps).
    run_cases(76, {
                      {"2-D rows with affine", {I(0, 2), F(1, 1e-5f)}, {mat2(2, 2, {1, 3, 5, 5})}, "2:2,2,1,1",
                       {-a, 2 * a + 1, 0, 1}, raw({{1, 2}, {0, 1}})},
                      {"3-D per channel when affine_size is not w", {I(0, 0), F(1, 1e-5f), I(2, 0)},
                       {mat3(2, 1, 2, {1, 3, 0, 4})}, "3:2,1,1,2", {-a, a, -std::sqrt(4.f / (4 + 1e-5f)), std::sqrt(4.f / (4 + 1e-5f))}},
                      {"3-D per row when affine_size is w", {I(0, 2), F(1, 1e-5f), I(2, 0)},
                       {mat3(2, 2, 1, {1, 3, 0, 4})}, "3:2,2,1,1", {-a, a, -std::sqrt(4.f / (4 + 1e-5f)), std::sqrt(4.f / (4 + 1e-5f))}},
                  });
    // slope 2, mean 1, var 4, bias 0 -> x - 1; zero variance uses sqrt 0.0001.
    const Bytes bn = raw({{2, 1}, {1, 0}, {4, 0}, {0, 1}});
    // Channel 0 gives (3-1)*2/sqrt(4)+0 = 2 and (5-1)*2/2 = 4. Channel 1 maps 0 to its bias, 1.
    run_cases(2, {
                     {"3-D per channel", {I(0, 2)}, {mat3(1, 1, 2, {3, 0.001f})}, "3:1,1,1,2", {2, 11}, bn},
                     {"1-D per element", {I(0, 2)}, {mat1(2, {3, 0.001f})}, "1:2,1,1,1", {2, 11}, bn},
                     {"2-D per row", {I(0, 2)}, {mat2(2, 2, {3, 5, 0, 0.001f})}, "2:2,2,1,1", {2, 4, 1, 11}, bn},
                 });
}

TEST(Reduction, OperationsAxesAndKeepdims)
{
    // Worked values: 0 to 5 sums to 15, and the row means are 1 and 4. The channel max of {1, 5}
    // and {3, 2} is 3, 5. The row min per channel of {1,9; 3,0} and {4,4; 2,8} is 1, 0 and 2, 4.
    // The norm of {3, 4} is 5, times 2 gives 10. log(exp 0 + 3) = log 4.
    run_cases(25, {
                      {"sum of everything", {}, {mat2(3, 2, ramp(6))}, "1:1,1,1,1", {15}},
                      {"mean over w", {I(0, 3), I(1, 0), Is(3, {1}), I(5, 1)}, {mat2(3, 2, ramp(6))}, "1:2,1,1,1", {1, 4}},
                      {"max over channels keeping dims", {I(0, 4), I(1, 0), Is(3, {0}), I(4, 1), I(5, 1)},
                       {mat3(2, 1, 2, {1, 5, 3, 2})}, "3:2,1,1,1", {3, 5}},
                      {"min over h of 3-D", {I(0, 5), I(1, 0), Is(3, {-2}), I(5, 1)}, {mat3(2, 2, 2, {1, 9, 3, 0, 4, 4, 2, 8})},
                       "2:2,2,1,1", {1, 0, 2, 4}},
                      {"L2 times coeff", {I(0, 8), F(2, 2.f)}, {mat1(2, {3, 4})}, "1:1,1,1,1", {10}},
                      {"sum of abs", {I(0, 1)}, {mat1(2, {-1, 2})}, "1:1,1,1,1", {3}},
                      {"sum of squares", {I(0, 2)}, {mat1(2, {-1, 2})}, "1:1,1,1,1", {5}},
                      {"product", {I(0, 6)}, {mat1(3, {-1, 2, 3})}, "1:1,1,1,1", {-6}},
                      {"log-sum-exp", {I(0, 10)}, {mat1(2, {0, std::log(3.f)})}, "1:1,1,1,1", {std::log(4.f)}},
                  });
    // An axis list without param 0 set is refused with -1.
    expect_load_refused(25, {I(1, 0), Is(3, {0})});
}
