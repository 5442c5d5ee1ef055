/*
 * Chooses the detection network's input size and binarizes its output. detectionSize scales the
 * longer side down to 960 when it is larger, then scales the shorter side up to 64 when it is 63
 * or less. It then rounds each side to a multiple of 32. binarizeProbabilityMap scales to bytes,
 * thresholds, and dilates with a 2 x 2 rectangle.
 */
#include "detection_maps.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

int alignTo32(float side)
{
    const int truncated = static_cast<int>(side);
    // 0.03125 is 1/32. For example, 540 gives 16.875, which rounds to 17, so the side is 544; a
    // side under 16 rounds to 0.
    return static_cast<int>(std::roundf(static_cast<float>(truncated) * 0.03125f) * 32.f);
}

} // namespace

bool detectionSize(int cols, int rows, int& resizeWidth, int& resizeHeight)
{
    float h = static_cast<float>(rows);
    float w = static_cast<float>(cols);
    // A 1920 x 1080 source scales by 0.5 to 960 x 540, then aligns to 960 x 544.
    if (cols < rows) {
        if (rows > 960) {
            const float s = 960.f / h;
            h *= s;
            w *= s;
        }
    } else if (cols > 960) {
        const float s = 960.f / w;
        h *= s;
        w *= s;
    }

    const int hi = static_cast<int>(h);
    const int wi = static_cast<int>(w);
    if (hi <= 0 || wi <= 0)
        return false;
    h = static_cast<float>(hi);
    w = static_cast<float>(wi);
    // A 2000 x 100 source becomes 960 x 48, then 48 is raised to 64, giving 1280 x 64.
    if (hi < wi) {
        if (hi <= 63) {
            const float s = 64.f / h;
            h *= s;
            w *= s;
        }
    } else if (wi <= 63) {
        const float s = 64.f / w;
        h *= s;
        w *= s;
    }

    resizeHeight = alignTo32(h);
    resizeWidth = alignTo32(w);
    return true;
}

cv::Mat binarizeProbabilityMap(const cv::Mat& probMap, float mapThreshold)
{
    cv::Mat byteMap(probMap.rows, probMap.cols, CV_8UC1);
    for (int y = 0; y < probMap.rows; ++y) {
        const float* src = probMap.ptr<float>(y);
        unsigned char* dst = byteMap.ptr<unsigned char>(y);
        for (int x = 0; x < probMap.cols; ++x)
            dst[x] = static_cast<unsigned char>(static_cast<int>(src[x] * 255.f));
    }

    // Both steps work in place: each map of a page is a fresh buffer, and on first touch its
    // pages cost more than the pass over them.
    cv::threshold(byteMap, byteMap, static_cast<double>(mapThreshold * 255.f), 255, cv::THRESH_BINARY);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2, 2));
    cv::dilate(byteMap, byteMap, kernel);
    return byteMap;
}
