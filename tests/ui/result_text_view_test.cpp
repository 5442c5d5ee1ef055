/*
 * Exercises ResultTextView's touch handling, context menu, editing and resizing. A table of
 * gesture types and states checks the touch state machine one step at a time, with debug output
 * captured to see its timing decisions. ScrollableView sets up a shown, scrolled view and feeds it
 * synthesized mouse events, so slides can be checked against the square-root step and the
 * remainders that all views share. The menu tests read which entries are enabled for each mix of
 * selection and clipboard, and the resize test checks the size signal and the viewport width.
 */
#include "debug_capture.h"
#include "qt_app_environment.h"

#include <result_text_view.h>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>

#include <cmath>
#include <map>

namespace {

using TS = ResultTextView::TouchState;

// A shown view with enough text to scroll both ways.
struct ScrollableView {
    // Point size 10 and no wrapping keep the step arithmetic predictable; 300 lines of over 200
    // characters overflow a 300 x 200 view both ways.
    ScrollableView()
    {
        QFont f = view.font();
        f.setPointSize(10);
        view.setFont(f);
        view.setLineWrapMode(QPlainTextEdit::NoWrap);
        QStringList lines;
        for (int i = 0; i < 300; ++i)
            lines << QString("line %1 ").arg(i) + QString(200, QChar('x'));
        view.setPlainText(lines.join('\n'));
        view.resize(300, 200);
        view.show();
        // Lets the shown view lay out so its scroll bars have ranges before both are set to 50,
        // leaving room to move either way.
        QApplication::processEvents();
        view.verticalScrollBar()->setValue(50);
        view.horizontalScrollBar()->setValue(50);
    }

    void startSlide()
    {
        // A tap cancelled 100 ms after it started becomes a slide; per the gesture table, a cancel
        // at 300 ms or later ends in no touch at all.
        view.applyGestureState(Qt::TapGesture, Qt::GestureStarted, 1000);
        view.applyGestureState(Qt::TapGesture, Qt::GestureCanceled, 1100);
        ASSERT_EQ(view.touchState(), TS::TouchSlide);
    }

    void touch(QEvent::Type type, QPoint pos,
               Qt::MouseEventSource source = Qt::MouseEventSynthesizedByQt)
    {
        // A move carries no button of its own but holds the left one; a release names the left
        // button and holds none.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        // Sent straight to the viewport, where the view handles mouse input; the source defaults
        // to synthesized, so the events pass for touch.
        QMouseEvent event(type, QPointF(pos), QPointF(pos), QPointF(view.viewport()->mapToGlobal(pos)),
                          button, held, Qt::NoModifier, source);
        QApplication::sendEvent(view.viewport(), &event);
    }

    int vertical() const { return view.verticalScrollBar()->value(); }
    int horizontal() const { return view.horizontalScrollBar()->value(); }

    ResultTextView view;
};

} // namespace

TEST(ResultTextViewTest, TouchStateFollowsTheGestures)
{
    struct Step {
        Qt::GestureType type;
        Qt::GestureState state;
        qint64 now;
        int expected;
    };
    // Each step applies one gesture state at a time in ms and gives the state expected after it: a
    // finished tap, hold or pinch returns to none, a cancelled hold or pan keeps its state, and a
    // pinch start wins from any state.
    const Step steps[] = {
        {Qt::TapGesture, Qt::GestureStarted, 1000, TS::TouchTap},
        {Qt::TapGesture, Qt::GestureUpdated, 1100, TS::TouchTap},
        {Qt::TapGesture, Qt::GestureFinished, 1150, TS::TouchNone},
        {Qt::TapGesture, Qt::GestureStarted, 2000, TS::TouchTap},
        {Qt::TapGesture, Qt::GestureCanceled, 2299, TS::TouchSlide},
        {Qt::TapGesture, Qt::GestureStarted, 3000, TS::TouchTap},
        {Qt::TapGesture, Qt::GestureCanceled, 3300, TS::TouchNone},
        {Qt::TapAndHoldGesture, Qt::GestureStarted, 4000, TS::TouchTapAndHold},
        {Qt::TapAndHoldGesture, Qt::GestureUpdated, 4000, TS::TouchTapAndHold},
        {Qt::TapAndHoldGesture, Qt::GestureCanceled, 4000, TS::TouchTapAndHold},
        {Qt::TapAndHoldGesture, Qt::GestureFinished, 4000, TS::TouchNone},
        {Qt::PanGesture, Qt::GestureStarted, 5000, TS::TouchPan},
        {Qt::PanGesture, Qt::GestureCanceled, 5000, TS::TouchPan},
        {Qt::PinchGesture, Qt::GestureStarted, 5000, TS::TouchPinch}, // from any state
        {Qt::PinchGesture, Qt::GestureFinished, 5000, TS::TouchNone},
        {Qt::SwipeGesture, Qt::GestureStarted, 5000, TS::TouchNone},  // grabbed, not handled
    };
    // Captures debug output so the 299 and 300 ms cancels can be checked against the messages they
    // log.
    DebugCapture debug;
    ResultTextView view;
    for (const Step& s : steps) {
        view.applyGestureState(s.type, s.state, s.now);
        EXPECT_EQ(view.touchState(), s.expected) << "gesture " << s.type << " state " << s.state;
    }
    // The cancelled tap's duration appears in the message: 299 ms started a slide, 300 ms started
    // nothing.
    EXPECT_TRUE(DebugCapture::lines().contains("slide start 299"));
    EXPECT_TRUE(DebugCapture::lines().contains("null start 300"));
}

