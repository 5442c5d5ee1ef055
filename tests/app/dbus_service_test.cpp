// The D-Bus service of a running tavrel-ocr, called as other programs call it.
#include "fifo_watch.h"
#include "hostile_images.h"
#include "ocr_interface.h"
#include "service_fixture.h"
#include "text_images.h"

#include <QBuffer>
#include <QFile>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QThread>
#include <QtEndian>

namespace {

// The interface as Introspect must return it, directly after the node line. The size check in the
// first test guards this literal itself against edits.
const QByteArray kIntrospection = "  <interface name=\"com.tavrel.Ocr\">\n"
                                  "    <method name=\"openImage\">\n"
                                  "      <arg direction=\"in\" type=\"ay\" name=\"openImage\"/>\n"
                                  "    </method>\n"
                                  "    <method name=\"openImageAndName\">\n"
                                  "      <arg direction=\"in\" type=\"ay\" name=\"images\"/>\n"
                                  "      <arg direction=\"in\" type=\"s\" name=\"imageName\"/>\n"
                                  "    </method>\n"
                                  "    <method name=\"openFile\">\n"
                                  "      <arg direction=\"in\" type=\"s\" name=\"openFile\"/>\n"
                                  "      <arg direction=\"out\" type=\"b\"/>\n"
                                  "    </method>\n"
                                  "  </interface>\n";

// Builds a bitmap in the payload format. qCompress puts the uncompressed size in four big-endian
// bytes before the zlib stream, and the Base64 is wrapped at 76 characters per line, so the case
// checks that decoding skips the line breaks.
QByteArray bmpPayloadWithLineBreaks(const QImage& image)
{
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    const QByteArray base64 = qCompress(bmp, 9).toBase64();
    QByteArray wrapped;
    for (int i = 0; i < base64.size(); i += 76)
        wrapped += base64.mid(i, 76) + "\n";
    return wrapped;
}

// dbus-send's form of an "ay" argument.
QString dbusSendBytes(const QByteArray& bytes)
{
    QStringList values;
    // The value goes through uchar so that bytes above 127 print as 128 to 255, the unsigned form
    // dbus-send expects.
    for (char c : bytes)
        values << QString::number(uchar(c));
    return QStringLiteral("array:byte:") + values.join(QLatin1Char(','));
}

QString sizeLine(const QImage& image)
{
    // Matches the debug line the service prints once it has decoded an image of this size; the
    // brackets are escaped for the regular expression.
    return QStringLiteral("^openImage 73 QSize\\(%1, %2\\)$").arg(image.width()).arg(image.height());
}

// The most memory the process has held at once.
qint64 peakMemoryMiB(qint64 pid)
{
    // VmHWM is the peak resident size in kB. For "VmHWM:   204800 kB" the number after the label
    // is 204800, giving 200. The result is -1 when the file cannot be read or has no such line.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    }
    return -1;
}

// An empty subclass, so these tests run under their own suite name.
class DbusService : public ServiceFixture {};

} // namespace

TEST_F(DbusService, FirstInstanceOwnsTheNameAndShowsTheExactIntrospection)
{
    startService();
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // The bus reports the started process as the owner of the name, so no other instance answers
    // these calls.
    EXPECT_EQ(qint64(bus->servicePid(QStringLiteral("com.tavrel.Ocr")).value()), service().pid());

    const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("com.tavrel.Ocr"), QStringLiteral("/com/tavrel/Ocr"),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QByteArray xml = reply.arguments().value(0).toString().toUtf8();
    EXPECT_EQ(kIntrospection.size(), 441);
    EXPECT_TRUE(xml.contains("<node>\n" + kIntrospection)) << xml.constData();
    EXPECT_EQ(xml.count("<interface name=\"com.tavrel.Ocr\">"), 1);

    // gdbus reads the same data as any other client would; its output puts two spaces after "in".
    const QString gdbus = runClient(QStringLiteral("gdbus"),
                                    {QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                     QStringLiteral("com.tavrel.Ocr"), QStringLiteral("--object-path"),
                                     QStringLiteral("/com/tavrel/Ocr")});
    EXPECT_TRUE(gdbus.contains(QStringLiteral("openImage(in  ay openImage);"))) << gdbus.toStdString();
    EXPECT_TRUE(gdbus.contains(QStringLiteral("openFile(in  s openFile,"))) << gdbus.toStdString();
}

