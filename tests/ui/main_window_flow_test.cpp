/*
 * Drives the main window end to end with the installed recognition models. Each test paints or
 * saves an image, opens it the way the shell does, then polls the event loop until the widget is
 * neither recognising nor holding a worker, and checks the page, buttons and text it ends on. The
 * cases cover a page with text, a blank page, closing or asking again while a worker runs,
 * language switches, and an image whose name is a FIFO. Tests reach the widget's internals through
 * MainWidgetTestAccess and rely on the single QApplication kept for the whole run.
 */
#include "fifo_watch.h"
#include "main_widget_access.h"
#include "qt_app_environment.h"

#include <main_window.h>
#include <ocr_manager.h>

#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

// Upper bound in milliseconds for a recognition to finish, used by waitForResult and by the waits
// for a late worker thread to go away.
constexpr int kRecognitionWaitMs = 120000;

// True only when both model files exist; SetUp skips every test otherwise, since no recognition
// can run without them.
bool modelsPresent()
{
    return QFileInfo::exists("/usr/share/tavrel-ocr/model/det.bin")
        && QFileInfo::exists("/usr/share/tavrel-ocr/model/rec_eng.bin");
}

// A white 640 x 200 page with two lines of black 44-pixel text, so recognition has "HELLO" to find
// in its first line.
QImage textImage()
{
    QImage image(640, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font("DejaVu Sans");
    font.setPixelSize(44);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(40, 80, "HELLO WORLD");
    painter.drawText(40, 160, "OPEN SOURCE 2026");
    return image;
}

// A white page with nothing on it, for the no-text outcome; its 400 x 300 size differs from
// textImage's, so a test can tell which image the view holds.
QImage blankImage()
{
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

class FlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so the directory check below runs only when the models
        // are there.
        if (!modelsPresent())
            GTEST_SKIP() << "models are not installed in /usr/share/tavrel-ocr/model/";
        ASSERT_TRUE(dir.isValid());
    }

    // The window as the shell makes it: created hidden, handed an image, then shown.
    MainWindow* open(const QImage& image)
    {
        // Each call numbers its file, so images saved within one test never overwrite each other;
        // the first is image1.png.
        const QString path = dir.filePath(QString("image%1.png").arg(++count));
        EXPECT_TRUE(image.save(path));
        // Not owned by the fixture: each test ends with close(), and the closing test checks that
        // the window is then destroyed.
        auto* window = new MainWindow;
        // Recognition starts here, before show(), which is why a test can check isRecognizing
        // right after open.
        EXPECT_TRUE(window->openImagePath(path));
        window->show();
        return window;
    }

    static bool waitForResult(MainWidget* widget)
    {
        // Both conditions must hold: the recognising flag cleared and the worker gone. qWaitFor
        // polls the lambda while processing events and returns false when the bound runs out.
        return QTest::qWaitFor([widget] { return !widget->isRecognizing() && !widget->hasWorker(); },
                               kRecognitionWaitMs);
    }

    QTemporaryDir dir;
    int count = 0;
};

} // namespace

