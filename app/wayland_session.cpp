/*
 * Reads the system environment: either XDG_SESSION_TYPE equals wayland, or WAYLAND_DISPLAY
 * contains wayland in any case, as in wayland-0.
 */
#include "wayland_session.h"

#include <QProcessEnvironment>

bool isWaylandSession()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (env.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland"))
        return true;
    return env.value(QStringLiteral("WAYLAND_DISPLAY")).contains(QLatin1String("wayland"), Qt::CaseInsensitive);
}
