/*
 * Tests the detection post-processor's path from a probability map to integer boxes, one step at a
 * time. extractBoxes takes the float map and its 8-bit mask, traces contours in the mask, rejects
 * regions whose rectangle is too short or whose mean score is under the threshold, and expands the
 * rest. The helper steps are checked separately against small hand-built maps with worked values:
 * boxCorners, mapCornerToGrid, meanScoreInBox, meanScoreInContour and matToRows.
 */
#include "det_post_processor.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace {

const DetPostProcessor post;

// Marks 255 wherever the map is above zero, so the mask holds every set pixel and only the score
// threshold decides between regions.
cv::Mat binaryOf(const cv::Mat& prob)
{
    cv::Mat binary;
    cv::compare(prob, 0.f, binary, cv::CMP_GT);
    return binary;
}

TEST(ExtractBoxes, EmptyAndTinyRegionsGiveNothing)
{
    cv::Mat prob = cv::Mat::zeros(40, 60, CV_32FC1);
    // The arguments after the two maps are the score threshold, 0.5, and the expansion ratio, 1.6.
    // The last flag is false here.
    EXPECT_TRUE(post.extractBoxes(prob, binaryOf(prob), 0.5f, 1.6f, false).empty());

    prob.at<float>(10, 10) = 1.f;                    // one point
    prob(cv::Rect(20, 20, 2, 1)).setTo(1.f);         // two points
    prob(cv::Rect(30, 5, 3, 3)).setTo(1.f);          // rectangle 2 x 2: side test
    // Every region here is too small to pass the size test, whatever its score.
    EXPECT_TRUE(post.extractBoxes(prob, binaryOf(prob), 0.5f, 1.6f, false).empty());
}

TEST(ExtractBoxes, ThinLongRegionPassesOnItsLongerSide)
{
    cv::Mat prob = cv::Mat::zeros(40, 80, CV_32FC1);
    // Through pixel centres, 41 by 3 pixels make a 40 by 2 rectangle. Its short side is as thin as
    // the rejected 2 by 2 block, yet it passes.
    prob(cv::Rect(10, 10, 41, 3)).setTo(1.f);  // rectangle of 40 x 2
    const std::vector<TextBox> boxes = post.extractBoxes(prob, binaryOf(prob), 0.5f, 1.6f, false);
    ASSERT_EQ(boxes.size(), 1u);
    // The region spans x 10 to 50 and y 10 to 12. Each grown corner must stay within three pixels
    // of that extent.
    for (const std::vector<int>& corner : boxes[0]) {
        EXPECT_GE(corner[0], 7);
        EXPECT_LE(corner[0], 53);
        EXPECT_GE(corner[1], 7);
        EXPECT_LE(corner[1], 15);
    }
}

TEST(ExtractBoxes, ScoreEqualToThresholdPasses)
{
    cv::Mat prob = cv::Mat::zeros(40, 80, CV_32FC1);
    // The mean score is exactly 0.5, so the comparison must accept equality. 0.5001 rejects the
    // region.
    prob(cv::Rect(10, 10, 30, 10)).setTo(0.5f);
    const cv::Mat binary = binaryOf(prob);
    EXPECT_EQ(post.extractBoxes(prob, binary, 0.5f, 1.6f, false).size(), 1u);
    EXPECT_TRUE(post.extractBoxes(prob, binary, 0.5001f, 1.6f, false).empty());
    // The same map with the final flag set also yields one box.
    EXPECT_EQ(post.extractBoxes(prob, binary, 0.5f, 1.6f, true).size(), 1u);
}

TEST(ExtractBoxes, RingGivesOuterAndHoleBoxes)
{
    cv::Mat prob = cv::Mat::zeros(100, 100, CV_32FC1);
    // The 80 x 80 block with a 40 x 40 hole traces two contours: the outer edge and the hole's
    // edge.
    prob(cv::Rect(10, 10, 80, 80)).setTo(1.f);
    prob(cv::Rect(30, 30, 40, 40)).setTo(0.f);
    // The hole box holds mostly the hole, so a low threshold lets both on.
    const std::vector<TextBox> boxes = post.extractBoxes(prob, binaryOf(prob), 0.05f, 1.6f, false);
    EXPECT_EQ(boxes.size(), 2u);
}

TEST(ExtractBoxes, OnlyTheFirstThousandContoursAreExamined)
{
    // 1200 separate dots (skipped as too small) come first in contour order,
    // which runs from the bottom of the map upward; a strong region sits on top.
    cv::Mat prob = cv::Mat::zeros(300, 400, CV_32FC1);
    // The strong region sits at rows 2 to 11, above every dot.
    prob(cv::Rect(10, 2, 100, 10)).setTo(1.f);
    int dots = 0;
    for (int y = 20; y < 300 && dots < 1200; y += 4)
        for (int x = 0; x < 400 && dots < 1200; x += 4, ++dots)
            prob.at<float>(y, x) = 1.f;
    // A row holds 100 dots, one every 4 pixels across 400, so 1200 dots fill 12 rows, y = 20 to
    // 64. That puts 1200 contours ahead of the strong region.
    ASSERT_EQ(dots, 1200);
    EXPECT_TRUE(post.extractBoxes(prob, binaryOf(prob), 0.5f, 1.6f, false).empty());

    // Clearing everything from row 20 down removes all dots, so the strong region is among the
    // first contours and is found.
    prob(cv::Rect(0, 20, 400, 280)).setTo(0.f);
    EXPECT_EQ(post.extractBoxes(prob, binaryOf(prob), 0.5f, 1.6f, false).size(), 1u);
}

