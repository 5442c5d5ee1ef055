#pragma once

// Helpers for looking at the engine's work by hand; nothing in the program calls them.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "text_box.h"

// Draws the boxes in green on a copy of the image and writes it to ./ocr_vis.png.
void drawBoxes(const cv::Mat& image, const std::vector<TextBox>& boxes);
// The file's lines; ends the process with code 1 when it cannot be opened.
std::vector<std::string> readLabelFile(const std::string& path);
// Appends path + "/" + name for each entry of the directory (not recursive).
void listDirectory(const char* path, std::vector<std::string>& entries);
