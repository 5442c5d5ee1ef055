/*
 * Drives and reads the X display named at construction, from outside the program under test. Each
 * query or input runs xdotool or xclip as a child process with DISPLAY set to that name and parses
 * its standard output. Closing a window instead talks to the X server directly over XCB. The wait
 * helpers poll those queries every 100 ms until the expected count or rectangle appears or time
 * runs out, and return what they saw last so the caller's assertion shows it.
 */
#include "desktop.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

Desktop::Desktop(const QString& display)
    : m_display(display)
{
}

// Uses the test's own environment plus DISPLAY. A run longer than 20 s is killed and returns an
// empty string, as does a tool with no output, so callers read any failure as nothing found.
QString Desktop::run(const QString& program, const QStringList& args) const
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QStringList Desktop::visibleWindows(qint64 pid) const
{
    // xdotool prints one window id per line. SkipEmptyParts drops the trailing newline, so an
    // empty answer gives an empty list rather than one blank entry.
    return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--pid"), QString::number(pid)})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int Desktop::waitForWindowCount(qint64 pid, int count, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    int seen = int(visibleWindows(pid).size());
    // Polls every 100 ms until exactly count windows are visible, even when count is 0, or until
    // time is up; a timeout of 0 still makes one query.
    while (seen != count && clock.elapsed() < timeoutMs) {
        QThread::msleep(100);
        seen = int(visibleWindows(pid).size());
    }
    return seen;
}

QRect Desktop::geometry(const QString& window) const
{
    QRect rect;
    const QStringList lines =
        run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
            .split(QLatin1Char('\n'));
    // Only the X, Y, WIDTH and HEIGHT lines are used and any other key is skipped; a missing key
    // leaves that part of the rect at QRect's default.
    for (const QString& line : lines) {
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QLatin1String("X=")))
            rect.moveLeft(value);
        else if (line.startsWith(QLatin1String("Y=")))
            rect.moveTop(value);
        else if (line.startsWith(QLatin1String("WIDTH=")))
            rect.setWidth(value);
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            rect.setHeight(value);
    }
    return rect;
}

QRect Desktop::waitForGeometry(const QString& window, const QRect& expected) const
{
    QRect seen = geometry(window);
    // Up to 30 more reads, 100 ms apart, about 3 s in all; returns the last rect seen whether or
    // not it matched.
    for (int i = 0; i < 30 && seen != expected; ++i) {
        QThread::msleep(100);
        seen = geometry(window);
    }
    return seen;
}

void Desktop::click(const QString& window, const QPoint& position) const
{
    // --sync makes xdotool wait until the pointer has arrived before it clicks; the position is
    // relative to the window.
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"),
                                    window, QString::number(position.x()), QString::number(position.y()),
                                    QStringLiteral("click"), QStringLiteral("1")});
}

void Desktop::pressKey(const QString& window, const QString& key) const
{
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), window, key});
}

void Desktop::closeWindow(const QString& window) const
{
    // A fresh connection for each call. It is disconnected even after an error, because
    // xcb_connect returns a connection object in that case too.
    xcb_connection_t* connection = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    // Interning with only_if_exists 0 creates the atom if needed; a failed reply gives
    // XCB_ATOM_NONE, and the reply is freed either way.
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t id = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return id;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    // The window id xdotool printed in decimal becomes the X window the message is about.
    event.window = xcb_window_t(window.toULong());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the window itself with an empty event mask, so the event goes to the client that
    // created the window. Flushing pushes it out before the connection closes.
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    xcb_disconnect(connection);
}

QString Desktop::clipboardText() const
{
    // xclip -o prints the clipboard to standard output; with nothing to print, the result is an
    // empty string, which callers read as nothing copied.
    return run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
}
