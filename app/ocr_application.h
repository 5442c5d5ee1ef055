#pragma once

#include <QImage>
#include <QObject>
#include <QString>

class MainWindow;

// The one entry for every request to open an image: the command line, the start window
// and, by method name, the D-Bus adaptor. Refuses while a recognition runs.
class OcrApplication : public QObject {
    Q_OBJECT

public:
    // Created by the first call and kept until the process ends; GUI thread only.
    static OcrApplication* instance();
    ~OcrApplication() override;

    // True when a window for the file was opened and shown.
    Q_INVOKABLE bool openFile(QString filePath);
    Q_INVOKABLE void openImage(QImage image);
    Q_INVOKABLE void openImageAndName(QImage image, QString imageName);

private:
    explicit OcrApplication(QObject* parent = nullptr);
    static bool recognitionRunning();
    void showWindow(MainWindow* window);

    int m_centredWindows = 0;
};
