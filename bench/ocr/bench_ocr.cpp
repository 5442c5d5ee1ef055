// Benchmark of the OCR engine: median stage times and peak memory for three rendered
// images, and the model loading time per language. Prints figures; not a test.
//
//   bench_ocr [runs] [image dir]   renders the images (kept in the directory when given)
//                                  and measures each in a child process
//   bench_ocr --child <png> <runs>
#include "ocr_engine.h"
#include "ocr_manager.h"
#include "reading_order.h"
#include "sample_pages.h"
#include "text_render.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    // Takes the vector by copy so sorting leaves the caller's order alone; an even count averages
    // the middle two.
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

cv::Mat toBgr(const QImage& image)
{
    // RGB888 stores R, G, B bytes per pixel; swapping gives the B, G, R order that OpenCV images
    // use.
    const QImage bgr = image.convertToFormat(QImage::Format_RGB888).rgbSwapped();
    // The Mat first borrows bgr's pixels, with bgr's row stride; clone copies them, so the result
    // stays valid after bgr is destroyed.
    return cv::Mat(bgr.height(), bgr.width(), CV_8UC3, const_cast<uchar*>(bgr.constBits()),
                   static_cast<size_t>(bgr.bytesPerLine()))
        .clone();
}


// Work for --child mode: times each stage on one image and prints a single line for the parent to
// parse.
int runChild(const char* path, int runs)
{
    const QImage image(QString::fromLocal8Bit(path));
    if (image.isNull())
        return 1;
    OcrManager* manager = OcrManager::instance();
    manager->setLanguage(LangEng);
    const std::shared_ptr<const OcrEngine> engine = manager->currentEngine();
    const cv::Mat bgr = toBgr(image);

    std::vector<double> detect, crop, recognize, total, whole;
    size_t lineCount = 0;
    // The loop makes runs + 1 passes; the first only warms up and its times are dropped.
    for (int run = 0; run <= runs; ++run) {  // run 0 warms up
        const Clock::time_point t0 = Clock::now();
        std::vector<TextBox> boxes = engine->detect(bgr, 0.3f, 0.5f, 1.6f);
        const double d = millisecondsSince(t0);
        // The crop stage includes sorting the boxes into reading order as well as cutting the
        // crops.
        const Clock::time_point t1 = Clock::now();
        sortReadingOrder(boxes);
        std::vector<cv::Mat> crops;
        for (const TextBox& box : boxes)
            crops.push_back(cropTextBox(bgr, box));
        const double c = millisecondsSince(t1);
        const Clock::time_point t2 = Clock::now();
        const std::vector<std::string> lines = engine->recognizeCrops(crops);
        const double r = millisecondsSince(t2);
        const Clock::time_point t3 = Clock::now();
        // The manager's own recognize is timed separately on the QImage, so it can be compared
        // with the sum of the stages.
        manager->recognize(image);
        const double w = millisecondsSince(t3);
        lineCount = lines.size();
        if (run == 0)
            continue;
        detect.push_back(d);
        crop.push_back(c);
        recognize.push_back(r);
        total.push_back(d + c + r);
        whole.push_back(w);
    }
    // Six fields in this order, which main's sscanf reads in the same order, so change both
    // together. lineCount comes from the last pass.
    std::printf("%zu %.1f %.1f %.1f %.1f %.1f\n", lineCount, median(detect), median(crop),
                median(recognize), median(total), median(whole));
    return 0;
}

int runLoadingChild(int runs)
{
    const Clock::time_point first = Clock::now();
    OcrManager* manager = OcrManager::instance();
    // This is the cost of the first instance() call, including whatever the manager sets up then.
    std::printf("first instance() %.1f\n", millisecondsSince(first));
    const char* names[] = {"chi_sim", "chi_tra", "eng"};
    // Languages are set by index 0 to 2 and printed with the name at the same position in names,
    // each timed runs times.
    for (int language = 0; language < 3; ++language) {
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            const Clock::time_point start = Clock::now();
            manager->setLanguage(language);
            times.push_back(millisecondsSince(start));
        }
        std::printf("%s %.1f\n", names[language], median(times));
    }
    return 0;
}

// Runs this program again with the arguments; returns its output and its peak memory.
std::string runMeasured(const std::string& self, const std::vector<std::string>& arguments,
                        long& peakKilobytes)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return std::string();
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's stdout now goes into the pipe; both original ends are closed so that only
        // the parent's read end stays open.
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv = {const_cast<char*>(self.c_str())};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv uses the path as given, with no PATH search. If exec fails, _exit(127) leaves
        // without running the copied process's exit handlers.
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    // The parent closes its write end so that read returns 0 once the child exits.
    close(pipeFds[1]);
    std::string output;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 returns the child's usage; ru_maxrss is in kilobytes on Linux. Each image runs in its
    // own process, so the peak belongs to that image alone.
    wait4(pid, &status, 0, &usage);
    peakKilobytes = usage.ru_maxrss;
    return output;
}

} // namespace

int main(int argc, char** argv)
{
    // The child modes need only a QCoreApplication.
    if (argc >= 4 && std::string(argv[1]) == "--child") {
        QCoreApplication app(argc, argv);
        return runChild(argv[2], std::atoi(argv[3]));
    }
    if (argc >= 3 && std::string(argv[1]) == "--loading") {
        QCoreApplication app(argc, argv);
        return runLoadingChild(std::atoi(argv[2]));
    }

    // At least 1 run, 7 by default.
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 7;
    ensureGuiApplication();
    QTemporaryDir temporary;
    // QTemporaryDir deletes its directory when destroyed, so the images are kept only when a
    // directory is given.
    const QDir dir(argc >= 3 ? QString::fromLocal8Bit(argv[2]) : temporary.path());
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    struct Case {
        const char* name;
        QImage image;
    };
    const Case cases[] = {{"screenshot 1280x720", screenshotPage()},
                          {"scanned page 2480x3508", scannedPage()},
                          {"single line 400x60", singleLine()}};

    std::printf("median of %d runs, milliseconds; engine threads 2 + 2\n", runs);
    std::printf("%-24s %5s %8s %8s %8s %8s %10s %9s\n", "image", "lines", "detect", "crop",
                "recog", "total", "recognize", "peak MiB");
    for (const Case& c : cases) {
        // The file is named after the first word of the case: "scanned page 2480x3508" becomes
        // scanned.png.
        const QString path = dir.filePath(QString::fromLatin1(c.name).section(' ', 0, 0) + ".png");
        c.image.save(path);
        long peak = 0;
        const std::string out = runMeasured(self, {"--child", path.toStdString(), std::to_string(runs)}, peak);
        size_t lines = 0;
        double d = 0, cr = 0, r = 0, t = 0, w = 0;
        // If the child fails or prints nothing, the fields stay 0.
        std::sscanf(out.c_str(), "%zu %lf %lf %lf %lf %lf", &lines, &d, &cr, &r, &t, &w);
        std::printf("%-24s %5zu %8.1f %8.1f %8.1f %8.1f %10.1f %9.1f\n", c.name, lines, d, cr, r, t, w,
                    peak / 1024.0);
    }
    long peak = 0;
    // The loading child gets at most 5 runs per language.
    const std::string loading = runMeasured(self, {"--loading", std::to_string(std::min(runs, 5))}, peak);
    std::printf("model loading (setLanguage, four files and the dictionary), median ms:\n%s", loading.c_str());
    return 0;
}
