// Time from MainWindow::openImagePath to the window's first paint, and to the shown
// result, on a model that is already loaded. Run with QT_QPA_PLATFORM=offscreen or
// under xvfb-run; optional arguments: an image path and the number of rounds.
#include <main_widget.h>
#include <main_window.h>
#include <ocr_manager.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Quits the given loop on the first Paint event that reaches the object it filters, and keeps
// painted set so a paint delivered before loop.exec() is not waited for again.
class FirstPaintWatcher : public QObject {
public:
    explicit FirstPaintWatcher(QEventLoop* loop)
        : m_loop(loop)
    {
    }
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            m_loop->quit();
        }
        // Only observes: the base filter declines the event, so the widget still paints as usual.
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop* m_loop;
};

// A 1200 x 800 white page with eight lines of 36-pixel text, baselines at y = 90, 180, ... 720,
// used when no image path is given.
QImage sampleImage()
{
    QImage image(1200, 800, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font("DejaVu Sans");
    font.setPixelSize(36);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < 8; ++i)
        painter.drawText(60, 90 + i * 90, QString("Line %1 of the benchmark page").arg(i + 1));
    return image;
}

struct Stats {
    double median, min, max;
};

// Takes the vector by value and sorts it; for an even count the median is the upper middle, e.g.
// v[5] of 10 rounds. rounds is at least 1, so v is never empty.
Stats summarize(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // A non-numeric or non-positive count makes atoi give 0 or less, which is clamped to one
    // round.
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    if (path.isEmpty()) {
        path = dir.filePath("bench.png");
        sampleImage().save(path);
    }

    QElapsedTimer load;
    load.start();
    // Timed apart so the rounds below start with the manager already created.
    OcrManager::instance();
    std::printf("model load (first instance): %.1f ms\n", load.nsecsElapsed() / 1e6);

    std::vector<double> toPaint, toResult;
    for (int i = 0; i < rounds; ++i) {
        QEventLoop loop;
        FirstPaintWatcher watcher(&loop);
        auto* window = new MainWindow;
        window->mainWidget()->installEventFilter(&watcher);
        QElapsedTimer clock;
        clock.start();
        if (!window->openImagePath(path)) {
            std::fprintf(stderr, "cannot load %s\n", qPrintable(path));
            return 1;
        }
        window->show();
        // Caps the wait at 10 s, after which the round records about 10000 ms instead of hanging.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (!watcher.painted)
            loop.exec();
        toPaint.push_back(clock.nsecsElapsed() / 1e6);

        // Polls until recognition and its worker are both done, waking at least every 50 ms.
        while (window->mainWidget()->isRecognizing() || window->mainWidget()->hasWorker())
            app.processEvents(QEventLoop::WaitForMoreEvents, 50);
        toResult.push_back(clock.nsecsElapsed() / 1e6);
        window->removeEventFilter(&watcher);
        window->close();
        app.processEvents();
    }
    const Stats paint = summarize(toPaint);
    const Stats result = summarize(toResult);
    std::printf("rounds: %d, image: %s\n", rounds, qPrintable(path));
    std::printf("openImagePath -> first paint: median %.1f ms, min %.1f, max %.1f\n", paint.median,
                paint.min, paint.max);
    std::printf("openImagePath -> result shown: median %.1f ms, min %.1f, max %.1f\n", result.median,
                result.min, result.max);
    return 0;
}
