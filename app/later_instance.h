#pragma once

#include <QString>

class QObject;

// The file argument as the running instance must see it: a relative path is made absolute
// against this process's working directory, since the running one has its own. An empty
// argument, or an option given in its place, is left as typed.
QString forwardedPath(const QString& fileArgument);

// A later start: hands the file to the running instance and answers the exit code, 0 only
// when a window opened there. Otherwise one line on stderr says why.
int forwardToRunningInstance(const QString& fileArgument, QObject* parent);
