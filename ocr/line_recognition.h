#pragma once

#include <string>
#include <vector>

#include "dictionary.h"

// Width of a crop scaled to the recognition height of 32, keeping its aspect ratio.
int recognitionInputWidth(int cols, int rows);

// The contiguous block of crops thread `thread` of a team of `teamSize` reads.
void cropBlockForThread(int cropCount, int teamSize, int thread, int& first, int& count);

// Greedy CTC over a T x C score matrix; class 0 is the blank, classes past the
// dictionary's end write nothing.
std::string decodeGreedyCtc(const Dictionary& dictionary, const std::vector<float>& scores,
                            int steps, int classes);
