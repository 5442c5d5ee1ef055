// Times the OCR networks in our runtime and the detection network in OpenCV's dnn module.
// Usage: bench_nn [model_dir] [det_onnx] [runs]
//        bench_nn --peak-memory <model_dir> <lightmode 0|1>   (one detection pass, used internally)
#include "ncnn/net.h"
#include "timing.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

const int kThreads = 2;
const int kDetInput = 0, kDetOutput = 137;
const int kRecInput = 0, kRecOutput = 78;
const std::pair<int, int> kDetSizes[] = {{960, 736}, {736, 544}};
const int kRecWidths[] = {100, 320, 960};

using bench::median_ms;

// A deterministic image-like input, already normalised.
ncnn::Mat make_input(int w, int h)
{
    ncnn::Mat m(w, h, 3);
    for (int q = 0; q < 3; q++) {
        float* p = m.channel(q);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                p[y * w + x] = (float)(((x / 7 + y / 5 + q) % 11) - 5) / 5.f;
    }
    return m;
}

cv::Mat to_blob(const ncnn::Mat& m)
{
    const int shape[] = {1, 3, m.h, m.w};
    cv::Mat blob(4, shape, CV_32F);
    for (int q = 0; q < 3; q++)
        std::copy((const float*)m.channel(q), (const float*)m.channel(q) + (size_t)m.w * m.h,
                  blob.ptr<float>(0, q));
    return blob;
}

bool load(ncnn::Net& net, const std::string& dir, const std::string& name, bool lightmode)
{
    net.opt.num_threads = kThreads;
    net.opt.lightmode = lightmode;
    return net.load_param_bin((dir + name + ".param.bin").c_str()) == 0
           && net.load_model((dir + name + ".bin").c_str()) == 0;
}

bool run_once(const ncnn::Net& net, int in_blob, int out_blob, const ncnn::Mat& in)
{
    ncnn::Extractor ex = net.create_extractor();
    ex.input(in_blob, in);
    ncnn::Mat out;
    return ex.extract(out_blob, out) == 0 && !out.empty();
}

long resident_kb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs in a fresh process so the high-water mark belongs to this pass alone.
int peak_memory_child(const std::string& dir, bool lightmode)
{
    ncnn::Net net;
    if (!load(net, dir, "det", lightmode))
        return 1;
    const ncnn::Mat in = make_input(kDetSizes[0].first, kDetSizes[0].second);
    const long before = resident_kb();
    if (!run_once(net, kDetInput, kDetOutput, in))
        return 1;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%ld %ld\n", before, ru.ru_maxrss);
    return 0;
}

void report_peak_memory(const std::string& self, const std::string& dir)
{
    for (int light : {1, 0}) {
        const std::string cmd = "'" + self + "' --peak-memory '" + dir + "' " + std::to_string(light);
        long before = 0, peak = 0;
        FILE* p = popen(cmd.c_str(), "r");
        const bool ok = p && std::fscanf(p, "%ld %ld", &before, &peak) == 2;
        if (p)
            pclose(p);
        if (!ok) {
            std::printf("peak memory, lightmode %s: failed\n", light ? "on" : "off");
            continue;
        }
        std::printf("peak memory, det %dx%d, lightmode %-3s: %7.1f MB peak RSS, %7.1f MB above the loaded net\n",
                    kDetSizes[0].first, kDetSizes[0].second, light ? "on" : "off", peak / 1024.0,
                    (peak - before) / 1024.0);
    }
}

// OpenCV 4.6 needs the Clip bounds as attributes; the rewritten copy lives in the temp dir.
std::string onnx_for_opencv(const std::string& onnx)
{
    const std::string out = (std::filesystem::temp_directory_path()
                             / ("bench_nn_det_" + std::to_string(getpid()) + ".onnx")).string();
    const std::string cmd = std::string("/usr/bin/python3 '") + BENCH_CLIP_SCRIPT + "' '" + onnx + "' '" + out
                            + "' > /dev/null";
    if (std::system(cmd.c_str()) != 0)
        return {};
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--peak-memory")
        return peak_memory_child(argv[2], std::atoi(argv[3]) != 0);

    std::string dir = argc > 1 ? argv[1] : BENCH_MODEL_DIR;
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    const std::string onnx = argc > 2 ? argv[2] : BENCH_DET_ONNX;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    std::printf("bench_nn: %d threads, median of %d runs\nmodels: %s\nonnx: %s\n", kThreads, runs, dir.c_str(),
                onnx.c_str());

    ncnn::Net det;
    const bool have_det = load(det, dir, "det", true);
    if (!have_det)
        std::printf("det: cannot load the converted network\n");

    cv::setNumThreads(kThreads);
    cv::dnn::Net cvnet;
    const std::string patched = onnx_for_opencv(onnx);
    if (!patched.empty()) {
        try {
            cvnet = cv::dnn::readNetFromONNX(patched);
            cvnet.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            cvnet.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        } catch (const cv::Exception& e) {
            std::printf("opencv: %s\n", e.what());
        }
        std::filesystem::remove(patched);
    }
    if (cvnet.empty())
        std::printf("opencv: cannot load %s\n", onnx.c_str());

    for (const auto& [w, h] : kDetSizes) {
        const ncnn::Mat in = make_input(w, h);
        double ours = -1, theirs = -1;
        if (have_det && run_once(det, kDetInput, kDetOutput, in))
            ours = median_ms([&] { run_once(det, kDetInput, kDetOutput, in); }, runs);
        if (!cvnet.empty()) {
            const cv::Mat blob = to_blob(in);
            theirs = median_ms([&] {
                cvnet.setInput(blob);
                cv::Mat out = cvnet.forward();
            }, runs);
        }
        std::printf("det %4dx%-4d ours %8.2f ms   opencv %8.2f ms", w, h, ours, theirs);
        if (ours > 0 && theirs > 0)
            std::printf("   ours/opencv %.3f", ours / theirs);
        std::printf("\n");
    }

    ncnn::Net rec;
    if (load(rec, dir, "rec_chi_sim", true)) {
        for (int w : kRecWidths) {
            const ncnn::Mat in = make_input(w, 32);
            if (!run_once(rec, kRecInput, kRecOutput, in)) {
                std::printf("rec %4dx32: extract failed\n", w);
                continue;
            }
            std::printf("rec %4dx32  ours %8.2f ms\n", w,
                        median_ms([&] { run_once(rec, kRecInput, kRecOutput, in); }, runs * 2));
        }
    } else {
        std::printf("rec: cannot load the converted network\n");
    }

    if (have_det)
        report_peak_memory(argv[0], dir);
    return 0;
}
