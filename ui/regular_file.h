#pragma once

#include <QFile>
#include <QString>

// Opens a path for reading only when it names a regular file. The open itself never
// blocks: a FIFO would hold the caller until someone writes to it, a device may never end.
enum class RegularFileOpen {
    Opened,
    Missing,    // does not exist or cannot be opened: an ordinary "not loadable"
    NotRegular, // a FIFO, a device, a directory, a socket
};
RegularFileOpen openRegularFile(QFile& file, const QString& path);
