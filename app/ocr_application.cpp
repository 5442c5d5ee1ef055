/*
 * A single application object turns each open request into a MainWindow and refuses while the
 * shared OcrManager reports a running recognition. Only the first window shown is centred. A file
 * open drops its window when loading fails, while an image open ignores null or zero-width images
 * before any window is made.
 */
#include "ocr_application.h"

#include "main_window.h"
#include "ocr_manager.h"
#include "window_centring.h"

#include <QDebug>

#include <memory>

OcrApplication* OcrApplication::instance()
{
    static OcrApplication* application = nullptr;
    if (!application)
        application = new OcrApplication;
    return application;
}

OcrApplication::OcrApplication(QObject* parent)
    : QObject(parent)
{
}

OcrApplication::~OcrApplication() = default;

bool OcrApplication::recognitionRunning()
{
    // A snapshot: a window whose worker has not yet entered the recogniser does not count.
    if (!OcrManager::instance()->isRunning.load())
        return false;
    qDebug() << "正在识别中！";
    return true;
}

void OcrApplication::showWindow(MainWindow* window)
{
    window->show();
    // m_centredWindows never goes past one, so later windows keep the place the window system
    // gives them.
    if (m_centredWindows == 0) {
        centreOnDefaultScreen(window);
        ++m_centredWindows;
    }
}

bool OcrApplication::openFile(QString filePath)
{
    qDebug() << "openFile" << 47 << filePath;
    if (recognitionRunning())
        return false;
    auto window = std::make_unique<MainWindow>();
    // A window whose file did not load was never shown and started nothing: drop it here.
    if (!window->openImagePath(filePath))
        return false;
    // release hands ownership over to the shown window; nothing here deletes it afterwards.
    showWindow(window.release());
    return true;
}

void OcrApplication::openImage(QImage image)
{
    // Checked before recognitionRunning, so a bad image is dropped without a log line.
    if (image.isNull() || image.width() <= 0)
        return;
    qDebug() << "openImage" << 73 << image.size();
    if (recognitionRunning())
        return;
    auto* window = new MainWindow;
    window->openImage(image, QLatin1String(""));
    showWindow(window);
}

void OcrApplication::openImageAndName(QImage image, QString imageName)
{
    if (image.isNull() || image.width() <= 0)
        return;
    if (recognitionRunning())
        return;
    auto* window = new MainWindow;
    window->openImage(image, imageName);
    showWindow(window);
}
