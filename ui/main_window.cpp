/*
 * Wraps a MainWidget it creates as the central widget and forwards image opening to it; the window
 * deletes itself on close and cannot shrink below 840 by 550.
 */
#include "main_window.h"

#include "main_widget.h"

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    m_widget = new MainWidget(this);
    setCentralWidget(m_widget);
    resize(840, 550);
    setMinimumSize(840, 550);
}

MainWindow::~MainWindow() = default;

bool MainWindow::openImagePath(const QString& path)
{
    return m_widget->openImagePath(path);
}

bool MainWindow::openImage(const QImage& image, const QString& imageName)
{
    m_widget->openImage(image, imageName);
    return true;
}
