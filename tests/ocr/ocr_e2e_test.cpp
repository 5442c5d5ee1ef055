// Rendered images through OcrManager with the installed networks.
#include "fifo_watch.h"
#include "hostile_images.h"
#include "model_files.h"
#include "ocr_manager.h"
#include "text_render.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

// These families render the Latin, simplified and traditional Chinese lines, and recognition
// accuracy depends on them being installed.
const QString kLatin = QStringLiteral("DejaVu Sans");
const QString kSimplified = QStringLiteral("Noto Sans CJK SC");
const QString kTraditional = QStringLiteral("Noto Sans CJK TC");

// Every test skips when any network file is missing. ensureGuiApplication runs before any image is
// rendered.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!modelFilesPresent(TEST_MODEL_DIR))
            GTEST_SKIP() << "model files not installed in " << TEST_MODEL_DIR;
        ensureGuiApplication();
    }
    // The language is set on the shared singleton, so it persists into whatever the next test
    // does.
    static QString read(int language, const QImage& image)
    {
        OcrManager::instance()->setLanguage(language);
        return OcrManager::instance()->recognize(image);
    }
};

TEST_F(EndToEnd, SingleLines)
{
    struct Case {
        int language;
        QString text;
        QString family;
        int size;
    };
    const Case cases[] = {
        {LangEng, QStringLiteral("Hello World 2024"), kLatin, 32},
        {LangEng, QStringLiteral("The quick brown fox jumps"), kLatin, 24},
        {LangChiSim, QStringLiteral("今天天气很好"), kSimplified, 36},
        {LangChiSim, QStringLiteral("中文识别测试"), kSimplified, 28},
        {LangChiTra, QStringLiteral("繁體中文測試"), kTraditional, 36},
        {LangChiTra, QStringLiteral("歡迎使用本軟體"), kTraditional, 32},
    };
    for (const Case& c : cases) {
        // renderLines takes the width, height and background, then lines of text, family, size, x
        // and y. Each recognized line ends in a newline.
        const QImage image = renderLines(560, 90, Qt::white, {{c.text, c.family, c.size, 30, 20}});
        EXPECT_EQ(read(c.language, image), c.text + "\n") << c.text.toStdString();
    }
}

TEST_F(EndToEnd, EveryImageFormatReadsAlike)
{
    const QImage line = renderLines(560, 90, Qt::white, {{"Format check 42", kLatin, 32, 30, 20}});
    // Each format must read exactly like the original, so the manager's conversion must handle
    // grey, indexed, alpha and packed RGB input alike.
    const QImage::Format formats[] = {QImage::Format_RGB32, QImage::Format_ARGB32,
                                      QImage::Format_Grayscale8, QImage::Format_Indexed8,
                                      QImage::Format_RGB888};
    for (QImage::Format format : formats)
        EXPECT_EQ(read(LangEng, line.convertToFormat(format)), "Format check 42\n") << format;
}

TEST_F(EndToEnd, PageInTwoColumnsReadsLineByLine)
{
    // The expected order is the list order: title, then left and right items row by row, then the
    // footer. Lines at the same height are read across the columns, not down one column first.
    const std::vector<RenderedLine> lines = {
        {"Quarterly Report", kLatin, 40, 40, 30},
        {"Sales grew in March", kLatin, 26, 40, 130},
        {"Stock is on hand", kLatin, 26, 560, 130},
        {"Costs stayed flat", kLatin, 26, 40, 200},
        {"Orders shipped on time", kLatin, 26, 560, 200},
        {"Printed on 12 May 2024", kLatin, 18, 40, 300},
    };
    const QImage page = renderLines(1000, 380, Qt::white, lines);
    QString expected;
    for (const RenderedLine& line : lines)
        expected += line.text + "\n";
    EXPECT_EQ(read(LangEng, page), expected);
}

