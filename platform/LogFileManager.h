#pragma once

// The folder of the application's log files. Each file is named after the moment it was made
// ("kivo-2024-05-01T10-22-33.123Z.log", a "-N" before ".log" when several are made within one
// millisecond), so the list sorts by creation without relying on file system dates. Files with
// other names in the folder are left alone.
//
// The disk quota bounds all log files together: before a new file is started the oldest ones are
// deleted until the files kept and the new one's full size fit within it.
//
// Safe from any thread: the file logger makes and deletes files on its own thread while others
// list and read them; a file that disappears between the listing and the reading is skipped by
// the reader.

#include <QDateTime>
#include <QString>

#include <atomic>
#include <vector>

namespace kivo::log {

struct LogFileInfo {
    QString filePath;
    QDateTime creationDate; // UTC, to the millisecond
    int sequence = 0;       // the "-N" of files made within one millisecond
    qint64 fileSize = 0;
};

class LogFileManager {
public:
    static constexpr qint64 kDefaultLogFilesDiskQuota = 104857600;

    explicit LogFileManager(QString logsDirectory);

    // $XDG_STATE_HOME/<application name>/Logs ("~/.local/state" when the variable is unset or not
    // an absolute path; "Kivo" for a missing application name).
    static QString defaultLogsDirectory();

    const QString& logsDirectory() const { return m_logsDirectory; }
    // Bytes; 0 or less means no quota.
    void setLogFilesDiskQuota(qint64 bytes) { m_quota.store(bytes); }
    qint64 logFilesDiskQuota() const { return m_quota.load(); }

    // The log files, newest first.
    std::vector<LogFileInfo> sortedLogFileInfos() const;

    // "kivo-<UTC date>Z[-N].log" for a file made at `creationDate`.
    static QString fileNameForCreationDate(const QDateTime& creationDate, int sequence = 0);

    // Makes the folder (0700) when missing and a new empty file (0600) named for `creationDate`,
    // opened for appending. Answers its descriptor and path, or -1 with the reason in `error`.
    int createNewLogFile(const QDateTime& creationDate, QString* path, QString* error);

    // Deletes the oldest files, never `keep`, while the files together with `reserve` more bytes
    // exceed the quota.
    void deleteOldLogFiles(const QString& keep, qint64 reserve) const;

private:
    const QString m_logsDirectory;
    std::atomic<qint64> m_quota{kDefaultLogFilesDiskQuota};
};

} // namespace kivo::log
