#pragma once

#include "color_type.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class Frame;
class ImageView;
class QComboBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QShortcut;
class QStackedWidget;
class QThread;
class QToolButton;
class ResultTextView;
class TextLoadWidget;
class loadingWidget;
struct RecognitionJob;

// Central widget of a MainWindow: the image on the left, the recognised text on the
// right, the tip, copy and save buttons and language box at the bottom.
class MainWidget : public QWidget {
    Q_OBJECT

public:
    explicit MainWidget(QWidget* parent = nullptr);
    ~MainWidget() override;

    bool openImagePath(const QString& path);
    // A request while the worker still runs is queued: only the latest one waits, and it
    // starts when the running worker ends (whose result is then dropped as stale).
    void openImage(const QImage& image, const QString& imageName);

    void showResult(const QString& text);
    void showNoText();
    void showResultHtml(const QString& text);

    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);

    // Chooses the file name for saving; tests replace it, by default a QFileDialog.
    using SaveFileNameProvider = std::function<QString(QWidget* parent, const QString& caption,
                                                       const QString& proposedPath,
                                                       const QString& filter)>;
    static SaveFileNameProvider saveFileNameProvider;

    // True from a request until its result has been shown.
    bool isRecognizing() const { return m_recognizing; }
    bool hasWorker() const { return m_thread != nullptr; }
    QString path() const { return m_path; }

signals:
    void sigResult(QString);

private slots:
    void setIcons(ColorType themeType);
    void slotCopy();
    void slotExport();
    void onCurrentTextChanged(QString text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class MainWidgetTestAccess;

    void initScaleLabel();
    void initConnections();
    void initShortcuts();
    void startLoading();
    void stopLoading();
    void placeLoadingIndicator();
    void fitAfterOpening();
    void startWorker();
    void onResult(const QString& text);
    void onWorkerFinished(QThread* thread);

    QGridLayout* gridLayout = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    ResultTextView* plainTextEdit = nullptr;
    QHBoxLayout* m_bottomLayout = nullptr;
    QHBoxLayout* m_tipLayout = nullptr;
    QLabel* tiplabel = nullptr;
    QToolButton* m_copyButton = nullptr;
    QToolButton* m_saveButton = nullptr;
    QComboBox* m_languageBox = nullptr;
    ImageView* m_imageView = nullptr;
    QHBoxLayout* m_frameLayout = nullptr;
    QFrame* m_frame = nullptr;
    QHBoxLayout* horizontalLayoutStack = nullptr;
    Frame* m_rightPanel = nullptr;
    QLabel* tipIconLabel = nullptr;
    QString m_path;
    QWidget* m_overlay = nullptr;
    TextLoadWidget* m_loadingHolder = nullptr;
    QLabel* m_recognizingLabel = nullptr;
    bool m_recognizing = false;
    QThread* m_thread = nullptr;
    // Mutex, result, image copy and alive flag, shared with the worker.
    std::shared_ptr<RecognitionJob> m_job;
    QStackedWidget* m_stackedWidget = nullptr;
    QLabel* m_noTextLabel = nullptr;
    loadingWidget* m_loadingWidget = nullptr;
    QShortcut* m_zoomInShortcut = nullptr;
    QShortcut* m_zoomOutShortcut = nullptr;
    // The latest request that arrived while the worker ran.
    std::unique_ptr<QImage> m_pendingImage;
    // The image of the latest request, recognised again on a language switch.
    QImage m_shownImage;
};
