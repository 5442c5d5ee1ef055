// Mat layout, sharing and the pixel import used by the engine.
#include <gtest/gtest.h>
#include <ncnn/mat.h>
#include <ncnn/option.h>

#include <sys/resource.h>

#include <vector>

#include "net_builder.h"

using nntest::values;

TEST(Mat, ChannelStepIsRoundedToSixteenBytes)
{
    struct Case {
        ncnn::Mat m;
        int dims;
        size_t cstep;
    };
    // The channel step rounds w*h*d*4 bytes up to 16: 10 floats take 40 bytes, rounded to 48, a
    // step of 12; 5x3 = 15 becomes 16; 4x2x1 = 8 is already aligned. total() counts the padding as
    // cstep*c.
    const Case cases[] = {
        {ncnn::Mat(10), 1, 12},
        {ncnn::Mat(5, 3), 2, 16},
        {ncnn::Mat(3, 3, 2), 3, 12},
        {ncnn::Mat(4, 2, 1, 3), 4, 8},
        {ncnn::Mat(2, 1, 3, 2), 4, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.m.dims, c.dims);
        EXPECT_EQ(c.m.cstep, c.cstep);
        EXPECT_EQ(c.m.elemsize, 4u);
        EXPECT_EQ((uintptr_t)c.m.data % 16, 0u);
        EXPECT_EQ(c.m.total(), c.m.cstep * c.m.c);
    }
}

TEST(Mat, CopiesShareAndCloneDeepCopies)
{
    ncnn::Mat a = nntest::mat3(3, 2, 2, nntest::ramp(12));
    // Assignment shares the buffer and raises the reference count.
    ncnn::Mat shared = a;
    EXPECT_EQ(shared.data, a.data);
    EXPECT_EQ(*a.refcount, 2);
    ncnn::Mat copy = a.clone();
    EXPECT_NE(copy.data, a.data);
    EXPECT_EQ(values(copy), values(a));
    a[0] = 100.f;
    EXPECT_EQ(shared[0], 100.f);
    EXPECT_EQ(copy[0], 0.f);
    // Release empties the shared handle, with 0 dims, and brings the count back to 1.
    shared.release();
    EXPECT_EQ(*a.refcount, 1);
    EXPECT_TRUE(shared.empty());
    EXPECT_EQ(shared.dims, 0);
    EXPECT_TRUE(ncnn::Mat().clone().empty());
}

TEST(Mat, ChannelRowAndReshapeFollowLogicalOrder)
{
    const ncnn::Mat m = nntest::mat3(3, 2, 2, nntest::ramp(12));
    // Channel 1 starts at 6, row 1 adds 3, column 2 adds 2: 11. row() on a 3-D mat reads channel
    // 0.
    EXPECT_EQ(m.channel(1).row(1)[2], 11.f);
    EXPECT_EQ(m.channel(1).dims, 2);
    EXPECT_EQ(m.row(1)[0], 3.f);

    // 3 x 2 x 2 has channel padding (cstep 8), so a flat reshape must move the data.
    const ncnn::Mat flat = m.reshape(12);
    EXPECT_EQ(flat.dims, 1);
    EXPECT_EQ(values(flat), nntest::ramp(12));
    const ncnn::Mat back = flat.reshape(2, 3, 2);
    EXPECT_EQ(nntest::shape(back), "3:2,3,1,2");
    EXPECT_EQ(values(back), nntest::ramp(12));
    // 5 is not the element count 12, so reshape gives an empty mat.
    EXPECT_TRUE(m.reshape(5).empty());

    const ncnn::Mat m4 = nntest::mat4(2, 2, 3, 2, nntest::ramp(24));
    // Channel 1 starts at 12, depth 2 adds 2*4 = 8, row 1 adds 2: 22.
    EXPECT_EQ(m4.channel(1).depth(2).row(1)[0], 22.f);
}

