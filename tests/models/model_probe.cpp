// Drives the runtime and renders text lines for the python model tests.
//   model_probe run PARAM BIN OUT_BLOB IN.f32 OUT.f32
//       runs a network; IN and OUT are int32 c, h, w followed by c*h*w floats (c-major).
//       An input of 3 channels of 8-bit pixels is not assumed: the caller normalises.
//   model_probe render FAMILY PIXEL_SIZE TEXT ROWS OUT.u8
//       renders TEXT black on white, crops it with a small margin and resizes it to ROWS rows
//       the way the engine scales a line (width = cols / rows * ROWS, bilinear);
//       OUT is int32 rows, cols followed by rows*cols*3 bytes in blue, green, red order.
#include <ncnn/mat.h>
#include <ncnn/net.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool readTensor(const char* path, int& c, int& h, int& w, std::vector<float>& data)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    int32_t dims[3];
    bool ok = std::fread(dims, sizeof dims, 1, f) == 1;
    if (ok) {
        c = dims[0];
        h = dims[1];
        w = dims[2];
        data.resize(size_t(c) * h * w);
        ok = std::fread(data.data(), sizeof(float), data.size(), f) == data.size();
    }
    std::fclose(f);
    return ok;
}

bool writeBytes(const char* path, const void* header, size_t headerSize, const void* data, size_t size)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(header, headerSize, 1, f) == 1 && (size == 0 || std::fwrite(data, size, 1, f) == 1);
    return std::fclose(f) == 0 && ok;
}

int run(int argc, char** argv)
{
    if (argc != 7)
        return 2;
    int c = 0, h = 0, w = 0;
    std::vector<float> input;
    if (!readTensor(argv[5], c, h, w, input)) {
        std::fprintf(stderr, "cannot read %s\n", argv[5]);
        return 1;
    }
    ncnn::Net net;
    net.opt.lightmode = true;
    net.opt.num_threads = 2;
    if (net.load_param_bin(argv[2]) != 0 || net.load_model(argv[3]) != 0) {
        std::fprintf(stderr, "cannot load %s / %s\n", argv[2], argv[3]);
        return 1;
    }
    ncnn::Mat in(w, h, c);
    for (int q = 0; q < c; q++)
        std::memcpy(in.channel(q).data, input.data() + size_t(q) * w * h, sizeof(float) * w * h);
    ncnn::Extractor ex = net.create_extractor();
    ex.input(0, in);
    ncnn::Mat out;
    int rc = ex.extract(std::atoi(argv[4]), out);
    if (rc != 0 || out.empty()) {
        std::fprintf(stderr, "extract failed: %d\n", rc);
        return 1;
    }
    int32_t dims[3] = {out.dims >= 3 ? out.c : 1, out.dims >= 2 ? out.h : 1, out.w};
    std::vector<float> result;
    for (int q = 0; q < dims[0]; q++) {
        const float* p = out.dims >= 3 ? static_cast<const float*>(out.channel(q).data) : static_cast<const float*>(out.data);
        result.insert(result.end(), p, p + size_t(dims[1]) * dims[2]);
    }
    return writeBytes(argv[6], dims, sizeof dims, result.data(), result.size() * sizeof(float)) ? 0 : 1;
}

int render(int argc, char** argv)
{
    if (argc != 7)
        return 2;
    QGuiApplication app(argc, argv);
    QFont font(QString::fromUtf8(argv[2]));
    font.setPixelSize(std::atoi(argv[3]));
    const QString text = QString::fromUtf8(argv[4]);
    const int rows = std::atoi(argv[5]);
    const QFontMetrics metrics(font);
    const QRect bounds = metrics.boundingRect(text);
    const int margin = metrics.height() / 6;
    QImage image(bounds.width() + 2 * margin, metrics.height() + 2 * margin, QImage::Format_RGB888);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(margin - bounds.left(), margin + metrics.ascent(), text);
    }
    const cv::Mat rgb(image.height(), image.width(), CV_8UC3, image.bits(), image.bytesPerLine());
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    const int cols = int(float(bgr.cols) / float(bgr.rows) * float(rows));
    cv::Mat scaled;
    cv::resize(bgr, scaled, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
    scaled = scaled.clone();
    int32_t dims[2] = {scaled.rows, scaled.cols};
    return writeBytes(argv[6], dims, sizeof dims, scaled.data, scaled.total() * 3) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "run") == 0)
        return run(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "render") == 0)
        return render(argc, argv);
    std::fprintf(stderr, "usage: model_probe run PARAM BIN OUT_BLOB IN.f32 OUT.f32\n"
                         "       model_probe render FAMILY PIXEL_SIZE TEXT ROWS OUT.u8\n");
    return 2;
}