TEST_F(DbusService, OpenFileAnswersWhetherAWindowOpened)
{
    startService();
    const QString text = dir() + QStringLiteral("/notes.txt");
    QFile file(text);
    file.open(QIODevice::WriteOnly);
    file.write("words, not pixels\n");
    file.close();

    // The image case comes last because windowCount adds up across the cases, so the zero counts
    // can only hold before it.
    const struct {
        QString path;
        int windows;
        QString answer;
    } cases[] = {
        {text, 0, QStringLiteral("(false,)")},
        {QString(), 0, QStringLiteral("(false,)")},
        {dir() + QStringLiteral("/missing.png"), 0, QStringLiteral("(false,)")},
        {imagePath(QStringLiteral("hello.png")), 1, QStringLiteral("(true,)")},
    };
    for (const auto& c : cases) {
        const QString answer = runClient(
            QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                      QStringLiteral("com.tavrel.Ocr"), QStringLiteral("--object-path"),
                                      QStringLiteral("/com/tavrel/Ocr"), QStringLiteral("--method"),
                                      QStringLiteral("com.tavrel.Ocr.openFile"), c.path});
        // gdbus prints a reply as a one-element tuple, which is why the comma trails.
        EXPECT_EQ(answer, c.answer) << c.path.toStdString();
        settle();
        EXPECT_EQ(windowCount(), c.windows) << c.path.toStdString();
        // Each request is logged exactly once, whatever its outcome, with the path in quotes.
        EXPECT_EQ(service().countLines(QRegularExpression(
                      QStringLiteral("^openFile 47 \"%1\"$").arg(QRegularExpression::escape(c.path)))),
                  1);
    }
}

TEST_F(DbusService, ImagePayloadsFromTheProxyAndByHandOpenWindows)
{
    startService();
    const QImage image = renderTextImage({QStringLiteral("payload")});
    OcrInterface proxy(QStringLiteral("com.tavrel.Ocr"), QStringLiteral("/com/tavrel/Ocr"),
                       QDBusConnection::sessionBus());
    const QImage bmpImage = renderTextImage({QStringLiteral("bitmap")});
    const QStringList dbusSend{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                               QStringLiteral("--dest=com.tavrel.Ocr"), QStringLiteral("/com/tavrel/Ocr")};

    int windows = 0;
    const struct {
        const char* what;
        std::function<void()> send;
        QString expectedLine;
    } cases[] = {
        {"proxy openImage, PNG",
         [&] { EXPECT_FALSE(proxy.openImage(image).isError()); }, sizeLine(image)},
        {"proxy openImageAndName, PNG",
         [&] { EXPECT_FALSE(proxy.openImageAndName(image, QStringLiteral("given.png")).isError()); },
         QString()},
        {"dbus-send openImage, BMP with line breaks",
         [&] {
             // dbus-send takes the bytes as one decimal list, so the wrapped BMP goes out as plain
             // bytes rather than through the proxy's encoding.
             runClient(QStringLiteral("dbus-send"), dbusSend + QStringList{QStringLiteral("com.tavrel.Ocr.openImage"),
                                                                           dbusSendBytes(bmpPayloadWithLineBreaks(bmpImage))});
         },
         sizeLine(bmpImage)},
    };
    for (const auto& c : cases) {
        // openImageAndName is not expected to print a size line, so its empty pattern is only a
        // placeholder and the size check is skipped.
        const QRegularExpression decoded(c.expectedLine.isEmpty() ? QStringLiteral("^$") : c.expectedLine);
        // The count is taken before sending, so the check needs only one new size line.
        const int linesBefore = service().countLines(decoded);
        ASSERT_TRUE(sendUntilAccepted(c.send)) << c.what;
        if (!c.expectedLine.isEmpty()) {
            EXPECT_GT(service().countLines(decoded), linesBefore) << c.what << " decoded to the right size";
        }
        ++windows;
        EXPECT_EQ(waitForWindows(windows), windows) << c.what;
    }
}

