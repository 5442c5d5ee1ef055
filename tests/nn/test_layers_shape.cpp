// Layers that route, cut and reshape blobs: Concat, Split, Slice, Crop, Reshape, Flatten, Squeeze,
// ExpandDims, Permute, Padding, Noop.
#include <gtest/gtest.h>

#include "net_builder.h"

using namespace nntest;

namespace {

// One table row for run_cases: params and inputs for a single layer run, then the expected shape
// and flat values of its first top; name tags any failure through SCOPED_TRACE.
struct ShapeCase {
    const char* name;
    std::vector<Param> params;
    std::vector<ncnn::Mat> inputs;
    // Written as dims:w,h,d,c; joining a 1-channel and a 2-channel mat3 of width 2 and height 1
    // gives 3:2,1,1,3.
    std::string shape;
    std::vector<float> want;
};

// Checks only tops[0] of each run; ASSERT_EQ on the return code leaves this function, so a case
// that fails to run also skips every case after it.
void run_cases(int type, const std::vector<ShapeCase>& cases)
{
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LayerRun r = run_layer(type, c.params, c.inputs);
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(shape(r.tops[0]), c.shape);
        EXPECT_EQ(values(r.tops[0]), c.want);
    }
}

// The values 0 to 11, for tests whose 12-element input keeps its order, so the input values are
// also the expected ones.
const std::vector<float> r12 = ramp(12);

} // namespace

TEST(Concat, JoinsAlongEachAxis)
{
    // Each pair of inputs is laid out so the joined blob reads 0..n-1. Axis counts from the
    // outermost dimension: 0 is channels for 3-D and rows for 2-D, 1 is rows for 3-D and depth for
    // 4-D, -1 is the width. In the rows case channel 0 takes {0,1} then {2,3} and channel 1 takes
    // {4,5} then {6,7}.
    run_cases(5, {
                     {"channels", {I(0, 0)}, {mat3(2, 1, 1, {0, 1}), mat3(2, 1, 2, {2, 3, 4, 5})}, "3:2,1,1,3", ramp(6)},
                     {"rows", {I(0, 1)}, {mat3(2, 1, 2, {0, 1, 4, 5}), mat3(2, 1, 2, {2, 3, 6, 7})}, "3:2,2,1,2", ramp(8)},
                     {"columns, negative axis", {I(0, -1)}, {mat3(1, 2, 2, {0, 2, 4, 6}), mat3(1, 2, 2, {1, 3, 5, 7})},
                      "3:2,2,1,2", ramp(8)},
                     {"2-D rows", {I(0, 0)}, {mat2(3, 1, {0, 1, 2}), mat2(3, 1, {3, 4, 5})}, "2:3,2,1,1", ramp(6)},
                     {"1-D", {}, {mat1(2, {0, 1}), mat1(3, {2, 3, 4})}, "1:5,1,1,1", ramp(5)},
                     {"4-D depth", {I(0, 1)}, {mat4(1, 1, 1, 2, {0, 2}), mat4(1, 1, 1, 2, {1, 3})}, "4:1,1,2,2", ramp(4)},
                 });
    // Widths 2 and 3 cannot be joined along channels, so the run must fail; stderr is captured
    // only to keep the error text off the test output.
    testing::internal::CaptureStderr();
    EXPECT_NE(run_layer(5, {I(0, 0)}, {mat3(2, 1, 1, {0, 1}), mat3(3, 1, 1, {0, 1, 2})}).ret, 0);
    testing::internal::GetCapturedStderr();
}

TEST(Split, TopsShareTheBottomBuffer)
{
    const ncnn::Mat in = mat3(3, 2, 2, r12);
    // The fourth argument is the number of tops to request; each must point at the input's own
    // data rather than a copy.
    const LayerRun r = run_layer(33, {}, {in}, 3);
    ASSERT_EQ(r.ret, 0);
    for (const ncnn::Mat& t : r.tops)
        EXPECT_EQ(t.data, in.data);
}

