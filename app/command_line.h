#pragma once
#include <QCommandLineParser>

// Sets up the program's options: -u/--dbus, help, version and the image argument.
void setupCommandLine(QCommandLineParser& parser);
