#pragma once

// Text images drawn with Qt's painter for the engine's end-to-end runs and its benchmark.

#include <QColor>
#include <QImage>
#include <QString>

#include <vector>

struct RenderedLine {
    QString text;
    QString family;
    int pixelSize;
    int x;  // left edge
    int y;  // top of the line box
    QColor color = Qt::black;
};

// Fonts need a GUI application; makes one on the offscreen platform if none exists.
void ensureGuiApplication();

QImage renderLines(int width, int height, const QColor& background,
                   const std::vector<RenderedLine>& lines, double rotationDegrees = 0.0);
