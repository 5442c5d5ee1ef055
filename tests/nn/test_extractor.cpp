// Extraction: on-demand execution, lightmode, copies before in-place layers, many extractors at once,
// one team of threads kept across layers, and denormals flushed during a pass.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <algorithm>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "net_builder.h"
#include "reference.h"

using namespace nntest;

namespace {

// Input 0 -> conv 3x3 (3 -> 4, ReLU) 1 -> Split 2, 3 -> depthwise 3x3 on 2 -> 4; 4 + 3 -> 5 -> Sigmoid 6.
NetBuilder branchy_net()
{
    NetBuilder b;
    b.layer(16, {}, {0});
    b.layer(6, {0}, {1}, {I(0, 4), I(1, 3), I(4, 1), I(5, 1), I(6, 108), I(9, 1)});
    b.layer(33, {1}, {2, 3});
    b.layer(42, {2}, {4}, {I(0, 4), I(1, 3), I(4, 1), I(6, 36), I(7, 4)});
    b.layer(40, {4, 3}, {5}, {I(0, 0)});
    b.layer(30, {5}, {6});
    b.typed(noise(108, 1)).raw(noise(4, 2)).typed(noise(36, 3));
    return b;
}

ncnn::Mat input_of(int w, int h, uint32_t seed)
{
    return mat3(w, h, 3, noise((size_t)w * h * 3, seed));
}

std::vector<float> extract(const ncnn::Net& net, const ncnn::Mat& in, int blob = 6, bool lightmode = true)
{
    ncnn::Extractor ex = net.create_extractor();
    ex.set_light_mode(lightmode);
    ex.input(0, in);
    ncnn::Mat out;
    EXPECT_EQ(ex.extract(blob, out), 0);
    return values(out);
}

} // namespace

TEST(Extractor, LightmodeGivesTheSameResultAndFreesIntermediates)
{
    ncnn::Net net;
    ASSERT_EQ(branchy_net().load(net), 0);
    const ncnn::Mat in = input_of(9, 7, 4);
    const std::vector<float> in_values = values(in);
    EXPECT_EQ(extract(net, in, 6, true), extract(net, in, 6, false));
    EXPECT_EQ(values(in), in_values);

    ncnn::Extractor light = net.create_extractor();
    light.input(0, in);
    ncnn::Mat out, mid;
    ASSERT_EQ(light.extract(6, out), 0);
    // Its producer's input was released too, so it cannot be recomputed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(light.extract(4, mid), -100);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(mid.empty());

    ncnn::Extractor full = net.create_extractor();
    full.set_light_mode(false);
    full.input(0, in);
    ASSERT_EQ(full.extract(6, out), 0);
    ASSERT_EQ(full.extract(4, mid), 0);
    EXPECT_EQ(shape(mid), "3:9,7,1,4");
}

TEST(Extractor, InPlaceLayersCopySharedBuffers)
{
    // Split -> ReLU on one top, added to the other: relu(x) + x, not relu(x) * 2.
    NetBuilder b;
    b.layer(16, {}, {0}).layer(33, {0}, {1, 2}).layer(26, {1}, {3}).layer(40, {3, 2}, {4}, {I(0, 0)});
    ncnn::Net net;
    ASSERT_EQ(b.load(net), 0);
    const ncnn::Mat in = mat1(4, {-2, -1, 1, 2});
    EXPECT_EQ(extract(net, in, 4), (std::vector<float>{-2, -1, 2, 4}));
    EXPECT_EQ(values(in), (std::vector<float>{-2, -1, 1, 2}));

    // Two-input layers may reuse a bottom only when nothing else holds it: not the caller's Mats.
    NetBuilder two;
    two.layer(16, {}, {0}).layer(16, {}, {1}).layer(40, {0, 1}, {2}, {I(0, 0)});
    ncnn::Net add;
    ASSERT_EQ(two.load(add), 0);
    ncnn::Extractor ex = add.create_extractor();
    const ncnn::Mat a = mat1(2, {1, 2}), c = mat1(2, {10, 20});
    ex.input(0, a);
    ex.input(1, c);
    ncnn::Mat sum;
    ASSERT_EQ(ex.extract(2, sum), 0);
    EXPECT_EQ(values(sum), (std::vector<float>{11, 22}));
    EXPECT_EQ(values(a), (std::vector<float>{1, 2}));
    EXPECT_NE(sum.data, a.data);

    // External memory has no refcount and must be copied as well.
    float external[4] = {-2, -1, 1, 2};
    EXPECT_EQ(extract(net, ncnn::Mat(4, (void*)external), 4), (std::vector<float>{-2, -1, 2, 4}));
    EXPECT_EQ(external[0], -2.f);
}

