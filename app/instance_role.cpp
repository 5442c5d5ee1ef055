/*
 * Sorts this start into one of the three roles by the bus connection and name registration, and
 * reports a missing bus with the connection's last error text.
 */
#include "instance_role.h"

#include <QDBusError>

#include <cstdio>

InstanceRole takeInstanceRole(QDBusConnection& connection, const QString& serviceName)
{
    if (!connection.isConnected())
        return InstanceRole::Alone;
    // Registration fails when another process already owns the name, which makes this start a
    // Later one.
    return connection.registerService(serviceName) ? InstanceRole::First : InstanceRole::Later;
}

bool mayRunWithoutBus(bool serviceMode, const QDBusConnection& connection)
{
    const QByteArray why = connection.lastError().message().toLocal8Bit();
    if (serviceMode) {
        std::fprintf(stderr, "tavrel-ocr: -u/--dbus needs a D-Bus session bus, and none can be reached (%s)\n",
                     why.constData());
        return false;
    }
    std::fprintf(stderr, "tavrel-ocr: warning: no D-Bus session bus (%s); running without the service\n",
                 why.constData());
    return true;
}
