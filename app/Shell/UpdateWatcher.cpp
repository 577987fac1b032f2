/*
 * Remembers what the program's file looked like at the start and compares it after each change the
 * file watcher reports for the file or its folder. A first difference sets m_reported and emits
 * updateInstalled; later changes are ignored.
 */
#include "app/Shell/UpdateWatcher.h"

#include "app/Shell/KivoAppDelegate.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace kivo {

UpdateWatcher::UpdateWatcher(QString program, QObject* parent)
    : QObject(parent), m_program(program.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(program))
{
    // Returning before addPath leaves both watch lists empty, so isWatching() is false.
    if (KivoAppDelegate::appUpdatesDisabled() || isInBuildTree(m_program))
        return;
    m_identity = identityOf(m_program);
    // The package manager writes a new file and renames it over the old one: the folder changes.
    m_watcher.addPath(m_program);
    m_watcher.addPath(QFileInfo(m_program).absolutePath());
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &UpdateWatcher::check);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &UpdateWatcher::check);
    KLOG_INFO("watching %s for updates", qPrintable(m_program));
}

bool UpdateWatcher::isInBuildTree(const QString& program)
{
    for (QDir folder = QFileInfo(program).absoluteDir();;) {
        if (folder.exists(QStringLiteral("CMakeCache.txt")))
            return true;
        // cdUp fails at the root folder, which ends the climb.
        if (!folder.cdUp())
            return false;
    }
}

UpdateWatcher::Identity UpdateWatcher::identityOf(const QString& path)
{
    struct stat status { };
    // A file that cannot be read gives the default identity with size -1, which check() takes as
    // "not there".
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return {static_cast<quint64>(status.st_ino), static_cast<qint64>(status.st_size), QFileInfo(path).lastModified()};
}

void UpdateWatcher::check()
{
    if (m_reported)
        return;
    const Identity now = identityOf(m_program);
    // Gone for the moment (being replaced), or unchanged.
    if (now.size < 0 || now == m_identity)
        return;
    // The watcher drops a file that was removed or renamed away, so the new file at the same path
    // is added again.
    if (!m_watcher.files().contains(m_program))
        m_watcher.addPath(m_program);
    m_reported = true;
    KLOG_INFO("the program was replaced by an update");
    emit updateInstalled();
}

} // namespace kivo
