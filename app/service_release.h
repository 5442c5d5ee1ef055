#pragma once

#include <QDBusConnection>
#include <QString>

// Once the process has decided to quit it still waits for running recognitions. Until then it
// answers nothing, so it gives up the service name and the exported object first: a start in
// the meantime becomes the first instance instead of forwarding its file into the void.
// Call before any window exists: slots on aboutToQuit run in the order they were connected,
// and the windows wait for their workers there.
void releaseServiceOnQuit(QDBusConnection connection, const QString& service, const QString& objectPath);
