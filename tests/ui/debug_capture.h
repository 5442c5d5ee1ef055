/*
 * Installs a handler that keeps only debug-level messages in one static list, emptied when a
 * capture starts, and puts the previous handler back when the capture is destroyed.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the lines written to Qt's debug stream while it lives.
class DebugCapture {
public:
    DebugCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&DebugCapture::handler);
    }
    ~DebugCapture() { qInstallMessageHandler(m_previous); }

    static QStringList& lines()
    {
        // Static because the handler is a plain function pointer that cannot reach an instance.
        static QStringList captured;
        return captured;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtDebugMsg)
            lines().append(message);
    }

    QtMessageHandler m_previous = nullptr;
};
