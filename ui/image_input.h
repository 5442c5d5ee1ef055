#pragma once

#include <QImage>
#include <QIODevice>
#include <QSize>
#include <QString>

// The one rule for every image that comes in, from a file or over the bus: the size is read
// from the header before anything is decoded, and an image whose pixels would take more than
// the bound, or whose size the format cannot tell up front, is never decoded.
namespace ImageInput {

// Counted at four bytes a pixel, whatever the format decodes to.
constexpr qint64 kMaxPixelBytes = 256ll * 1024 * 1024;

struct Loaded {
    QImage image;    // null when nothing was decoded
    QString refusal; // why the input was refused; empty when it simply held no image
};

// Why an image of this size is refused; empty when it may be decoded.
QString sizeRefusal(const QSize& size);

// Reads one image from a random-access device, starting at its current position.
Loaded read(QIODevice& device);

// Why a file would not load, judged from its header alone; empty when it would be decoded.
QString fileRefusal(const QString& path);

// Reads an image file; only a regular file is opened.
Loaded loadFile(const QString& path);

} // namespace ImageInput
