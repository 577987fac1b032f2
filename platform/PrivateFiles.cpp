/*
 * Creates folders and files with their owner-only mode given to the creating call itself, so none
 * exists even briefly with a wider one. Each function turns a failed system call into a "path:
 * reason" text through setError().
 */
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

namespace {

void setError(QString* error, const QString& what, int code)
{
    if (error)
        *error = QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(code)));
}

} // namespace

bool makePrivateDirectoryPath(const QString& path, QString* error)
{
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no folder given");
        return false;
    }
    // An absolute path is needed because the loop below builds every prefix from the root.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString built;
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        built += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(built);
        // For /a/b this tries /a, then /a/b. EEXIST also comes back when a plain file has the
        // name, which is why the whole path is checked with stat() afterwards.
        if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST)
            continue;
        setError(error, built, errno);
        return false;
    }
    struct stat status { };
    if (::stat(QFile::encodeName(absolute).constData(), &status) != 0) {
        setError(error, absolute, errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        setError(error, absolute, ENOTDIR);
        return false;
    }
    return true;
}

int openPrivateFileForAppending(const QString& path, bool exclusive, QString* error)
{
    // O_APPEND puts each write at the file's present end.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0)
        setError(error, path, errno);
    return fd;
}

bool createPrivateFileIfMissing(const QString& path, QString* error)
{
    // Without O_TRUNC an existing file keeps its contents.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        setError(error, path, errno);
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace kivo
