/*
 * Reads the text of line crops. recognizeCrops splits the crops into contiguous blocks over an
 * OpenMP team of up to two threads, and each thread writes only its own slots of the result.
 * recognizeCrop resizes one crop to height 32, normalizes it, runs the recognition network and
 * passes the score rows to decodeCtc.
 */
#include "ocr_engine.h"

#include "line_recognition.h"

#include <ncnn/net.h>
#include <omp.h>
#include <opencv2/imgproc.hpp>

#include <cstring>

namespace {

const float kRecMeans[3] = {127.5f, 127.5f, 127.5f};
// Each factor is 1/127.5, so with the mean of 127.5 pixels map to -1..1.
const float kRecFactors[3] = {0.007843138f, 0.007843138f, 0.007843138f};

} // namespace

std::vector<std::string> OcrEngine::recognizeCrops(const std::vector<cv::Mat>& crops) const
{
    const int cropCount = static_cast<int>(crops.size());
    std::vector<std::string> lines(crops.size());
#pragma omp parallel num_threads(2)
    {
        int first = 0, count = 0;
        // The split uses the team size actually granted, so a team of one still covers every crop.
        cropBlockForThread(cropCount, omp_get_num_threads(), omp_get_thread_num(), first, count);
        for (int i = first; i < first + count; ++i) {
            // Nothing may leave the parallel region: a crop that fails reads as nothing.
            try {
                lines[i] = recognizeCrop(crops[i]);
            } catch (...) {
                lines[i].clear();
            }
        }
    }
    return lines;
}

std::string OcrEngine::recognizeCrop(const cv::Mat& crop) const
{
    if (crop.empty())
        return std::string();
    const int width = recognitionInputWidth(crop.cols, crop.rows);
    // A crop more than 32 times taller than wide scales to zero width and reads as empty.
    if (width < 1)
        return std::string();

    cv::Mat resized;
    cv::resize(crop, resized, cv::Size(width, 32), 0, 0, cv::INTER_LINEAR);
    ncnn::Mat input = ncnn::Mat::from_pixels(resized.data, ncnn::Mat::PIXEL_RGB, width, 32);
    input.substract_mean_normalize(kRecMeans, kRecFactors);

    ncnn::Mat output;
    {
        ncnn::Extractor extractor = m_recNet->create_extractor();
        extractor.input(0, input);
        extractor.extract(m_recOutputBlob, output, 0);
    }
    if (output.empty())
        return std::string();

    // Rows are time steps and columns are classes.
    const int steps = output.h;
    const int classes = output.w;
    std::vector<float> scores(static_cast<size_t>(steps) * static_cast<size_t>(classes));
    // Copied one row at a time into the dense layout decodeGreedyCtc indexes as t * classes + k.
    for (int t = 0; t < steps; ++t)
        std::memcpy(scores.data() + static_cast<size_t>(t) * classes, output.row(t),
                    sizeof(float) * classes);
    return decodeCtc(scores, steps, classes);
}
