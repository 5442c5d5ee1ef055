#include "image_payload.h"

#include "image_input.h"

#include <QBuffer>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>

namespace ImagePayload {

QByteArray encode(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return bytes;
    buffer.close();
    return qCompress(bytes, 9).toBase64();
}

QByteArray uncompressBounded(const QByteArray& block)
{
    if (block.size() <= 4)
        return {};
    const quint32 claimed = qFromBigEndian<quint32>(block.constData());
    if (claimed > kMaxFileBytes)
        return {};

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.constData() + 4));
    stream.avail_in = uInt(block.size() - 4);

    // Start from the claim but never trust it: a stream may inflate past what it claims.
    // One byte of room above the bound tells a stream that ends at the bound from one that
    // goes on.
    const int room = int(kMaxFileBytes) + 1;
    QByteArray out;
    out.resize(int(std::clamp<quint32>(claimed, 1024, kMaxFileBytes)));
    int produced = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (produced == out.size()) {
            if (out.size() == room)
                break;
            out.resize(int(std::min<qint64>(qint64(out.size()) * 2, room)));
        }
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = uInt(out.size() - produced);
        status = inflate(&stream, Z_NO_FLUSH);
        produced = out.size() - int(stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_out == 0)
            status = Z_OK; // only short of room
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || produced > int(kMaxFileBytes))
        return {};
    out.resize(produced);
    return out;
}

QImage decode(const QByteArray& payload)
{
    const QByteArray file = uncompressBounded(QByteArray::fromBase64(payload));
    if (file.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    // Anyone on the bus may send this, so a refusal stays silent.
    return ImageInput::read(buffer).image;
}

} // namespace ImagePayload
