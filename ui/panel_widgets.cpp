/*
 * Three small widgets: Frame and loadingWidget re-emit each of their resizes as a signal, and
 * TextLoadWidget is a frameless plain widget with a translucent background.
 */
#include "panel_widgets.h"

Frame::Frame(QWidget* parent, Qt::WindowFlags f)
    : QFrame(parent, f)
{
}

Frame::~Frame() = default;

void Frame::resizeEvent(QResizeEvent* event)
{
    // The signal goes out before the base handler runs, but the new size is already set, so
    // listeners can read it.
    emit sigFrameResize();
    QFrame::resizeEvent(event);
}

loadingWidget::loadingWidget(QWidget* parent)
    : QLabel(parent, Qt::WindowFlags())
{
}

loadingWidget::~loadingWidget() = default;

void loadingWidget::resizeEvent(QResizeEvent* event)
{
    emit sigChangeSize();
    QLabel::resizeEvent(event);
}

TextLoadWidget::TextLoadWidget(QWidget* parent)
    : QWidget(parent, Qt::WindowFlags())
{
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
}

TextLoadWidget::~TextLoadWidget() = default;
