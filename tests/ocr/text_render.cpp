/*
 * Draws lines of text onto a filled RGB32 image, optionally rotated about its centre, first making
 * sure a GUI application exists because fonts need one.
 */
#include "text_render.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

void ensureGuiApplication()
{
    if (QGuiApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // argc and argv are static because QGuiApplication keeps references to them for its whole
    // life, and the application is never deleted.
    static int argc = 1;
    static char name[] = "tavrel-ocr-render";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

QImage renderLines(int width, int height, const QColor& background,
                   const std::vector<RenderedLine>& lines, double rotationDegrees)
{
    ensureGuiApplication();
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (rotationDegrees != 0.0) {
        painter.translate(width / 2.0, height / 2.0);
        painter.rotate(rotationDegrees);
        painter.translate(-width / 2.0, -height / 2.0);
    }
    for (const RenderedLine& line : lines) {
        QFont font(line.family);
        font.setPixelSize(line.pixelSize);
        painter.setFont(font);
        painter.setPen(line.color);
        const QFontMetrics metrics(font);
        // drawText takes a baseline, so adding the ascent puts the top of the line box at y.
        painter.drawText(line.x, line.y + metrics.ascent(), line.text);
    }
    painter.end();
    return image;
}