TEST_F(EndToEnd, ColouredBackgroundAndSlightRotation)
{
    // Light yellow text on dark blue must read as well as dark on white.
    const QImage coloured = renderLines(520, 90, QColor(20, 40, 120),
                                        {{"Open the door", kLatin, 32, 30, 20, QColor(250, 230, 90)}});
    EXPECT_EQ(read(LangEng, coloured), "Open the door\n");

    const QImage rotated =
        renderLines(600, 160, Qt::white, {{"Rotated text line", kLatin, 32, 80, 55}}, 3.0);
    EXPECT_EQ(read(LangEng, rotated), "Rotated text line\n");
}

TEST_F(EndToEnd, NothingToReadGivesAnEmptyText)
{
    // A flat grey page has no text. A 1 x 2000 strip is too thin for any detection size. Both must
    // return empty text and leave the busy flag down.
    QImage blank(640, 480, QImage::Format_RGB32);
    blank.fill(QColor(230, 230, 230));
    QImage thin(1, 2000, QImage::Format_RGB32);
    thin.fill(Qt::black);
    for (const QImage& image : {blank, thin}) {
        const QString text = read(LangEng, image);
        EXPECT_TRUE(text.isEmpty());
        EXPECT_FALSE(OcrManager::instance()->isRunning.load());
    }
}

TEST_F(EndToEnd, CommandLineProgramPrintsTheText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString line = dir.filePath("line.png");
    const QString blank = dir.filePath("blank.png");
    ASSERT_TRUE(renderLines(560, 90, Qt::white, {{"Hello World 2024", kLatin, 32, 30, 20}}).save(line));
    ASSERT_TRUE(renderLines(200, 200, Qt::white, {}).save(blank));

    struct Case {
        QStringList arguments;
        QByteArray output;
        int exitCode;
    };
    // Reading a line prints its text, a blank page prints nothing with status 0, a missing file
    // exits 1, and running with no arguments exits 2.
    const Case cases[] = {
        {{"--lang", "2", line}, "Hello World 2024\n", 0},
        {{"--lang", "2", blank}, "", 0},
        {{dir.filePath("missing.png")}, "", 1},
        {{}, "", 2},
    };
    for (const Case& c : cases) {
        QProcess process;
        process.start(QStringLiteral(RECOGNIZE_PROGRAM), c.arguments);
        // Each run gets up to two minutes.
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(process.readAllStandardOutput(), c.output) << c.arguments.join(' ').toStdString();
    }
}

TEST_F(EndToEnd, CommandLineProgramRefusesABombAndAPipeAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bomb = dir.filePath("bomb.png");
    // A 20000 x 20000 black PNG is 400 million pixels yet small on disk, so refusing it must come
    // from the declared size, before any decoding.
    ASSERT_TRUE(HostileImages::writeFile(bomb, HostileImages::blackPng(20000, 20000)));
    // A named pipe must be rejected without being opened, since an open with no writer would
    // block.
    FifoWatch fifo(dir.filePath("pipe.png").toStdString());
    ASSERT_TRUE(fifo.created());

    const struct {
        QString path;
        QString why;
    } cases[] = {
        {bomb, "20000 x 20000 pixels exceed"},
        {QString::fromStdString(fifo.path()), "not a regular file"},
    };
    for (const auto& c : cases) {
        QProcess process;
        process.start(QStringLiteral(RECOGNIZE_PROGRAM), {c.path});
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 1) << c.path.toStdString();
        EXPECT_EQ(process.readAllStandardOutput(), QByteArray());
        const QString error = QString::fromLocal8Bit(process.readAllStandardError());
        // The error must be exactly one line: the path, then the reason.
        EXPECT_TRUE(error.startsWith(QStringLiteral("cannot read image %1: ").arg(c.path)) && error.contains(c.why)
                    && error.count('\n') == 1 && error.endsWith('\n'))
            << error.toStdString();
    }
    EXPECT_FALSE(fifo.wasOpened());
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    // RUSAGE_CHILDREN reports the largest resident size among waited-for children, in KiB on
    // Linux, so dividing by 1024 gives MiB.
    EXPECT_LT(children.ru_maxrss / 1024, 128) << "MiB at the peak: the bomb was decoded";
}

} // namespace
