/*
 * Gives each test an Xvfb display, a Desktop view of it and a temporary directory. The test then
 * starts tavrel-ocr as m_service and talks to it through a QDBusInterface that is made on first
 * use. SetUp fails early if the display, the directory or the session bus is missing. TearDown and
 * stopService drop the bus proxy first and the process second. sendUntilAccepted combines refusals
 * and settle to retry a request while a recognition is busy.
 */
#include "service_fixture.h"

#include "text_images.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QProcess>
#include <QThread>

void ServiceFixture::SetUp()
{
    ASSERT_TRUE(m_display.isRunning()) << "Xvfb did not start";
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus";
    m_desktop = std::make_unique<Desktop>(m_display.name());
}

void ServiceFixture::TearDown()
{
    m_bus.reset();
    m_service.reset();
}

void ServiceFixture::startService(const QStringList& args, const QString& workingDir)
{
    m_service = std::make_unique<OcrProcess>(args, environment(), workingDir);
    ASSERT_TRUE(m_service->waitForBusName()) << m_service->log().toStdString();
}

void ServiceFixture::stopService()
{
    m_bus.reset();
    m_service.reset();
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // Waits at most about 5 s (100 x 50 ms) for the name to leave the bus, so the next
    // startService does not find the old owner.
    for (int i = 0; i < 100 && bus->isServiceRegistered(QStringLiteral("com.tavrel.Ocr")).value(); ++i)
        QThread::msleep(50);
}

QDBusInterface& ServiceFixture::ocrBus()
{
    if (!m_bus)
        m_bus = std::make_unique<QDBusInterface>(QStringLiteral("com.tavrel.Ocr"), QStringLiteral("/com/tavrel/Ocr"),
                                                 QStringLiteral("com.tavrel.Ocr"), QDBusConnection::sessionBus());
    return *m_bus;
}

int ServiceFixture::windowCount() const
{
    // A service must have been started, because m_service is dereferenced without a check.
    return int(m_desktop->visibleWindows(m_service->pid()).size());
}

int ServiceFixture::waitForWindows(int count) const
{
    return m_desktop->waitForWindowCount(m_service->pid(), count);
}

void ServiceFixture::settle()
{
    // An empty image is dropped before the busy check, so this leaves no refusal behind.
    const QDBusMessage reply = ocrBus().call(QStringLiteral("openImageAndName"), QByteArray(), QString());
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    QThread::msleep(300);
}

int ServiceFixture::refusals()
{
    // The line must match the whole text from start to end; each match counts as one refusal in
    // the service's log.
    return m_service->countLines(QRegularExpression(QStringLiteral("^正在识别中！$")));
}

bool ServiceFixture::sendUntilAccepted(const std::function<void()>& send)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The count is taken before each send, and the same count after settle means this send was
        // not refused. For example, 2 before and 3 after means a retry after 200 ms.
        const int before = refusals();
        send();
        settle();
        if (refusals() == before)
            return true;
        QThread::msleep(200);
    }
    return false;
}

QString ServiceFixture::runClient(const QString& program, const QStringList& args)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(program, args);
    // A client still running after 60 s is killed, and the second wait reaps it before its merged
    // output is read.
    if (!client.waitForFinished(60000))
        client.kill();
    client.waitForFinished(5000);
    return QString::fromUtf8(client.readAll()).trimmed();
}

QString ServiceFixture::imagePath(const QString& fileName, const QStringList& lines)
{
    return saveImage(renderTextImage(lines), m_dir.path(), fileName);
}