TEST_F(FlowTest, TextIsShownFromItsFirstLine)
{
    MainWindow* window = open(textImage());
    MainWidget* widget = window->mainWidget();
    MainWidgetTestAccess a(widget);
    // Right after opening, the run is underway: the recognising label exists and copying stays
    // disabled until text arrives.
    EXPECT_TRUE(widget->isRecognizing());
    EXPECT_NE(a.recognizingLabel(), nullptr);
    EXPECT_FALSE(a.copyButton()->isEnabled());
    ASSERT_TRUE(waitForResult(widget));

    const QString text = a.textView()->toPlainText();
    EXPECT_EQ(a.stack()->currentWidget(), a.textView());
    EXPECT_TRUE(text.contains("HELLO", Qt::CaseInsensitive)) << text.toStdString();
    // The result ends in a newline, and the cursor and scroll bar sit at the top, so the text is
    // shown from its first line.
    EXPECT_TRUE(text.endsWith('\n'));
    EXPECT_EQ(a.textView()->textCursor().position(), 0);
    EXPECT_EQ(a.textView()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(a.copyButton()->isEnabled());
    EXPECT_TRUE(a.saveButton()->isEnabled());
    EXPECT_EQ(a.recognizingLabel(), nullptr);
    // Once the result is in, the image view's foreground brush is fully transparent.
    EXPECT_EQ(a.imageView()->foregroundBrush().color().alpha(), 0);
    EXPECT_FALSE(OcrManager::instance()->isRunning.load());
    window->close();
}

TEST_F(FlowTest, ImageWithoutTextShowsTheNoTextPage)
{
    MainWindow* window = open(blankImage());
    MainWidgetTestAccess a(window->mainWidget());
    ASSERT_TRUE(waitForResult(window->mainWidget()));
    EXPECT_EQ(a.stack()->currentWidget(), a.noTextLabel());
    EXPECT_FALSE(a.copyButton()->isEnabled());
    EXPECT_FALSE(a.saveButton()->isEnabled());
    window->close();
}

TEST_F(FlowTest, ClosingDuringRecognitionDropsTheResultAndReleasesTheThread)
{
    MainWindow* window = open(textImage());
    // QPointer turns null when the window is deleted, letting the test wait on its destruction
    // rather than on close().
    QPointer<MainWindow> watched = window;
    ASSERT_TRUE(window->mainWidget()->hasWorker());
    // Tracked the same way: the thread object must be deleted once the late worker returns, even
    // though its window is gone.
    QPointer<QThread> thread = MainWidgetTestAccess(window->mainWidget()).worker();
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 5000));
    // The late worker finishes on the shared state and its thread object goes away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return thread.isNull(); }, kRecognitionWaitMs));
    EXPECT_FALSE(OcrManager::instance()->isRunning.load());
}

TEST_F(FlowTest, RequestDuringRecognitionWaitsAndTheStaleResultIsDropped)
{
    MainWindow* window = open(textImage());
    MainWidget* widget = window->mainWidget();
    MainWidgetTestAccess a(widget);
    int textPageShown = 0;
    // Counts switches to page 1 of the stack, which this test takes as the text page; any count
    // above zero means the first image's result was shown.
    QObject::connect(a.stack(), &QStackedWidget::currentChanged, [&](int page) { textPageShown += page == 1; });
    // A second image arrives while the first is still being recognised; there must still be only
    // one loading indicator.
    widget->openImage(blankImage(), QString());
    EXPECT_EQ(widget->findChildren<TextLoadWidget*>().size(), 1);
    ASSERT_TRUE(waitForResult(widget));
    EXPECT_EQ(a.stack()->currentWidget(), a.noTextLabel()) << "the latest request decides";
    EXPECT_EQ(textPageShown, 0) << "the first image's late result was not shown";
    // The image view holds the blank page, told apart by its size.
    EXPECT_EQ(a.imageView()->image().size(), blankImage().size());
    window->close();
}

TEST_F(FlowTest, LeavingTheEventLoopWaitsForARunningRecognition)
{
    MainWindow* window = open(textImage());
    QPointer<QThread> thread = MainWidgetTestAccess(window->mainWidget()).worker();
    ASSERT_FALSE(thread.isNull());
    window->close();
    // Quit is queued for the first pass of the loop, so exec() returns almost at once; the checks
    // after it see whether leaving the loop waited for the worker.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QApplication::exec();
    EXPECT_TRUE(thread.isNull() || thread->isFinished());
    EXPECT_FALSE(OcrManager::instance()->isRunning.load());
}

TEST_F(FlowTest, LanguageSwitchDuringRecognitionRunsTheLatestRequestOnce)
{
    MainWindow* window = open(textImage());
    MainWidget* widget = window->mainWidget();
    MainWidgetTestAccess a(widget);
    QPointer<QThread> first = a.worker();
    // Two switches in a row while the first run goes on; the running worker keeps its image, and
    // only the latest request may run afterwards.
    a.languageBox()->setCurrentText("繁体中文");
    a.languageBox()->setCurrentText("English");
    EXPECT_EQ(widget->findChildren<TextLoadWidget*>().size(), 1) << "one indicator only";
    EXPECT_EQ(a.worker(), first.data()) << "the running worker keeps its image";
    ASSERT_TRUE(waitForResult(widget));
    EXPECT_TRUE(first.isNull() || first->isFinished());
    EXPECT_EQ(a.stack()->currentWidget(), a.textView());
    EXPECT_TRUE(a.textView()->toPlainText().contains("HELLO", Qt::CaseInsensitive));

    // A request after the result creates a new worker.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 1000)) << "the finished thread object was released";
    // The same path is opened again once the first worker has been released, so a new worker must
    // be made.
    ASSERT_TRUE(widget->openImagePath(widget->path()));
    EXPECT_TRUE(widget->hasWorker());
    ASSERT_TRUE(waitForResult(widget));
    // Runs the deferred deletions by hand, so an indicator already scheduled for deletion no
    // longer counts among the children.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(widget->findChildren<TextLoadWidget*>().isEmpty());
    window->close();
}

