/*
 * Runs Xvfb under timeout and learns the display number that Xvfb writes on standard output
 * because of -displayfd 1. The destructor ends the server.
 */
#include "xvfb_display.h"

XvfbDisplay::XvfbDisplay()
{
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.setStandardErrorFile(QProcess::nullDevice());
    // Under timeout, so a test program that dies cannot leave its server behind for long;
    // the programs on the display end with it.
    m_server.start(QStringLiteral("timeout"), {QStringLiteral("900"), QStringLiteral("Xvfb"), QStringLiteral("-displayfd"), QStringLiteral("1"),
                                            QStringLiteral("-screen"), QStringLiteral("0"),
                                            QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp")});
    if (!m_server.waitForStarted(10000))
        return;
    QByteArray number;
    // Reads until a whole line arrives. If Xvfb prints nothing within 20 s, m_name stays empty and
    // isRunning answers false.
    while (!number.contains('\n') && m_server.waitForReadyRead(20000))
        number += m_server.readAllStandardOutput();
    number = number.trimmed();
    // For example, the output "3\n" becomes ":3".
    if (!number.isEmpty())
        m_name = QStringLiteral(":") + QString::fromLatin1(number);
}

XvfbDisplay::~XvfbDisplay()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        // Terminates first, and kills only if the server is still running after 5 s.
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
}
