/*
 * Adds a context menu and finger scrolling to a plain text editor. Gesture events pass through
 * applyGestureState, which keeps one touch state per view; a tap canceled soon after it starts
 * becomes a slide. Touch-made mouse moves then turn finger travel into fractional scroll steps,
 * whose leftovers add up in remainders shared by every view. A touch release resets the state, and
 * selections made during a touch state are cleared.
 */
#include "result_text_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDebug>
#include <QGestureEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <cmath>

namespace {
// Fractions of a scroll step left over from earlier moves; there is one pair for the process, so a
// slide carries its remainder into the next view that slides.
double s_slideRemainderY = 0.0;
double s_slideRemainderX = 0.0;

// True only for mouse events that Qt made up from touch input, which is how finger movement
// reaches the mouse handlers.
bool isTouchSynthesized(const QMouseEvent* event)
{
    return event->source() == Qt::MouseEventSynthesizedByQt;
}

// Scroll amount for a finger travel of delta pixels, against the finger's direction: the square
// root of the distance divided by the font size. Delta 16 with size 10 gives -0.4, and delta -16
// gives 0.4.
double slideStep(int delta, double fontSize)
{
    if (delta == 0)
        return 0.0;
    const double sign = delta > 0 ? 1.0 : -1.0;
    return -sign * std::sqrt(std::abs(delta)) / fontSize;
}
} // namespace

ResultTextView::ResultTextView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    viewport()->setCursor(Qt::IBeamCursor);

    m_menu = new QMenu(this);
    m_copyAction = new QAction(tr("Copy"), this);
    m_cutAction = new QAction(tr("Cut"), this);
    m_pasteAction = new QAction(tr("Paste"), this);
    m_selectAllAction = new QAction(tr("Select All"), this);
    m_menu->addAction(m_selectAllAction);
    m_menu->addAction(m_copyAction);
    m_menu->addAction(m_cutAction);
    m_menu->addAction(m_pasteAction);

    connect(m_selectAllAction, &QAction::triggered, this, &QPlainTextEdit::selectAll);
    connect(m_copyAction, &QAction::triggered, this, &QPlainTextEdit::copy);
    connect(m_cutAction, &QAction::triggered, this, &QPlainTextEdit::cut);
    connect(m_pasteAction, &QAction::triggered, this, &QPlainTextEdit::paste);
    connect(this, &QPlainTextEdit::selectionChanged, this, &ResultTextView::onSelectionArea);

    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MouseTracking);

    grabGesture(Qt::TapGesture);
    grabGesture(Qt::TapAndHoldGesture);
    grabGesture(Qt::SwipeGesture);
    grabGesture(Qt::PanGesture);
    grabGesture(Qt::PinchGesture);
}

ResultTextView::~ResultTextView() = default;

double ResultTextView::slideRemainderY() { return s_slideRemainderY; }
double ResultTextView::slideRemainderX() { return s_slideRemainderX; }

void ResultTextView::resetSlideRemainders()
{
    s_slideRemainderY = 0.0;
    s_slideRemainderX = 0.0;
}

void ResultTextView::contextMenuEvent(QContextMenuEvent* /*event*/)
{
    // Copy and cut need a selection, and paste needs text on the clipboard; the menu opens at the
    // global cursor position, not at the event's position.
    const bool hasSelection = !textCursor().selectedText().isEmpty();
    m_copyAction->setEnabled(hasSelection);
    m_cutAction->setEnabled(hasSelection);
    m_pasteAction->setEnabled(!QApplication::clipboard()->text(QClipboard::Clipboard).isEmpty());
    m_menu->exec(QCursor::pos());
}

void ResultTextView::onSelectionArea()
{
    if (m_touchState == TouchNone)
        return;
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return;
    // While any touch state holds, a selection from the synthesized drag is removed so the finger
    // scrolls instead of selecting; setTextCursor fires this slot again, and that call stops at
    // the hasSelection check.
    cursor.clearSelection();
    setTextCursor(cursor);
}

bool ResultTextView::event(QEvent* e)
{
    if (e->type() == QEvent::Gesture)
        gestureEvent(static_cast<QGestureEvent*>(e));
    // The scroll area hands only the viewport's resizes to resizeEvent, never the view's own.
    if (e->type() == QEvent::Resize)
        resizeEvent(static_cast<QResizeEvent*>(e));
    // Every event, gestures and resizes included, still goes on to the base class afterwards.
    return QPlainTextEdit::event(e);
}

bool ResultTextView::gestureEvent(QGestureEvent* event)
{
    if (QGesture* g = event->gesture(Qt::TapGesture))
        tapGesture(g);
    if (QGesture* g = event->gesture(Qt::TapAndHoldGesture))
        tapAndHoldGesture(g);
    if (QGesture* g = event->gesture(Qt::PanGesture))
        panGesture(g);
    if (QGesture* g = event->gesture(Qt::PinchGesture))
        pinchGesture(g);
    return true;
}