TEST(ResultTextViewTest, SlideStepGrowsWithTheRootOfTheMoveAndKeepsRemainders)
{
    // The remainders are static and shared by all views, so each test that measures them resets
    // them first.
    ResultTextView::resetSlideRemainders();
    ScrollableView v;
    v.startSlide();
    v.touch(QEvent::MouseButtonPress, {100, 100});
    v.touch(QEvent::MouseMove, {100, 125}); // step -0.5
    // A 25-pixel move down gives sqrt(25) / 10 = 0.5 (10 being the point size), negative for down;
    // half a unit does not scroll but stays as the remainder.
    EXPECT_EQ(v.vertical(), 50);
    EXPECT_DOUBLE_EQ(ResultTextView::slideRemainderY(), -0.5);
    // Another 25 pixels down adds -0.5, making -1: one unit scrolls up to 49 and nothing is left
    // over.
    v.touch(QEvent::MouseMove, {100, 150});
    EXPECT_EQ(v.vertical(), 49);
    EXPECT_DOUBLE_EQ(ResultTextView::slideRemainderY(), 0.0);

    v.touch(QEvent::MouseMove, {125, 150});
    v.touch(QEvent::MouseMove, {150, 150});
    // Two 25-pixel moves right add up to one unit, which takes the horizontal bar from 50 to 40.
    EXPECT_EQ(v.horizontal(), 40);

    v.touch(QEvent::MouseMove, {150, 50}); // 100 up: step +1
    // sqrt(100) / 10 = 1 unit upward, back from 49 to 50.
    EXPECT_EQ(v.vertical(), 50);
}

TEST(ResultTextViewTest, RemainderCarriesIntoAnotherView)
{
    ResultTextView::resetSlideRemainders();
    {
        ScrollableView first;
        first.startSlide();
        first.touch(QEvent::MouseButtonPress, {100, 100});
        first.touch(QEvent::MouseMove, {100, 125});
        first.touch(QEvent::MouseButtonRelease, {100, 125});
        EXPECT_EQ(first.vertical(), 50);
    }
    // The first view left -0.5 in the shared remainder; this view's own -0.5 completes the unit,
    // so it scrolls at once to 49.
    ScrollableView second;
    second.startSlide();
    second.touch(QEvent::MouseButtonPress, {100, 100});
    second.touch(QEvent::MouseMove, {100, 125});
    EXPECT_EQ(second.vertical(), 49);
}

TEST(ResultTextViewTest, OnlyTouchMovesInSlideScroll)
{
    ResultTextView::resetSlideRemainders();
    ScrollableView v;
    // The press records a starting position although no slide is in progress.
    v.touch(QEvent::MouseButtonPress, {100, 100});
    const std::pair<Qt::GestureType, int> states[] = {
        {Qt::TapGesture, TS::TouchTap},
        {Qt::PanGesture, TS::TouchPan},
        {Qt::PinchGesture, TS::TouchPinch},
        {Qt::TapAndHoldGesture, TS::TouchTapAndHold},
    };
    int y = 100;
    for (const auto& [gesture, state] : states) {
        // Each non-slide state in turn; the move alternates between y 50 and 150 and must not
        // scroll.
        v.view.applyGestureState(gesture, Qt::GestureStarted, 1000);
        ASSERT_EQ(v.view.touchState(), state);
        y = y == 50 ? 150 : 50;
        v.touch(QEvent::MouseMove, {100, y});
        EXPECT_EQ(v.vertical(), 50) << "state " << state;
    }
    // The stored position followed the moves: the slide measures from the last one.
    v.startSlide();
    // After four alternating moves the last stored position is y 150.
    ASSERT_EQ(y, 150);
    v.touch(QEvent::MouseMove, {100, 50}); // 100 up: one unit towards the end
    // A 100-pixel move up gives sqrt(100) / 10 = 1 unit, from 50 to 51; measured from the press
    // position at y 100 it would be smaller.
    EXPECT_EQ(v.vertical(), 51);
    // A real mouse never scrolls, not even in a slide.
    v.touch(QEvent::MouseMove, {100, 150}, Qt::MouseEventNotSynthesized);
    EXPECT_EQ(v.vertical(), 51);
    // Under a real mouse the viewport keeps its I-beam cursor.
    EXPECT_EQ(v.view.viewport()->cursor().shape(), Qt::IBeamCursor);
}

