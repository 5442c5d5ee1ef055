/*
 * Tests the helpers of text-line recognition. recognitionInputWidth scales a crop to height 32
 * while keeping its aspect ratio. cropBlockForThread splits a list of crops into one contiguous
 * block per thread of a team. decodeGreedyCtc reads scores laid out as steps by classes,
 * row-major, and for each step takes the highest class. It joins the dictionary entries while
 * collapsing repeats and dropping class 0, the blank.
 */
#include "line_recognition.h"

#include <gtest/gtest.h>

namespace {

TEST(RecognitionInputWidth, KeepsTheAspectRatioAtHeight32)
{
    struct Case {
        int cols, rows, width;
    };
    // 100 x 20 scales to 100 * 32 / 20 = 160. 50.33... comes out as 53 from 53.33, and 22.4 as 22.
    // The width has no upper cap: 3000 x 20 gives 4800.
    const Case cases[] = {{100, 20, 160}, {50, 30, 53}, {32, 32, 32}, {21, 30, 22}, {3000, 20, 4800}};
    for (const Case& c : cases)
        EXPECT_EQ(recognitionInputWidth(c.cols, c.rows), c.width) << c.cols << "x" << c.rows;
}

TEST(CropBlockForThread, ContiguousBlocksCoverEveryCropOnce)
{
    struct Case {
        int crops, team, thread, first, count;
    };
    // Earlier threads take the remainder, so 7 crops over 3 threads split as 3, 2, 2 starting at
    // 0, 3, 5. A thread with nothing to do gets count 0, starting after the last crop.
    const Case cases[] = {
        {0, 2, 0, 0, 0}, {0, 2, 1, 0, 0}, {1, 2, 0, 0, 1}, {1, 2, 1, 1, 0},
        {3, 2, 0, 0, 2}, {3, 2, 1, 2, 1}, {4, 2, 0, 0, 2}, {4, 2, 1, 2, 2},
        {5, 1, 0, 0, 5}, {7, 3, 0, 0, 3}, {7, 3, 1, 3, 2}, {7, 3, 2, 5, 2},
    };
    for (const Case& c : cases) {
        int first = -1, count = -1;
        cropBlockForThread(c.crops, c.team, c.thread, first, count);
        EXPECT_EQ(first, c.first) << c.crops << "/" << c.team << "/" << c.thread;
        EXPECT_EQ(count, c.count) << c.crops << "/" << c.team << "/" << c.thread;
    }
}

// One row per step with its maximum at the given class.
std::vector<float> stepsWithMaxima(const std::vector<int>& maxima, int classes)
{
    // Every other class scores 0.1 against 0.9, so each step's maximum is unambiguous.
    std::vector<float> scores(maxima.size() * classes, 0.1f);
    for (size_t t = 0; t < maxima.size(); ++t)
        scores[t * classes + maxima[t]] = 0.9f;
    return scores;
}

TEST(DecodeGreedyCtc, CollapsesRepeatsAndDropsBlanks)
{
    const Dictionary dict = {"#", "a", "b", "c", "d", "e", " "};
    struct Case {
        std::vector<int> maxima;
        std::string text;
    };
    // In 0,3,3,0,3,5,5 the pair of 3s collapses to one "c", the blank lets the next 3 give a
    // second "c", and the 5s give one "e". Class 6 is the space.
    const Case cases[] = {
        {{0, 3, 3, 0, 3, 5, 5}, "cce"},
        {{2, 0, 0}, "b"},
        {{1, 2, 2, 1, 6}, "aba "},
        {{0, 0}, ""},
    };
    for (const Case& c : cases) {
        const std::vector<float> scores = stepsWithMaxima(c.maxima, 7);
        EXPECT_EQ(decodeGreedyCtc(dict, scores, int(c.maxima.size()), 7), c.text);
    }
}

TEST(DecodeGreedyCtc, TiesGoToTheLowerClass)
{
    const Dictionary dict = {"#", "a", "b", "c", " "};
    // On a tie the lower index wins. The first step reads b over c, the second reads blank over a,
    // and the third reads c over the space class 4, giving "bc".
    const std::vector<float> scores = {
        0.1f, 0.2f, 0.7f, 0.7f, 0.f,  // b and c tie: b
        0.5f, 0.5f, 0.1f, 0.1f, 0.f,  // blank ties: blank
        0.f,  0.f,  0.f,  0.6f, 0.6f, // c
    };
    EXPECT_EQ(decodeGreedyCtc(dict, scores, 3, 5), "bc");
}

TEST(DecodeGreedyCtc, NoStepsOrOneClassGiveNothing)
{
    const Dictionary dict = {"#", "a", " "};
    // A step count of zero or less reads nothing. With one class, every step's maximum is class 0,
    // the blank.
    EXPECT_EQ(decodeGreedyCtc(dict, {}, 0, 3), "");
    EXPECT_EQ(decodeGreedyCtc(dict, {}, -1, 3), "");
    EXPECT_EQ(decodeGreedyCtc(dict, {0.3f, 0.9f, 0.1f}, 3, 1), "");
}

TEST(DecodeGreedyCtc, ClassesPastTheDictionaryWriteNothing)
{
    const Dictionary dict = {"#", " "};  // what a missing resource gives
    // Classes 5 and 9 lie past the two-entry dictionary and add nothing. The blank between them
    // resets repetition, so both class-1 steps add a space.
    const std::vector<float> scores = stepsWithMaxima({1, 5, 5, 0, 9, 1}, 10);
    EXPECT_EQ(decodeGreedyCtc(dict, scores, 6, 10), "  ");
}

} // namespace
