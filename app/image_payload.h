#pragma once

#include <QByteArray>
#include <QImage>

// The image transport of the D-Bus interface: Base64 text of a Qt-compressed image file
// (4-byte big-endian uncompressed length, then a zlib stream).
namespace ImagePayload {

// Anything on the session bus can send a payload, so the uncompressed file and the decoded
// pixels are both bounded: a block that claims or inflates to more, or an image that the
// shared rule of ImageInput refuses, is treated as no image.
constexpr quint32 kMaxFileBytes = 256u * 1024u * 1024u;

// PNG, compressed at level 9, Base64; a null image gives an empty array.
QByteArray encode(const QImage& image);

// Any image format Qt reads; a null image for anything that is not a valid payload.
QImage decode(const QByteArray& payload);

// The compressed-block layer alone, with the bounds above; empty when refused or corrupt.
QByteArray uncompressBounded(const QByteArray& block);

} // namespace ImagePayload
