/*
 * Exercises ImageView on shown widgets of fixed size: fitting a new image, the fit ratio, auto fit
 * of small pictures, zoom clamping and its signals, wheel and pinch zoom, panning with the mouse,
 * resizing and rotation. Each test builds a SizedView, gives it a solid image through setImage,
 * then acts through public calls or hand-made events and reads the result back from scaleFactor
 * and from the view transform, whose m11 is checked against it. QSignalSpy counts the scaled and
 * showScaleLabel signals where the count matters.
 */
#include "qt_app_environment.h"

#include <image_view.h>

#include <QCursor>
#include <QGestureEvent>
#include <QPinchGesture>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

namespace {

// Only the size matters to fitting and zooming; the colour just makes the picture solid.
QImage filledImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

// A view of a fixed widget size, shown so that events and geometry are real.
struct SizedView {
    // A fixed size makes every fit ratio computable in advance, and showing the view gives it real
    // geometry so that mapToScene and sent events behave as on screen.
    explicit SizedView(int w, int h)
    {
        view.setFixedSize(w, h);
        view.show();
    }
    ImageView view;
};

} // namespace

TEST(ImageViewTest, NewImageIsFittedWithoutSignalAndNullImageKeepsIt)
{
    SizedView v(600, 500);
    QSignalSpy scaled(&v.view, &ImageView::scaled);
    v.view.setImage(filledImage(4000, 100));
    // 0.15 is the smaller of 600 / 4000 and 500 / 100 = 5, so the width decides.
    EXPECT_DOUBLE_EQ(v.view.scaleFactor(), 0.15);
    EXPECT_DOUBLE_EQ(v.view.scaleFactor(), v.view.fitWindowScale());
    EXPECT_DOUBLE_EQ(v.view.transform().m11(), 0.15);
    // Fitting on a new image is silent; only zooming emits scaled.
    EXPECT_EQ(scaled.count(), 0);

    // Zooming by 2 from the fit gives 0.3, which a null image must neither reset nor refit.
    v.view.zoomBy(2.0);
    v.view.setImage(QImage());
    EXPECT_EQ(v.view.image().size(), QSize(4000, 100));
    EXPECT_DOUBLE_EQ(v.view.scaleFactor(), 0.3);
    EXPECT_DOUBLE_EQ(v.view.transform().m11(), 0.3);
}

TEST(ImageViewTest, FitWindowTakesTheSmallerRatio)
{
    struct Case {
        QSize picture, view;
        double expected;
    };
    // The fit is min(view width / picture width, view height / picture height): 100 x 4000 gives
    // min(6, 0.125), and 10 x 10 gives min(60, 50) = 50, well above the zoom ceiling of 20, so
    // fitting is not clamped by zoom bounds.
    const Case cases[] = {
        {{4000, 100}, {600, 500}, 0.15},  // by width
        {{100, 4000}, {600, 500}, 0.125}, // by height
        {{300, 250}, {600, 500}, 2.0},    // equal ratios
        {{10, 10}, {600, 500}, 50.0},     // tiny picture is blown up
    };
    for (const Case& c : cases) {
        SizedView v(c.view.width(), c.view.height());
        v.view.setImage(filledImage(c.picture.width(), c.picture.height()));
        EXPECT_DOUBLE_EQ(v.view.fitWindowScale(), c.expected) << c.picture.width() << "x" << c.picture.height();
        EXPECT_DOUBLE_EQ(v.view.scaleFactor(), c.expected);
    }
}

TEST(ImageViewTest, FitWindowWithoutPictureKeepsTheScale)
{
    SizedView v(600, 500);
    v.view.fitWindow();
    // With no picture there is nothing to divide by, so the scale stays at 1 and the transform
    // must not turn infinite or NaN.
    EXPECT_DOUBLE_EQ(v.view.scaleFactor(), 1.0);
    EXPECT_TRUE(std::isfinite(v.view.transform().m11()));
}

// Small pictures are shown at scale 1 and large ones fitted; the two cases around 449 and 450 pin
// the edge on each side.
TEST(ImageViewTest, AutoFitShowsSmallPicturesAtActualSize)
{
    struct Case {
        QSize picture;
        bool fitted;
    };
    // View 800 x 600: fitted when w >= 800 or h >= 450.
    const Case cases[] = {
        {{500, 300}, false},
        {{500, 460}, true},
        {{500, 450}, true},
        {{500, 449}, false},
        {{800, 10}, true},
    };
    for (const Case& c : cases) {
        SizedView v(800, 600);
        v.view.setImage(filledImage(c.picture.width(), c.picture.height()));
        v.view.autoFit();
        // Unfitted means actual size, so the expected scale is exactly 1.
        const double expected = c.fitted ? v.view.fitWindowScale() : 1.0;
        EXPECT_DOUBLE_EQ(v.view.scaleFactor(), expected) << c.picture.width() << "x" << c.picture.height();
        EXPECT_DOUBLE_EQ(v.view.transform().m11(), expected);
    }
}

