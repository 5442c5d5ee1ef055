#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "dictionary.h"

namespace ncnn {
class Net;
}

// What one language needs to read text: both networks, the dictionary, the output blob.
class OcrEngine {
public:
    OcrEngine(const char* recParamPath, const char* recWeightPath,
              const std::vector<std::string>& dictionary, int recOutputBlob);
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    std::vector<std::string> run(const cv::Mat& image) const;

    const Dictionary& dictionary() const { return m_dictionary; }
    int recOutputBlob() const { return m_recOutputBlob; }

private:
    ncnn::Net* m_detNet;
    ncnn::Net* m_recNet;
    Dictionary m_dictionary;
    int m_recOutputBlob;
};
