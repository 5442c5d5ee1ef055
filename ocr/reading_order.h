#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "text_box.h"

// True when a comes before b: an earlier line, or the same line further left.
bool compareReadingOrder(const TextBox& a, const TextBox& b);

// Sorts with compareReadingOrder. The rule is not transitive, so this sort never leaves
// the list and always ends, whatever the comparator answers.
void sortReadingOrder(std::vector<TextBox>& boxes);

// The box cut out as an upright line image; empty when the box has no area.
cv::Mat cropTextBox(const cv::Mat& image, TextBox box);