TEST(ImageViewTest, ZoomClampsOnlyInTheDirectionOfTheStep)
{
    struct Case {
        int pictureWidth; // a one-row picture in a 600 wide view is fitted at 600 / width
        double factor;
        double clampedTo; // 0: not clamped
    };
    // The floor is 0.029 and the ceiling 20, and a step is only checked against the bound it moves
    // toward: a step down is raised to at least 0.029, a step up is lowered to at most 20, so 25 *
    // 0.9 = 22.5 stays above the ceiling while 25 * 1.1 = 27.5 drops to 20.
    const Case cases[] = {
        {19672, 0.9, 0.029}, // 0.0305 * 0.9 = 0.02745 is pulled up to 0.029, not 0.03
        {20690, 0.9, 0.029}, // from the floor a step down stays there
        {20690, 1.1, 0},     // 0.029 * 1.1 = 0.0319: a step up is not clamped
        {30000, 1.1, 0},     // 0.02 * 1.1: not raised to the floor
        {32, 1.1, 20.0},     // 18.75 * 1.1 = 20.6 is pulled back to 20
        {24, 0.9, 0},        // a fit of 25 zoomed out is not clamped
        {24, 1.1, 20.0},
        {300, 1.0, 0},       // factor 1 still reports
    };
    for (const Case& c : cases) {
        SizedView v(600, 500);
        // One row of pixels makes the height ratio 500, so the fit is always set by the width.
        v.view.setImage(filledImage(c.pictureWidth, 1));
        const double start = v.view.scaleFactor();
        ASSERT_DOUBLE_EQ(start, 600.0 / c.pictureWidth);
        QSignalSpy scaled(&v.view, &ImageView::scaled);
        QSignalSpy label(&v.view, &ImageView::showScaleLabel);
        v.view.zoomBy(c.factor);
        // A clampedTo of 0 marks an unclamped step, whose result is simply start times factor.
        const double expected = c.clampedTo > 0 ? c.clampedTo : start * c.factor;
        EXPECT_NEAR(v.view.scaleFactor(), expected, 1e-12) << start << " * " << c.factor;
        EXPECT_NEAR(v.view.transform().m11(), expected, 1e-9);
        // Every zoomBy emits scaled exactly once, with the scale as a percentage, so 0.029 reports
        // 2.9.
        ASSERT_EQ(scaled.count(), 1);
        EXPECT_NEAR(scaled.at(0).at(0).toDouble(), expected * 100, 1e-9);
        // The label signal fires once as well, even for a factor of 1 that changes nothing.
        EXPECT_EQ(label.count(), 1);
    }
}

