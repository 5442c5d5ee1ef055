/*
 * Cuts one text box out of a page as an upright line image. The box's bounding rectangle is
 * copied, the corners are moved into its frame, and a perspective warp maps them onto a rectangle
 * as wide as the top edge and as tall as the left edge; a result much taller than wide is then
 * turned to lie flat.
 */
#include "reading_order.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

int distance(const std::vector<int>& a, const std::vector<int>& b)
{
    const double dx = static_cast<double>(a[0] - b[0]);
    const double dy = static_cast<double>(a[1] - b[1]);
    // Truncates toward zero: corners (0,0) and (3,4) give 5, and corners (0,0) and (1,1) give 1.
    return static_cast<int>(std::sqrt(dx * dx + dy * dy));
}

} // namespace

cv::Mat cropTextBox(const cv::Mat& image, TextBox box)
{
    int left = box[0][0], right = box[0][0], top = box[0][1], bottom = box[0][1];
    for (const std::vector<int>& corner : box) {
        left = std::min(left, corner[0]);
        right = std::max(right, corner[0]);
        top = std::min(top, corner[1]);
        bottom = std::max(bottom, corner[1]);
    }
    // Corners on one column or one row leave nothing to warp.
    if (right <= left || bottom <= top)
        return cv::Mat();

    // The rectangle must lie inside the image, because OpenCV's region operator rejects one that
    // leaves it.
    const cv::Mat region = image(cv::Rect(left, top, right - left, bottom - top)).clone();
    for (std::vector<int>& corner : box) {
        corner[0] -= left;
        corner[1] -= top;
    }

    const int w = distance(box[0], box[1]);
    const int h = distance(box[0], box[3]);
    if (w < 1 || h < 1)
        return cv::Mat();

    const cv::Point2f source[4] = {
        cv::Point2f(static_cast<float>(box[0][0]), static_cast<float>(box[0][1])),
        cv::Point2f(static_cast<float>(box[1][0]), static_cast<float>(box[1][1])),
        cv::Point2f(static_cast<float>(box[2][0]), static_cast<float>(box[2][1])),
        cv::Point2f(static_cast<float>(box[3][0]), static_cast<float>(box[3][1])),
    };
    const cv::Point2f target[4] = {
        cv::Point2f(0.f, 0.f),
        cv::Point2f(static_cast<float>(w), 0.f),
        cv::Point2f(static_cast<float>(w), static_cast<float>(h)),
        cv::Point2f(0.f, static_cast<float>(h)),
    };
    const cv::Mat transform = cv::getPerspectiveTransform(source, target);
    cv::Mat warped;
    cv::warpPerspective(region, warped, transform, cv::Size(w, h), cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT, cv::Scalar::all(0));

    // Example: a warp 20 wide and 40 tall has 40 rows against a limit of 30, so transposing and
    // then flipping the rows turns it a quarter turn counter-clockwise, to 40 wide and 20 tall.
    if (static_cast<double>(static_cast<float>(warped.rows)) >=
        static_cast<double>(static_cast<float>(warped.cols)) * 1.5) {
        cv::Mat rotated;
        cv::transpose(warped, rotated);
        cv::flip(rotated, rotated, 0);
        return rotated;
    }
    return warped;
}
