// The application object and the start window in this process, on the offscreen platform.
#include "control_widget.h"
#include "main_widget.h"
#include "main_window.h"
#include "ocr_application.h"
#include "ocr_manager.h"
#include "text_images.h"
#include "window_centring.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Debug messages captured by collectDebugLines while a test runs; each step clears the list before
// the output it compares.
QStringList g_debugLines;

void collectDebugLines(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Only debug messages are kept, so any warnings the code prints never enter the compared
    // lists.
    if (type == QtDebugMsg)
        g_debugLines << text;
}

// Hidden top-level windows are left out, so a window that is closed but not yet deleted does not
// count.
QList<MainWindow*> visibleMainWindows()
{
    QList<MainWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MainWindow*>(widget); window && window->isVisible())
            windows << window;
    }
    return windows;
}

// Each test gets a page image saved as a PNG, a text file that does not load as an image, and the
// capturing handler. TearDown waits for recognitions and closes every visible window, so the next
// test starts with none.
class ApplicationObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_image = renderTextImage({QStringLiteral("hello")});
        m_imagePath = saveImage(m_image, m_dir.path(), QStringLiteral("hello.png"));
        m_textPath = m_dir.filePath(QStringLiteral("notes.txt"));
        QFile text(m_textPath);
        // The file has contents, so loading it fails on what it holds rather than on a missing
        // file.
        text.open(QIODevice::WriteOnly);
        text.write("not an image\n");
        g_debugLines.clear();
        m_previousHandler = qInstallMessageHandler(collectDebugLines);
    }
    void TearDown() override
    {
        qInstallMessageHandler(m_previousHandler);
        OcrManager::instance()->isRunning = false;
        // Let every recognition end before its window and the process go.
        QElapsedTimer clock;
        clock.start();
        // One clock serves every window, so the whole wait is capped at two minutes; events are
        // polled every 50 ms so queued work can finish.
        for (MainWindow* window : visibleMainWindows()) {
            while (window->mainWidget()->hasWorker() && clock.elapsed() < 120000)
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            window->close();
        }
        // No event loop runs between tests, so objects queued by deleteLater are destroyed here
        // and do not count in the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The busy flag as a running recognition leaves it.
    void setBusy(bool busy) { OcrManager::instance()->isRunning = busy; }

    QTemporaryDir m_dir;
    QImage m_image;
    QString m_imagePath;
    QString m_textPath;
    QtMessageHandler m_previousHandler = nullptr;
};

} // namespace

TEST_F(ApplicationObject, WhileBusyEveryEntryRefusesWithItsDebugLines)
{
    OcrApplication* app = OcrApplication::instance();
    // With the flag set, openFile answers false and logs its request line before the busy message.
    // openImage logs the decoded size first, and openImageAndName logs only the busy message.
    setBusy(true);
    g_debugLines.clear();

    EXPECT_FALSE(app->openFile(m_imagePath));
    EXPECT_EQ(g_debugLines, QStringList({QStringLiteral("openFile 47 \"%1\"").arg(m_imagePath),
                                         QStringLiteral("正在识别中！")}));
    g_debugLines.clear();
    app->openImage(QImage());
    app->openImageAndName(QImage(), QStringLiteral("x.png"));
    EXPECT_TRUE(g_debugLines.isEmpty()) << "null images are dropped before any output";
    app->openImage(m_image);
    EXPECT_EQ(g_debugLines, QStringList({QStringLiteral("openImage 73 QSize(%1, %2)")
                                             .arg(m_image.width())
                                             .arg(m_image.height()),
                                         QStringLiteral("正在识别中！")}));
    g_debugLines.clear();
    app->openImageAndName(m_image, QStringLiteral("x.png"));
    EXPECT_EQ(g_debugLines, QStringList{QStringLiteral("正在识别中！")});
    QApplication::processEvents();
    EXPECT_TRUE(visibleMainWindows().isEmpty());
}

TEST_F(ApplicationObject, FilesThatDoNotLoadOpenNothingAndLeaveNoWindowBehind)
{
    OcrApplication* app = OcrApplication::instance();
    const int widgetsBefore = int(QApplication::topLevelWidgets().size());
    // A text file, an empty path and a missing file each answer false, but each still logs its
    // request line first.
    for (const QString& path : {m_textPath, QString(), m_dir.filePath(QStringLiteral("missing.png"))}) {
        g_debugLines.clear();
        EXPECT_FALSE(app->openFile(path)) << path.toStdString();
        EXPECT_EQ(g_debugLines.value(0), QStringLiteral("openFile 47 \"%1\"").arg(path));
    }
    QApplication::processEvents();
    EXPECT_EQ(int(QApplication::topLevelWidgets().size()), widgetsBefore);
}

TEST_F(ApplicationObject, OnlyTheFirstShownWindowIsCentredAndEachKeepsItsName)
{
    OcrApplication* app = OcrApplication::instance();
    // Neither a refused request nor a file that did not load uses up the centring.
    setBusy(true);
    app->openImage(m_image);
    setBusy(false);
    EXPECT_FALSE(app->openFile(m_textPath));

    // The first window that really opens is centred on the primary screen at its 840 by 550 size,
    // and it keeps the file path as its name.
    ASSERT_TRUE(app->openFile(m_imagePath));
    const QList<MainWindow*> first = visibleMainWindows();
    ASSERT_EQ(first.size(), 1);
    const QSize screen = QGuiApplication::primaryScreen()->size();
    EXPECT_EQ(first.at(0)->pos(), centredTopLeft(QSize(840, 550), screen));
    EXPECT_EQ(first.at(0)->mainWidget()->path(), m_imagePath);

    // The busy flag is a snapshot; these requests come while no recognition holds it.
    setBusy(false);
    app->openImage(m_image);
    setBusy(false);
    app->openImageAndName(m_image, QStringLiteral("named.png"));
    const QList<MainWindow*> all = visibleMainWindows();
    // There are three windows: the file's, the unnamed image's with an empty path, and the named
    // one. After sorting, the empty path comes first.
    ASSERT_EQ(all.size(), 3);
    QStringList names;
    for (MainWindow* window : all) {
        names << window->mainWidget()->path();
        if (window != first.at(0)) {
            EXPECT_NE(window->pos(), first.at(0)->pos()) << "later windows are not moved";
        }
    }
    names.sort();
    EXPECT_EQ(names, QStringList({QString(), m_imagePath, QStringLiteral("named.png")}));
}

TEST_F(ApplicationObject, StartWindowButtonOpensTheChosenFileAndStaysOpen)
{
    // The injected chooser stands in for the dialog. It answers a cancel, seen as an empty path,
    // then the image twice; value() gives an empty path past the end of the list.
    ControlWidget start;
    start.resize(800, 600);
    start.show();
    QStringList answers{QString(), m_imagePath, m_imagePath};
    int asked = 0;
    start.setFileChooser([&] { return answers.value(asked++); });
    auto* button = start.findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("open Image"));

    button->click(); // cancelled dialog
    EXPECT_EQ(asked, 1);
    // A cancel still reaches openFile, with an empty path that opens nothing.
    EXPECT_EQ(g_debugLines.value(0), QStringLiteral("openFile 47 \"\""));
    EXPECT_TRUE(visibleMainWindows().isEmpty());
    EXPECT_TRUE(start.isVisible());

    for (int expected : {1, 2}) {
        // Each click starts a recognition, so the flag is cleared to let the next click through;
        // every click adds one window while the start window stays.
        setBusy(false);
        button->click();
        EXPECT_EQ(int(visibleMainWindows().size()), expected);
        EXPECT_TRUE(start.isVisible());
    }
}
