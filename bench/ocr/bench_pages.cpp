// Whole-image benchmark: our reader and tesseract, each as a fresh process on the same rendered
// pages, pinned to the same cores and run alternately. Prints medians of wall, user and system
// time, minor faults and peak memory, and the ratio ours / tesseract. Prints figures; not a test.
//
//   bench_pages <tavrel-ocr-recognize> [runs] [cores, e.g. 2,3] [page dir]
#include "sample_pages.h"
#include "text_render.h"

#include <QDir>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Figures of one process run: wall, user and system time in seconds, minor faults, and peak
// resident memory in MiB.
struct Sample {
    double wall = 0, user = 0, sys = 0, faults = 0, peakMiB = 0;
};

double seconds(const timeval& t)
{
    return t.tv_sec + t.tv_usec / 1e6;
}

// Runs argv as a fresh process on the given cores, output discarded; measured by wait4.
// singleThread sets OMP_THREAD_LIMIT=1 in the child only (tesseract's own threads).
bool runMeasured(const std::vector<std::string>& args, const cpu_set_t& cores, bool singleThread, Sample& out)
{
    // The clock starts before fork, so wall time includes fork and exec as well as the program's
    // own run.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Affinity is set in the child before exec, so the new program and any threads it starts
        // are confined to the chosen cores.
        sched_setaffinity(0, sizeof cores, &cores);
        // Output goes to /dev/null, so writing to a terminal does not add to the measured times.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (singleThread)
            setenv("OMP_THREAD_LIMIT", "1", 1);
        else
            unsetenv("OMP_THREAD_LIMIT");
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execvp searches PATH, so tesseract is found by name while ours can be given as a path.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // Returns false if fork or wait4 fails. The fields are filled whenever wait4 succeeds, even if
    // the child itself failed.
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.user = seconds(usage.ru_utime);
    out.sys = seconds(usage.ru_stime);
    out.faults = usage.ru_minflt;
    out.peakMiB = usage.ru_maxrss / 1024.0;
    // Only a normal exit with status 0 counts as success; a child killed by a signal gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // Returns 0 when there are no values; otherwise even counts average the middle two.
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Sample medianOf(const std::vector<Sample>& samples)
{
    // Each field's median is taken on its own, so the result can combine figures from different
    // runs.
    auto pick = [&](double Sample::*field) {
        std::vector<double> v;
        for (const Sample& s : samples)
            v.push_back(s.*field);
        return median(v);
    };
    return {pick(&Sample::wall), pick(&Sample::user), pick(&Sample::sys), pick(&Sample::faults),
            pick(&Sample::peakMiB)};
}

void printRow(const char* who, const Sample& s)
{
    std::printf("  %-10s %8.3f %8.3f %8.3f %10.0f %9.1f\n", who, s.wall, s.user, s.sys, s.faults, s.peakMiB);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_pages <tavrel-ocr-recognize> [runs] [cores] [page dir]\n");
        return 2;
    }
    const std::string ours = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const std::string coreList = argc > 3 ? argv[3] : "2,3";
    cpu_set_t cores;
    CPU_ZERO(&cores);
    // For "2,3", atoi at the start gives core 2, and atoi after the comma gives core 3; the loop
    // stops when no comma is left.
    for (const char* p = coreList.c_str(); *p;) {
        CPU_SET(std::atoi(p), &cores);
        p = std::strchr(p, ',');
        if (!p)
            break;
        ++p;
    }

    ensureGuiApplication();
    QTemporaryDir temporary;
    const QDir dir(argc > 4 ? QString::fromLocal8Bit(argv[4]) : temporary.path());
    struct Page {
        const char* name;
        QImage image;
        const char* ourLanguage;  // --lang index: 0 simplified Chinese, 2 English
        const char* tesseractLanguage;
    };
    const Page pages[] = {{"english-1024x768-7-lines", englishPage(), "2", "eng"},
                          {"screenshot-1280x720-20-lines", screenshotPage(), "2", "eng"},
                          {"chinese-1024x768-6-lines", chinesePage(), "0", "chi_sim"}};

    std::printf("fresh processes on cores %s, alternating, median of %d runs; tesseract psm 6, OMP_THREAD_LIMIT=1\n",
                coreList.c_str(), runs);
    std::printf("  %-10s %8s %8s %8s %10s %9s\n", "", "wall s", "user s", "sys s", "minflt", "peak MiB");
    for (const Page& page : pages) {
        const std::string path = dir.filePath(QString::fromLatin1(page.name) + ".png").toStdString();
        if (!page.image.save(QString::fromStdString(path))) {
            std::printf("%s: cannot write %s\n", page.name, path.c_str());
            continue;
        }
        // Ours gets a language index and tesseract gets a language name, both on the same png.
        const std::vector<std::string> ourArgs = {ours, "--lang", page.ourLanguage, path};
        const std::vector<std::string> theirArgs = {"tesseract", path, "-", "--psm", "6", "-l",
                                                    page.tesseractLanguage};
        std::vector<Sample> mine, theirs;
        bool ok = true;
        // Each pass runs ours then tesseract, so the two alternate. Pass 0 is discarded, and the
        // loop stops after the first failing pass.
        for (int run = 0; run <= runs && ok; ++run) {  // run 0 warms the file cache for both
            Sample a, b;
            // With &&, tesseract is not run in a pass where ours failed.
            ok = runMeasured(ourArgs, cores, false, a) && runMeasured(theirArgs, cores, true, b);
            if (run > 0) {
                mine.push_back(a);
                theirs.push_back(b);
            }
        }
        std::printf("%s\n", page.name);
        if (!ok) {
            std::printf("  a run failed (is tesseract with its %s data installed?)\n", page.tesseractLanguage);
            continue;
        }
        const Sample m = medianOf(mine), t = medianOf(theirs);
        printRow("ours", m);
        printRow("tesseract", t);
        // The system-time ratio prints as 0 when tesseract's median system time is 0.
        std::printf("  %-10s %8.2f %8.2f %8.2f %10.2f %9.2f\n", "ours/tess", m.wall / t.wall, m.user / t.user,
                    t.sys > 0 ? m.sys / t.sys : 0.0, m.faults / t.faults, m.peakMiB / t.peakMiB);
    }
    return 0;
}
