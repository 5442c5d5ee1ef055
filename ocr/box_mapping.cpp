/*
 * Carries boxes from the detection grid back to source-image pixels and drops those too small to
 * read. filterBoxes orders each box's corners, divides each coordinate by its resize ratio and
 * clamps it to the image. It then keeps boxes whose top and left edges are both longer than 4
 * pixels. matToFloatArray copies a Mat into separately allocated rows.
 */
#include "det_post_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

int mapToImage(int value, float ratio, int size)
{
    // Divides and truncates: 100 with ratio 0.5 gives 200, then clamps to 0..size - 1.
    int mapped = static_cast<int>(static_cast<float>(value) / ratio);
    if (mapped < 0)
        mapped = 0;
    if (mapped > size - 1)
        mapped = size - 1;
    return mapped;
}

int edgeLength(const std::vector<int>& a, const std::vector<int>& b)
{
    const double dx = static_cast<double>(a[0] - b[0]);
    const double dy = static_cast<double>(a[1] - b[1]);
    // The length is truncated, so an edge of 4.9 counts as 4.
    return static_cast<int>(std::sqrt(dx * dx + dy * dy));
}

} // namespace

bool lessByXInt(std::vector<int> a, std::vector<int> b)
{
    return a[0] < b[0];
}

TextBox DetPostProcessor::orderCornersClockwise(const TextBox& box) const
{
    TextBox sorted = box;
    std::stable_sort(sorted.begin(), sorted.end(), lessByXInt);
    // Only a strictly greater y swaps, so equal y keeps the sort order.
    if (sorted[0][1] > sorted[1][1])
        std::swap(sorted[0], sorted[1]);
    if (sorted[2][1] > sorted[3][1])
        std::swap(sorted[2], sorted[3]);
    // The order is top-left, top-right, bottom-right, bottom-left, matching the edge checks below.
    return {sorted[0], sorted[2], sorted[3], sorted[1]};
}

std::vector<TextBox> DetPostProcessor::filterBoxes(std::vector<TextBox>& boxes, float heightRatio,
                                                   float widthRatio, cv::Mat image) const
{
    const int rows = image.rows;
    const int cols = image.cols;
    std::vector<TextBox> kept;
    if (boxes.empty())
        return kept;

    for (TextBox& box : boxes) {
        // Boxes are rewritten in place, so the caller's vector holds the mapped corners
        // afterwards.
        box = orderCornersClockwise(box);
        for (std::vector<int>& corner : box) {
            corner[0] = mapToImage(corner[0], widthRatio, cols);
            corner[1] = mapToImage(corner[1], heightRatio, rows);
        }
    }
    for (const TextBox& box : boxes) {
        const int top = edgeLength(box[0], box[1]);
        const int left = edgeLength(box[0], box[3]);
        if (top > 4 && left > 4)
            kept.push_back(box);
    }
    return kept;
}

float** DetPostProcessor::matToFloatArray(const cv::Mat& mat) const
{
    float** rows = new float*[mat.rows];
    for (int r = 0; r < mat.rows; ++r) {
        rows[r] = new float[mat.cols];
        // Each row starts at step[0], so padded rows are read correctly; each element is taken as
        // 4 bytes.
        const unsigned char* rowData = mat.data + static_cast<size_t>(r) * mat.step[0];
        for (int c = 0; c < mat.cols; ++c)
            std::memcpy(&rows[r][c], rowData + static_cast<size_t>(c) * 4, sizeof(float));
    }
    return rows;
}
