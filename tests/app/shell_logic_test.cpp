/*
 * Unit tests of small shell helpers, run in process. The Wayland check reads two environment
 * variables, and centring computes a window's top-left point. The adaptor's class info carries the
 * D-Bus interface name and the introspection text, and fileArgument picks the file out of argv.
 * ScopedEnv lets the Wayland table set each variable per case and restores the environment
 * afterwards.
 */
#include "command_line.h"
#include "dbus_ocr_adaptor.h"
#include "wayland_session.h"
#include "window_centring.h"

#include <QMetaClassInfo>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Sets or unsets a variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // Records whether the variable was set, and its old value, before changing it, so the
    // destructor can tell unset from set-to-empty. An empty optional unsets the variable.
    ScopedEnv(const char* name, std::optional<QByteArray> value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    ~ScopedEnv() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

// XDG_SESSION_TYPE counts only as exactly lower-case wayland. A WAYLAND_DISPLAY such as wayland-0,
// WAYLAND-1 or my-WayLand-display counts whatever the session type, while an empty value, :0 or
// way land does not.
TEST(WaylandSession, TableOfEnvironments)
{
    const std::optional<QByteArray> unset;
    const struct {
        std::optional<QByteArray> sessionType;
        std::optional<QByteArray> waylandDisplay;
        bool wayland;
    } cases[] = {
        {QByteArray("wayland"), unset, true},
        {QByteArray("Wayland"), unset, false},
        {QByteArray("WAYLAND"), unset, false},
        {QByteArray("x11"), unset, false},
        {unset, unset, false},
        {QByteArray(""), QByteArray(""), false},
        {QByteArray("x11"), QByteArray("wayland-0"), true},
        {unset, QByteArray("WAYLAND-1"), true},
        {QByteArray("Wayland"), QByteArray("my-WayLand-display"), true},
        {QByteArray("tty"), QByteArray(":0"), false},
        {QByteArray("x11"), QByteArray("way land"), false},
    };
    for (const auto& c : cases) {
        // Both guards live for one iteration, so each case starts from the environment as it was
        // before the test.
        const ScopedEnv type("XDG_SESSION_TYPE", c.sessionType);
        const ScopedEnv display("WAYLAND_DISPLAY", c.waylandDisplay);
        EXPECT_EQ(isWaylandSession(), c.wayland)
            << "XDG_SESSION_TYPE=" << c.sessionType.value_or("(unset)").constData()
            << " WAYLAND_DISPLAY=" << c.waylandDisplay.value_or("(unset)").constData();
    }
}

// The expected points are screen centre minus window centre, each centre being (size - 1) / 2 in
// integer division, as QRect::center gives for a rect at the origin. For 800 x 600 on 1920 x 1080
// that is 959 - 399 = 560 and 539 - 299 = 240; for a 0 x 0 window, (0 - 1) / 2 rounds toward zero
// to 0, giving 959, 539.
TEST(WindowCentring, TopLeftFromBothCentresRoundedTowardZero)
{
    const struct {
        QSize window;
        QSize screen;
        QPoint topLeft;
    } cases[] = {
        {{800, 600}, {1920, 1080}, {560, 240}}, // the start window
        {{840, 550}, {1920, 1080}, {540, 265}}, // the first main window
        {{801, 601}, {1920, 1080}, {559, 239}},
        {{840, 550}, {1366, 768}, {263, 109}},
        {{2000, 1200}, {1920, 1080}, {-40, -60}},
        {{1, 1}, {1, 1}, {0, 0}},
        {{0, 0}, {1920, 1080}, {959, 539}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(centredTopLeft(c.window, c.screen), c.topLeft)
            << c.window.width() << "x" << c.window.height() << " on " << c.screen.width() << "x"
            << c.screen.height();
}

// The introspection text is pinned by its size of 441 bytes, its 13 line breaks and two exact
// argument lines, so any change to the adaptor's interface, even in whitespace, fails here.
TEST(AdaptorClassInfo, InterfaceAndExactIntrospectionText)
{
    const QMetaObject& meta = DbusOcrAdaptor::staticMetaObject;
    const QMetaClassInfo interface = meta.classInfo(meta.indexOfClassInfo("D-Bus Interface"));
    EXPECT_STREQ(interface.value(), "com.tavrel.Ocr");

    const QByteArray text = meta.classInfo(meta.indexOfClassInfo("D-Bus Introspection")).value();
    EXPECT_EQ(text.size(), 441);
    EXPECT_EQ(text.count('\n'), 13);
    EXPECT_TRUE(text.endsWith("  </interface>\n"));
    EXPECT_TRUE(text.contains("      <arg direction=\"in\" type=\"ay\" name=\"openImage\"/>\n"));
    EXPECT_TRUE(text.contains("      <arg direction=\"in\" type=\"s\" name=\"openFile\"/>\n"));
}

// fileArgument returns argv[1] decoded as UTF-8 whatever it is, even an option, and a null string
// when argc is 1.
TEST(CommandLine, FileArgumentIsTheFirstArgumentAsTyped)
{
    char program[] = "tavrel-ocr";
    char option[] = "-u";
    char image[] = "b\xc3\xa4r.png";
    char* none[] = {program, nullptr};
    char* withOption[] = {program, option, image, nullptr};
    char* withImage[] = {program, image, option, nullptr};

    EXPECT_TRUE(fileArgument(1, none).isNull());
    EXPECT_EQ(fileArgument(3, withOption), QStringLiteral("-u"));
    EXPECT_EQ(fileArgument(3, withImage), QString::fromUtf8("b\xc3\xa4r.png"));
}
