#include "image_input.h"

#include "regular_file.h"

#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <cstdlib>

namespace ImageInput {

namespace {

QByteArray readAt(QIODevice& device, qint64 position, qint64 count)
{
    if (!device.seek(position))
        return {};
    return device.read(count);
}

// An icon's directory gives at most 256 x 256, but each entry's data carries its own size,
// and that is what gets decoded: a PNG's IHDR, or a bitmap header of twice the height.
QString iconRefusal(QIODevice& device, qint64 start)
{
    const QByteArray header = readAt(device, start, 6);
    if (header.size() < 6)
        return {};
    const int count = qFromLittleEndian<quint16>(header.constData() + 4);
    const QByteArray directory = readAt(device, start + 6, qint64(count) * 16);
    for (int i = 0; i + 16 <= directory.size(); i += 16) {
        const quint32 offset = qFromLittleEndian<quint32>(directory.constData() + i + 12);
        const QByteArray data = readAt(device, start + offset, 24);
        QSize size;
        if (data.startsWith("\x89PNG\r\n\x1a\n") && data.size() >= 24) {
            size = QSize(int(qMin<quint32>(qFromBigEndian<quint32>(data.constData() + 16), INT_MAX)),
                         int(qMin<quint32>(qFromBigEndian<quint32>(data.constData() + 20), INT_MAX)));
        } else if (data.size() >= 12) {
            const qint64 width = std::llabs(qFromLittleEndian<qint32>(data.constData() + 4));
            const qint64 height = std::llabs(qFromLittleEndian<qint32>(data.constData() + 8)) / 2;
            size = QSize(int(qMin<qint64>(width, INT_MAX)), int(qMin<qint64>(height, INT_MAX)));
        } else {
            continue; // nothing there to decode
        }
        const QString refusal = sizeRefusal(size);
        if (!refusal.isEmpty())
            return QStringLiteral("icon entry %1: %2").arg(i / 16).arg(refusal);
    }
    return {};
}

} // namespace

QString sizeRefusal(const QSize& size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return QStringLiteral("the image tells no size before decoding");
    if (qint64(size.width()) * size.height() * 4 > kMaxPixelBytes)
        return QStringLiteral("%1 x %2 pixels exceed the bound of %3 MiB")
            .arg(size.width())
            .arg(size.height())
            .arg(kMaxPixelBytes / (1024 * 1024));
    return {};
}

namespace {

struct Probe {
    QByteArray format; // empty when the device holds no image Qt knows
    QString refusal;
    bool bySignature = false; // format told by its first bytes, so its handler alone will do
};

// The formats most images come in, told by their first bytes. Left to find the format from
// the content, Qt loads every image plugin it has first, which takes about as long as decoding a page.
QByteArray formatBySignature(QIODevice& device)
{
    const QByteArray head = device.peek(12);
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (head.startsWith("\xff\xd8\xff"))
        return "jpeg";
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return "gif";
    if (head.startsWith("BM"))
        return "bmp";
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return "webp";
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return "tiff";
    return {};
}

// Everything that is decided from the header, before a pixel is decoded.
Probe probe(QIODevice& device, qint64 start)
{
    Probe result;
    QSize size;
    const QByteArray named = formatBySignature(device);
    if (!named.isEmpty()) {
        QImageReader reader(&device, named);
        reader.setAutoDetectImageFormat(false);
        if (reader.canRead()) {
            result = {named, QString(), true};
            size = reader.size();
        }
        device.seek(start);
    }
    // Not what its first bytes suggest, or no handler for it: the full search decides.
    if (result.format.isEmpty()) {
        QImageReader reader(&device);
        result.format = reader.format();
        if (result.format.isEmpty())
            return {};
        size = reader.size();
    }
    const QByteArray& format = result.format;
    QString refusal = sizeRefusal(size);
    if (refusal.isEmpty() && (format == "ico" || format == "cur"))
        refusal = iconRefusal(device, start);
    if (!refusal.isEmpty())
        refusal = QStringLiteral("%1 image: %2").arg(QString::fromLatin1(format), refusal);
    result.refusal = refusal;
    return result;
}

} // namespace

Loaded read(QIODevice& device)
{
    const qint64 start = device.pos();
    const Probe header = probe(device, start);
    if (header.format.isEmpty())
        return {};
    if (!header.refusal.isEmpty())
        return {QImage(), header.refusal};
    if (!device.seek(start))
        return {};
    QImageReader reader(&device, header.format);
    reader.setAutoDetectImageFormat(!header.bySignature);
    return {reader.read(), QString()};
}

QString fileRefusal(const QString& path)
{
    QFile file;
    switch (openRegularFile(file, path)) {
    case RegularFileOpen::Opened:
        break;
    case RegularFileOpen::NotRegular:
        return QStringLiteral("not a regular file");
    case RegularFileOpen::Missing:
        return QStringLiteral("cannot be opened");
    }
    const Probe header = probe(file, file.pos());
    if (header.format.isEmpty())
        return QStringLiteral("not an image");
    return header.refusal;
}

Loaded loadFile(const QString& path)
{
    QFile file;
    switch (openRegularFile(file, path)) {
    case RegularFileOpen::Opened:
        return read(file);
    case RegularFileOpen::NotRegular:
        return {QImage(), QStringLiteral("not a regular file")};
    case RegularFileOpen::Missing:
        break;
    }
    return {};
}

} // namespace ImageInput
