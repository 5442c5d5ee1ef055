#pragma once

#include <QPlainTextEdit>

class QAction;
class QGesture;
class QGestureEvent;
class QMenu;

// The editable text on the right of a main window, with its own context menu and
// touch scrolling (a finger that moves soon after touching slides the text).
class ResultTextView : public QPlainTextEdit {
    Q_OBJECT

public:
    enum TouchState {
        TouchNone = 0,
        TouchTap = 1,
        TouchSlide = 2,
        TouchPinch = 3,
        TouchTapAndHold = 4,
        TouchPan = 5,
    };

    explicit ResultTextView(QWidget* parent = nullptr);
    ~ResultTextView() override;

    int touchState() const { return m_touchState; }
    // Every gesture handler ends here; the clock is an argument so the 300 ms rule of a
    // canceled tap does not depend on when the event happens to be handled.
    void applyGestureState(Qt::GestureType type, Qt::GestureState state, qint64 nowMs);

    // Slide remainders shared by every view of the process.
    static double slideRemainderY();
    static double slideRemainderX();
    static void resetSlideRemainders();

signals:
    void sigChangeSize();

private slots:
    void onSelectionArea();

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool gestureEvent(QGestureEvent* event);
    void tapGesture(QGesture* gesture);
    void tapAndHoldGesture(QGesture* gesture);
    void panGesture(QGesture* gesture);
    void pinchGesture(QGesture* gesture);
    void slideVertical(double step);
    void slideHorizontal(double step);
    double slideFontSize() const;

    QMenu* m_menu = nullptr;
    QAction* m_copyAction = nullptr;
    QAction* m_cutAction = nullptr;
    QAction* m_pasteAction = nullptr;
    QAction* m_selectAllAction = nullptr;
    int m_touchState = TouchNone;
    qint64 m_tapStartTime = 0;
    int m_lastTouchY = 0;
    int m_lastTouchX = 0;
};
