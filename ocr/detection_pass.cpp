#include "ocr_engine.h"

#include "detection_maps.h"

#include <ncnn/net.h>
#include <opencv2/imgproc.hpp>


namespace {

const float kDetMeans[3] = {123.675f, 116.28f, 103.53f};
const float kDetFactors[3] = {0.017124753f, 0.017507002f, 0.017429195f};

} // namespace

std::vector<TextBox> OcrEngine::detect(const cv::Mat& image, float mapThreshold,
                                       float scoreThreshold, float expandRatio) const
{
    int resizeWidth = 0, resizeHeight = 0;
    if (!detectionSize(image.cols, image.rows, resizeWidth, resizeHeight))
        return {};

    // The resized pixels go into the runtime's own memory, which the network's blobs reuse next:
    // a fresh heap block of a page's size costs more in first-touch page faults than the resize.
    ncnn::Mat pixelBuffer(resizeWidth * 3, resizeHeight, static_cast<size_t>(1u));
    cv::Mat resized;
    if (!pixelBuffer.empty())
        resized = cv::Mat(resizeHeight, resizeWidth, CV_8UC3, pixelBuffer.data);
    cv::resize(image, resized, cv::Size(resizeWidth, resizeHeight), 0, 0, cv::INTER_LINEAR);
    ncnn::Mat input = ncnn::Mat::from_pixels(resized.data, ncnn::Mat::PIXEL_RGB, resizeWidth,
                                             resizeHeight);
    input.substract_mean_normalize(kDetMeans, kDetFactors);
    resized.release();
    pixelBuffer.release();

    ncnn::Extractor extractor = m_detNet->create_extractor();
    extractor.input(0, input);
    // The extractor holds the only reference now, so it frees the input after its first layer.
    input.release();
    ncnn::Mat output;
    extractor.extract(137, output, 0);
    // A network that did not load gives no map, and so no boxes.
    if (output.empty() || output.w <= 0 || output.h <= 0)
        return {};

    // The output's first channel read in place: its rows lie one after another, and output
    // outlives every use of the map.
    const ncnn::Mat firstChannel = output.channel(0);
    const cv::Mat probMap(output.h, output.w, CV_32FC1, firstChannel.data);
    const cv::Mat binaryMap = binarizeProbabilityMap(probMap, mapThreshold);

    std::vector<TextBox> boxes =
        m_postProcessor.extractBoxes(probMap, binaryMap, scoreThreshold, expandRatio, false);
    const float heightRatio = static_cast<float>(resizeHeight) / static_cast<float>(image.rows);
    const float widthRatio = static_cast<float>(resizeWidth) / static_cast<float>(image.cols);
    return m_postProcessor.filterBoxes(boxes, heightRatio, widthRatio, image);
}
