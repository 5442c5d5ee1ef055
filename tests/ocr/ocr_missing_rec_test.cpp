// An engine whose model directory holds the detection network only.
#include "model_files.h"
#include "ocr_manager.h"
#include "text_render.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

TEST(MissingRecognitionNetwork, EveryRegionReadsAsAnEmptyLine)
{
    if (!modelFilesPresent(INSTALLED_MODEL_DIR))
        GTEST_SKIP() << "model files not installed in " << INSTALLED_MODEL_DIR;
    // Only the detection files are linked, so the recognition files stay absent; removing an old
    // link first lets the link succeed on reruns.
    QDir().mkpath(QStringLiteral(TEST_MODEL_DIR));
    for (const char* name : {"det.param.bin", "det.bin"}) {
        const QString link = QStringLiteral(TEST_MODEL_DIR) + name;
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(QStringLiteral(INSTALLED_MODEL_DIR) + name, link));
    }
    const QImage image = renderLines(700, 200, Qt::white,
                                     {{"Two lines", QStringLiteral("DejaVu Sans"), 30, 40, 20},
                                      {"of text", QStringLiteral("DejaVu Sans"), 30, 40, 110}});
    // The capture spans the instance() call, where the files are expected to load: detection
    // silently, the recognition parameter file with a failure.
    testing::internal::CaptureStderr();
    OcrManager* manager = OcrManager::instance();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("det.bin failed"), std::string::npos);
    EXPECT_NE(log.find(".param.bin failed"), std::string::npos);
    // Each of the two drawn lines is expected to read as an empty line.
    EXPECT_EQ(manager->recognize(image), QStringLiteral("\n\n"));
}

} // namespace
