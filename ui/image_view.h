/*
 * Declares ImageView, a QGraphicsView holding at most one pixmap item, with a zoom factor tracked
 * beside the view transform. Wheel, pinch, shortcuts and the fit slots all change that factor, and
 * scaled reports it as a percentage.
 */
#pragma once

#include <QGraphicsView>
#include <QImage>
#include <QPoint>

class QGestureEvent;
class QGraphicsPixmapItem;
class QPinchGesture;

// The zoomable, draggable picture on the left of a main window.
class ImageView : public QGraphicsView {
    Q_OBJECT

public:
    explicit ImageView(QWidget* parent = nullptr);
    ~ImageView() override;

    void setImage(QImage image);
    QImage image() const;
    void autoFit();
    void zoomBy(double factor);
    void zoomAt(const QPoint& pos, double factor);
    double fitWindowScale() const;
    void loadImage(const QString& path);
    void handleGestureEvent(QGestureEvent* event);
    double currentScale() const;
    // The zoom factor the view applies to the scene.
    double scaleFactor() const { return m_scale; }

signals:
    // perc is m_scale times 100; it is emitted only by zoomBy.
    void scaled(double perc);
    void showScaleLabel();

public slots:
    void fitWindow();
    void fitImage();
    void RotateImage(int index);
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool gestureEvent(QGestureEvent* event);
    void pinchTriggered(QPinchGesture* gesture);
    void showPixmap(const QPixmap& pixmap);

    // Owned by the scene, which deletes it when cleared; null until the first image is shown.
    QGraphicsPixmapItem* m_pixmapItem = nullptr;
    double m_scale = 1.0;
    // Owned by the view, deleted in its destructor, and replaced on each loadImage.
    QImage* m_loadedImage = nullptr;
};
