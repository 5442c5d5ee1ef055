#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

// Small files that claim big images, made in memory for the tests of the pixel bound.
namespace HostileImages {

// A complete, valid 8-bit grey PNG of black pixels: a few hundred KiB on disk even at
// 20000 x 20000, because the rows are all zero.
QByteArray blackPng(int width, int height);

// Signature and IHDR only: enough for a reader to tell the size, nothing to decode.
QByteArray pngHeader(int width, int height);

// An ICO whose single directory entry says 16 x 16 but wraps the given PNG.
QByteArray iconWrapping(const QByteArray& png);

// An ICO whose 16 x 16 entry holds only a bitmap header that claims width x height.
QByteArray iconWithBitmapHeader(int width, int height);

// An MNG whose header asks for a width x height canvas, holding one 1 x 1 frame.
QByteArray mng(int width, int height);

// An image as the file a format writes for it.
QByteArray encoded(const QImage& image, const char* format);

// Writes bytes to a new file; false when that fails.
bool writeFile(const QString& path, const QByteArray& bytes);

struct Named {
    const char* what;
    QByteArray file;
};
// Small files in formats whose header hides how big the decoded image is: an MNG asking for a
// 16000 x 16000 canvas, and an ICO whose 16 x 16 entry wraps a 16000 x 16000 PNG.
std::vector<Named> containersHidingTheirSize();

// The bus transport of an image file: qCompress at level 9, then Base64.
QByteArray payloadOf(const QByteArray& file);

} // namespace HostileImages
