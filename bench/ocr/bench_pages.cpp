// Whole-image benchmark: our reader and tesseract, each as a fresh process on the same rendered
// pages, pinned to the same cores and run alternately. Prints medians of wall, user and system
// time, minor faults and peak memory, and the ratio ours / tesseract. Prints figures; not a test.
//
//   bench_pages <tavrel-ocr-recognize> [runs] [cores, e.g. 2,3] [page dir]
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

const QString kLatin = QStringLiteral("DejaVu Sans");
const QString kSimplified = QStringLiteral("Noto Sans CJK SC");

QImage englishPage()
{
    const char* text[] = {
        "The quarterly report is attached below", "Sales grew by twelve percent this year",
        "Please review the figures before Monday", "Our team will present the new roadmap",
        "Coffee and snacks are in the kitchen",   "Contact the office with any questions",
        "Thank you for your continued support",
    };
    std::vector<RenderedLine> lines;
    for (int i = 0; i < 7; ++i)
        lines.push_back({text[i], kLatin, 30, 60, 60 + i * 95});
    return renderLines(1024, 768, Qt::white, lines);
}

// A window-like page: a menu bar, a sidebar and a body of short lines, 20 in all.
QImage screenshotPage()
{
    std::vector<RenderedLine> lines = {{"File  Edit  View  Go  Help", kLatin, 15, 12, 8}};
    const char* sidebar[] = {"Inbox", "Drafts", "Sent items", "Archive", "Spam", "Trash"};
    for (int i = 0; i < 6; ++i)
        lines.push_back({sidebar[i], kLatin, 16, 20, 60 + i * 34});
    const char* body[] = {
        "Meeting notes for the project review",  "The build now runs on every commit",
        "Please check the new release schedule", "Tests for the engine passed this week",
        "We will move the servers on Friday",    "Send the report before the deadline",
        "The design review is at three o'clock", "Lunch is provided for all attendees",
        "Remember to update the documentation",  "Questions go to the support channel",
        "Thanks to everyone for the hard work",  "See you all at the next meeting",
        "Status: ready",
    };
    for (int i = 0; i < 13; ++i)
        lines.push_back({body[i], kLatin, 18, 240, 60 + i * 46});
    return renderLines(1280, 720, QColor(245, 245, 245), lines);
}

QImage chinesePage()
{
    const char* text[] = {
        "今天天气很好我们去公园散步", "会议将在下午三点开始", "请在周五之前提交报告",
        "新的版本已经发布了",         "感谢大家的辛勤工作",   "图书馆周末也开放",
    };
    std::vector<RenderedLine> lines;
    for (int i = 0; i < 6; ++i)
        lines.push_back({QString::fromUtf8(text[i]), kSimplified, 34, 60, 60 + i * 110});
    return renderLines(1024, 768, Qt::white, lines);
}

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
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        sched_setaffinity(0, sizeof cores, &cores);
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
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.user = seconds(usage.ru_utime);
    out.sys = seconds(usage.ru_stime);
    out.faults = usage.ru_minflt;
    out.peakMiB = usage.ru_maxrss / 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Sample medianOf(const std::vector<Sample>& samples)
{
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
        const std::vector<std::string> ourArgs = {ours, "--lang", page.ourLanguage, path};
        const std::vector<std::string> theirArgs = {"tesseract", path, "-", "--psm", "6", "-l",
                                                    page.tesseractLanguage};
        std::vector<Sample> mine, theirs;
        bool ok = true;
        for (int run = 0; run <= runs && ok; ++run) {  // run 0 warms the file cache for both
            Sample a, b;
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
        std::printf("  %-10s %8.2f %8.2f %8.2f %10.2f %9.2f\n", "ours/tess", m.wall / t.wall, m.user / t.user,
                    t.sys > 0 ? m.sys / t.sys : 0.0, m.faults / t.faults, m.peakMiB / t.peakMiB);
    }
    return 0;
}
