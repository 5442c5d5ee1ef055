/*
 * Shows one image in a graphics scene and keeps its own zoom factor, m_scale, alongside the view's
 * transform. Images arrive through setImage, through loadImage (which reads a file with
 * ImageInput's size-checked loader) or through RotateImage. Each of these goes through showPixmap,
 * which replaces the scene's single pixmap item, and the image is then fitted. Wheel turns, pinch
 * gestures and callers' zoom requests all end in zoomBy, which multiplies m_scale, clamps it and
 * emits the percentage; zoomAt wraps zoomBy so that the point under the cursor stays put. m_scale
 * must change only together with a matching scale() call, because fitWindow and fitImage reset the
 * transform and set both again.
 */
#include "image_view.h"

#include "image_input.h"

#include <QDebug>
#include <QGestureEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QTransform>
#include <QMouseEvent>
#include <QPinchGesture>
#include <QWheelEvent>

#include <cmath>

ImageView::ImageView(QWidget* parent)
    : QGraphicsView(parent)
{
    setAttribute(Qt::WA_MouseTracking);
    // The scroll bars are hidden, so the image can be panned only by dragging, which
    // ScrollHandDrag provides.
    setDragMode(QGraphicsView::ScrollHandDrag);
    setScene(new QGraphicsScene(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grabGesture(Qt::PinchGesture);
    setAttribute(Qt::WA_AcceptTouchEvents);
    viewport()->setCursor(Qt::ArrowCursor);
}

ImageView::~ImageView()
{
    delete m_loadedImage;
}

void ImageView::showPixmap(const QPixmap& pixmap)
{
    // clear() deletes the previous pixmap item, which is why m_pixmapItem is reassigned straight
    // away. The scene rect is then set to the pixmap's bounds, so fitWindowScale measures the
    // image and not any leftover area.
    scene()->clear();
    m_pixmapItem = new QGraphicsPixmapItem(pixmap);
    m_pixmapItem->setTransformationMode(Qt::SmoothTransformation);
    setSceneRect(m_pixmapItem->boundingRect());
    scene()->addItem(m_pixmapItem);
}

void ImageView::setImage(QImage image)
{
    // A null image gives a null pixmap, and returning early keeps the current picture and zoom
    // unchanged.
    const QPixmap pixmap = QPixmap::fromImage(image);
    if (pixmap.isNull())
        return;
    showPixmap(pixmap);
    fitWindow();
}

QImage ImageView::image() const
{
    // The image is converted back from the shown pixmap, so after RotateImage it is the rotated
    // image; it is null before anything has been shown.
    return m_pixmapItem ? m_pixmapItem->pixmap().toImage() : QImage();
}

double ImageView::fitWindowScale() const
{
    const double sw = sceneRect().width();
    const double sh = sceneRect().height();
    // Nothing shown yet: an empty scene has no fitting factor, keep the current one.
    if (sw <= 0 || sh <= 0)
        return m_scale;
    const double vw = width();
    const double vh = height();
    // Picks the tighter axis. Example: a view of 800x600 with an image of 1600x800 gives 1.33 < 2,
    // so the width decides and the scale is 0.5; the height of 400 then fits within 600.
    if (vw / vh > sw / sh)
        return vh / sh;
    return vw / sw;
}

void ImageView::fitWindow()
{
    const double s = fitWindowScale();
    m_scale = s;
    // The transform is reset first so the scale is absolute rather than multiplied into the
    // previous zoom. Neither this nor fitImage emits scaled.
    resetTransform();
    scale(s, s);
}

void ImageView::fitImage()
{
    resetTransform();
    m_scale = 1.0;
    scale(1.0, 1.0);
}

void ImageView::autoFit()
{
    const QImage shown = image();
    if (shown.isNull())
        return;
    const int w = shown.width();
    const int h = shown.height();
    const int W = width();
    const int H = height();
    // The image is fitted to the window when it is at least as wide as the view or comes within
    // 150 pixels of its height; otherwise it is shown at 1:1. Example: in an 800x600 view, a
    // 500x460 image is fitted (460 >= 450) and a 500x400 image is not. A view with no size yet
    // gets 1:1.
    if (W >= 1 && H >= 1 && (w >= W || h >= H - 150))
        fitWindow();
    else
        fitImage();
}

void ImageView::zoomBy(double factor)
{
    // Each clamp works only in the direction of the zoom. Below 0.03 the factor is set to 0.029;
    // for example, 0.035 × 0.8 = 0.028, so k ≈ 1.036. Above 20 it is set to 20. The correction is
    // a second scale() call, so the transform and m_scale stay equal.
    m_scale *= factor;
    qDebug() << m_scale;
    scale(factor, factor);
    if (factor < 1 && m_scale < 0.03) {
        const double k = 0.029 / m_scale;
        scale(k, k);
        m_scale *= k;
    } else if (factor > 1 && m_scale > 20) {
        const double k = 20 / m_scale;
        scale(k, k);
        m_scale *= k;
    }
    emit scaled(m_scale * 100);
    emit showScaleLabel();
}

void ImageView::zoomAt(const QPoint& pos, double factor)
{
    // The view zooms about its anchor, then the view centre is shifted by however far the scene
    // point under pos has moved. If that point drifted 30 px to the right, the new centre is 30 px
    // right of the old one, which brings the point back under pos.
    const QPointF anchor = mapToScene(pos);
    zoomBy(factor);
    const QPoint moved = mapFromScene(anchor);
    const QPoint centre(qRound(width() / 2.0 + (moved.x() - pos.x())),
                        qRound(height() / 2.0 + (moved.y() - pos.y())));
    const QPointF target = mapToScene(centre);
    centerOn(static_cast<int>(target.x()), static_cast<int>(target.y()));
}

void ImageView::wheelEvent(QWheelEvent* event)
{
    const QPoint angle = event->angleDelta();
    // The larger axis wins, so a horizontal scroll zooms as well. A delta of 120 gives 1.2^0.5 ≈
    // 1.095, a delta of 240 gives 1.2, and a negative delta gives the inverse.
    const int d = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    const double factor = std::pow(1.2, d / 240.0);
    zoomAt(event->position().toPoint(), factor);
    event->accept();
}

void ImageView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
}

bool ImageView::event(QEvent* e)
{
    // Gesture events are handled here and reported as accepted, so QGraphicsView never receives
    // them.
    if (e->type() == QEvent::Gesture)
        return gestureEvent(static_cast<QGestureEvent*>(e));
    return QGraphicsView::event(e);
}

bool ImageView::gestureEvent(QGestureEvent* event)
{
    if (QGesture* pinch = event->gesture(Qt::PinchGesture))
        pinchTriggered(static_cast<QPinchGesture*>(pinch));
    return true;
}

void ImageView::pinchTriggered(QPinchGesture* gesture)
{
    qDebug() << "------" << "pinchTriggered" << "";
    // The centre point is in global coordinates and is mapped into the widget. Steps within 0.006
    // of 1 are ignored: 1.004 does nothing, while 1.01 zooms by 1%.
    if (!(gesture->changeFlags() & QPinchGesture::ScaleFactorChanged))
        return;
    const QPointF c = gesture->centerPoint();
    const QPoint p = mapFromGlobal(QPoint(qRound(c.x()), qRound(c.y())));
    const double f = gesture->scaleFactor();
    if (!(std::abs(f - 1) > 0.006))
        return;
    qDebug() << "scaleFactor" << f;
    zoomAt(p, f);
}

void ImageView::handleGestureEvent(QGestureEvent* event)
{
    qDebug() << "------" << "handleGestureEvent" << "";
    if (QGesture* pinch = event->gesture(Qt::PinchGesture))
        pinchTriggered(static_cast<QPinchGesture*>(pinch));
}

void ImageView::mousePressEvent(QMouseEvent* event)
{
    QGraphicsView::mousePressEvent(event);
    viewport()->unsetCursor();
    viewport()->setCursor(Qt::ArrowCursor);
}

void ImageView::mouseMoveEvent(QMouseEvent* event)
{
    // A move is passed on only while a button is held, so that it pans; a plain hover never
    // reaches QGraphicsView.
    if (event->buttons() != Qt::NoButton) {
        QGraphicsView::mouseMoveEvent(event);
        viewport()->setCursor(Qt::ClosedHandCursor);
    } else {
        viewport()->setCursor(Qt::ArrowCursor);
    }
}

void ImageView::mouseReleaseEvent(QMouseEvent* event)
{
    QGraphicsView::mouseReleaseEvent(event);
    viewport()->setCursor(Qt::ArrowCursor);
}

void ImageView::RotateImage(int index)
{
    if (!m_pixmapItem)
        return;
    QTransform rotation;
    // index is an angle in degrees. The pixmap itself is rotated, so rotations add up over
    // repeated calls and image() returns the turned pixels.
    rotation.rotate(index);
    QPixmap rotated = m_pixmapItem->pixmap().transformed(rotation, Qt::FastTransformation);
    rotated.setDevicePixelRatio(devicePixelRatio());
    resetTransform();
    showPixmap(rotated);
    autoFit();
}

void ImageView::loadImage(const QString& path)
{
    // m_loadedImage is replaced on every call, even when the load is refused; in that case the
    // view keeps showing its previous picture.
    delete m_loadedImage;
    m_loadedImage = new QImage(ImageInput::loadFile(path).image);
    if (m_loadedImage->isNull())
        return;
    showPixmap(QPixmap::fromImage(*m_loadedImage));
    fitWindow();
}

double ImageView::currentScale() const
{
    // Reads the live transform rather than m_scale, divided by the device pixel ratio; on a 2x
    // display a transform of 1.0 reports 0.5.
    return transform().m11() / devicePixelRatio();
}
