#pragma once

#include <QDBusConnection>
#include <QString>

// What this start of the program is, decided on the session bus.
enum class InstanceRole {
    First, // owns the service name and serves it
    Later, // another process owns the name: hand the file over to it
    Alone, // no session bus at all: nobody else can be reached, nor serve anyone
};

// Tries to own the service name.
InstanceRole takeInstanceRole(QDBusConnection& connection, const QString& serviceName);

// With no bus, writes one line to stderr: a service start (-u) has nothing to serve and
// is refused (false); any other start goes on by itself after a warning (true).
bool mayRunWithoutBus(bool serviceMode, const QDBusConnection& connection);
