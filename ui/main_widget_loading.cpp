// Loading state of MainWidget: the "Recognizing" indicator and the delayed fit.
#include "main_widget.h"

#include "image_view.h"
#include "panel_widgets.h"

#include <QDebug>
#include <QFontMetrics>
#include <QLabel>
#include <QToolButton>

void MainWidget::startLoading()
{
    m_recognizing = true;
    // openImage calls this only when not already recognising, so at most one spinner and one label
    // exist at a time; placeLoadingIndicator positions them on paint.
    m_loadingHolder = new TextLoadWidget(this);
    m_loadingHolder->resize(40, 40);
    m_loadingHolder->show();
    m_recognizingLabel = new QLabel(tr("Recognizing"), this, Qt::WindowFlags());
    m_recognizingLabel->show();
    m_copyButton->setEnabled(false);
    m_saveButton->setEnabled(false);
}

void MainWidget::stopLoading()
{
    m_recognizing = false;
    // Deletion is deferred to the event loop. Clearing the pointers stops placeLoadingIndicator
    // and setIcons from touching the widgets.
    if (m_loadingHolder) {
        m_loadingHolder->deleteLater();
        m_loadingHolder = nullptr;
    }
    if (m_recognizingLabel) {
        m_recognizingLabel->deleteLater();
        m_recognizingLabel = nullptr;
    }
    // Clears the busy tint that setIcons laid over the image, because setIcons' idle branch sets
    // only the background.
    m_imageView->setForegroundBrush(QBrush(QColor(0, 0, 0, 0)));
    setIcons(ThemeLight);
}

void MainWidget::placeLoadingIndicator()
{
    const int W = width();
    const int H = height();
    if (m_loadingHolder && m_recognizingLabel && m_rightPanel) {
        // Centres on the right panel, taking it to sit at the window's right edge. Example: a
        // window 840 wide with a 220-wide panel gives cx = 730, so the spinner is at x = 718, y =
        // H/2 − 50, and the label sits 24 px lower, centred by its text width.
        const int cx = W - m_rightPanel->width() / 2;
        const int m = H / 2;
        qDebug() << m_loadingHolder->width();
        m_loadingHolder->setFixedSize(24, 24);
        m_loadingHolder->move(cx - 12, m - 50);
        qDebug() << m_recognizingLabel->width();
        const int w = QFontMetrics(m_recognizingLabel->font()).boundingRect(tr("Recognizing")).width();
        m_recognizingLabel->move(cx - w / 2 - 4, m - 26);
    }
    if (m_overlay) {
        m_overlay->setFixedSize(W, H - 48);
        m_overlay->move(0, 0);
    }
}

void MainWidget::paintEvent(QPaintEvent* event)
{
    // Placing the indicator on every paint keeps it following resizes and splitter moves without
    // needing a resize handler.
    placeLoadingIndicator();
    QWidget::paintEvent(event);
}

void MainWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

void MainWidget::fitAfterOpening()
{
    const QImage shown = m_imageView->image();
    const int iw = shown.width();
    const int ih = shown.height();
    const int vw = m_imageView->width();
    const int vh = m_imageView->height();
    // Uses the same 150-pixel height margin as ImageView::autoFit. openImage runs this 100 ms
    // after the image is set, once the view has been laid out.
    if ((iw >= vw || ih >= vh - 150) && vw >= 1 && height() >= 1)
        m_imageView->fitWindow();
    else
        m_imageView->fitImage();
}
