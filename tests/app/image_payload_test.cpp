/*
 * Checks ImagePayload's encoding and decoding of images. A payload is Base64 of a block: a 4-byte
 * big-endian length claim followed by a zlib stream of the image file, the same layout qCompress
 * produces. The tests build payloads by hand, some valid, some malformed and some hostile, and
 * feed them to decode and uncompressBounded; every refusal must give a null image or an empty
 * array. The helpers make a small reproducible image, put any length claim in front of a raw
 * stream, and build a stream of zeros that inflates past ImagePayload::kMaxFileBytes without ever
 * holding its output whole. The last test also measures peak resident memory around decoding.
 */
#include "hostile_images.h"
#include "image_payload.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>

namespace {

// Every pixel depends on its position, so a decode that shifts, flips or drops rows fails the
// equality checks. The largest channel values are 36 * 7 = 252, 20 * 11 = 220 and 56 * 3 = 168, so
// none of them overflows a byte.
QImage sampleImage()
{
    QImage image(37, 21, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 7, y * 11, (x + y) * 3));
    return image;
}

// Gives the block layout with any size claim, true or not; for example, claim 16 puts the bytes 00
// 00 00 10 before the stream.
QByteArray withClaim(quint32 claimed, const QByteArray& zlibStream)
{
    QByteArray block(4, '\0');
    qToBigEndian(claimed, block.data());
    return block + zlibStream;
}

