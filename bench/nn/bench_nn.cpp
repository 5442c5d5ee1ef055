// Times the OCR networks in our runtime and the detection network in OpenCV's dnn module.
// Usage: bench_nn [model_dir] [det_onnx] [runs]
//        bench_nn --peak-memory <model_dir> <lightmode 0|1>   (one detection pass, used internally)
//        bench_nn --fresh <model_dir> <net> <threads> <runs>  (one net in a fresh process, used internally)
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

// Thread count for the ncnn nets and OpenCV in the main comparison; fresh children take theirs
// from kFreshThreads.
const int kThreads = 2;
// Blob indices given to Extractor::input and extract for the detection net.
const int kDetInput = 0, kDetOutput = 137;
// The same for rec_chi_sim; rec_eng's output index is chosen in fresh_child.
const int kRecInput = 0, kRecOutput = 78;
// Width, height pairs; only the first is used by the peak-memory and fresh runs.
const std::pair<int, int> kDetSizes[] = {{960, 736}, {736, 544}};
// Recognition input widths, each at height 32.
const int kRecWidths[] = {100, 320, 960};
const char* const kRecNets[] = {"rec_chi_sim", "rec_eng"};
const int kFreshThreads[] = {1, 2, 4};
// Rounds of alternating det and recognition processes in report_fresh_recognition.
const int kFreshRounds = 5;

using bench::median;
using bench::median_ms;
using bench::minor_faults;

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
    // Copied one channel plane at a time from ncnn's channel() start into the NCHW blob with batch
    // 1.
    for (int q = 0; q < 3; q++)
        std::copy((const float*)m.channel(q), (const float*)m.channel(q) + (size_t)m.w * m.h,
                  blob.ptr<float>(0, q));
    return blob;
}

bool load(ncnn::Net& net, const std::string& dir, const std::string& name, bool lightmode, int threads = kThreads)
{
    // Options are set before the param and model files are read.
    net.opt.num_threads = threads;
    net.opt.lightmode = lightmode;
    // Files are dir+name+".param.bin" and dir+name+".bin", so dir must end in a slash; the model
    // is not read when the param load fails.
    return net.load_param_bin((dir + name + ".param.bin").c_str()) == 0
           && net.load_model((dir + name + ".bin").c_str()) == 0;
}

bool run_once(const ncnn::Net& net, int in_blob, int out_blob, const ncnn::Mat& in)
{
    // A new extractor for each call, so no pass reuses blobs from an earlier one.
    ncnn::Extractor ex = net.create_extractor();
    ex.input(in_blob, in);
    ncnn::Mat out;
    // A pass counts only when extract returns 0 and gives a non-empty output.
    return ex.extract(out_blob, out) == 0 && !out.empty();
}

