#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "det_post_processor.h"
#include "dictionary.h"
#include "text_box.h"

namespace ncnn {
class Net;
}

// What one language needs to read text. Read-only once built, so any number of
// recognitions may share one engine.
class OcrEngine {
public:
    OcrEngine(const char* recParamPath, const char* recWeightPath,
              const std::vector<std::string>& dictionary, int recOutputBlob);
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    // Lines of the image (8-bit BGR) in reading order, one per detected region.
    std::vector<std::string> run(cv::Mat image) const;

    std::vector<TextBox> detect(const cv::Mat& image, float mapThreshold, float scoreThreshold,
                                float expandRatio) const;
    std::vector<std::string> recognizeCrops(const std::vector<cv::Mat>& crops) const;
    std::string decodeCtc(const std::vector<float>& scores, int steps, int classes) const;

    const Dictionary& dictionary() const { return m_dictionary; }
    int recOutputBlob() const { return m_recOutputBlob; }

private:
    std::string recognizeCrop(const cv::Mat& crop) const;

    ncnn::Net* m_detNet;
    ncnn::Net* m_recNet;
    Dictionary m_dictionary;
    int m_recOutputBlob;
    DetPostProcessor m_postProcessor;
};