TEST_F(DbusService, PayloadsThatHoldNoImageOpenNothingAndGetTheOrdinaryReply)
{
    startService();
    const QImage image = renderTextImage({QStringLiteral("x")});
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Overwriting the size prefix of a real compressed PNG makes it claim 300 MiB while the stream
    // stays as small as before.
    QByteArray overclaim = qCompress(png, 9);
    qToBigEndian<quint32>(300u * 1024 * 1024, overclaim.data());

    OcrInterface proxy(QStringLiteral("com.tavrel.Ocr"), QStringLiteral("/com/tavrel/Ocr"),
                       QDBusConnection::sessionBus());
    const struct {
        const char* what;
        QByteArray payload;
    } cases[] = {
        {"empty array", QByteArray()},
        {"Base64 of a small claim and no zlib stream", QByteArray("\x00\x00\x00\x10not zlib", 12).toBase64()},
        {"Base64 of text", QByteArray("bm90IGEgY29tcHJlc3NlZCBibG9jaw==")},
        {"no Base64 at all", QByteArray("\x01\x02\xff\xfe garbage", 14)},
        {"claims 300 MiB", overclaim.toBase64()},
    };
    // Every payload goes to both methods. Each call must get a normal reply with an empty
    // signature, meaning neither an error nor a return value.
    for (const auto& c : cases) {
        for (const char* method : {"openImage", "openImageAndName"}) {
            QList<QVariant> args{c.payload};
            if (QByteArray(method) == "openImageAndName")
                args << QStringLiteral("name.png");
            const QDBusMessage reply = ocrBus().callWithArgumentList(QDBus::Block, QLatin1String(method), args);
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << c.what << " " << method;
            EXPECT_EQ(reply.signature(), QString()) << c.what << " " << method;
        }
    }
    // A null image goes out as an empty array: received, answered, and nothing opens.
    const int received = service().countLines(QRegularExpression(QStringLiteral("^openImage 67$")));
    const QDBusPendingReply<> nullImage = proxy.openImage(QImage());
    EXPECT_EQ(nullImage.reply().type(), QDBusMessage::ReplyMessage) << nullImage.error().message().toStdString();
    settle();
    EXPECT_EQ(service().countLines(QRegularExpression(QStringLiteral("^openImage 67$"))), received + 1);
    EXPECT_EQ(service().countLines(QRegularExpression(QStringLiteral("^openImage 73"))), 0);
    EXPECT_EQ(windowCount(), 0);
    const QString gdbus = runClient(
        QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                  QStringLiteral("com.tavrel.Ocr"), QStringLiteral("--object-path"),
                                  QStringLiteral("/com/tavrel/Ocr"), QStringLiteral("--method"),
                                  QStringLiteral("com.tavrel.Ocr.openImage"), QStringLiteral("@ay []")});
    EXPECT_EQ(gdbus, QStringLiteral("()"));
    settle();
    // The test expects seven received lines: five payloads through openImage, the proxy's null
    // image and the gdbus call. The openImageAndName calls add nothing to this count.
    EXPECT_EQ(service().countLines(QRegularExpression(QStringLiteral("^openImage 67$"))), 7);
    EXPECT_EQ(service().countLines(QRegularExpression(QStringLiteral("^openImage 73"))), 0);
    EXPECT_EQ(refusals(), 0);
    EXPECT_EQ(windowCount(), 0);
    EXPECT_TRUE(service().isRunning());
}

