/*
 * Helpers for the recognition pass that need no network: the scaled crop width, the split of crops
 * among threads, and greedy CTC decoding.
 */
#include "line_recognition.h"

int recognitionInputWidth(int cols, int rows)
{
    // Truncated: a 300 x 50 crop gives 192.
    return static_cast<int>(static_cast<float>(cols) / static_cast<float>(rows) * 32.f);
}

void cropBlockForThread(int cropCount, int teamSize, int thread, int& first, int& count)
{
    const int quotient = cropCount / teamSize;
    const int remainder = cropCount % teamSize;
    // The first remainder threads take one extra crop. For 5 crops over 2 threads, thread 0 reads
    // 0..2 and thread 1 reads 3..4.
    if (thread < remainder) {
        count = quotient + 1;
        first = thread * (quotient + 1);
    } else {
        count = quotient;
        first = thread * quotient + remainder;
    }
}

std::string decodeGreedyCtc(const Dictionary& dictionary, const std::vector<float>& scores,
                            int steps, int classes)
{
    std::string text;
    if (steps <= 0)
        return text;
    size_t previous = 0;
    for (int t = 0; t < steps; ++t) {
        const float* row = scores.data() + static_cast<size_t>(t) * static_cast<size_t>(classes);
        size_t best = 0;
        // On a tie, the lower class index wins.
        for (int k = 1; k < classes; ++k)
            if (row[k] > row[best])
                best = static_cast<size_t>(k);
        // A blank resets previous, so a class repeated across a blank is written twice, while
        // adjacent repeats collapse.
        if (best == 0) {
            previous = 0;
            continue;
        }
        if (best != previous && best < dictionary.size())
            text += dictionary[best];
        previous = best;
    }
    return text;
}
