/*
 * Turns the binary map into boxes on the probability map's grid. Each contour is fitted with a
 * minimum-area rectangle, scored against the probability map, grown by expandBox, fitted again,
 * and its corners are rescaled. boxCorners orders a rectangle's corners top-left, top-right,
 * bottom-right, bottom-left. Both scoring methods reduce to a masked mean over the polygon's
 * bounding rectangle.
 */
#include "det_post_processor.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Only the first 1000 contours in findContours' order are examined; any beyond are dropped.
constexpr size_t kMaxContours = 1000;

int clampIndex(int value, int upper)
{
    if (value > upper)
        return upper;
    if (value < 0)
        return 0;
    return value;
}

// Mean of the map inside the polygon, over the polygon's bounding rectangle only.
float meanScoreInPolygon(const std::vector<float>& xs, const std::vector<float>& ys,
                         const cv::Mat& probMap)
{
    const int width = probMap.cols;
    const int height = probMap.rows;
    const float minX = *std::min_element(xs.begin(), xs.end());
    const float maxX = *std::max_element(xs.begin(), xs.end());
    const float minY = *std::min_element(ys.begin(), ys.end());
    const float maxY = *std::max_element(ys.begin(), ys.end());
    // Floor of the minimum and ceil of the maximum cover every pixel the polygon touches. For xs
    // from 2.3 to 7.6, the columns are 2..8 and the mask is 7 wide.
    const int xmin = clampIndex(static_cast<int>(std::floor(minX)), width - 1);
    const int xmax = clampIndex(static_cast<int>(std::ceil(maxX)), width - 1);
    const int ymin = clampIndex(static_cast<int>(std::floor(minY)), height - 1);
    const int ymax = clampIndex(static_cast<int>(std::ceil(maxY)), height - 1);

    cv::Mat mask = cv::Mat::zeros(ymax - ymin + 1, xmax - xmin + 1, CV_8UC1);
    std::vector<cv::Point> polygon(xs.size());
    for (size_t i = 0; i < xs.size(); ++i)
        polygon[i] = cv::Point(static_cast<int>(xs[i]) - xmin, static_cast<int>(ys[i]) - ymin);
    const cv::Point* points[1] = {polygon.data()};
    const int counts[1] = {static_cast<int>(polygon.size())};
    // Pixels inside the polygon become 1; cv::mean then averages only those.
    cv::fillPoly(mask, points, counts, 1, cv::Scalar(1), cv::LINE_8, 0, cv::Point());

    const cv::Mat region = probMap(cv::Rect(xmin, ymin, xmax - xmin + 1, ymax - ymin + 1));
    return static_cast<float>(cv::mean(region, mask)[0]);
}

} // namespace

int mapCornerToGrid(float value, int fromSize, int toSize)
{
    const int mapped = static_cast<int>(
        std::roundf(value / static_cast<float>(fromSize) * static_cast<float>(toSize)));
    // The result may equal toSize itself, not just toSize - 1. For example, value 100 with
    // fromSize 200 and toSize 400 gives 200.
    if (mapped > toSize)
        return toSize;
    if (mapped < 0)
        return 0;
    return mapped;
}

bool lessByXFloat(const std::vector<float>& a, const std::vector<float>& b)
{
    return a[0] < b[0];
}