TEST(BoxCorners, AxisAlignedRectangle)
{
    float longer = 0.f;
    // A rectangle centred at (5, 2) of size 10 x 4 at angle 0 gives corners starting top-left and
    // running clockwise. longer receives the larger side.
    const FloatBox box = post.boxCorners(cv::RotatedRect({5.f, 2.f}, {10.f, 4.f}, 0.f), longer);
    const FloatBox expected = {{0.f, 0.f}, {10.f, 0.f}, {10.f, 4.f}, {0.f, 4.f}};
    EXPECT_EQ(box, expected);
    EXPECT_FLOAT_EQ(longer, 10.f);

    // Here the height is the larger side, and longer reports 40 whichever side holds it.
    post.boxCorners(cv::RotatedRect({5.f, 5.f}, {3.f, 40.f}, 0.f), longer);
    EXPECT_FLOAT_EQ(longer, 40.f);
}

TEST(CornerMapping, RoundsAndClampsToTheTargetGrid)
{
    struct Case {
        float value;
        int from, to, expected;
    };
    // Values scale by to / from and round half up: 12.5 gives 13 and 12.49 gives 12, while 50 *
    // 100 / 200 = 25 and 40 * 50 / 100 = 20. Anything below 0 clamps to 0, and anything past the
    // grid clamps to to itself, so 100.6 gives 100.
    const Case cases[] = {
        {12.5f, 100, 100, 13}, {12.49f, 100, 100, 12}, {-0.6f, 100, 100, 0},
        {99.6f, 100, 100, 100}, {100.6f, 100, 100, 100}, {50.f, 200, 100, 25},
        {40.f, 100, 50, 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mapCornerToGrid(c.value, c.from, c.to), c.expected) << c.value;
}

TEST(MeanScoreInBox, BoundsRoundOutwardWhileTheVerticesTruncate)
{
    cv::Mat prob = cv::Mat::zeros(10, 12, CV_32FC1);
    // The bounds round outward, giving columns 2 to 8 and rows 1 to 5. The polygon's vertices
    // truncate to x 2 and x 7, so it covers 6 columns by 5 rows, 30 pixels.
    const FloatBox box = {{2.3f, 1.f}, {7.6f, 1.f}, {7.6f, 5.f}, {2.3f, 5.f}};

    prob.col(8).setTo(1.f);  // inside the bounds, outside the polygon
    EXPECT_FLOAT_EQ(post.meanScoreInBox(box, prob), 0.f);

    prob.col(7).setTo(1.f);  // the polygon's right edge
    // Column 7 lies on the filled polygon's edge: 5 of its 30 pixels are 1, so the mean is 1/6.
    EXPECT_NEAR(post.meanScoreInBox(box, prob), 1.f / 6.f, 1e-6);
}

TEST(MeanScoreInBox, CornersOutsideTheMapAreClamped)
{
    cv::Mat prob = cv::Mat::zeros(10, 12, CV_32FC1);
    prob.col(0).setTo(1.f);
    prob.col(11).setTo(1.f);
    // -0.4 clamps to column 0, so the box covers columns 0 to 3. One of those four columns is set,
    // giving a mean of 1/4.
    const FloatBox left = {{-0.4f, 0.f}, {3.f, 0.f}, {3.f, 9.f}, {-0.4f, 9.f}};
    EXPECT_NEAR(post.meanScoreInBox(left, prob), 1.f / 4.f, 1e-6);
    // 30 clamps to the last column, 11, so columns 8 to 11 are scored. Only column 11 is set,
    // again 1/4.
    const FloatBox right = {{8.f, 0.f}, {30.f, 0.f}, {30.f, 9.f}, {8.f, 9.f}};
    EXPECT_NEAR(post.meanScoreInBox(right, prob), 1.f / 4.f, 1e-6);
}

TEST(MeanScoreInContour, PolygonAndEmptyContour)
{
    cv::Mat prob = cv::Mat::zeros(10, 10, CV_32FC1);
    prob(cv::Rect(2, 2, 4, 4)).setTo(0.75f);
    // The contour's vertices are inclusive pixel positions, so the square covers exactly the 4 x 4
    // block of 0.75. An empty contour yields 0.
    const std::vector<cv::Point> square = {{2, 2}, {5, 2}, {5, 5}, {2, 5}};
    EXPECT_FLOAT_EQ(post.meanScoreInContour(square, prob), 0.75f);
    EXPECT_FLOAT_EQ(post.meanScoreInContour({}, prob), 0.f);
}

TEST(MatToRows, RowsInOrder)
{
    // Each matrix row becomes one float vector. A matrix with no rows gives no vectors, and one
    // with three rows of no columns gives three empty vectors.
    const cv::Mat corners = (cv::Mat_<float>(4, 2) << 1, 2, 3, 4, 5, 6, 7, 8);
    const std::vector<std::vector<float>> expected = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    EXPECT_EQ(post.matToRows(corners), expected);
    EXPECT_TRUE(post.matToRows(cv::Mat(0, 2, CV_32FC1)).empty());
    EXPECT_EQ(post.matToRows(cv::Mat(3, 0, CV_32FC1)), std::vector<std::vector<float>>(3));
}

} // namespace
