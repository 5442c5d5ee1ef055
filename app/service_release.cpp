/*
 * Hooks aboutToQuit so that the exported object and then the service name are unregistered; the
 * lambda keeps its own copies of all three values.
 */
#include "service_release.h"

#include <QCoreApplication>

void releaseServiceOnQuit(QDBusConnection connection, const QString& service, const QString& objectPath)
{
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [connection, service, objectPath]() mutable {
        connection.unregisterObject(objectPath);
        connection.unregisterService(service);
    });
}
