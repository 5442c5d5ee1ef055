// The converted networks, as the engine runs them: concurrent extractors on one loaded Net.
#include <gtest/gtest.h>
#include <ncnn/net.h>

#include <string>
#include <thread>

#include "net_builder.h"
#include "reference.h"

using namespace nntest;

namespace {

bool load(ncnn::Net& net, const std::string& name)
{
    const std::string dir = NN_MODEL_DIR;
    net.opt.lightmode = true;
    net.opt.num_threads = 2;
    return net.load_param_bin((dir + name + ".param.bin").c_str()) == 0
           && net.load_model((dir + name + ".bin").c_str()) == 0;
}

std::vector<float> run(const ncnn::Net& net, int w, int h)
{
    ncnn::Extractor ex = net.create_extractor();
    ex.input(0, mat3(w, h, 3, noise((size_t)w * h * 3, (uint32_t)(w * 31 + h))));
    ncnn::Mat out;
    EXPECT_EQ(ex.extract(net.output_indexes().back(), out), 0);
    EXPECT_FALSE(out.empty());
    return values(out);
}

} // namespace

TEST(RealModels, TwoRecognitionExtractorsInAParallelRegion)
{
    ncnn::Net rec;
    if (!load(rec, "rec_eng"))
        GTEST_SKIP() << "no converted recognition network in " << NN_MODEL_DIR;
    const int widths[] = {21, 100, 320, 47};
    std::vector<std::vector<float>> single;
    for (int w : widths)
        single.push_back(run(rec, w, 32));

    int mismatches = 0;
#pragma omp parallel num_threads(2) reduction(+ : mismatches)
    for (int round = 0; round < 3; round++)
        for (int i = 0; i < 4; i++)
            if (run(rec, widths[i], 32) != single[i])
                mismatches++;
    EXPECT_EQ(mismatches, 0);
}

TEST(RealModels, DetectionFromSeveralThreads)
{
    ncnn::Net det;
    if (!load(det, "det"))
        GTEST_SKIP() << "no converted detection network in " << NN_MODEL_DIR;
    const std::vector<float> small = run(det, 96, 64), wide = run(det, 160, 96);
    EXPECT_EQ(small.size(), 96u * 64);
    std::vector<int> mismatches(3, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; round++) {
                mismatches[t] += run(det, 96, 64) != small;
                mismatches[t] += run(det, 160, 96) != wide;
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(mismatches, std::vector<int>(3, 0));
}
