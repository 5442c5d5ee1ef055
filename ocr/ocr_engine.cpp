/*
 * Builds an engine from its two networks and runs a whole read: detection, reading order, cropping
 * and recognition. The detection network loads from the model directory and the recognition
 * network from the given paths. Both share one option set with two threads, and the engine deletes
 * both nets when it is destroyed.
 */
#include "ocr_engine.h"

#include "line_recognition.h"
#include "reading_order.h"

#include <ncnn/net.h>

#include <exception>

#ifndef TAVREL_MODEL_DIR
// A build may define the directory; this path applies otherwise.
#define TAVREL_MODEL_DIR "/usr/share/tavrel-ocr/model/"
#endif

OcrEngine::OcrEngine(const char* recParamPath, const char* recWeightPath,
                     const std::vector<std::string>& dictionary, int recOutputBlob)
    : m_detNet(nullptr), m_recNet(nullptr), m_recOutputBlob(0)
{
    ncnn::Option option;
    // Light mode lets the runtime free intermediate blobs once they are consumed.
    option.lightmode = true;
    option.num_threads = 2;

    m_detNet = new ncnn::Net;
    m_detNet->opt = option;
    m_detNet->load_param_bin(TAVREL_MODEL_DIR "det.param.bin");
    m_detNet->load_model(TAVREL_MODEL_DIR "det.bin");

    m_recNet = new ncnn::Net;
    m_recNet->opt = option;
    m_recNet->load_param_bin(recParamPath);
    m_recNet->load_model(recWeightPath);

    m_dictionary = dictionary;
    m_recOutputBlob = recOutputBlob;
}

OcrEngine::~OcrEngine()
{
    delete m_detNet;
    delete m_recNet;
    m_dictionary.clear();
}

std::vector<std::string> OcrEngine::run(cv::Mat image) const
{
    // Map threshold 0.3, box score threshold 0.5, expansion ratio 1.6.
    std::vector<TextBox> boxes = detect(image, 0.3f, 0.5f, 1.6f);
    sortReadingOrder(boxes);
    std::vector<cv::Mat> crops;
    crops.reserve(boxes.size());
    for (const TextBox& box : boxes) {
        // A crop OpenCV refuses (32,767 pixels or more) reads as an empty line; the
        // recognition skips empty crops, so the other lines are kept.
        try {
            crops.push_back(cropTextBox(image, box));
        } catch (const std::exception&) {
            // The empty placeholder keeps crops index-aligned with the sorted boxes.
            crops.emplace_back();
        }
    }
    // One string per box, in reading order, empty for failed or empty crops.
    return recognizeCrops(crops);
}

std::string OcrEngine::decodeCtc(const std::vector<float>& scores, int steps, int classes) const
{
    return decodeGreedyCtc(m_dictionary, scores, steps, classes);
}