TEST(ResultTextViewTest, PixelSizedFontStillSlides)
{
    ResultTextView::resetSlideRemainders();
    ScrollableView v;
    QFont f = v.view.font();
    f.setPixelSize(16);
    v.view.setFont(f);
    // With a pixel-sized font pointSize() is -1, so the step has to come from the pixel size; the
    // test requires a finite remainder above -1.
    ASSERT_EQ(v.view.font().pointSize(), -1);
    v.startSlide();
    v.touch(QEvent::MouseButtonPress, {100, 20});
    v.touch(QEvent::MouseMove, {100, 84}); // sqrt(64) / (16 px in points)
    v.touch(QEvent::MouseMove, {100, 148});
    // Two 64-pixel moves down together pass one unit, scrolling to 49.
    EXPECT_EQ(v.vertical(), 49);
    EXPECT_TRUE(std::isfinite(ResultTextView::slideRemainderY()));
    EXPECT_GT(ResultTextView::slideRemainderY(), -1.0);
}

TEST(ResultTextViewTest, TouchKeepsTheTextUnselectedUntilRelease)
{
    DebugCapture debug;
    ScrollableView v;
    v.startSlide();
    v.view.selectAll();
    // During a slide selectAll leaves no selection; once the release ends the touch, selecting
    // works again.
    EXPECT_FALSE(v.view.textCursor().hasSelection());

    v.touch(QEvent::MouseButtonRelease, {10, 10});
    EXPECT_EQ(v.view.touchState(), TS::TouchNone);
    EXPECT_TRUE(DebugCapture::lines().contains("action is over 2"));
    v.view.selectAll();
    EXPECT_TRUE(v.view.textCursor().hasSelection());
}

TEST(ResultTextViewTest, ContextMenuEnablesEntriesBySelectionAndClipboard)
{
    struct Case {
        bool selection;
        QString clipboard;
        bool copyCut, paste;
    };
    // Copy and Cut follow the selection, Paste follows a non-empty clipboard, and Select All is
    // enabled in every case.
    const Case cases[] = {
        {false, "", false, false},
        {true, "", true, false},
        {false, "from elsewhere", false, true},
        {true, "from elsewhere", true, true},
    };
    for (const Case& c : cases) {
        ResultTextView view;
        view.setPlainText("alpha beta\n");
        view.show();
        if (c.selection)
            view.selectAll();
        QApplication::clipboard()->setText(c.clipboard);

        // The menu already exists as a child of the view before any context-menu event.
        QMenu* menu = view.findChild<QMenu*>();
        ASSERT_NE(menu, nullptr);
        std::map<QString, bool> enabled;
        // Queued to run once the menu is up: it records each entry's enabled state and closes the
        // menu, so the send below returns.
        QTimer::singleShot(0, menu, [menu, &enabled] {
            for (QAction* a : menu->actions())
                enabled[a->text()] = a->isEnabled();
            menu->close();
        });
        // A keyboard-triggered context menu at (5, 5), sent to the viewport where the view handles
        // it.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5));
        QApplication::sendEvent(view.viewport(), &event);

        ASSERT_EQ(menu->actions().size(), 4);
        EXPECT_EQ(menu->actions().at(0)->text(), "Select All");
        EXPECT_TRUE(enabled["Select All"]);
        EXPECT_EQ(enabled["Copy"], c.copyCut);
        EXPECT_EQ(enabled["Cut"], c.copyCut);
        EXPECT_EQ(enabled["Paste"], c.paste);
    }
}

TEST(ResultTextViewTest, CutAndPasteEditTheText)
{
    ResultTextView view;
    view.setPlainText("keep cut");
    // Selects from position 4 to the end: the space and "cut".
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(4);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    QMenu* menu = view.findChild<QMenu*>();
    auto action = [menu](const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
        return static_cast<QAction*>(nullptr);
    };
    action("Cut")->trigger();
    EXPECT_EQ(view.toPlainText(), "keep");
    EXPECT_EQ(QApplication::clipboard()->text(), " cut");
    // The cursor sits at the end after the cut, so each paste appends " cut" again.
    action("Paste")->trigger();
    action("Paste")->trigger();
    EXPECT_EQ(view.toPlainText(), "keep cut cut");
}

TEST(ResultTextViewTest, ResizeFixesTheViewportWidth)
{
    // The view is parented to a larger holder so it can grow to each size in turn.
    QWidget holder;
    holder.resize(600, 400);
    auto* view = new ResultTextView(&holder);
    view->resize(200, 200);
    holder.show();
    QApplication::processEvents();
    QSignalSpy changed(view, &ResultTextView::sigChangeSize);
    // A change of width, height, or both must emit sigChangeSize exactly once, and the viewport is
    // always 15 pixels narrower than the view.
    const QSize sizes[] = {{400, 300}, {400, 250}, {250, 250}};
    for (const QSize& size : sizes) {
        changed.clear();
        view->resize(size);
        QApplication::processEvents();
        EXPECT_EQ(changed.count(), 1) << size.width() << "x" << size.height();
        EXPECT_EQ(view->viewport()->width(), size.width() - 15);
    }
}