TEST_F(FlowTest, LanguageSwitchRecognisesTheWindowsImageAgain)
{
    const QString changing = dir.filePath("changing.png");
    // Three ways an image reaches the window, each recognised again after a language switch;
    // textAfter tells whether the kept image with text or the re-read blank file was used.
    const struct {
        const char* what;
        QString name;         // what the window keeps as the image's path
        bool fileGoesBlank;   // the file is replaced by a page without text before the switch
        bool textAfter;
    } cases[] = {
        {"an image that came without a name", QString(), false, true},
        {"an image with a name that is no file", "given.png", false, true},
        {"an image file, changed since", changing, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from English, so the later switch is always a change of language.
        OcrManager::instance()->setLanguage(LangEng);
        auto* window = new MainWindow;
        MainWidget* widget = window->mainWidget();
        MainWidgetTestAccess a(widget);
        if (c.name == changing) {
            ASSERT_TRUE(textImage().save(changing));
            ASSERT_TRUE(window->openImagePath(changing));
        } else {
            // Hands over the image itself with a name, rather than a path to load.
            window->openImage(textImage(), c.name);
        }
        window->show();
        ASSERT_TRUE(waitForResult(widget));
        ASSERT_TRUE(a.textView()->toPlainText().contains("HELLO", Qt::CaseInsensitive));
        if (c.fileGoesBlank) {
            ASSERT_TRUE(blankImage().save(changing));
        }
        // Replaces the shown text, so the check after the switch cannot pass on the first result's
        // leftover.
        a.textView()->setPlainText("stale");

        a.languageBox()->setCurrentText("简体中文");
        EXPECT_TRUE(widget->isRecognizing());
        ASSERT_TRUE(waitForResult(widget));
        if (c.textAfter) {
            EXPECT_EQ(a.stack()->currentWidget(), a.textView());
            EXPECT_TRUE(a.textView()->toPlainText().contains("HELLO", Qt::CaseInsensitive))
                << a.textView()->toPlainText().toStdString();
        } else {
            EXPECT_EQ(a.stack()->currentWidget(), a.noTextLabel()) << "read again from the file";
        }
        window->close();
    }
}

TEST_F(FlowTest, LanguageSwitchDoesNotOpenAPipeNamedAsTheImage)
{
    // An image that came over the bus may carry any name, a FIFO's among them.
    FifoWatch fifo(dir.filePath("pipe.png").toStdString());
    ASSERT_TRUE(fifo.created());
    auto* window = new MainWindow;
    // The blank image carries the FIFO's path as its name.
    window->openImage(blankImage(), QString::fromStdString(fifo.path()));
    window->show();
    MainWidget* widget = window->mainWidget();
    ASSERT_TRUE(waitForResult(widget));
    MainWidgetTestAccess a(widget);
    // Switches to whichever language is not current, so recognition reruns whatever the starting
    // language.
    a.languageBox()->setCurrentText(a.languageBox()->currentText() == "English" ? "简体中文" : "English");
    EXPECT_FALSE(fifo.wasOpened()) << "opening a FIFO waits for a writer";
    EXPECT_TRUE(widget->isRecognizing()) << "the window's own image is recognised again";
    // The window keeps the pipe's path as its path, yet the rerun used the kept image without
    // opening it.
    EXPECT_EQ(widget->path(), QString::fromStdString(fifo.path()));
    ASSERT_TRUE(waitForResult(widget));
    EXPECT_FALSE(fifo.wasOpened());
    window->close();
}

