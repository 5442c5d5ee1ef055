/*
 * Checks how DetPostProcessor grows a detected quadrilateral before it becomes a box.
 * expandDistance turns a box into a push-out distance, area times ratio over perimeter. expandBox
 * applies that distance around the box's integer-truncated corners and returns a cv::RotatedRect.
 * Boxes that collapse to fewer than three distinct integer points, or that have no perimeter, come
 * back as a unit rectangle at the origin.
 */
#include "det_post_processor.h"

#include <gtest/gtest.h>

namespace {

const DetPostProcessor post;

TEST(ExpandDistance, AreaTimesRatioOverPerimeterInEitherDirection)
{
    // The 10 x 4 rectangle has area 40 and perimeter 28, so with ratio 1.6 the distance is 40 *
    // 1.6 / 28 = 64 / 28, about 2.29.
    const FloatBox clockwise = {{0, 0}, {10, 0}, {10, 4}, {0, 4}};
    const FloatBox counter = {{0, 4}, {10, 4}, {10, 0}, {0, 0}};
    float d1 = 0.f, d2 = 0.f;
    post.expandDistance(clockwise, 1.6f, d1);
    // The reversed winding gives a negative signed area, yet the test expects the same positive
    // distance.
    post.expandDistance(counter, 1.6f, d2);
    EXPECT_EQ(d1, 64.f / 28.f);
    EXPECT_EQ(d2, d1);
}

TEST(ExpandBox, GrowsAroundTheTruncatedCorners)
{
    const cv::RotatedRect grown = post.expandBox({{0, 0}, {10, 0}, {10, 4}, {0, 4}}, 1.6f);
    const float longer = std::max(grown.size.width, grown.size.height);
    const float shorter = std::min(grown.size.width, grown.size.height);
    // Each side grows by the distance on both ends, so about 14.57 by 8.57. The extra tolerance of
    // about one pixel allows for the grown outline landing on whole pixels.
    EXPECT_NEAR(longer, 10.f + 2 * 64.f / 28.f, 1.01f);
    EXPECT_NEAR(shorter, 4.f + 2 * 64.f / 28.f, 1.01f);
    EXPECT_NEAR(grown.center.x, 5.f, 0.51f);
    EXPECT_NEAR(grown.center.y, 2.f, 0.51f);

    // Same integer corners, same distance: the same rectangle, not one shifted by rounding.
    const cv::RotatedRect fractional =
        post.expandBox({{0.9f, 0.9f}, {10.9f, 0.9f}, {10.9f, 4.9f}, {0.9f, 4.9f}}, 1.6f);
    EXPECT_EQ(fractional.center, grown.center);
    EXPECT_EQ(fractional.size, grown.size);
}

TEST(ExpandBox, CollapsedOrDegenerateBoxesGiveTheUnitRectangle)
{
    // The first four points all truncate to (3, 4). The second box has only two distinct corners.
    // The third is one point repeated.
    const FloatBox cases[] = {
        {{3.2f, 4.1f}, {3.7f, 4.9f}, {3.9f, 4.5f}, {3.1f, 4.2f}},  // one integer point
        {{0, 0}, {10, 0}, {10, 0}, {0, 0}},                       // two points
        {{5, 5}, {5, 5}, {5, 5}, {5, 5}},                         // no perimeter
    };
    for (const FloatBox& box : cases) {
        const cv::RotatedRect rect = post.expandBox(box, 1.6f);
        EXPECT_EQ(rect.center, cv::Point2f(0.f, 0.f));
        EXPECT_EQ(rect.size, cv::Size2f(1.f, 1.f));
        EXPECT_EQ(rect.angle, 0.f);
    }
}

} // namespace
