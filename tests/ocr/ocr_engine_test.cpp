// The engine's stages with the installed networks.
#include "model_files.h"
#include "ocr_engine.h"
#include "ocr_manager.h"
#include "reading_order.h"
#include "text_render.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

const QString kLatin = QStringLiteral("DejaVu Sans");

// The image is converted to packed RGB888 and swapped to BGR for OpenCV. The Mat wraps its bytes
// using bytesPerLine as the step, since rows can be padded. clone() then gives the Mat its own
// data before the temporary QImage is freed.
cv::Mat toBgr(const QImage& image)
{
    const QImage bgr = image.convertToFormat(QImage::Format_RGB888).rgbSwapped();
    return cv::Mat(bgr.height(), bgr.width(), CV_8UC3, const_cast<uchar*>(bgr.constBits()),
                   static_cast<size_t>(bgr.bytesPerLine()))
        .clone();
}

QImage threeLines()
{
    // The second line sits to the right and between the other two, so reading order cannot simply
    // follow x.
    return renderLines(700, 260, Qt::white,
                       {{"First line here", kLatin, 30, 40, 20},
                        {"Second one", kLatin, 30, 300, 100},
                        {"Third and last", kLatin, 30, 40, 180}});
}

QImage largePage()
{
    // 30 rows by 2 columns make 60 lines, at x 60 and 960 and 70 pixels apart. This gives a
    // recognition long enough to observe from another thread.
    std::vector<RenderedLine> lines;
    for (int row = 0; row < 30; ++row)
        for (int column = 0; column < 2; ++column)
            lines.push_back({QStringLiteral("Line %1 of column %2").arg(row).arg(column), kLatin, 24,
                             60 + column * 900, 40 + row * 70});
    return renderLines(1800, 2150, Qt::white, lines);
}

class Engine : public ::testing::Test {
protected:
    // Models missing skips the test. Otherwise English is set, and the fixture holds a shared_ptr
    // to the current engine so it stays alive for the test.
    void SetUp() override
    {
        if (!modelFilesPresent(TEST_MODEL_DIR))
            GTEST_SKIP() << "model files not installed in " << TEST_MODEL_DIR;
        ensureGuiApplication();
        OcrManager::instance()->setLanguage(LangEng);
        engine = OcrManager::instance()->currentEngine();
    }
    std::shared_ptr<const OcrEngine> engine;
};

TEST_F(Engine, RunGivesOneLinePerBoxInReadingOrder)
{
    const cv::Mat image = toBgr(threeLines());
    // The values 0.3, 0.5 and 1.6 are the ones the post-processing tests use for binarization, box
    // score and expansion. Every corner must land inside the image.
    std::vector<TextBox> boxes = engine->detect(image, 0.3f, 0.5f, 1.6f);
    ASSERT_EQ(boxes.size(), 3u);
    for (const TextBox& box : boxes)
        for (const std::vector<int>& corner : box) {
            EXPECT_GE(corner[0], 0);
            EXPECT_LT(corner[0], image.cols);
            EXPECT_GE(corner[1], 0);
            EXPECT_LT(corner[1], image.rows);
        }
    const std::vector<std::string> expected = {"First line here", "Second one", "Third and last"};
    // run gives one string per detected box, in reading order.
    EXPECT_EQ(engine->run(image), expected);
}

TEST_F(Engine, RecognizedCropsKeepTheirOrder)
{
    std::vector<cv::Mat> crops;
    std::vector<std::string> alone;
    for (const char* word : {"alpha", "bravo", "charlie", "delta", "echo"}) {
        crops.push_back(toBgr(renderLines(220, 48, Qt::white, {{word, kLatin, 28, 10, 6}})));
        // Each crop read alone is the baseline. The batch results must match it position for
        // position, so splitting crops across threads keeps their order. Three crops gives an odd
        // count.
        alone.push_back(engine->recognizeCrops({crops.back()}).at(0));
        EXPECT_EQ(alone.back(), word);
    }
    EXPECT_EQ(engine->recognizeCrops(crops), alone);
    const std::vector<cv::Mat> three(crops.begin(), crops.begin() + 3);
    EXPECT_EQ(engine->recognizeCrops(three), std::vector<std::string>(alone.begin(), alone.begin() + 3));
    EXPECT_TRUE(engine->recognizeCrops({}).empty());
    // An empty crop never reaches the network, and a crop that makes OpenCV throw
    // inside the thread team: both read as nothing, their neighbours as before.
    const int sizes[3] = {4, 4, 4};
    // A 4 x 4 x 4 matrix is not a two-dimensional image.
    const cv::Mat threeDimensional(3, sizes, CV_8UC3, cv::Scalar::all(0));
    EXPECT_EQ(engine->recognizeCrops({crops[0], cv::Mat(), crops[1], threeDimensional, crops[2]}),
              (std::vector<std::string>{"alpha", "", "bravo", "", "charlie"}));
}

