#pragma once

#include <opencv2/core.hpp>

// Resize width and height the detection network takes for a source of cols x rows.
// False when the shorter side collapses to nothing and no size exists.
bool detectionSize(int cols, int rows, int& resizeWidth, int& resizeHeight);

// Probability map (CV_32FC1, 0..1) to the thresholded, dilated binary map (CV_8UC1, 0/255).
cv::Mat binarizeProbabilityMap(const cv::Mat& probMap, float mapThreshold);
