/*
 * Checks the last detection stage, which turns network-grid boxes into image-space boxes.
 * orderCornersClockwise reorders four integer corners as top-left, top-right, bottom-right,
 * bottom-left. filterBoxes scales each corner by the two ratios, clamps it into the image, orders
 * the corners, and drops boxes whose top or left edge is under five pixels long. matToFloatArray
 * copies a float Mat into a heap array of row pointers.
 */
#include "det_post_processor.h"

#include <gtest/gtest.h>

namespace {

const DetPostProcessor post;

TEST(OrderCornersClockwise, TopLeftTopRightBottomRightBottomLeft)
{
    struct Case {
        TextBox in, out;
    };
    // The two diamond cases use the same four points in different input orders and expect
    // different starting corners. The result therefore depends on the order the corners arrive in,
    // not just on the point set. The last case is a sheared parallelogram kept as given.
    const Case cases[] = {
        {{{10, 20}, {50, 22}, {49, 40}, {9, 38}}, {{10, 20}, {50, 22}, {49, 40}, {9, 38}}},
        {{{49, 40}, {9, 38}, {10, 20}, {50, 22}}, {{10, 20}, {50, 22}, {49, 40}, {9, 38}}},
        {{{0, 0}, {10, 0}, {10, 5}, {0, 5}}, {{0, 0}, {10, 0}, {10, 5}, {0, 5}}},
        {{{5, 0}, {10, 5}, {5, 10}, {0, 5}}, {{5, 0}, {10, 5}, {5, 10}, {0, 5}}},
        {{{5, 10}, {10, 5}, {5, 0}, {0, 5}}, {{0, 5}, {5, 0}, {10, 5}, {5, 10}}},
        {{{0, 5}, {10, 0}, {12, 0}, {2, 5}}, {{0, 5}, {10, 0}, {12, 0}, {2, 5}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(post.orderCornersClockwise(c.in), c.out);
}

TEST(FilterBoxes, MapsClampsAndOrders)
{
    // The image is 14 wide and 20 tall. x is divided by the second ratio: 7 / 0.5 = 14 clamps to
    // 13 = cols - 1, and -3 / 0.5 = -6 clamps to 0. y is divided by 1 and stays put.
    const cv::Mat image(20, 14, CV_8UC3);
    std::vector<TextBox> boxes = {{{7, 12}, {-3, 1}, {0, 12}, {7, 0}}};
    const std::vector<TextBox> kept = post.filterBoxes(boxes, 1.f, 0.5f, image);
    const TextBox expected = {{0, 1}, {13, 0}, {13, 12}, {0, 12}};
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], expected);
    EXPECT_EQ(boxes[0], expected);  // the argument is updated in place
}

TEST(FilterBoxes, DropsBoxesWithATopOrLeftEdgeUnderFivePixels)
{
    const cv::Mat image(100, 100, CV_8UC3);
    std::vector<TextBox> boxes = {
        {{0, 0}, {4, 3}, {4, 13}, {0, 10}},      // top exactly 5: kept
        {{20, 0}, {24, 2}, {24, 12}, {20, 10}},  // top sqrt(20): dropped
        {{40, 0}, {60, 0}, {60, 4}, {40, 4}},    // left 4: dropped
        {{70, 0}, {90, 0}, {90, 5}, {70, 5}},    // kept
    };
    // Both ratios are 1, so only the edge test acts. The survivors keep their input order.
    const std::vector<TextBox> kept = post.filterBoxes(boxes, 1.f, 1.f, image);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0][0], (std::vector<int>{0, 0}));
    EXPECT_EQ(kept[1][0], (std::vector<int>{70, 0}));

    std::vector<TextBox> none;
    EXPECT_TRUE(post.filterBoxes(none, 1.f, 1.f, image).empty());
}

TEST(MatToFloatArray, CopiesEveryCell)
{
    const cv::Mat mat = (cv::Mat_<float>(2, 3) << 1, 2, 3, 4, 5, 6);
    // The rows and the array are allocated with new[]. The caller frees every row and then the
    // array, as done below.
    float** rows = post.matToFloatArray(mat);
    EXPECT_EQ(rows[0][0], 1.f);
    EXPECT_EQ(rows[0][2], 3.f);
    EXPECT_EQ(rows[1][1], 5.f);
    for (int r = 0; r < mat.rows; ++r)
        delete[] rows[r];
    delete[] rows;
}

} // namespace
