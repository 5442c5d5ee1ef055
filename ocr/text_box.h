#pragma once

#include <vector>

// Four integer corners (x, y): top-left, top-right, bottom-right, bottom-left.
using TextBox = std::vector<std::vector<int>>;
// Four float corners of a rotated rectangle in the detection map's grid, same order.
using FloatBox = std::vector<std::vector<float>>;
