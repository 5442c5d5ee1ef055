// Element-wise layers: activations, UnaryOp, BinaryOp with broadcasting, Eltwise.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "net_builder.h"

using namespace nntest;

namespace {

void expect_values(const LayerRun& r, const std::string& want_shape, const std::vector<float>& want)
{
    // The return code and shape are asserted first so that values from a failed run are never
    // compared.
    ASSERT_EQ(r.ret, 0);
    ASSERT_EQ(shape(r.tops[0]), want_shape);
    const std::vector<float> got = values(r.tops[0]);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        // A NaN never compares equal, so expected NaNs are matched with isnan instead of
        // EXPECT_NEAR.
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << i;
        else
            EXPECT_NEAR(got[i], want[i], 1e-5f * std::max(1.f, std::fabs(want[i]))) << i;
    }
}

} // namespace

TEST(Activation, Formulas)
{
    const std::vector<float> x = {-4.f, -1.f, -0.25f, 0.f, 0.5f, 2.f, 4.f};
    const float nan = NAN;
    auto sig = [](float v) { return 1.f / (1.f + std::exp(-v)); };
    struct Case {
        const char* name;
        int type;
        std::vector<Param> params;
        std::vector<float> input;
        std::vector<float> want;
    };
    // Type codes by row name: 26 ReLU, 54 Clip, 30 Sigmoid, 65 HardSigmoid, 67 HardSwish, 73
    // Swish. Leaky ReLU is type 26 with slope 0.1 as param 0.
    const Case cases[] = {
        {"ReLU", 26, {}, x, {0, 0, 0, 0, 0.5f, 2, 4}},
        {"leaky ReLU", 26, {F(0, 0.1f)}, x, {-0.4f, -0.1f, -0.025f, 0, 0.5f, 2, 4}},
        {"Clip", 54, {F(0, -1.f), F(1, 2.f)}, x, {-1, -1, -0.25f, 0, 0.5f, 2, 2}},
        {"Clip passes NaN", 54, {F(0, 0.f), F(1, 1.f)}, {nan, 3.f}, {nan, 1.f}},
        {"Sigmoid", 30, {}, x, {sig(-4), sig(-1), sig(-0.25f), 0.5f, sig(0.5f), sig(2), sig(4)}},
        {"Sigmoid saturates", 30, {}, {-100.f, 100.f}, {sig(-88.3762626647949f), 1.f}},
        {"HardSigmoid defaults 0.2, 0.5", 65, {}, x, {0, 0.3f, 0.45f, 0.5f, 0.6f, 0.9f, 1}},
        {"HardSigmoid 1/6", 65, {F(0, 1.f / 6), F(1, 0.5f)}, x, {0, 1.f / 3, 11.f / 24, 0.5f, 7.f / 12, 5.f / 6, 1}},
        {"HardSwish 1/6", 67, {F(0, 1.f / 6), F(1, 0.5f)}, x, {0, -1.f / 3, -0.25f * 11 / 24, 0, 0.5f * 7 / 12, 5.f / 3, 4}},
        {"Swish", 73, {}, x, {-4 * sig(-4), -sig(-1), -0.25f * sig(-0.25f), 0, 0.5f * sig(0.5f), 2 * sig(2), 4 * sig(4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = (int)c.input.size();
        expect_values(run_layer(c.type, c.params, {mat1(n, c.input)}), "1:" + std::to_string(n) + ",1,1,1", c.want);
    }
}

TEST(Activation, WorksOnEveryRankAndLeavesTheInputAlone)
{
    const std::vector<float> v = ramp(24, 1.f, -12.f);
    std::vector<float> want = v;
    for (float& x : want)
        x = std::max(x, 0.f);
    const ncnn::Mat inputs[] = {mat2(6, 4, v), mat3(3, 2, 4, v), mat4(2, 3, 2, 2, v)};
    for (const ncnn::Mat& in : inputs) {
        const LayerRun r = run_layer(26, {}, {in});
        // Every rank must keep its input shape. The next check shows the input Mat still holds its
        // original values after the run.
        expect_values(r, shape(in), want);
        EXPECT_EQ(values(in), v);
    }
}

// Blobs small enough for one thread, one span split between threads (planes without gaps, and
// 2-D), and planes with gaps between them, as recognition and detection produce them.
TEST(Activation, EveryElementOfEveryLayout)
{
    const ncnn::Mat inputs[] = {mat3(19, 1, 60, ramp(1140, 0.01f, -5.f)), mat3(130, 130, 3, ramp(50700, 1e-4f, -2.f)),
                                mat2(240, 180, ramp(43200, 1e-4f, -2.f)), mat3(129, 129, 3, ramp(49923, 1e-4f, -2.f)),
                                // Two halves of 16,384 and one element over: the split must not drop it.
                                mat2(32769, 1, ramp(32769, 1e-4f, -2.f))};
    for (const ncnn::Mat& in : inputs) {
        SCOPED_TRACE(shape(in));
        std::vector<float> want = values(in);
        // Swish written as x/(1+e^-x), which equals x*sigmoid(x).
        for (float& x : want)
            x = x / (1.f + std::exp(-x));
        expect_values(run_layer(73, {}, {in}), shape(in), want);
    }
}

TEST(UnaryOp, Ops)
{
    struct Case {
        int op;
        std::vector<float> input, want;
    };
    // Op codes by data: 0 absolute value, 1 negation, 2 floor, 3 ceil, 19 truncation toward zero,
    // 20 sign.
    const Case cases[] = {
        {0, {-2, 3}, {2, 3}},
        {1, {-2, 3}, {2, -3}},
        {2, {-1.5f, 1.5f}, {-2, 1}},
        {3, {-1.5f, 1.5f}, {-1, 2}},
        {4, {-3, 2}, {9, 4}},
        {5, {4, 9}, {2, 3}},
        {6, {4, 0.25f}, {0.5f, 2}},
        {7, {0, 1}, {1, std::exp(1.f)}},
        {8, {1, std::exp(2.f)}, {0, 2}},
        {15, {4, -0.5f}, {0.25f, -2}},
        {16, {0, 1}, {0, std::tanh(1.f)}},
        {18, {0.5f, 1.5f, 2.5f, -0.5f, -1.5f}, {0, 2, 2, -0.f, -2}},
        {19, {-1.7f, 1.7f}, {-1, 1}},
        {20, {-3, 0, 2}, {-1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        const int n = (int)c.input.size();
        expect_values(run_layer(41, {I(0, c.op)}, {mat1(n, c.input)}), "1:" + std::to_string(n) + ",1,1,1", c.want);
    }
}

TEST(BinaryOp, OpsWithAScalar)
{
    struct Case {
        int op;
        float b;
        std::vector<float> want;
    };
    // x = {1, 2, 4}
    const Case cases[] = {
        {0, 2, {3, 4, 6}},     {1, 2, {-1, 0, 2}},   {2, 2, {2, 4, 8}},       {3, 2, {0.5f, 1, 2}},
        {4, 2, {2, 2, 4}},     {5, 2, {1, 2, 2}},    {6, 2, {1, 4, 16}},      {7, 2, {1, 0, -2}},
        {8, 2, {2, 1, 0.5f}},  {9, 2, {2, 4, 16}},   {12, 3, {1, 2, 1}},      {13, 3, {0, 1, 3}},
        {15, 3, {0, 0, 1}},    {16, 3, {3, 1, 0}},   {17, 3, {1, -1, 1}},
        {14, 0, {std::log(std::exp(1.f) + 1), std::log(std::exp(2.f) + 1), std::log(std::exp(4.f) + 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        // Param 1 set to 1 makes param 2 the scalar second operand. Ops 7, 8 and 9 put the scalar
        // first: 2-x gives {1,0,-2} and 2/x gives {2,1,0.5}.
        expect_values(run_layer(40, {I(0, c.op), I(1, 1), F(2, c.b)}, {mat1(3, {1, 2, 4})}), "1:3,1,1,1", c.want);
    }
}

TEST(BinaryOp, BroadcastsAlongOuterAxes)
{
    struct Case {
        const char* name;
        ncnn::Mat a, b;
        std::string shape;
        std::vector<float> want;
    };
    // All rows use op 0, addition. A 1-D operand whose length fits both axes of a square 2-D
    // operand is added per row, as in the tie row.
    const Case cases[] = {
        {"same shape", mat2(2, 2, {1, 2, 3, 4}), mat2(2, 2, {10, 20, 30, 40}), "2:2,2,1,1", {11, 22, 33, 44}},
        {"3-D + per-channel 1-D", mat3(2, 1, 2, {1, 2, 3, 4}), mat1(2, {10, 20}), "3:2,1,1,2", {11, 12, 23, 24}},
        {"3-D + per-column 1-D", mat3(3, 1, 2, {1, 2, 3, 4, 5, 6}), mat1(3, {10, 20, 30}), "3:3,1,1,2",
         {11, 22, 33, 14, 25, 36}},
        {"2-D + per-row 1-D", mat2(3, 2, {1, 2, 3, 4, 5, 6}), mat1(2, {10, 20}), "2:3,2,1,1", {11, 12, 13, 24, 25, 26}},
        {"2-D + per-column 1-D", mat2(3, 2, {1, 2, 3, 4, 5, 6}), mat1(3, {10, 20, 30}), "2:3,2,1,1",
         {11, 22, 33, 14, 25, 36}},
        {"square tie goes per row", mat2(2, 2, {1, 2, 3, 4}), mat1(2, {10, 20}), "2:2,2,1,1", {11, 12, 23, 24}},
        {"1-D first operand", mat1(2, {10, 20}), mat3(2, 1, 2, {1, 2, 3, 4}), "3:2,1,1,2", {11, 12, 23, 24}},
        // A (w4,h3,c2) + B (w3,h2): out[c][y][x] = A[c][y][x] + B[row c][col y].
        {"3-D + 2-D", mat3(4, 3, 2, std::vector<float>(24, 0.f)), mat2(3, 2, {1, 2, 3, 4, 5, 6}), "3:4,3,1,2",
         {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6}},
        {"size-1 axes of the same rank", mat3(3, 1, 2, {1, 2, 3, 4, 5, 6}), mat3(1, 2, 1, {10, 20}), "3:3,2,1,2",
         {11, 12, 13, 21, 22, 23, 14, 15, 16, 24, 25, 26}},
        {"4-D + 3-D", mat4(1, 1, 2, 2, {0, 0, 0, 0}), mat3(1, 2, 2, {1, 2, 3, 4}), "4:1,1,2,2", {1, 2, 3, 4}},
        {"4-D + per-channel 1-D", mat4(2, 1, 1, 2, {1, 2, 3, 4}), mat1(2, {10, 20}), "4:2,1,1,2", {11, 12, 23, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_values(run_layer(40, {I(0, 0)}, {c.a, c.b}), c.shape, c.want);
    }

    // Operand order matters for the non-commutative ops.
    expect_values(run_layer(40, {I(0, 1)}, {mat2(2, 1, {5, 7}), mat1(1, {1})}), "2:2,1,1,1", {4, 6});
    expect_values(run_layer(40, {I(0, 3)}, {mat1(1, {12}), mat2(2, 1, {3, 4})}), "2:2,1,1,1", {4, 3});
}

TEST(Eltwise, ProductIsTheDefaultSumTakesCoefficients)
{
    const ncnn::Mat a = mat3(2, 1, 2, {1, 2, 3, 4}), b = mat3(2, 1, 2, {5, -6, 7, 8});
    // With no params the product is taken element by element: 1*5, 2*-6, 3*7, 4*8.
    expect_values(run_layer(10, {}, {a, b}), "3:2,1,1,2", {5, -12, 21, 32});
    expect_values(run_layer(10, {I(0, 1)}, {a, b}), "3:2,1,1,2", {6, -4, 10, 12});
    // The coefficients weight each input of the sum: 2*1-5 = -3, 2*2+6 = 10, 2*3-7 = -1, 2*4-8 =
    // 0. Op 2 in the next line takes the element-wise maximum.
    expect_values(run_layer(10, {I(0, 1), Fs(1, {2.f, -1.f})}, {a, b}), "3:2,1,1,2", {-3, 10, -1, 0});
    expect_values(run_layer(10, {I(0, 2)}, {a, b}), "3:2,1,1,2", {5, 2, 7, 8});

    testing::internal::CaptureStderr();
    // Inputs of different widths (2 against 1) must be refused with a nonzero return code.
    const LayerRun mismatch = run_layer(10, {I(0, 1)}, {a, mat3(1, 1, 2, {1, 2})});
    testing::internal::GetCapturedStderr();
    EXPECT_NE(mismatch.ret, 0);
}
