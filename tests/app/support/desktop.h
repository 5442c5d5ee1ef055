#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

// What a user sees on an X display, read with xdotool and xclip from outside the program.
class Desktop {
public:
    explicit Desktop(const QString& display);

    // Mapped top-level windows of a process, tooltips and menus included while shown.
    QStringList visibleWindows(qint64 pid) const;
    // Waits until the process shows exactly `count` windows; answers the last count seen.
    int waitForWindowCount(qint64 pid, int count, int timeoutMs = 20000) const;
    QRect geometry(const QString& window) const;
    // A window is placed right after it is shown: waits a little for the expected place.
    QRect waitForGeometry(const QString& window, const QRect& expected) const;
    void click(const QString& window, const QPoint& position) const;
    void pressKey(const QString& window, const QString& key) const;
    // Asks the window to close, as a window manager does for the user's close button.
    void closeWindow(const QString& window) const;
    QString clipboardText() const;

private:
    QString run(const QString& program, const QStringList& args) const;
    QString m_display;
};
