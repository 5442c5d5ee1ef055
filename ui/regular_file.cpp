/*
 * Opens a path read-only only when it is a regular file: stat checks the path before the open, and
 * fstat checks the descriptor after it. The descriptor is then handed to the QFile.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RegularFileOpen openRegularFile(QFile& file, const QString& path)
{
    if (path.isEmpty())
        return RegularFileOpen::Missing;
    const QByteArray native = QFile::encodeName(path);
    struct stat info;
    if (::stat(native.constData(), &info) != 0)
        return RegularFileOpen::Missing;
    if (!S_ISREG(info.st_mode))
        return RegularFileOpen::NotRegular;
    // A FIFO swapped in after the check must not block the open either; the descriptor is
    // checked again.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return RegularFileOpen::Missing;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return RegularFileOpen::NotRegular;
    }
    // Until the QFile accepts the descriptor, it is closed here on failure; once accepted,
    // AutoCloseHandle makes the file close it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return RegularFileOpen::Missing;
    }
    return RegularFileOpen::Opened;
}