TEST(ImageViewTest, WheelZoomsAboutThePointerAndNeverScrolls)
{
    SizedView v(600, 500);
    v.view.setImage(filledImage(1200, 1000));
    const double start = v.view.scaleFactor();
    struct Case {
        QPoint angle;
        double factor;
    };
    // The factor is 1.2 raised to delta / 240, where delta is the larger of the two angle
    // components: 120 gives 1.2^0.5, -120 gives 1.2^-0.5, and 240 beats 30 to give 1.2.
    const Case cases[] = {
        {{0, 120}, std::pow(1.2, 0.5)},
        {{0, -120}, std::pow(1.2, -0.5)},
        {{240, 30}, 1.2}, // the larger horizontal delta wins
    };
    // The view is not reset between cases, so the expected scale multiplies up across them.
    double expected = start;
    for (const Case& c : cases) {
        const QPoint pos(150, 120);
        // The scene point under the pointer before the wheel; zooming about the pointer keeps it
        // there afterwards.
        const QPointF underPointer = v.view.mapToScene(pos);
        QWheelEvent wheel(QPointF(pos), QPointF(v.view.mapToGlobal(pos)), QPoint(), c.angle,
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // Sent to the viewport, the widget that receives mouse input in the view.
        QApplication::sendEvent(v.view.viewport(), &wheel);
        expected *= c.factor;
        EXPECT_NEAR(v.view.scaleFactor(), expected, 1e-9);
        // Accepted means the wheel is consumed by the zoom and not passed on to scroll the
        // picture.
        EXPECT_TRUE(wheel.isAccepted());
        const QPointF after = v.view.mapToScene(pos);
        // The tolerance is two view pixels, turned into scene units by dividing by the new scale.
        EXPECT_NEAR(after.x(), underPointer.x(), 2.0 / v.view.scaleFactor());
        EXPECT_NEAR(after.y(), underPointer.y(), 2.0 / v.view.scaleFactor());
    }
}

TEST(ImageViewTest, ResizeKeepsScaleAndRotationAddsUp)
{
    SizedView v(600, 500);
    v.view.setImage(filledImage(1200, 400));
    const double fitted = v.view.scaleFactor();
    v.view.setFixedSize(300, 300);
    // Lets the resize reach the view before the scale is read; a resize must not refit.
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(v.view.scaleFactor(), fitted);
    EXPECT_DOUBLE_EQ(v.view.transform().m11(), fitted);

    // Each 90 degree turn swaps width and height, so two turns bring back 1200 x 400.
    v.view.RotateImage(90);
    EXPECT_EQ(v.view.image().size(), QSize(400, 1200));
    v.view.RotateImage(90);
    EXPECT_EQ(v.view.image().size(), QSize(1200, 400));
}

TEST(ImageViewTest, DragShowsClosedHandOnlyWhileAButtonIsHeld)
{
    SizedView v(300, 300);
    v.view.setImage(filledImage(3000, 3000));
    v.view.fitImage();
    QWidget* port = v.view.viewport();
    QTest::mouseMove(port, QPoint(100, 100));
    // A bare move with no button held keeps the arrow.
    EXPECT_EQ(port->cursor().shape(), Qt::ArrowCursor);

    const QPointF centreBefore = v.view.mapToScene(v.view.viewport()->rect().center());
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    // Left and up: the picture follows the hand, so the view shows more of its lower right.
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 60), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // Built by hand so that the move carries the held left button in its buttons state.
    QApplication::sendEvent(port, &move);
    EXPECT_EQ(port->cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, QPoint(40, 60));
    EXPECT_EQ(port->cursor().shape(), Qt::ArrowCursor);
    const QPointF centreAfter = v.view.mapToScene(v.view.viewport()->rect().center());
    // The pointer went 60 left and 40 up, so the scene centre moves 60 right and 40 down; equal
    // numbers in scene units and pixels expect a scale of about 1 after fitImage.
    EXPECT_NEAR(centreAfter.x() - centreBefore.x(), 60, 1.0);
    EXPECT_NEAR(centreAfter.y() - centreBefore.y(), 40, 1.0);
}

TEST(ImageViewTest, PinchZoomsOnlyPastTheThreshold)
{
    SizedView v(600, 500);
    v.view.setImage(filledImage(1200, 1000));
    const double start = v.view.scaleFactor();
    struct Case {
        double factor;
        QPinchGesture::ChangeFlags flags;
        bool zooms;
    };
    // Factors within 0.005 of 1 are ignored and 1.007 is not, so the threshold lies between 0.005
    // and 0.007; a gesture that does not flag a scale change never zooms, whatever its factor.
    const Case cases[] = {
        {1.005, QPinchGesture::ScaleFactorChanged, false},
        {0.995, QPinchGesture::ScaleFactorChanged, false},
        {1.007, QPinchGesture::ScaleFactorChanged, true},
        {1.5, QPinchGesture::CenterPointChanged, false}, // no scale change reported
    };
    for (const Case& c : cases) {
        QPinchGesture pinch;
        pinch.setScaleFactor(c.factor);
        pinch.setChangeFlags(c.flags);
        pinch.setCenterPoint(QPointF(v.view.mapToGlobal(QPoint(300, 250))));
        // The pinch lives on the stack and outlasts the synchronous send.
        QGestureEvent event({&pinch});
        const double before = v.view.scaleFactor();
        // Sent to the view itself, and reported as handled even when it does not zoom.
        EXPECT_TRUE(QApplication::sendEvent(&v.view, &event));
        EXPECT_NEAR(v.view.scaleFactor(), c.zooms ? before * c.factor : before, 1e-12) << c.factor;
    }
    // Of all four cases only the 1.007 pinch changed the scale.
    EXPECT_NEAR(v.view.scaleFactor(), start * 1.007, 1e-12);
}
