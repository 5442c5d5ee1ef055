#pragma once

#include <QFrame>
#include <QLabel>
#include <QWidget>

// Right panel of the main widget; reports its resizes so the result stack can follow.
class Frame : public QFrame {
    Q_OBJECT

public:
    explicit Frame(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~Frame() override;

signals:
    void sigFrameResize();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// Empty first page of the result stack; its resizes re-place the loading indicator.
class loadingWidget : public QLabel {
    Q_OBJECT

public:
    explicit loadingWidget(QWidget* parent = nullptr);
    ~loadingWidget() override;

signals:
    void sigChangeSize();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// Invisible holder that keeps the place above the "Recognizing" label.
class TextLoadWidget : public QWidget {
    Q_OBJECT

public:
    explicit TextLoadWidget(QWidget* parent = nullptr);
    ~TextLoadWidget() override;
};