TEST(Slice, PiecesBySizeOrIndex)
{
    struct Case {
        const char* name;
        std::vector<Param> params;
        ncnn::Mat input;
        std::vector<std::string> shapes;
        std::vector<std::vector<float>> want;
    };
    // Param 0 lists piece sizes, each -233 sharing what is left equally: 5 channels with
    // {1,-233,-233} give 1, then 4 split as 2 and 2. Param 1 picks the axis. Param 2 lists cut
    // points instead, negative from the end: {1,-2} on width 4 cuts at 1 and 2, and the last piece
    // runs to the end.
    const Case cases[] = {
        {"channels with -233", {Is(0, {1, -233, -233})}, mat3(2, 1, 5, ramp(10)), {"3:2,1,1,1", "3:2,1,1,2", "3:2,1,1,2"},
         {{0, 1}, {2, 3, 4, 5}, {6, 7, 8, 9}}},
        {"rows", {Is(0, {1, 2}), I(1, 1)}, mat3(2, 3, 1, ramp(6)), {"3:2,1,1,1", "3:2,2,1,1"}, {{0, 1}, {2, 3, 4, 5}}},
        {"columns by indices, last takes the rest", {Is(2, {1, -2}), I(1, -1)}, mat2(4, 1, ramp(4)),
         {"2:1,1,1,1", "2:1,1,1,1", "2:2,1,1,1"}, {{0}, {1}, {2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LayerRun r = run_layer(31, c.params, {c.input}, (int)c.shapes.size());
        ASSERT_EQ(r.ret, 0);
        for (size_t i = 0; i < c.shapes.size(); i++) {
            EXPECT_EQ(shape(r.tops[i]), c.shapes[i]);
            EXPECT_EQ(values(r.tops[i]), c.want[i]);
        }
    }
}

TEST(Crop, NumpyOffsetAndReferenceModes)
{
    // Holds c*12 + h*4 + w, so each expected value names its source position.
    const ncnn::Mat in = mat3(4, 3, 2, ramp(24));
    // Numpy mode takes starts (9), ends (10) and axes (11), axis 0 being channels; -233 as both
    // bounds covers the whole axis and an end of 0 runs to the edge. Offset mode takes offsets (0
    // to 2) and output sizes (3 to 5), -233 keeping a full dimension; param 7 trims rows from the
    // far end, so of 3 rows offset 1 and trim 1 leave only row 1. With a second input its size is
    // used: 2x2 from offsets w2, h1, c1 gives 18, 19, 22, 23.
    run_cases(7, {
                     {"numpy w range", {Is(9, {1}), Is(10, {3}), Is(11, {2})}, {in}, "3:2,3,1,2",
                      {1, 2, 5, 6, 9, 10, 13, 14, 17, 18, 21, 22}},
                     {"numpy end 0 runs to the end, negative start", {Is(9, {-1, -2}), Is(10, {0, 0}), Is(11, {0, 1})},
                      {in}, "3:4,2,1,1", {16, 17, 18, 19, 20, 21, 22, 23}},
                     {"numpy -233 bounds", {Is(9, {-233}), Is(10, {-233}), Is(11, {0})}, {in}, "3:4,3,1,2", ramp(24)},
                     {"offset mode with -233 for unused sizes", {I(0, 1), I(3, 2), I(4, -233), I(5, -233)}, {in},
                      "3:2,3,1,2", {1, 2, 5, 6, 9, 10, 13, 14, 17, 18, 21, 22}},
                     {"offset mode trims from the far end", {I(1, 1), I(7, 1), I(3, -233), I(4, -233), I(5, -233)},
                      {in}, "3:4,1,1,2", {4, 5, 6, 7, 16, 17, 18, 19}},
                     {"reference blob gives the size", {I(0, 2), I(1, 1), I(2, 1)}, {in, mat3(2, 2, 1, {0, 0, 0, 0})},
                      "3:2,2,1,1", {18, 19, 22, 23}},
                 });
    testing::internal::CaptureStderr();
    // A width offset of 5 lies past the 4 columns, and the run must return exactly -100.
    EXPECT_EQ(run_layer(7, {I(0, 5), I(3, 2), I(4, -233), I(5, -233)}, {in}).ret, -100);
    testing::internal::GetCapturedStderr();
}

TEST(Reshape, ZeroCopiesTheSameNamedDimAndMinusOneIsInferred)
{
    const ncnn::Mat in = mat3(3, 2, 2, r12);
    // Params 0, 1, 11 and 2 give w, h, d and c. A 0 copies the input's dimension of the same name
    // and -1 takes what the element count leaves: with w kept at 3, h becomes 12/3 = 4. A d
    // without a c does not make the result 4-D.
    run_cases(27, {
                      {"flat", {I(0, -1)}, {in}, "1:12,1,1,1", r12},
                      {"2-D with inferred height", {I(0, 6), I(1, -1)}, {in}, "2:6,2,1,1", r12},
                      {"0 keeps w", {I(0, 0), I(1, -1)}, {in}, "2:3,4,1,1", r12},
                      {"3-D", {I(0, 2), I(1, 3), I(2, -1)}, {in}, "3:2,3,1,2", r12},
                      {"4-D", {I(0, 0), I(1, 2), I(11, 1), I(2, 2)}, {in}, "4:3,2,1,2", r12},
                      {"d without c is ignored", {I(0, 4), I(1, 3), I(11, 1)}, {in}, "2:4,3,1,1", r12},
                  });
    testing::internal::CaptureStderr();
    // 5 x 2 holds 10 elements, not 12, so the reshape must fail.
    EXPECT_NE(run_layer(27, {I(0, 5), I(1, 2)}, {in}).ret, 0);
    testing::internal::GetCapturedStderr();
}

TEST(Flatten, SqueezeAndExpandDims)
{
    run_cases(14, {{"3-D", {}, {mat3(3, 2, 2, r12)}, "1:12,1,1,1", r12}});
    // Param 3 lists axes to drop, channels first for 3-D: axis 1 is the height of 1, while axis 0
    // has 4 channels and stays. Params 0, 1 and 2 drop width, height and channels where they are
    // 1.
    run_cases(44, {
                      {"axes", {Is(3, {1})}, {mat3(3, 1, 4, r12)}, "2:3,4,1,1", r12},
                      {"axis of size > 1 stays", {Is(3, {0, 1})}, {mat3(3, 1, 4, r12)}, "2:3,4,1,1", r12},
                      {"flags", {I(1, 1), I(2, 1)}, {mat3(12, 1, 1, r12)}, "1:12,1,1,1", r12},
                      {"everything", {I(0, 1), I(1, 1), I(2, 1)}, {mat3(1, 1, 1, {5})}, "1:1,1,1,1", {5}},
                  });
    // Param 3 places new size-1 axes; a 1-D blob of 12 given -1 gets a width of 1 with its 12
    // values as rows.
    run_cases(45, {
                      {"2-D axis 0", {Is(3, {0})}, {mat2(3, 4, r12)}, "3:3,4,1,1", r12},
                      {"1-D axis -1", {Is(3, {-1})}, {mat1(12, r12)}, "2:1,12,1,1", r12},
                      {"1-D axes 0 and 2", {Is(3, {0, 2})}, {mat1(12, r12)}, "3:1,12,1,1", r12},
                  });
}

TEST(Permute, OrderCodes)
{
    // 3-D (w3, h2, c2) holds [c][h][w] = 0..11.
    const ncnn::Mat m3 = mat3(3, 2, 2, r12);
    // Param 0 chooses the output order. In the h w c case the new width is the old height, so
    // channel 0 reads down each column: 0, 3, 1, 4, 2, 5.
    run_cases(47, {
                      {"2-D transpose", {I(0, 1)}, {mat2(3, 2, ramp(6))}, "2:2,3,1,1", {0, 3, 1, 4, 2, 5}},
                      {"3-D h w c", {I(0, 1)}, {m3}, "3:2,3,1,2", {0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11}},
                      {"3-D w c h", {I(0, 2)}, {m3}, "3:3,2,1,2", {0, 1, 2, 6, 7, 8, 3, 4, 5, 9, 10, 11}},
                      // new w = old c, new h = old w, new c = old h.
                      {"3-D c w h", {I(0, 3)}, {m3}, "3:2,3,1,2", {0, 6, 1, 7, 2, 8, 3, 9, 4, 10, 5, 11}},
                      {"3-D h c w", {I(0, 4)}, {m3}, "3:2,2,1,3", {0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11}},
                      {"3-D c h w", {I(0, 5)}, {m3}, "3:2,2,1,3", {0, 6, 3, 9, 1, 7, 4, 10, 2, 8, 5, 11}},
                      {"1-D passes through", {I(0, 1)}, {mat1(3, {1, 2, 3})}, "1:3,1,1,1", {1, 2, 3}},
                      // perm (3,2,1,0): full reversal of (c, d, h, w).
                      {"4-D c d h w", {I(0, 23)}, {mat4(2, 1, 3, 2, r12)}, "4:2,3,1,2",
                       {0, 6, 2, 8, 4, 10, 1, 7, 3, 9, 5, 11}},
                  });
}

// Large enough that three threads share out the rows, their ranges starting inside a plane and
// inside a run of the middle axes: attention's split of queries, keys and values (the rows kept
// whole) and a full reversal (every row gathered).
TEST(Permute, ThreadsShareOutRowsOf4DBlobs)
{
    const int w = 15, h = 8, d = 3, c = 301;
    const ncnn::Mat in = mat4(w, h, d, c, ramp((size_t)w * h * d * c));
    // Indexed outer to inner, so the ramp value at (c,d,h,w) is its flat index.
    const int dims[4] = {c, d, h, w}; // outer to inner
    for (const int order : {12, 23}) {
        SCOPED_TRACE(order);
        // Output axis k is input axis p[k]: order 12 puts h outermost, then c, then d, keeping w
        // innermost; order 23 reverses all four.
        const int perm[2][4] = {{2, 0, 1, 3}, {3, 2, 1, 0}};
        const int* p = perm[order == 12 ? 0 : 1];
        const LayerRun r = run_layer(47, {I(0, order)}, {in}, 1, {}, 3);
        ASSERT_EQ(r.ret, 0);
        const std::vector<float> got = values(r.tops[0]);
        ASSERT_EQ(got.size(), (size_t)w * h * d * c);
        int at[4];
        size_t i = 0;
        for (at[0] = 0; at[0] < dims[p[0]]; at[0]++)
            for (at[1] = 0; at[1] < dims[p[1]]; at[1]++)
                for (at[2] = 0; at[2] < dims[p[2]]; at[2]++)
                    for (at[3] = 0; at[3] < dims[p[3]]; at[3]++, i++) {
                        int src[4];
                        for (int k = 0; k < 4; k++)
                            src[p[k]] = at[k];
                        // The input is a ramp, so the expected value is the source's flat index;
                        // input (c=1, d=0, h=0, w=0) holds 3*8*15 = 360.
                        const float want = (float)(((size_t)(src[0] * d + src[1]) * h + src[2]) * w + src[3]);
                        ASSERT_EQ(got[i], want) << at[0] << "," << at[1] << "," << at[2] << "," << at[3];
                    }
    }
}

TEST(Padding, ConstantReplicateReflect)
{
    const ncnn::Mat m = mat2(3, 2, {1, 2, 3, 4, 5, 6});
    // Params 0 to 3 pad top, bottom, left and right, 4 picks the mode and 5 the constant.
    // Replicate copies edges: the bottom row 4,5,6 repeats and the two left columns copy the first
    // value. Reflect mirrors without the edge: the new top row is row 1, its left pad reading 6, 5
    // before 4, 5, 6. A 1-D blob ignores the top pad of 5.
    run_cases(43, {
                      {"constant", {I(0, 1), I(3, 1), F(5, 9.f)}, {m}, "2:4,3,1,1", {9, 9, 9, 9, 1, 2, 3, 9, 4, 5, 6, 9}},
                      {"replicate", {I(1, 1), I(2, 2), I(4, 1)}, {m}, "2:5,3,1,1",
                       {1, 1, 1, 2, 3, 4, 4, 4, 5, 6, 4, 4, 4, 5, 6}},
                      {"reflect", {I(0, 1), I(2, 2), I(4, 2)}, {m}, "2:5,3,1,1",
                       {6, 5, 4, 5, 6, 3, 2, 1, 2, 3, 6, 5, 4, 5, 6}},
                      {"1-D uses left and right only", {I(0, 5), I(2, 1), I(3, 1)}, {mat1(2, {1, 2})}, "1:4,1,1,1",
                       {0, 1, 2, 0}},
                      {"channels in front and behind", {I(7, 1), I(8, 1), F(5, -1.f)}, {mat3(1, 1, 1, {5})},
                       "3:1,1,1,3", {-1, 5, -1}},
                      {"no pads passes through", {I(0, 0)}, {m}, "2:3,2,1,1", {1, 2, 3, 4, 5, 6}},
                  });
    // Param 6 set to 3 takes one pad value per output channel from the weights: the front channel
    // gets 7 and the one behind gets 9, the input channel keeping 5 between them.
    NetBuilder w;
    w.raw({7.f, 8.f, 9.f});
    const LayerRun r = run_layer(43, {I(7, 1), I(8, 1), I(6, 3)}, {mat3(1, 1, 1, {5})}, 1, w.weight_bytes());
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(values(r.tops[0]), (std::vector<float>{7, 5, 9}));
}

TEST(Noop, PassesThrough)
{
    const ncnn::Mat in = mat1(3, {1, 2, 3});
    const LayerRun r = run_layer(68, {}, {in});
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(r.tops[0].data, in.data);
}
