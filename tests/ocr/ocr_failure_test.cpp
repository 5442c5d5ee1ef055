// Memory exhaustion inside a recognition, with the installed networks.
#include "model_files.h"
#include "ocr_manager.h"
#include "text_render.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

size_t virtualMemoryBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    size_t kilobytes = 0;
    while (status >> key) {
        if (key == "VmSize:") {
            status >> kilobytes;
            break;
        }
        status.ignore(1 << 12, '\n');
    }
    return kilobytes * 1024;
}

// Runs in the child: recognises a page with hardly any address space left, then again
// with the limit lifted. Exit code 0 when both behave.
[[noreturn]] void recognizeWithoutMemory(size_t headroom)
{
    // One pool thread that never expires: Qt's image conversion waits forever for a pool
    // thread it cannot start, and a single kept thread means it never needs to start one.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    OcrManager* manager = OcrManager::instance();
    manager->setLanguage(LangEng);
    const QImage small = renderLines(300, 60, Qt::white, {{"warm up", "DejaVu Sans", 24, 10, 10}});
    std::vector<RenderedLine> lines;
    for (int i = 0; i < 20; ++i)
        lines.push_back({QStringLiteral("Line %1 of a long page of text").arg(i), "DejaVu Sans", 30, 60,
                         40 + i * 60});
    const QImage page = renderLines(1600, 1300, Qt::white, lines);
    // Start every thread pool before the limit.
    manager->recognize(small);
    page.convertToFormat(QImage::Format_RGB888).rgbSwapped();

    struct rlimit previous;
    getrlimit(RLIMIT_AS, &previous);
    struct rlimit tight = previous;
    tight.rlim_cur = virtualMemoryBytes() + headroom;
    setrlimit(RLIMIT_AS, &tight);
    const QString starved = manager->recognize(page);
    setrlimit(RLIMIT_AS, &previous);

    const bool flagCleared = !manager->isRunning.load();
    const QString recovered = manager->recognize(page);
    std::fprintf(stderr, "starved=%d lines, recovered=%d lines\n", int(starved.count('\n')),
                 int(recovered.count('\n')));
    std::fflush(stderr);
    std::_Exit(flagCleared && recovered.count('\n') == 20 ? 0 : 1);
}

TEST(RecognitionFailure, MemoryExhaustionEndsOnlyThatRecognition)
{
    if (!modelFilesPresent(TEST_MODEL_DIR))
        GTEST_SKIP() << "model files not installed in " << TEST_MODEL_DIR;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Larger margins let the recognition reach OpenCV's TBB workers, which abort the
    // process when they cannot start; nothing inside the engine can catch that.
    for (size_t headroom : {size_t(1) << 20, size_t(4) << 20})
        EXPECT_EXIT(recognizeWithoutMemory(headroom), ::testing::ExitedWithCode(0), "recovered=20")
            << "headroom " << headroom;
}

} // namespace
