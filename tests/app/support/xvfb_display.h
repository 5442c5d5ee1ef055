#pragma once

#include <QProcess>
#include <QString>

// A private X server of 1920 x 1080; Xvfb picks a free display number itself, so test
// programs running side by side never share one.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool isRunning() const { return !m_name.isEmpty(); }
    // For example ":3".
    QString name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
};
