#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

// Top-left corner that puts the centre of a window rectangle from (0, 0) on the centre of
// a screen rectangle from (0, 0); integer division, so odd sizes round toward zero.
QPoint centredTopLeft(const QSize& window, const QSize& screen);

// Moves the window by centredTopLeft on the default screen. Only the screen's size counts,
// not its place on a desktop of several screens.
void centreOnDefaultScreen(QWidget* window);