void ResultTextView::applyGestureState(Qt::GestureType type, Qt::GestureState state, qint64 nowMs)
{
    if (type == Qt::TapGesture) {
        if (state == Qt::GestureStarted) {
            m_touchState = TouchTap;
            m_tapStartTime = nowMs;
        } else if (state == Qt::GestureFinished) {
            m_touchState = TouchNone;
        } else if (state == Qt::GestureCanceled) {
            // Qt cancels a tap when the finger moves: soon after the touch that is a slide.
            const qint64 elapsed = nowMs - m_tapStartTime;
            // Example: a tap canceled 120 ms after it started becomes a slide, while one canceled
            // after 450 ms returns the state to none.
            if (elapsed < 300) {
                m_touchState = TouchSlide;
                qDebug() << "slide start" << elapsed;
            } else {
                m_touchState = TouchNone;
                qDebug() << "null start" << elapsed;
            }
        }
        return;
    }
    // For the other tracked gestures only Started and Finished change the state; updates and
    // cancels leave it as it was, and untracked types change nothing.
    int running = TouchNone;
    if (type == Qt::TapAndHoldGesture)
        running = TouchTapAndHold;
    else if (type == Qt::PanGesture)
        running = TouchPan;
    else if (type == Qt::PinchGesture)
        running = TouchPinch;
    else
        return;
    if (state == Qt::GestureStarted)
        m_touchState = running;
    else if (state == Qt::GestureFinished)
        m_touchState = TouchNone;
}

void ResultTextView::tapGesture(QGesture* gesture)
{
    applyGestureState(Qt::TapGesture, gesture->state(), QDateTime::currentMSecsSinceEpoch());
}

void ResultTextView::tapAndHoldGesture(QGesture* gesture)
{
    applyGestureState(Qt::TapAndHoldGesture, gesture->state(), QDateTime::currentMSecsSinceEpoch());
}

void ResultTextView::panGesture(QGesture* gesture)
{
    applyGestureState(Qt::PanGesture, gesture->state(), QDateTime::currentMSecsSinceEpoch());
}

void ResultTextView::pinchGesture(QGesture* gesture)
{
    applyGestureState(Qt::PinchGesture, gesture->state(), QDateTime::currentMSecsSinceEpoch());
}

void ResultTextView::mousePressEvent(QMouseEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && isTouchSynthesized(event)) {
        m_lastTouchY = qRound(event->localPos().y());
        m_lastTouchX = qRound(event->localPos().x());
    }
    QPlainTextEdit::mousePressEvent(event);
}

double ResultTextView::slideFontSize() const
{
    const QFont f = font();
    // Point size comes first, then the fractional point size; the zero returned at the end turns
    // sliding off in mouseMoveEvent.
    if (f.pointSize() > 0)
        return f.pointSize();
    if (f.pointSizeF() > 0)
        return f.pointSizeF();
    // A font sized in pixels has no point size; take its pixel size in points instead.
    if (f.pixelSize() > 0) {
        const int dpi = logicalDpiY();
        // Example: 16 pixels at 96 dpi give 12 points; with no dpi the pixel count is used
        // unchanged.
        return dpi > 0 ? f.pixelSize() * 72.0 / dpi : f.pixelSize();
    }
    return 0.0;
}

void ResultTextView::mouseMoveEvent(QMouseEvent* event)
{
    if (event->type() == QEvent::MouseMove && isTouchSynthesized(event)) {
        const int y = qRound(event->localPos().y());
        const int x = qRound(event->localPos().x());
        // Deltas are measured from the previous touch position, which is updated even when no
        // slide happens.
        const int dy = y - m_lastTouchY;
        const int dx = x - m_lastTouchX;
        m_lastTouchY = y;
        m_lastTouchX = x;
        const double size = slideFontSize();
        // Only a slide scrolls, and a zero font size would divide by zero in slideStep.
        if (m_touchState == TouchSlide && size > 0) {
            slideVertical(slideStep(dy, size));
            slideHorizontal(slideStep(dx, size));
        }
    }
    if (viewport()->cursor().shape() != Qt::IBeamCursor)
        viewport()->setCursor(Qt::IBeamCursor);
    QPlainTextEdit::mouseMoveEvent(event);
}

void ResultTextView::slideVertical(double step)
{
    const double r = s_slideRemainderY + step;
    // The cast truncates toward zero: steps of -0.4 add up to -1.2 on the third move, which lowers
    // the scroll bar by 1 and keeps about -0.2.
    const int n = static_cast<int>(r);
    s_slideRemainderY = r - n;
    verticalScrollBar()->setValue(verticalScrollBar()->value() + n);
}

void ResultTextView::slideHorizontal(double step)
{
    const double r = s_slideRemainderX + step;
    const int n = static_cast<int>(r);
    s_slideRemainderX = r - n;
    // Horizontally, each whole step moves the scroll bar by 10.
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + 10 * n);
}

void ResultTextView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && isTouchSynthesized(event)) {
        qDebug() << "action is over" << m_touchState;
        // Any touch release ends the touch state, whatever gesture set it.
        m_touchState = TouchNone;
    }
    QPlainTextEdit::mouseReleaseEvent(event);
}

void ResultTextView::resizeEvent(QResizeEvent* event)
{
    // A viewport's resize, always narrower than the view, is not reported.
    if (event->size() == size())
        emit sigChangeSize();
    // The viewport is pinned 15 pixels narrower than the view on each resize; setting the same
    // width again brings no further size change.
    viewport()->setFixedWidth(width() - 15);
    QPlainTextEdit::resizeEvent(event);
}