TEST_F(DbusService, WhileARecognitionRunsEveryRequestIsAnsweredAndRefused)
{
    // The busy page needs a real recognition to keep the service busy.
    if (!modelsInstalled())
        GTEST_SKIP() << "needs the converted models in /usr/share/tavrel-ocr/model/";
    startService();
    const QImage page = busyPage();
    OcrInterface proxy(QStringLiteral("com.tavrel.Ocr"), QStringLiteral("/com/tavrel/Ocr"),
                       QDBusConnection::sessionBus());
    // The first request is retried until it is accepted; the recognition of the busy page must
    // then hold the busy flag for the rest of the test.
    ASSERT_TRUE(sendUntilAccepted([&] { proxy.openImage(page); }));
    ASSERT_EQ(waitForWindows(1), 1);

    const QString small = imagePath(QStringLiteral("small.png"));
    const QDBusReply<bool> file = ocrBus().call(QStringLiteral("openFile"), small);
    ASSERT_TRUE(file.isValid());
    EXPECT_FALSE(file.value()) << "refused";
    EXPECT_FALSE(proxy.openImage(renderTextImage({QStringLiteral("a")})).isError());
    EXPECT_FALSE(proxy.openImageAndName(renderTextImage({QStringLiteral("b")}), QStringLiteral("b.png")).isError());
    // A second start hands its file to the running instance, which refuses it. That start then
    // exits with code 1, with the busy message at the start of a log line.
    const FinishedRun later = runOcrToEnd({small}, environment());
    EXPECT_EQ(later.exitCode, 1) << "a later start whose file is refused fails";
    EXPECT_TRUE(later.log.contains(QRegularExpression(QStringLiteral("(^|\n)tavrel-ocr: the running instance is busy"))))
        << later.log.toStdString();
    // The four refusals are openFile, openImage, openImageAndName and the later start.
    EXPECT_EQ(refusals(), 4) << service().log().toStdString();
    // After a pause the count is still one, so no refused request opens a window late.
    QThread::msleep(300);
    EXPECT_EQ(windowCount(), 1);
}

TEST_F(DbusService, AFifoIsNeverOpenedAndTheServiceGoesOnAnswering)
{
    startService();
    FifoWatch fifo((dir() + QStringLiteral("/pipe.png")).toStdString());
    ASSERT_TRUE(fifo.created());
    const QString pipe = QString::fromStdString(fifo.path());

    // openFile on the pipe must come back with a reply rather than hang, and it opens nothing.
    const QDBusReply<bool> answer = ocrBus().call(QStringLiteral("openFile"), pipe);
    ASSERT_TRUE(answer.isValid()) << answer.error().message().toStdString();
    EXPECT_FALSE(answer.value()) << "nothing opened";
    const FinishedRun later = runOcrToEnd({pipe}, environment());
    EXPECT_TRUE(later.finished);
    EXPECT_EQ(later.exitCode, 1);
    EXPECT_TRUE(later.log.contains(QStringLiteral("not a regular file"))) << later.log.toStdString();
    EXPECT_FALSE(fifo.wasOpened()) << "opening a FIFO waits for a writer";
    // The refusal is logged twice: once for the bus call and once for the later start's request.
    EXPECT_EQ(service().countLines(QRegularExpression(
                  QStringLiteral("^not opening %1: not a regular file$").arg(QRegularExpression::escape(pipe)))),
              2)
        << service().log().toStdString();

    // An ordinary image afterwards still opens a window, which shows the pipe left the service
    // answering.
    const QDBusReply<bool> image = ocrBus().call(QStringLiteral("openFile"), imagePath(QStringLiteral("after.png")));
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(waitForWindows(1), 1);
}

TEST_F(DbusService, ContainersThatHideTheirSizeAreRefusedWithSmallMemory)
{
    startService();
    settle();
    // The service has settled first, so the baseline already includes the memory used at start-up.
    const qint64 before = peakMemoryMiB(service().pid());
    ASSERT_GT(before, 0);
    const std::vector<HostileImages::Named> cases = HostileImages::containersHidingTheirSize();
    for (const auto& c : cases) {
        // Each container is sent three times, so memory that piles up over repeated requests also
        // shows in the peak.
        for (int i = 0; i < 3; ++i) {
            const QDBusMessage reply = ocrBus().call(QStringLiteral("openImage"), HostileImages::payloadOf(c.file));
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << c.what << ": " << reply.errorMessage().toStdString();
        }
    }
    settle();
    EXPECT_EQ(service().countLines(QRegularExpression(QStringLiteral("^openImage 73"))), 0) << "nothing decoded";
    EXPECT_EQ(windowCount(), 0);
    // VmHWM never falls, so this difference is the most memory held at once during these calls, in
    // MiB above the baseline.
    EXPECT_LT(peakMemoryMiB(service().pid()) - before, 128) << "MiB more at the peak";
}
