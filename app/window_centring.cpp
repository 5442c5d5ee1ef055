/*
 * Centres a window by sizes alone: 800x600 on 1920x1080 gives centres (399, 299) and (959, 539),
 * hence top-left (560, 240).
 */
#include "window_centring.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QWidget>

QPoint centredTopLeft(const QSize& window, const QSize& screen)
{
    const QPoint windowCentre((window.width() - 1) / 2, (window.height() - 1) / 2);
    const QPoint screenCentre((screen.width() - 1) / 2, (screen.height() - 1) / 2);
    return screenCentre - windowCentre;
}

void centreOnDefaultScreen(QWidget* window)
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const QWidget* screen = QApplication::desktop()->screen(-1);
    QT_WARNING_POP
    window->move(centredTopLeft(window->rect().size(), screen->rect().size()));
}
