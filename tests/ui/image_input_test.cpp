// The rule every image passes before it is decoded, on the bytes a reader sees.
#include "fifo_watch.h"
#include "hostile_images.h"
#include "image_input.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

ImageInput::Loaded readBytes(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return ImageInput::read(buffer);
}

// The image plugins this process has loaded so far, by file name.
QStringList loadedImagePlugins()
{
    QFile maps("/proc/self/maps");
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList plugins;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int at = line.indexOf("/imageformats/");
        if (at >= 0) {
            const QString name = QString::fromLatin1(line.mid(at + 14));
            if (!plugins.contains(name))
                plugins << name;
        }
    }
    return plugins;
}

// A 2 x 2 24-bit bitmap, made by hand: writing one through Qt would load the plugins itself.
QByteArray tinyBitmap()
{
    const unsigned char bytes[] = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                          // file header
        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0, // info header
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        255, 0, 0, 0, 255, 0, 0, 0,                                                // rows, padded to 4
        0, 0, 255, 255, 255, 255, 0, 0};
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

} // namespace

// First in the file, so that no other test has loaded a plugin yet when the binary runs whole.
TEST(ImageInput, ACommonFormatNeedsNoSearchThroughThePlugins)
{
    if (!loadedImagePlugins().isEmpty())
        GTEST_SKIP() << "image plugins already loaded in this process";
    // PNG and BMP are built into Qt, so no plugin at all.
    EXPECT_EQ(readBytes(HostileImages::blackPng(30, 20)).image.size(), QSize(30, 20));
    EXPECT_EQ(readBytes(tinyBitmap()).image.size(), QSize(2, 2));
    EXPECT_EQ(loadedImagePlugins(), QStringList());
    // What no signature names is still found by the full search.
    EXPECT_EQ(readBytes(HostileImages::encoded(QImage(24, 20, QImage::Format_RGB32), "ico")).image.size(),
              QSize(24, 20));
}

TEST(ImageInput, TheBoundCountsFourBytesAPixelAndAdmitsExactlyItsOwnSize)
{
    const struct {
        QSize size;
        bool refused;
    } cases[] = {
        {QSize(8192, 8192), false}, // exactly 256 MiB
        {QSize(8192, 8193), true},
        {QSize(1, 64 * 1024 * 1024), false},
        {QSize(2, 32 * 1024 * 1024 + 1), true},
        {QSize(20000, 20000), true},
        {QSize(), true}, // the format could not tell
        {QSize(0, 10), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!ImageInput::sizeRefusal(c.size).isEmpty(), c.refused) << c.size.width() << " x " << c.size.height();
    }
}

TEST(ImageInput, SizeComesFromTheHeaderBeforeAnythingIsDecoded)
{
    // Headers only: an accepted one then fails to decode, a refused one says why.
    EXPECT_EQ(readBytes(HostileImages::pngHeader(8192, 8192)).refusal, QString());
    const QString refusal = readBytes(HostileImages::pngHeader(8192, 8193)).refusal;
    EXPECT_TRUE(refusal.contains("png") && refusal.contains("8192 x 8193")) << refusal.toStdString();
    // An image right at the bound decodes (64 MiB of grey pixels).
    EXPECT_EQ(readBytes(HostileImages::blackPng(8192, 8192)).image.size(), QSize(8192, 8192));
}

TEST(ImageInput, ContainersAreJudgedByWhatTheyWouldDecode)
{
    const QImage small(24, 20, QImage::Format_ARGB32);
    const struct {
        const char* what;
        QByteArray bytes;
        QSize decoded; // empty when refused
    } cases[] = {
        {"MNG asking for a 16000 x 16000 canvas", HostileImages::mng(16000, 16000), QSize()},
        {"ICO whose 16 x 16 entry wraps a 16000 x 16000 PNG",
         HostileImages::iconWrapping(HostileImages::blackPng(16000, 16000)), QSize()},
        {"ICO whose bitmap header claims 16000 x 16000", HostileImages::iconWithBitmapHeader(16000, 16000), QSize()},
        {"ICNS, which tells no size up front", HostileImages::encoded(small, "icns"), QSize()},
        {"ICO wrapping a small PNG", HostileImages::iconWrapping(HostileImages::blackPng(32, 32)), QSize(32, 32)},
        {"ICO as Qt writes it", HostileImages::encoded(small, "ico"), QSize(24, 20)},
        {"plain PNG", HostileImages::encoded(small, "png"), QSize(24, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.isEmpty());
        const ImageInput::Loaded loaded = readBytes(c.bytes);
        EXPECT_EQ(loaded.image.size(), c.decoded.isValid() ? c.decoded : QSize(0, 0));
        EXPECT_EQ(loaded.refusal.isEmpty(), c.decoded.isValid()) << loaded.refusal.toStdString();
    }
}

TEST(ImageInput, OnlyRegularFilesAreOpened)
{
    QTemporaryDir dir;
    FifoWatch fifo(dir.filePath("pipe.png").toStdString());
    ASSERT_TRUE(fifo.created());
    const QString image = dir.filePath("small.png");
    ASSERT_TRUE(QImage(5, 4, QImage::Format_RGB32).save(image, "PNG"));
    const struct {
        QString path;
        bool refused;
        QSize decoded;
    } cases[] = {
        {QString::fromStdString(fifo.path()), true, QSize(0, 0)},
        {"/dev/zero", true, QSize(0, 0)},
        {dir.path(), true, QSize(0, 0)},
        {dir.filePath("missing.png"), false, QSize(0, 0)},
        {QString(), false, QSize(0, 0)},
        {image, false, QSize(5, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ImageInput::Loaded loaded = ImageInput::loadFile(c.path);
        EXPECT_EQ(loaded.refusal, c.refused ? QString("not a regular file") : QString());
        EXPECT_EQ(loaded.image.size(), c.decoded);
    }
    EXPECT_FALSE(fifo.wasOpened());
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // the image plugins
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