std::vector<TextBox> DetPostProcessor::extractBoxes(const cv::Mat& probMap,
                                                    const cv::Mat& binaryMap,
                                                    float scoreThreshold, float expandRatio,
                                                    bool usePolygonScore) const
{
    const int binWidth = binaryMap.cols;
    const int binHeight = binaryMap.rows;
    const int probWidth = probMap.cols;
    const int probHeight = probMap.rows;

    std::vector<std::vector<cv::Point>> contours;
    // CHAIN_APPROX_SIMPLE keeps only the end points of straight runs, so a contour of two points
    // or fewer is a dot or a line segment.
    cv::findContours(binaryMap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

    std::vector<TextBox> boxes;
    const size_t examined = std::min(contours.size(), kMaxContours);
    for (size_t i = 0; i < examined; ++i) {
        const std::vector<cv::Point>& contour = contours[i];
        if (contour.size() <= 2)
            continue;

        float longerSide = 0.f;
        const FloatBox box = boxCorners(cv::minAreaRect(contour), longerSide);
        // A rectangle whose longer side is under 3 pixels is too small to score.
        if (longerSide < 3.f)
            continue;

        // With usePolygonScore, the exact contour is scored; otherwise the fitted rectangle is
        // scored.
        const float score = usePolygonScore ? meanScoreInContour(contour, probMap)
                                            : meanScoreInBox(box, probMap);
        if (score < scoreThreshold)
            continue;

        const cv::RotatedRect grown = expandBox(box, expandRatio);
        // expandBox's 1 x 1 rectangle marks a failed growth.
        if (static_cast<double>(grown.size.width) < 1.001 &&
            static_cast<double>(grown.size.height) < 1.001)
            continue;

        float grownSide = 0.f;
        const FloatBox grownBox = boxCorners(grown, grownSide);
        // After growth, the longer side must reach 5 pixels.
        if (grownSide < 5.f)
            continue;

        // x is scaled by probWidth / binWidth and y by probHeight / binHeight; with equal map
        // sizes, each corner is only rounded and clamped.
        TextBox mapped(4, std::vector<int>(2));
        for (int k = 0; k < 4; ++k) {
            mapped[k][0] = mapCornerToGrid(grownBox[k][0], binWidth, probWidth);
            mapped[k][1] = mapCornerToGrid(grownBox[k][1], binHeight, probHeight);
        }
        boxes.push_back(mapped);
    }
    return boxes;
}

FloatBox DetPostProcessor::boxCorners(const cv::RotatedRect& rect, float& longerSide) const
{
    longerSide = std::max(rect.size.width, rect.size.height);
    cv::Mat corners;
    cv::boxPoints(rect, corners);
    std::vector<std::vector<float>> points = matToRows(corners);
    // After the stable sort by x, entries 0 and 1 are the left pair and 2 and 3 the right pair;
    // within each pair the smaller y is the top.
    std::stable_sort(points.begin(), points.end(), lessByXFloat);

    int topLeft = 0, bottomLeft = 1, topRight = 2, bottomRight = 3;
    // On equal y, the second point of the pair is taken as the top.
    if (!(points[0][1] < points[1][1])) {
        topLeft = 1;
        bottomLeft = 0;
    }
    if (!(points[2][1] < points[3][1])) {
        topRight = 3;
        bottomRight = 2;
    }
    // The order is top-left, top-right, bottom-right, bottom-left.
    return {points[topLeft], points[topRight], points[bottomRight], points[bottomLeft]};
}

float DetPostProcessor::meanScoreInBox(const FloatBox& box, const cv::Mat& probMap) const
{
    std::vector<float> xs, ys;
    for (const std::vector<float>& corner : box) {
        xs.push_back(corner[0]);
        ys.push_back(corner[1]);
    }
    return meanScoreInPolygon(xs, ys, probMap);
}

float DetPostProcessor::meanScoreInContour(const std::vector<cv::Point>& contour,
                                           const cv::Mat& probMap) const
{
    // meanScoreInPolygon takes minima and maxima of the point lists, so it needs at least one
    // point.
    if (contour.empty())
        return 0.f;
    std::vector<float> xs, ys;
    for (const cv::Point& point : contour) {
        xs.push_back(static_cast<float>(point.x));
        ys.push_back(static_cast<float>(point.y));
    }
    return meanScoreInPolygon(xs, ys, probMap);
}

std::vector<std::vector<float>> DetPostProcessor::matToRows(const cv::Mat& mat) const
{
    std::vector<std::vector<float>> rows;
    for (int r = 0; r < mat.rows; ++r) {
        // boxPoints fills a 4 x 2 float Mat, one corner per row.
        const float* data = mat.ptr<float>(r);
        rows.emplace_back(data, data + mat.cols);
    }
    return rows;
}
