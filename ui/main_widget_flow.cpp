// Recognition flow of MainWidget: opening an image, the worker thread and the result.
#include "main_widget.h"

#include "image_input.h"
#include "image_view.h"
#include "recognition_job.h"
#include "result_text_view.h"

#include <ocr_manager.h>

#include <QCoreApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QToolButton>

namespace {
// The worker body; it owns a reference to the job, so the widget may go first.
void recognizeJob(const std::shared_ptr<RecognitionJob>& job, MainWidget* widget)
{
    QMutexLocker lock(&job->mutex);
    QString text;
    try {
        text = OcrManager::instance()->recognize(*job->image);
    } catch (const std::exception& e) {
        // The engine's error leaves the window with an empty result, shown as "no text".
        qWarning() << "recognition failed:" << e.what();
    } catch (...) {
        qWarning() << "recognition failed";
    }
    job->result = text;
    QMutexLocker emitLock(&job->emitMutex);
    if (job->alive.loadAcquire() == 1)
        emit widget->sigResult(job->result);
}
} // namespace

bool MainWidget::openImagePath(const QString& path)
{
    const ImageInput::Loaded loaded = ImageInput::loadFile(path);
    if (!loaded.refusal.isEmpty())
        qWarning().noquote() << QStringLiteral("not opening %1: %2").arg(path, loaded.refusal);
    const QImage& image = loaded.image;
    if (image.isNull())
        return false;
    m_path = path;
    openImage(image, m_path);
    return true;
}

void MainWidget::openImage(const QImage& image, const QString& imageName)
{
    // One indicator per widget, also when a request is queued behind a running worker.
    if (!m_recognizing)
        startLoading();
    setIcons(ThemeLight);
    m_shownImage = image;
    m_imageView->setImage(image);
    QTimer::singleShot(100, this, &MainWidget::fitAfterOpening);
    m_path = imageName;
    if (m_thread) {
        // The running worker reads the job's image; the latest request waits its turn.
        m_pendingImage = std::make_unique<QImage>(image);
        return;
    }
    m_job->image = std::make_unique<QImage>(image);
    startWorker();
}

void MainWidget::startWorker()
{
    std::shared_ptr<RecognitionJob> job = m_job;
    QThread* thread = QThread::create([job, widget = this] { recognizeJob(job, widget); });
    // Released by itself, so a thread that outlives its widget is freed as well.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, thread] { onWorkerFinished(thread); });
    // A recognition must not outlive the event loop: the recogniser goes with the statics.
    connect(qApp, &QCoreApplication::aboutToQuit, thread, [thread] { thread->wait(); });
    m_thread = thread;
    m_thread->start(QThread::InheritPriority);
}

void MainWidget::onWorkerFinished(QThread* thread)
{
    if (m_thread != thread)
        return;
    m_thread = nullptr;
    if (m_pendingImage) {
        m_job->image = std::move(m_pendingImage);
        startWorker();
    }
}

void MainWidget::onResult(const QString& text)
{
    // A newer request waits behind this worker: its result is the one to show.
    if (m_pendingImage)
        return;
    plainTextEdit->clear();
    showResult(text);
    stopLoading();
}

void MainWidget::showResult(const QString& text)
{
    if (text.isEmpty()) {
        showNoText();
        return;
    }
    horizontalLayoutStack->setContentsMargins(20, 0, 5, 0);
    m_stackedWidget->setCurrentWidget(plainTextEdit);
    plainTextEdit->appendPlainText(text);
    QTextCursor cursor = plainTextEdit->textCursor();
    cursor.movePosition(QTextCursor::Start, QTextCursor::MoveAnchor);
    plainTextEdit->setTextCursor(cursor);
    plainTextEdit->ensureCursorVisible();
    m_copyButton->setEnabled(true);
    m_saveButton->setEnabled(true);
}

void MainWidget::showNoText()
{
    horizontalLayoutStack->setContentsMargins(20, 0, 20, 0);
    m_stackedWidget->setCurrentWidget(m_noTextLabel);
    m_copyButton->setEnabled(false);
    m_saveButton->setEnabled(false);
}

void MainWidget::showResultHtml(const QString& text)
{
    if (text.isEmpty()) {
        showNoText();
        return;
    }
    horizontalLayoutStack->setContentsMargins(20, 0, 5, 0);
    m_stackedWidget->setCurrentWidget(plainTextEdit);
    plainTextEdit->appendHtml(text);
}