// A zlib stream of `size` zero bytes, written in pieces so the test never holds it whole.
QByteArray zeroBomb(quint64 size)
{
    // The same 1 MiB of zeros is fed again and again while left counts what is still to come.
    // Z_FINISH goes with the last piece so the stream gets its end marker, and the outer loop
    // stops right after that piece.
    z_stream stream{};
    deflateInit(&stream, 1); // fast; zeros shrink well at any level
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char chunk[1 << 16];
    quint64 left = size;
    int flush = Z_NO_FLUSH;
    do {
        const uInt piece = uInt(qMin<quint64>(left, quint64(zeros.size())));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = piece;
        left -= piece;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // Output is drained in 64 KiB pieces. A completely filled buffer means deflate may have
        // more to give, so the inner loop repeats until some space is left over.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk);
            stream.avail_out = sizeof chunk;
            deflate(&stream, flush);
            out.append(chunk, int(sizeof chunk - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

} // namespace

// Pins the exact bytes. Decoding and re-encoding the Base64 must give the same text, the first
// four bytes must be the PNG's length, and the whole block must equal level-9 qCompress of the PNG
// that HostileImages::encoded makes, so encode must produce those same PNG bytes.
TEST(ImagePayload, EncodedPayloadIsBase64OfLevel9BlockOfPng)
{
    const QImage image = sampleImage();
    const QByteArray payload = ImagePayload::encode(image);
    const QByteArray png = HostileImages::encoded(image, "PNG");

    const QByteArray block = QByteArray::fromBase64(payload);
    EXPECT_EQ(payload, block.toBase64()) << "standard, padded, no line breaks";
    ASSERT_GT(block.size(), 4);
    EXPECT_EQ(qFromBigEndian<quint32>(block.constData()), quint32(png.size()));
    EXPECT_EQ(block, qCompress(png, 9));
    EXPECT_EQ(ImagePayload::decode(payload).convertToFormat(QImage::Format_RGB32), image);
}

TEST(ImagePayload, NullImageEncodesToEmptyArray)
{
    EXPECT_TRUE(ImagePayload::encode(QImage()).isEmpty());
}

// This payload carries a BMP, so decode must not depend on PNG. The broken copy inserts CRLF after
// every 60th character, and a space plus asterisk after positions 13, 110, 207 and so on; none of
// these characters belong to the Base64 alphabet.
TEST(ImagePayload, DecodesAnyFormatQtReadsAndSkipsCharactersOutsideTheAlphabet)
{
    const QImage image = sampleImage();
    const QByteArray bmpPayload = qCompress(HostileImages::encoded(image, "BMP"), 9).toBase64();

    QByteArray broken;
    for (int i = 0; i < bmpPayload.size(); ++i) {
        broken += bmpPayload.at(i);
        if (i % 60 == 59)
            broken += "\r\n";
        if (i % 97 == 13)
            broken += " *";
    }
    for (const QByteArray& payload : {bmpPayload, broken}) {
        const QImage decoded = ImagePayload::decode(payload);
        ASSERT_FALSE(decoded.isNull());
        EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), image);
    }
}

// Each case must give a null image. Some blocks are well-formed but hold no image, some are cut
// short or hold only a length, one is a PNG without the length-and-zlib layer, and two carry a
// valid stream whose claim exceeds kMaxFileBytes.
TEST(ImagePayload, AnythingButAnImageInAValidBlockDecodesToNull)
{
    const QByteArray png = HostileImages::encoded(sampleImage(), "PNG");
    // mid(4) strips qCompress's own length so that withClaim can put any claim in front of the
    // stream.
    const QByteArray validStream = qCompress(png, 9).mid(4);
    const struct {
        const char* what;
        QByteArray payload;
    } cases[] = {
        {"empty array", QByteArray()},
        {"Base64 of bytes that are no block", QByteArray("not a compressed block at all").toBase64()},
        {"text that is not Base64 at all", QByteArray("!!!! ???? ****")},
        {"a block of text, not an image", qCompress("plain words, no picture", 9).toBase64()},
        {"a block cut short", qCompress(png, 9).left(40).toBase64()},
        {"only a length", QByteArray::fromHex("00000010").toBase64()},
        {"a PNG without the block layer", png.toBase64()},
        {"claim above the bound, valid stream", withClaim(ImagePayload::kMaxFileBytes + 1, validStream).toBase64()},
        {"claim of 4 GiB, valid stream", withClaim(0xFFFFFFFFu, validStream).toBase64()},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(ImagePayload::decode(c.payload).isNull()) << c.what;
}

// The PNG must come back whatever the claim: zero, one, one byte short, or fifty times the real
// size. The output length therefore follows the stream alone.
TEST(ImagePayload, ClaimIsOnlyAHint)
{
    const QByteArray png = HostileImages::encoded(sampleImage(), "PNG");
    const QByteArray stream = qCompress(png, 9).mid(4);
    for (quint32 claim : {0u, 1u, quint32(png.size()) - 1, quint32(png.size()) * 50})
        EXPECT_EQ(ImagePayload::uncompressBounded(withClaim(claim, stream)), png) << "claim " << claim;
}

// Both large streams inflate to 1 MiB past kMaxFileBytes and must be refused, whether the claim is
// small or exactly at the bound. A stream inflating to exactly kMaxFileBytes is still accepted, so
// the bound is inclusive.
TEST(ImagePayload, StreamInflatingPastTheBoundIsRefusedWhateverItClaims)
{
    const QByteArray bomb = zeroBomb(quint64(ImagePayload::kMaxFileBytes) + (1 << 20));
    EXPECT_TRUE(ImagePayload::uncompressBounded(withClaim(1024, bomb)).isEmpty());
    EXPECT_TRUE(ImagePayload::uncompressBounded(withClaim(ImagePayload::kMaxFileBytes, bomb)).isEmpty());

    const QByteArray atBound = zeroBomb(ImagePayload::kMaxFileBytes);
    EXPECT_EQ(ImagePayload::uncompressBounded(withClaim(16, atBound)).size(), int(ImagePayload::kMaxFileBytes));
}

TEST(ImagePayload, ImageWhosePixelsExceedTheBoundIsRefused)
{
    // A small file that would decode to 9000 x 9000 pixels of four bytes.
    QImage huge(9000, 9000, QImage::Format_Mono);
    huge.fill(0);
    const QByteArray payload = qCompress(HostileImages::encoded(huge, "PNG"), 9).toBase64();
    EXPECT_TRUE(ImagePayload::decode(payload).isNull());

    // 8000 x 2000 is 16 000 000 pixels, against 81 000 000 for the image above. This one must
    // still decode, so the limit lies between the two counts.
    QImage wide(8000, 2000, QImage::Format_Mono);
    wide.fill(1);
    EXPECT_FALSE(ImagePayload::decode(qCompress(HostileImages::encoded(wide, "PNG"), 9).toBase64()).isNull());
}

// Every container HostileImages supplies must decode to null. Across the whole loop, peak resident
// memory may grow by less than 64 MiB.
TEST(ImagePayload, ContainersThatHideTheirSizeAreRefusedWithSmallMemory)
{
    const std::vector<HostileImages::Named> cases = HostileImages::containersHidingTheirSize();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (const auto& c : cases) {
        EXPECT_TRUE(ImagePayload::decode(HostileImages::payloadOf(c.file)).isNull()) << c.what;
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is a peak in KiB on Linux, so the difference counts only growth beyond the highest
    // point reached before the loop; dividing by 1024 gives MiB.
    EXPECT_LT((after.ru_maxrss - before.ru_maxrss) / 1024, 64) << "MiB more at the peak";
}
