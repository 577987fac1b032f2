#pragma once

// The update signal of this platform: the package manager replaced the installed program while it
// runs. The watcher follows the program's file and reports `updateInstalled` once when a different
// file (another inode, size or modification time) stands at its path. It does not watch a program
// that runs from a build tree (a CMakeCache.txt in its folder or a folder above) or when
// "DisableAppUpdates" is set. Main thread only; logs when it starts watching and what it saw.

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

namespace kivo {

class UpdateWatcher : public QObject {
    Q_OBJECT

public:
    // Watches `program` (the running program's file by default).
    explicit UpdateWatcher(QString program = {}, QObject* parent = nullptr);

    bool isWatching() const { return !m_watcher.files().isEmpty() || !m_watcher.directories().isEmpty(); }
    QString program() const { return m_program; }
    // Whether `program` lies in a build tree.
    static bool isInBuildTree(const QString& program);

signals:
    void updateInstalled();

private:
    struct Identity {
        quint64 inode = 0;
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const Identity&) const = default;
    };
    static Identity identityOf(const QString& path);
    void check();

    QString m_program;
    Identity m_identity;
    QFileSystemWatcher m_watcher;
    bool m_reported = false;
};

} // namespace kivo