// A white 37,428 x 160 page: a short line above one of 300 words. The painter draws no
// further than x = 32,767, so each half of the page is drawn on its own and joined.
QImage pageWithOneVeryWideLine()
{
    QStringList words;
    for (int i = 0; i < 300; ++i)
        words << QStringLiteral("words%1").arg(10 + i % 90);
    const RenderedLine wide{words.join(' '), kLatin, 28, 20, 90};
    // half is 18714, which keeps each rendering below x = 32767. The right copy shifts the wide
    // line left by half so its text continues across the seam. Each row copies 4 * half bytes, one
    // 32-bit pixel each, into the RGB32 page.
    const int half = 37428 / 2;
    const QImage left = renderLines(half, 160, Qt::white, {{"Short line here", kLatin, 28, 20, 10}, wide});
    RenderedLine shifted = wide;
    shifted.x -= half;
    const QImage right = renderLines(half, 160, Qt::white, {shifted});
    QImage page(2 * half, 160, QImage::Format_RGB32);
    for (int y = 0; y < page.height(); ++y) {
        std::memcpy(page.scanLine(y), left.constScanLine(y), 4 * half);
        std::memcpy(page.scanLine(y) + 4 * half, right.constScanLine(y), 4 * half);
    }
    return page;
}

TEST_F(Engine, ALineTooWideToCropReadsEmptyAndTheOthersAreKept)
{
    const cv::Mat image = toBgr(pageWithOneVeryWideLine());
    std::vector<TextBox> boxes = engine->detect(image, 0.3f, 0.5f, 1.6f);
    // Sorting matches the order run returns, so a box's index here is its line's index there.
    sortReadingOrder(boxes);
    // OpenCV's warp refuses sizes of 32,767 pixels and more.
    const auto tooWide = std::find_if(boxes.begin(), boxes.end(), [](const TextBox& box) {
        return box[1][0] - box[0][0] >= 32767;
    });
    ASSERT_NE(tooWide, boxes.end()) << "the wide line is one box";

    std::vector<std::string> lines;
    // run must not throw. The too-wide box gives an empty line while the line count still matches
    // the boxes.
    ASSERT_NO_THROW(lines = engine->run(image));
    ASSERT_EQ(lines.size(), boxes.size()) << "one line per box";
    EXPECT_EQ(lines.at(0), "Short line here");
    EXPECT_EQ(lines.at(static_cast<size_t>(tooWide - boxes.begin())), "");
}

TEST_F(Engine, BusyFlagCoversTheRecognition)
{
    OcrManager* manager = OcrManager::instance();
    const QImage page = largePage();
    ASSERT_FALSE(manager->isRunning.load());
    bool seenRunning = false;
    // The main thread polls the busy flag every millisecond for up to 60 seconds. Joining the
    // worker comes before checking that the flag dropped.
    std::thread worker([&] { manager->recognize(page); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seenRunning && std::chrono::steady_clock::now() < deadline) {
        seenRunning = manager->isRunning.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    EXPECT_TRUE(seenRunning);
    EXPECT_FALSE(manager->isRunning.load());
}

TEST_F(Engine, LanguageSwitchDuringARecognitionLeavesItsEngineAlone)
{
    OcrManager* manager = OcrManager::instance();
    const QImage page = largePage();
    const QString baseline = manager->recognize(page);
    // 60 rendered lines give 60 newline-ended lines.
    ASSERT_EQ(baseline.count('\n'), 60);

    QString during;
    std::thread worker([&] { during = manager->recognize(page); });
    // The worker spins until recognition has started, so both language switches fall inside it.
    while (!manager->isRunning.load())
        std::this_thread::yield();
    manager->setLanguage(LangChiSim);
    manager->setLanguage(LangChiTra);
    worker.join();
    // The running recognition keeps the engine it began with. The output-blob and dictionary
    // checks on the current engine show the switch itself took effect.
    EXPECT_EQ(during, baseline);
    EXPECT_EQ(manager->currentEngine()->recOutputBlob(), 146);
    EXPECT_GT(manager->currentEngine()->dictionary().size(), 97u);
}

} // namespace