TEST(Mat, FromPixelsKeepsByteOrderUnscaled)
{
    const unsigned char rgb[] = {10, 20, 30, 40, 50, 60};
    struct Case {
        int type;
        std::vector<float> expected;
    };
    // The output is planar, one channel per colour: a 1x2 RGB image gives R values 10, 40 first.
    // BGR keeps the byte order too; only RGB2BGR swaps the first and third planes.
    const Case cases[] = {
        {ncnn::Mat::PIXEL_RGB, {10, 40, 20, 50, 30, 60}},
        {ncnn::Mat::PIXEL_BGR, {10, 40, 20, 50, 30, 60}},
        {ncnn::Mat::PIXEL_RGB2BGR, {30, 60, 20, 50, 10, 40}},
        {ncnn::Mat::PIXEL_GRAY, {10, 20, 30, 40, 50, 60}},
    };
    for (const Case& c : cases) {
        const int w = c.type == ncnn::Mat::PIXEL_GRAY ? 3 : 1;
        const ncnn::Mat m = ncnn::Mat::from_pixels(rgb, c.type, w, 2);
        EXPECT_EQ(values(m), c.expected) << c.type;
    }
    // Pins the numeric values of two pixel type codes.
    EXPECT_EQ(ncnn::Mat::PIXEL_RGB, 1);
    EXPECT_EQ(ncnn::Mat::PIXEL_RGB2BGR, 131073);

    // A row stride wider than the pixels skips the padding bytes.
    const unsigned char padded[] = {1, 2, 3, 0, 4, 5, 6, 0};
    // Stride 4 per row: the zero after each pixel is skipped.
    EXPECT_EQ(values(ncnn::Mat::from_pixels(padded, ncnn::Mat::PIXEL_RGB, 1, 2, 4)),
              (std::vector<float>{1, 4, 2, 5, 3, 6}));

    testing::internal::CaptureStderr();
    EXPECT_TRUE(ncnn::Mat::from_pixels(rgb, 99, 1, 1).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown convert type 99\n");
}

TEST(Mat, SubstractMeanNormalize)
{
    const unsigned char px[] = {10, 20, 30};
    const float mean[] = {1, 2, 3};
    const float norm[] = {0.5f, 0.25f, 2.f};
    struct Case {
        const float* mean;
        const float* norm;
        std::vector<float> expected;
    };
    // Each pixel becomes (value - mean) * norm: (10-1)*0.5 = 4.5, (20-2)*0.25 = 4.5, (30-3)*2 =
    // 54; a null pointer skips that step.
    const Case cases[] = {
        {mean, norm, {4.5f, 4.5f, 54.f}},
        {mean, nullptr, {9, 18, 27}},
        {nullptr, norm, {5, 5, 60}},
        {nullptr, nullptr, {10, 20, 30}},
    };
    for (const Case& c : cases) {
        ncnn::Mat m = ncnn::Mat::from_pixels(px, ncnn::Mat::PIXEL_RGB, 1, 1);
        m.substract_mean_normalize(c.mean, c.norm);
        EXPECT_EQ(values(m), c.expected);
    }
}

TEST(Option, Defaults)
{
    const ncnn::Option opt;
    EXPECT_TRUE(opt.lightmode);
    EXPECT_GE(opt.num_threads, 1);
    EXPECT_EQ(opt.num_threads, ncnn::get_physical_cpu_count());
}

static bool overlap(const ncnn::Mat& a, const ncnn::Mat& b)
{
    const auto* a0 = (const unsigned char*)a.data;
    const auto* b0 = (const unsigned char*)b.data;
    // Half-open byte ranges, sized by total()*elemsize so channel padding counts, intersect only
    // if each starts before the other ends.
    return a0 < b0 + b.total() * b.elemsize && b0 < a0 + a.total() * a.elemsize;
}

TEST(Mat, ReleasedLargeBuffersAreReusedButNeverShared)
{
    // 1 MB blobs go through the buffer cache.
    void* first;
    {
        // 512x512 floats are 1 MiB.
        ncnn::Mat a(512, 512);
        first = a.data;
    }
    ncnn::Mat b(512, 512), c(512, 512), d(256, 512);
    // The buffer freed with a is handed to the next request of the same size.
    EXPECT_EQ(b.data, first);
    EXPECT_FALSE(overlap(b, c));
    EXPECT_FALSE(overlap(b, d));
    EXPECT_FALSE(overlap(c, d));
    // Two smaller requests share out the released buffer between them, each with its own part.
    b.release();
    // 160000 and 640000 bytes fit together in the freed 1 MiB; the bound allows 4096 bytes past
    // it.
    ncnn::Mat small(200, 200), e(400, 400);
    const auto* lo = (const unsigned char*)first;
    for (const ncnn::Mat* m : {&small, &e}) {
        EXPECT_GE((const unsigned char*)m->data, lo);
        EXPECT_LE((const unsigned char*)m->data + m->total() * m->elemsize, lo + 512 * 512 * 4 + 4096);
        EXPECT_FALSE(overlap(*m, c));
        EXPECT_FALSE(overlap(*m, d));
    }
    EXPECT_FALSE(overlap(small, e));
}

TEST(Mat, NeighbouringReleasedBuffersJoinForALargerOne)
{
    void* first;
    {
        ncnn::Mat a(256, 512), b(256, 512);
        // Each is 512 KiB; the lower address is where a joined buffer would start.
        first = std::min(a.data, b.data);
    }
    // Each half alone is too small; only the two joined again hold it.
    ncnn::Mat whole(500, 512);
    // 500x512 floats need 1,024,000 bytes, more than one half's 524,288.
    EXPECT_EQ(whole.data, first);
}

namespace {

long thread_minor_faults()
{
    rusage usage;
    // RUSAGE_THREAD counts only the calling thread's minor faults, so work on other threads does
    // not show.
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Writes 4 MiB of small blobs, all live at once, then releases them.
long faults_writing_small_blobs()
{
    const long before = thread_minor_faults();
    std::vector<ncnn::Mat> blobs;
    for (int i = 0; i < 128; i++) {
        // Each blob is 64x128 floats, 32 KiB; fill writes every page.
        blobs.emplace_back(64, 128);
        blobs.back().fill(1.f);
    }
    return thread_minor_faults() - before;
}

} // namespace

TEST(Mat, ReleasedSmallBlobsStayMappedForTheNextPass)
{
    // Blobs under 64 KiB from malloc's heap went back to the kernel once free, so every pass
    // faulted them in again, at tens of microseconds a fault on virtual machines.
    faults_writing_small_blobs();
    EXPECT_LT(faults_writing_small_blobs(), 16);
}

TEST(Mat, ImpossibleSizesGiveAnEmptyMat)
{
    // The product overflows; a zero or negative size also yields an empty mat.
    EXPECT_TRUE(ncnn::Mat(1 << 30, 1 << 30, 1 << 30).empty());
    EXPECT_TRUE(ncnn::Mat(0, 5).empty());
    EXPECT_TRUE(ncnn::Mat(-3).empty());
}

TEST(Mat, BlobsOverOneGibibyteAreRefusedWithAMessage)
{
    struct Case {
        int dims, w, h, d, c;
    };
    // Each just over 1 GiB; the 3-D one only through the 16-byte channel step (3 floats take 4).
    const Case cases[] = {
        {1, (1 << 28) + 1, 1, 1, 1},
        {2, 16384, 16385, 1, 1},
        {3, 3, 1, 1, (1 << 26) + 1},
        {4, 1024, 1024, 16, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dims);
        testing::internal::CaptureStderr();
        ncnn::Mat m;
        switch (c.dims) {
        case 1: m.create(c.w); break;
        case 2: m.create(c.w, c.h); break;
        case 3: m.create(c.w, c.h, c.c); break;
        default: m.create(c.w, c.h, c.d, c.c); break;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(m.empty());
        // A refused create leaves no buffer behind, not just an empty shape.
        EXPECT_EQ(m.data, nullptr);
        EXPECT_NE(err.find("exceeds the blob bound of 1073741824 bytes"), std::string::npos) << err;
    }
}
