#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

// -u / --dbus: start the service without a window.
QCommandLineOption makeDbusOption();

// Description, help, version and the service option, in that order.
void setupCommandLine(QCommandLineParser& parser, const QCommandLineOption& dbusOption);

// The first argument after the program name, as typed (an option included); null when
// there is none. Read after QApplication has taken out the options it handles itself.
QString fileArgument(int argc, char** argv);
