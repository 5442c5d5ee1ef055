#include "hostile_images.h"

#include <QBuffer>
#include <QFile>

#include <QtEndian>

#include <zlib.h>

namespace HostileImages {

namespace {

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray chunk(const char* type, const QByteArray& data)
{
    const QByteArray typed = QByteArray(type, 4) + data;
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()));
    return bigEndian32(quint32(data.size())) + typed + bigEndian32(quint32(crc));
}

QByteArray ihdr(int width, int height, char colourType)
{
    QByteArray data = bigEndian32(quint32(width)) + bigEndian32(quint32(height));
    data += char(8);
    data += colourType;
    data += QByteArray(3, '\0'); // deflate, adaptive filtering, no interlace
    return chunk("IHDR", data);
}

// Raw deflate blocks for `count` zero bytes, ending on a byte boundary and not final, so
// such pieces can be laid one after another.
QByteArray zeroBlocks(qint64 count)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_RLE);
    const QByteArray zeros(int(count), '\0');
    QByteArray out(int(count / 200 + 64), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
    stream.avail_in = uInt(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FULL_FLUSH);
    out.resize(out.size() - int(stream.avail_out));
    deflateEnd(&stream);
    return out;
}

// A zlib stream of `total` zero bytes, built from one compressed piece laid down again
// and again instead of compressing hundreds of MiB.
QByteArray zeroStream(qint64 total)
{
    const qint64 piece = 1 << 20;
    const QByteArray blocks = zeroBlocks(piece);
    QByteArray stream("\x78\xda", 2);
    for (qint64 i = 0; i + piece <= total; i += piece)
        stream += blocks;
    if (total % piece)
        stream += zeroBlocks(total % piece);
    stream += QByteArray("\x03\x00", 2); // empty final block
    // Adler-32 of zeros: the sum of bytes stays 1, the sum of sums is the length.
    stream += bigEndian32(quint32((total % 65521) << 16 | 1));
    return stream;
}

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

} // namespace

QByteArray blackPng(int width, int height)
{
    const qint64 rows = qint64(height) * (width + 1); // a filter byte before each row
    return QByteArray(kPngSignature, 8) + ihdr(width, height, 0) + chunk("IDAT", zeroStream(rows))
        + chunk("IEND", QByteArray());
}

QByteArray pngHeader(int width, int height)
{
    // A reader stops at the first IDAT; an empty one keeps it from running out of data.
    return QByteArray(kPngSignature, 8) + ihdr(width, height, 0) + chunk("IDAT", QByteArray())
        + chunk("IEND", QByteArray());
}

QByteArray iconWrapping(const QByteArray& data)
{
    QByteArray icon("\0\0\1\0\1\0", 6); // reserved, type icon, one entry
    QByteArray entry(16, '\0');
    entry[0] = 16;
    entry[1] = 16;
    entry[4] = 1;  // planes
    entry[6] = 32; // bits per pixel
    qToLittleEndian(quint32(data.size()), entry.data() + 8);
    qToLittleEndian(quint32(6 + 16), entry.data() + 12);
    return icon + entry + data;
}

QByteArray iconWithBitmapHeader(int width, int height)
{
    QByteArray header(40, '\0');
    qToLittleEndian(quint32(40), header.data());
    qToLittleEndian(qint32(width), header.data() + 4);
    qToLittleEndian(qint32(height) * 2, header.data() + 8); // the mask's rows count too
    qToLittleEndian(quint16(1), header.data() + 12);
    qToLittleEndian(quint16(32), header.data() + 14);
    return iconWrapping(header);
}

QByteArray mng(int width, int height)
{
    QByteArray header = bigEndian32(quint32(width)) + bigEndian32(quint32(height));
    header += bigEndian32(1);  // ticks per second
    header += bigEndian32(0);  // layers
    header += bigEndian32(1);  // frames
    header += bigEndian32(0);  // play time
    header += bigEndian32(1);  // simplicity: valid, nothing else declared
    const QByteArray frame = blackPng(1, 1).mid(8); // the PNG's chunks without its signature
    return QByteArray("\x8aMNG\r\n\x1a\n", 8) + chunk("MHDR", header) + frame + chunk("MEND", QByteArray());
}

QByteArray payloadOf(const QByteArray& file)
{
    return qCompress(file, 9).toBase64();
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

std::vector<Named> containersHidingTheirSize()
{
    return {
        {"MNG of 125 bytes asking for a 16000 x 16000 canvas", mng(16000, 16000)},
        {"ICO whose 16 x 16 entry wraps a 16000 x 16000 PNG", iconWrapping(blackPng(16000, 16000))},
    };
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace HostileImages