TEST(Extractor, RunsOnlyWhatTheBlobNeedsAndReportsFailures)
{
    ncnn::Net net;
    ASSERT_EQ(branchy_net().load(net), 0);
    ncnn::Extractor ex = net.create_extractor();

    ncnn::Mat out = mat1(1, {3.f});
    EXPECT_EQ(ex.extract(99, out), -1);
    EXPECT_EQ(ex.extract(-1, out), -1);
    EXPECT_EQ(out[0], 3.f);
    EXPECT_EQ(ex.input(7, out), -1);

    // No input given: the first layer gets an empty blob.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ex.extract(6, out), -100);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(out.empty());

    // A blob set directly skips its producers.
    ncnn::Extractor direct = net.create_extractor();
    ASSERT_EQ(direct.input(5, mat1(2, {0, 100})), 0);
    ASSERT_EQ(direct.extract(6, out), 0);
    EXPECT_FLOAT_EQ(values(out)[0], 0.5f);
}

TEST(Extractor, AnOversizedBlobFailsThePassWithoutBeingAllocated)
{
    // Nearest resize of a 2x2 input to 16384 x 16385 floats, just over 1 GiB.
    NetBuilder b;
    b.layer(16, {}, {0});
    b.layer(50, {0}, {1}, {I(0, 1), I(3, 16385), I(4, 16384)});
    ncnn::Net net;
    ASSERT_EQ(b.load(net), 0);
    ncnn::Extractor ex = net.create_extractor();
    ex.input(0, mat3(2, 2, 1, {1, 2, 3, 4}));
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    testing::internal::CaptureStderr();
    ncnn::Mat out;
    EXPECT_NE(ex.extract(1, out), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    getrusage(RUSAGE_SELF, &after);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(err.find("exceeds the blob bound"), std::string::npos) << err;
    // Peak resident size in KiB: writing the blob would have added a whole GiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

TEST(Extractor, CyclesFailInsteadOfRecursingForever)
{
    NetBuilder b;
    b.layer(16, {}, {0}).layer(26, {2}, {1}).layer(26, {1}, {2});
    ncnn::Net net;
    ASSERT_EQ(b.load(net), 0);
    ncnn::Extractor ex = net.create_extractor();
    ex.input(0, mat1(1, {1}));
    ncnn::Mat out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ex.extract(2, out), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(out.empty());
}

TEST(Extractor, ConcurrentExtractorsMatchASingleOne)
{
    ncnn::Net net;
    net.opt.num_threads = 2;
    ASSERT_EQ(branchy_net().load(net), 0);
    // Sizes change from call to call, as the engine's do.
    const int sizes[][2] = {{9, 7}, {16, 5}, {3, 3}, {21, 11}};
    std::vector<std::vector<float>> expected;
    for (int i = 0; i < 4; i++)
        expected.push_back(extract(net, input_of(sizes[i][0], sizes[i][1], 10 + i)));

    std::vector<int> mismatches(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; round++) {
                const int i = (t + round) % 4;
                if (extract(net, input_of(sizes[i][0], sizes[i][1], 10 + i)) != expected[i])
                    mismatches[t]++;
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(mismatches, std::vector<int>(6, 0));

    // Inside a caller's parallel region the layers' own regions follow OpenMP's nesting rules.
    int region_mismatches = 0;
#pragma omp parallel for num_threads(4) reduction(+ : region_mismatches)
    for (int k = 0; k < 16; k++) {
        const int i = k % 4;
        if (extract(net, input_of(sizes[i][0], sizes[i][1], 10 + i)) != expected[i])
            region_mismatches++;
    }
    EXPECT_EQ(region_mismatches, 0);
}

namespace {

std::set<std::string> thread_ids()
{
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

} // namespace

// Layers with fewer pieces of work than threads, between layers that use them all, keep the same
// pool threads: a smaller team made the OpenMP runtime end the threads it left out and start new
// ones for the next full team, on CPUs the scheduler picked.
TEST(Extractor, LayersWithFewerPiecesThanThreadsKeepThePoolThreads)
{
    const int threads = 3;
    const int K = 2048, N = 96, T = 4;
    struct Case {
        const char* name;
        int type;
        std::vector<Param> params;
        ncnn::Mat in;
        Bytes weights;
    };
    NetBuilder fc;
    fc.typed(noise((size_t)N * K, 7));
    const Case few_pieces[] = {
        // two weight panels of 48 outputs for three threads
        {"InnerProduct", 15, {I(0, N), I(1, 0), I(2, N * K)}, mat2(K, T, noise((size_t)K * T, 8)), fc.weight_bytes()},
        // two rows
        {"Softmax", 32, {I(0, 1), I(1, 1)}, mat2(8192, 2, noise(16384, 9)), {}},
        // two output rows of one plane
        {"Interp", 50, {I(0, 2), I(3, 2), I(4, 8192)}, mat3(4096, 1, 1, noise(4096, 10)), {}},
        // two chunks of an element-wise pass
        {"ReLU", 26, {}, mat2(8192, 2, noise(16384, 11)), {}},
    };
    // ReLU over enough elements for every thread.
    const ncnn::Mat all_threads_in = mat2(8192, 8, noise(65536, 12));
    ASSERT_EQ(run_layer(26, {}, {all_threads_in}, 1, {}, threads).ret, 0);
    const std::set<std::string> before = thread_ids();
    for (const Case& c : few_pieces) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(run_layer(c.type, c.params, {c.in}, 1, c.weights, threads).ret, 0);
            ASSERT_EQ(run_layer(26, {}, {all_threads_in}, 1, {}, threads).ret, 0);
        }
        EXPECT_EQ(thread_ids(), before);
    }
}

#if defined(__x86_64__)
namespace {

const unsigned kDenormalBits = 0x8040; // flush-to-zero and denormals-are-zero

// x * scalar over `count` copies of x, extracted with the given mode and team.
std::vector<float> scaled_by(float x, float scalar, int mode, int threads, size_t count = 1)
{
    NetBuilder b;
    b.layer(16, {}, {0}).layer(40, {0}, {1}, {I(0, 2), I(1, 1), F(2, scalar)});
    ncnn::Net net;
    net.opt.num_threads = threads;
    net.opt.flush_denormals = mode;
    EXPECT_EQ(b.load(net), 0);
    return extract(net, mat1((int)count, std::vector<float>(count, x)), 1);
}

} // namespace

// Denormals take a slow path on x86, so a pass flushes them by default, as the reference runtime
// does; each thread's own mode is back afterwards.
TEST(Extractor, DenormalsAreFlushedDuringAPassByDefault)
{
    EXPECT_EQ(ncnn::Option().flush_denormals, 3);
    // tiny * tiny is a denormal result; denormal * 2^30 a normal result of a denormal operand.
    volatile float tiny = 1e-20f, denormal = 1e-40f, large = 1073741824.f;
    const float product = tiny * tiny, scaled = denormal * large;
    ASSERT_GT(product, 0.f);
    ASSERT_GT(scaled, 1e-35f);
    struct Case {
        int mode;
        float x, scalar, expected;
    };
    const Case cases[] = {
        {3, tiny, tiny, 0.f},        {3, denormal, large, 0.f},    {2, tiny, tiny, 0.f},
        {2, denormal, large, scaled}, {1, tiny, tiny, product},     {1, denormal, large, 0.f},
        {0, tiny, tiny, product},    {0, denormal, large, scaled},
    };
    const unsigned before = _mm_getcsr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(scaled_by(c.x, c.scalar, c.mode, 1), std::vector<float>{c.expected});
    }
    EXPECT_EQ(_mm_getcsr(), before);

    // A blob large enough for the whole team: its threads are flushed too, and restored.
    const int threads = 3;
    const std::vector<float> out = scaled_by(tiny, tiny, 3, threads, 1 << 16);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0.f), (long)out.size());
    EXPECT_EQ(_mm_getcsr(), before);
    int flushed_threads = 0;
#pragma omp parallel num_threads(threads) reduction(+ : flushed_threads)
    flushed_threads += (_mm_getcsr() & kDenormalBits) != 0;
    EXPECT_EQ(flushed_threads, 0);
}
#endif
