#include "ocr_engine.h"

#include <ncnn/net.h>

#ifndef TAVREL_MODEL_DIR
#define TAVREL_MODEL_DIR "/usr/share/tavrel-ocr/model/"
#endif

OcrEngine::OcrEngine(const char* recParamPath, const char* recWeightPath,
                     const std::vector<std::string>& dictionary, int recOutputBlob)
    : m_detNet(nullptr), m_recNet(nullptr), m_recOutputBlob(0)
{
    (void)recParamPath;
    (void)recWeightPath;
    m_dictionary = dictionary;
    m_recOutputBlob = recOutputBlob;
}

OcrEngine::~OcrEngine() = default;

std::vector<std::string> OcrEngine::run(const cv::Mat&) const
{
    return {};
}
