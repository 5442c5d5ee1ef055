#pragma once

#include <QImage>
#include <QMainWindow>
#include <QString>

class MainWidget;

// One window per opened image; deletes itself when closed (Qt::WA_DeleteOnClose).
//
// A window whose openImagePath() answered false was never shown and never started a
// recognition, so closing it is not an option: the creator disposes of it by calling
// deleteLater() (or delete) on it. Nothing else refers to such a window.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // False when the file does not load as an image; the window is then left as constructed.
    bool openImagePath(const QString& path);
    // Shows and recognises the image; always true.
    bool openImage(const QImage& image, const QString& imageName);

    MainWidget* mainWidget() const { return m_widget; }

private:
    MainWidget* m_widget = nullptr;
};
