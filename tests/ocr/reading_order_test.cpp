/*
 * Checks the reading-order comparison and sort, and the cropping of text boxes from an image,
 * using axis-aligned boxes built from left, top, width and height. Crops are checked by reading
 * pixels back from a gradient whose values give their source position.
 */
#include "reading_order.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TextBox rect(int left, int top, int width, int height)
{
    return {{left, top}, {left + width, top}, {left + width, top + height}, {left, top + height}};
}

TEST(CompareReadingOrder, LinesThenLeftEdges)
{
    struct Case {
        TextBox a, b;
        bool aFirst, bFirst;
    };
    // Cases 3 and 4 differ only in a's left edge and swap which box comes first, so tops 30 apart
    // on boxes 10 and 60 high still count as one line; in case 5 neither box precedes the other.
    const Case cases[] = {
        {rect(50, 0, 10, 30), rect(0, 21, 10, 30), true, false},   // 21 > 20: next line
        {rect(50, 0, 10, 30), rect(0, 20, 10, 30), false, true},   // 20: same line
        {rect(0, 0, 10, 10), rect(30, 30, 10, 60), true, false},   // measured on different boxes
        {rect(40, 0, 10, 10), rect(30, 30, 10, 60), false, true},
        {rect(5, 0, 10, 30), rect(5, 3, 20, 30), false, false},    // same line, same left
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareReadingOrder(c.a, c.b), c.aFirst);
        EXPECT_EQ(compareReadingOrder(c.b, c.a), c.bFirst);
    }
}

TEST(SortReadingOrder, ConsistentBoxesComeOutInReadingOrder)
{
    std::vector<TextBox> boxes = {rect(300, 100, 50, 20), rect(10, 52, 80, 20),
                                  rect(10, 100, 80, 22), rect(200, 50, 60, 20),
                                  rect(10, 0, 100, 20)};
    sortReadingOrder(boxes);
    // Tops 52 and 50 count as one line, so the lower box at left 10 still comes before the one at
    // left 200.
    const std::vector<TextBox> expected = {rect(10, 0, 100, 20), rect(10, 52, 80, 20),
                                           rect(200, 50, 60, 20), rect(10, 100, 80, 22),
                                           rect(300, 100, 50, 20)};
    EXPECT_EQ(boxes, expected);
}

TEST(SortReadingOrder, CycleOfTheRuleEndsAndKeepsEveryBox)
{
    const std::vector<TextBox> cycle = {rect(20, 0, 10, 30), rect(10, 15, 10, 30),
                                        rect(0, 30, 10, 30)};
    ASSERT_TRUE(compareReadingOrder(cycle[0], cycle[2]));
    ASSERT_TRUE(compareReadingOrder(cycle[2], cycle[1]));
    ASSERT_TRUE(compareReadingOrder(cycle[1], cycle[0]));

    std::vector<std::vector<TextBox>> lists = {cycle};
    std::vector<TextBox> crowd;
    // 600 boxes: each copy of the cycle is shifted right by up to 18 and down by 11 for every
    // seven copies, and reversing then rotating by 37 mixes them without randomness.
    for (int i = 0; i < 200; ++i)  // cycles repeated down the page, shuffled in
        for (const TextBox& b : cycle)
            crowd.push_back(rect(b[0][0] + (i % 7) * 3, b[0][1] + (i / 7) * 11, 10, 30));
    std::reverse(crowd.begin(), crowd.end());
    std::rotate(crowd.begin(), crowd.begin() + 37, crowd.end());
    lists.push_back(crowd);

    for (std::vector<TextBox> list : lists) {
        std::vector<TextBox> sorted = list;
        sortReadingOrder(sorted);
        ASSERT_EQ(sorted.size(), list.size());
        // Sorting both lists by the boxes' own ordering compares them as multisets, so a lost or
        // duplicated box fails.
        std::sort(sorted.begin(), sorted.end());
        std::sort(list.begin(), list.end());
        EXPECT_EQ(sorted, list);
    }
}

cv::Mat gradientImage(int cols, int rows)
{
    cv::Mat image(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y), 200);
    return image;
}

TEST(CropTextBox, AxisAlignedBoxIsCopiedUpright)
{
    const cv::Mat image = gradientImage(100, 60);
    const cv::Mat crop = cropTextBox(image, rect(10, 10, 50, 20));
    ASSERT_EQ(crop.cols, 50);
    ASSERT_EQ(crop.rows, 20);
    EXPECT_EQ(crop.type(), CV_8UC3);
    EXPECT_EQ(crop.at<cv::Vec3b>(0, 0), image.at<cv::Vec3b>(10, 10));
    EXPECT_EQ(crop.at<cv::Vec3b>(19, 48), image.at<cv::Vec3b>(29, 58));
    // Different data pointers show the crop is a copy, not a view into the image.
    EXPECT_NE(crop.data, image.data);
}

TEST(CropTextBox, TallCropsTurnCounterClockwise)
{
    const cv::Mat image = gradientImage(100, 60);
    const cv::Mat turned = cropTextBox(image, rect(10, 10, 10, 15));
    ASSERT_EQ(turned.cols, 15);
    ASSERT_EQ(turned.rows, 10);
    // The crop's right column becomes the top row; its top-right pixel is now top-left.
    EXPECT_EQ(turned.at<cv::Vec3b>(0, 0), image.at<cv::Vec3b>(10, 19));
    EXPECT_EQ(turned.at<cv::Vec3b>(9, 0), image.at<cv::Vec3b>(10, 10));

    // A 10 x 15 box turns but 10 x 14 stays upright, so turning starts between a height of 1.4 and
    // 1.5 times the width.
    const cv::Mat kept = cropTextBox(image, rect(10, 10, 10, 14));
    EXPECT_EQ(kept.cols, 10);
    EXPECT_EQ(kept.rows, 14);
}

TEST(CropTextBox, BoxWithoutAreaGivesAnEmptyCrop)
{
    const cv::Mat image = gradientImage(100, 60);
    const TextBox column = {{5, 0}, {5, 10}, {5, 20}, {5, 6}};
    const TextBox row = {{0, 7}, {10, 7}, {20, 7}, {6, 7}};
    EXPECT_TRUE(cropTextBox(image, column).empty());
    EXPECT_TRUE(cropTextBox(image, row).empty());
}

} // namespace
