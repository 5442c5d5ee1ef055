#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "text_box.h"

bool lessByXFloat(const std::vector<float>& a, const std::vector<float>& b);
bool lessByXInt(std::vector<int> a, std::vector<int> b);

// A corner coordinate carried from one map grid to another, rounded, kept within 0..toSize.
int mapCornerToGrid(float value, int fromSize, int toSize);

// Turns the detection maps into text boxes; holds no data.
class DetPostProcessor {
public:
    std::vector<TextBox> extractBoxes(const cv::Mat& probMap, const cv::Mat& binaryMap,
                                      float scoreThreshold, float expandRatio,
                                      bool usePolygonScore) const;
    FloatBox boxCorners(const cv::RotatedRect& rect, float& longerSide) const;
    float meanScoreInBox(const FloatBox& box, const cv::Mat& probMap) const;
    float meanScoreInContour(const std::vector<cv::Point>& contour, const cv::Mat& probMap) const;
    std::vector<std::vector<float>> matToRows(const cv::Mat& mat) const;

    void expandDistance(const FloatBox& box, float ratio, float& distance) const;
    cv::RotatedRect expandBox(FloatBox box, const float& ratio) const;

    TextBox orderCornersClockwise(const TextBox& box) const;
    std::vector<TextBox> filterBoxes(std::vector<TextBox>& boxes, float heightRatio,
                                     float widthRatio, cv::Mat image) const;
    // The caller owns the result: delete[] each row, then the array.
    float** matToFloatArray(const cv::Mat& mat) const;
};