long resident_kb()
{
    long pages = 0, resident = 0;
    // statm's second field is resident pages; the result is 0 when the file cannot be opened or
    // parsed.
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    // Pages to KB: with 4096-byte pages, 1000 resident pages give 4000 KB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs in a fresh process so the high-water mark belongs to this pass alone.
int peak_memory_child(const std::string& dir, bool lightmode)
{
    ncnn::Net net;
    if (!load(net, dir, "det", lightmode))
        return 1;
    const ncnn::Mat in = make_input(kDetSizes[0].first, kDetSizes[0].second);
    // Taken after loading, so the gap between before and peak is what the single pass adds.
    const long before = resident_kb();
    if (!run_once(net, kDetInput, kDetOutput, in))
        return 1;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // ru_maxrss is in KB on Linux, like resident_kb; the parent reads these two numbers from the
    // pipe.
    std::printf("%ld %ld\n", before, ru.ru_maxrss);
    return 0;
}

void report_peak_memory(const std::string& self, const std::string& dir)
{
    // Each lightmode runs in its own child, started through popen with its paths in single quotes.
    for (int light : {1, 0}) {
        const std::string cmd = "'" + self + "' --peak-memory '" + dir + "' " + std::to_string(light);
        long before = 0, peak = 0;
        FILE* p = popen(cmd.c_str(), "r");
        // A child that cannot start, fails its pass or prints short output counts as failed; a
        // failing child prints nothing.
        const bool ok = p && std::fscanf(p, "%ld %ld", &before, &peak) == 2;
        if (p)
            pclose(p);
        if (!ok) {
            std::printf("peak memory, lightmode %s: failed\n", light ? "on" : "off");
            continue;
        }
        // Peak 512000 KB with before 204800 KB prints 500.0 MB and 300.0 MB.
        std::printf("peak memory, det %dx%d, lightmode %-3s: %7.1f MB peak RSS, %7.1f MB above the loaded net\n",
                    kDetSizes[0].first, kDetSizes[0].second, light ? "on" : "off", peak / 1024.0,
                    (peak - before) / 1024.0);
    }
}

// One net, loaded in a fresh process that has run nothing else, so no earlier pass has warmed the heap.
// Prints per input: width height median_ms minor_faults_per_steady_pass.
int fresh_child(const std::string& dir, const std::string& name, int threads, int runs)
{
    ncnn::Net net;
    // Always lightmode here, at the requested thread count.
    if (!load(net, dir, name, true, threads))
        return 1;
    const bool is_det = name == "det";
    std::vector<std::pair<int, int>> sizes;
    if (is_det)
        sizes.push_back(kDetSizes[0]);
    else
        for (int w : kRecWidths)
            sizes.push_back({w, 32});
    const int in_blob = is_det ? kDetInput : kRecInput;
    // The two recognition nets differ in their output blob index.
    const int out_blob = is_det ? kDetOutput : name == "rec_chi_sim" ? kRecOutput : 146;
    for (const auto& [w, h] : sizes) {
        const ncnn::Mat in = make_input(w, h);
        // An untimed pass first; a failure ends the child with no line for this or any later size,
        // which the parent sees as a short result.
        if (!run_once(net, in_blob, out_blob, in))
            return 1;
        // Timed from the first pass at this width on: median_ms runs one pass untimed only.
        const double ms = median_ms([&] { run_once(net, in_blob, out_blob, in); }, runs);
        // Faults are counted over a separate set of runs after the timing and averaged per pass.
        const long before = minor_faults();
        for (int i = 0; i < runs; i++)
            run_once(net, in_blob, out_blob, in);
        // Four fields per line, read back by run_fresh.
        std::printf("%d %d %.3f %.1f\n", w, h, ms, (double)(minor_faults() - before) / runs);
    }
    return 0;
}

struct FreshResult {
    int w = 0, h = 0;
    double ms = -1, faults = -1;
};

std::vector<FreshResult> run_fresh(const std::string& self, const std::string& dir, const std::string& name,
                                   int threads, int runs)
{
    const std::string cmd = "'" + self + "' --fresh '" + dir + "' " + name + " " + std::to_string(threads) + " "
                            + std::to_string(runs);
    std::vector<FreshResult> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    FreshResult r;
    // Reads lines until a line fails to match four fields; a failed child gives an empty or short
    // vector.
    while (std::fscanf(p, "%d %d %lf %lf", &r.w, &r.h, &r.ms, &r.faults) == 4)
        out.push_back(r);
    pclose(p);
    return out;
}

// Each recognition net in its own fresh process, as a share of one det 960x736 pass timed the same way
// at the same thread count. On a shared machine the load changes from one process to the next, so
// the processes alternate, det between every two nets, for several rounds: each net's share is taken
// against the det passes timed just before and just after it, and the median over the rounds printed.
void report_fresh_recognition(const std::string& self, const std::string& dir, int runs)
{
    std::printf("fresh process per net (no detection pass before), share of one det %dx%d pass, median of %d rounds:\n",
                kDetSizes[0].first, kDetSizes[0].second, kFreshRounds);
    std::printf("%-7s %-12s %-8s %9s %7s %12s\n", "threads", "net", "input", "ms", "share", "faults/pass");
    constexpr int kNets = sizeof kRecNets / sizeof kRecNets[0];
    constexpr int kWidths = sizeof kRecWidths / sizeof kRecWidths[0];
    for (int threads : kFreshThreads) {
        std::vector<double> det_ms, det_faults;
        std::vector<double> ms[kNets][kWidths], share[kNets][kWidths], faults[kNets][kWidths];
        bool failed[kNets] = {};
        // Runs one det child, records its single size and returns its ms, or -1 when the child
        // failed.
        auto time_det = [&] {
            const std::vector<FreshResult> det = run_fresh(self, dir, "det", threads, runs);
            if (det.empty())
                return -1.0;
            det_ms.push_back(det[0].ms);
            det_faults.push_back(det[0].faults);
            return det[0].ms;
        };
        // The det timing before the first net; after that, each det run is the "after" of one net
        // and the "before" of the next.
        double before = time_det();
        for (int round = 0; round < kFreshRounds; round++)
            for (int n = 0; n < kNets; n++) {
                // Recognition children run twice as many passes as det.
                const std::vector<FreshResult> rec = run_fresh(self, dir, kRecNets[n], threads, runs * 2);
                const double after = time_det();
                // The mean of the det passes around this net; when one failed the other alone is
                // used, and when both failed the result is -1 and no share is recorded.
                const double det = before > 0 && after > 0 ? (before + after) / 2 : std::max(before, after);
                before = after;
                // A net missing any width in any round is printed as failed, whatever its other
                // rounds collected.
                if (rec.size() != (size_t)kWidths) {
                    failed[n] = true;
                    continue;
                }
                for (int w = 0; w < kWidths; w++) {
                    ms[n][w].push_back(rec[w].ms);
                    faults[n][w].push_back(rec[w].faults);
                    if (det > 0)
                        share[n][w].push_back(rec[w].ms / det);
                }
            }
        if (!det_ms.empty())
            std::printf("%-7d %-12s %4dx%-3d %9.2f %7s %12.1f\n", threads, "det", kDetSizes[0].first,
                        kDetSizes[0].second, median(det_ms), "1", median(det_faults));
        for (int n = 0; n < kNets; n++) {
            if (failed[n] || ms[n][0].empty()) {
                std::printf("%-7d %-12s failed\n", threads, kRecNets[n]);
                continue;
            }
            for (int w = 0; w < kWidths; w++)
                std::printf("%-7d %-12s %4dx%-3d %9.2f %7.3f %12.1f\n", threads, kRecNets[n], 32, kRecWidths[w],
                            median(ms[n][w]), median(share[n][w]), median(faults[n][w]));
        }
    }
}

// OpenCV 4.6 needs the Clip bounds as attributes; the rewritten copy lives in the temp dir.
std::string onnx_for_opencv(const std::string& onnx)
{
    // The temp file is named by process id, so runs at the same time do not clash; main removes it
    // after reading.
    const std::string out = (std::filesystem::temp_directory_path()
                             / ("bench_nn_det_" + std::to_string(getpid()) + ".onnx")).string();
    // Paths go in single quotes and the output is discarded; a nonzero exit status means there is
    // no patched file.
    const std::string cmd = std::string("/usr/bin/python3 '") + BENCH_CLIP_SCRIPT + "' '" + onnx + "' '" + out
                            + "' > /dev/null";
    if (std::system(cmd.c_str()) != 0)
        return {};
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // Child modes come first, told apart by exact argument counts; any other call is the main
    // benchmark.
    if (argc == 4 && std::string(argv[1]) == "--peak-memory")
        return peak_memory_child(argv[2], std::atoi(argv[3]) != 0);
    if (argc == 6 && std::string(argv[1]) == "--fresh")
        return fresh_child(argv[2], argv[3], std::max(1, std::atoi(argv[4])), std::max(1, std::atoi(argv[5])));

    std::string dir = argc > 1 ? argv[1] : BENCH_MODEL_DIR;
    // load joins dir and file name by plain concatenation, so the slash is added here.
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

    // OpenCV gets the same thread count, so both runtimes are timed at equal parallelism.
    cv::setNumThreads(kThreads);
    cv::dnn::Net cvnet;
    const std::string patched = onnx_for_opencv(onnx);
    if (!patched.empty()) {
        // A loading error throws; cvnet then stays empty and only ncnn is timed.
        try {
            cvnet = cv::dnn::readNetFromONNX(patched);
            cvnet.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            cvnet.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        } catch (const cv::Exception& e) {
            std::printf("opencv: %s\n", e.what());
        }
        // The patched copy is removed once read, whether or not loading succeeded.
        std::filesystem::remove(patched);
    }
    if (cvnet.empty())
        std::printf("opencv: cannot load %s\n", onnx.c_str());

    for (const auto& [w, h] : kDetSizes) {
        const ncnn::Mat in = make_input(w, h);
        double ours = -1, theirs = -1;
        // An untimed first pass gates the timing; a side that did not run prints -1.
        if (have_det && run_once(det, kDetInput, kDetOutput, in))
            ours = median_ms([&] { run_once(det, kDetInput, kDetOutput, in); }, runs);
        if (!cvnet.empty()) {
            const cv::Mat blob = to_blob(in);
            // There is no separate warm-up for OpenCV; median_ms's own untimed pass serves as one.
            theirs = median_ms([&] {
                cvnet.setInput(blob);
                cv::Mat out = cvnet.forward();
            }, runs);
        }
        std::printf("det %4dx%-4d ours %8.2f ms   opencv %8.2f ms", w, h, ours, theirs);
        // The ratio is printed only when both sides ran.
        if (ours > 0 && theirs > 0)
            std::printf("   ours/opencv %.3f", ours / theirs);
        std::printf("\n");
    }

    // The children start this same binary through argv[0].
    report_fresh_recognition(argv[0], dir, runs);

    // Run only when det loaded here; each child loads the net again on its own.
    if (have_det)
        report_peak_memory(argv[0], dir);
    return 0;
}
