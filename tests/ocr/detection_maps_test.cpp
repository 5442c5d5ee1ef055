/*
 * Tests the two helpers around the detector network. detectionSize picks the network input size
 * for an image, or reports that none fits. binarizeProbabilityMap turns the output score map into
 * a 0/255 mask, grown by one pixel to the right and downward. The tables serve as worked examples
 * of both rules.
 */
#include "detection_maps.h"

#include <gtest/gtest.h>

namespace {

// Source image columns and rows, then the expected network width and height.
struct SizeCase {
    int cols, rows, width, height;
};

TEST(DetectionSize, FollowsTheScalingAndRoundingRule)
{
    // 800 x 600 keeps 800, and 600 / 32 = 18.75 rounds to 19 * 32 = 608. 1280 x 720 scales by 0.75
    // to 960 x 540, and 540 rounds to 544. 100 x 30 scales up so the short side is 64, and 213.3
    // rounds to 224. 79 (2.47 units of 32) gives 64, while 80 (2.5 units) gives 96.
    const SizeCase cases[] = {
        {640, 480, 640, 480},   {800, 600, 800, 608},   {1000, 500, 960, 480},
        {1280, 720, 960, 544},  {1920, 1080, 960, 544}, {3000, 4000, 736, 960},
        {4000, 3000, 960, 736}, {2480, 3508, 672, 960}, {1000, 1000, 960, 960},
        {100, 30, 224, 64},     {96, 16, 384, 64},      {50, 200, 64, 256},
        {30, 1000, 64, 2208},   {1, 1, 64, 64},         {10, 10, 64, 64},
        {63, 63, 64, 64},       {64, 64, 64, 64},       {79, 79, 64, 64},
        {80, 80, 96, 96},       {1, 960, 64, 61440},
    };
    for (const SizeCase& c : cases) {
        int width = 0, height = 0;
        ASSERT_TRUE(detectionSize(c.cols, c.rows, width, height)) << c.cols << "x" << c.rows;
        EXPECT_EQ(width, c.width) << c.cols << "x" << c.rows;
        EXPECT_EQ(height, c.height) << c.cols << "x" << c.rows;
    }
}

TEST(DetectionSize, ImagesTooThinForAnySizeHaveNone)
{
    // The 2 x 1920 check below sits exactly at the limit: one more row, 2 x 1921, already fails.
    const SizeCase cases[] = {{1, 2000, 0, 0}, {2000, 1, 0, 0}, {2, 1921, 0, 0}, {0, 0, 0, 0}};
    for (const SizeCase& c : cases) {
        int width = -1, height = -1;
        EXPECT_FALSE(detectionSize(c.cols, c.rows, width, height)) << c.cols << "x" << c.rows;
    }
    int width = 0, height = 0;
    EXPECT_TRUE(detectionSize(2, 1920, width, height));
}

TEST(ProbabilityMap, TextStartsAboveByte76)
{
    // 0.3 * 255 = 76.5, so the cutoff acts on an 8-bit scale. 0.3 itself stays off, while 0.302
    // (about 77) turns on.
    cv::Mat prob(1, 4, CV_32FC1);
    prob.at<float>(0, 0) = 0.3f;
    prob.at<float>(0, 1) = 0.f;
    prob.at<float>(0, 2) = 0.302f;
    prob.at<float>(0, 3) = 0.f;
    const cv::Mat binary = binarizeProbabilityMap(prob, 0.3f);
    // Column 1 only grows from column 0, column 3 from column 2.
    EXPECT_EQ(binary.at<uchar>(0, 0), 0);
    EXPECT_EQ(binary.at<uchar>(0, 1), 0);
    EXPECT_EQ(binary.at<uchar>(0, 2), 255);
    EXPECT_EQ(binary.at<uchar>(0, 3), 255);
}

TEST(ProbabilityMap, DilationGrowsOnePixelRightAndDown)
{
    struct Case {
        int x, y;
        std::vector<cv::Point> set;
    };
    // A point in the open grows into a 2 x 2 block. In the last column or last row the growth is
    // cut off at the map's edge, and in the corner the point stays alone.
    const Case cases[] = {
        {2, 1, {{2, 1}, {3, 1}, {2, 2}, {3, 2}}},
        {4, 1, {{4, 1}, {4, 2}}},  // last column
        {1, 3, {{1, 3}, {2, 3}}},  // last row
        {4, 3, {{4, 3}}},
    };
    for (const Case& c : cases) {
        cv::Mat prob = cv::Mat::zeros(4, 5, CV_32FC1);
        prob.at<float>(c.y, c.x) = 1.f;
        const cv::Mat binary = binarizeProbabilityMap(prob, 0.3f);
        cv::Mat expected = cv::Mat::zeros(4, 5, CV_8UC1);
        for (const cv::Point& p : c.set)
            expected.at<uchar>(p) = 255;
        EXPECT_EQ(cv::countNonZero(binary != expected), 0) << c.x << "," << c.y;
    }
}

} // namespace
