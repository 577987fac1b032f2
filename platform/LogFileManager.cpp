/*
 * Names, lists, creates and prunes log files, with the file name as the only record of when a file
 * was made. fileNameForCreationDate() writes the names that fileNamePattern() and
 * sortedLogFileInfos() read back, so the three must change together. Pruning walks that sorted
 * list from its far end. No list is cached: each call reads the folder afresh, and only the quota
 * can change after construction.
 */
#include "platform/LogFileManager.h"

#include "platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>

namespace kivo::log {

namespace {

const QString kDateFormat = QStringLiteral("yyyy-MM-ddTHH-mm-ss.zzz");

const QRegularExpression& fileNamePattern()
{
    // The suffix has no leading zero and at most six digits, so it fits an int; sequence 0 is
    // written without a suffix.
    static const QRegularExpression pattern(
        QStringLiteral("^kivo-(\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.\\d{3})Z(?:-([1-9]\\d{0,5}))?\\.log$"));
    return pattern;
}

} // namespace

LogFileManager::LogFileManager(QString logsDirectory) : m_logsDirectory(std::move(logsDirectory)) { }

QString LogFileManager::defaultLogsDirectory()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative path would make the folder depend on the working directory.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    QString application = QCoreApplication::applicationName();
    if (application.isEmpty())
        application = QStringLiteral("Kivo");
    return state + u'/' + application + QStringLiteral("/Logs");
}

QString LogFileManager::fileNameForCreationDate(const QDateTime& creationDate, int sequence)
{
    // Converting to UTC first keeps names comparable across time zones: 12:22:33.123 at UTC+2
    // gives "10-22-33.123Z", and sequence 2 then adds "-2".
    QString name = QStringLiteral("kivo-") + creationDate.toUTC().toString(kDateFormat) + u'Z';
    if (sequence > 0)
        name += u'-' + QString::number(sequence);
    return name + QStringLiteral(".log");
}

std::vector<LogFileInfo> LogFileManager::sortedLogFileInfos() const
{
    std::vector<LogFileInfo> infos;
    const QDir folder(m_logsDirectory);
    const QFileInfoList entries = folder.entryInfoList({QStringLiteral("kivo-*.log")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        const QRegularExpressionMatch match = fileNamePattern().match(entry.fileName());
        if (!match.hasMatch())
            continue;
        QDateTime created = QDateTime::fromString(match.captured(1), kDateFormat);
        if (!created.isValid())
            continue;
        // The parsed text carries no zone, as the "Z" lies outside the captured part. This marks
        // the same clock reading as UTC without shifting it.
        created.setTimeSpec(Qt::UTC);
        LogFileInfo info;
        info.filePath = entry.absoluteFilePath();
        info.creationDate = created;
        info.sequence = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
        info.fileSize = entry.size();
        infos.push_back(std::move(info));
    }
    std::sort(infos.begin(), infos.end(), [](const LogFileInfo& a, const LogFileInfo& b) {
        if (a.creationDate != b.creationDate)
            return a.creationDate > b.creationDate;
        // Within one millisecond the higher number was made later, so it comes first.
        return a.sequence > b.sequence;
    });
    return infos;
}

int LogFileManager::createNewLogFile(const QDateTime& creationDate, QString* path, QString* error)
{
    if (!makePrivateDirectoryPath(m_logsDirectory, error))
        return -1;
    // Tries the plain name, then "-1" to "-999".
    for (int sequence = 0; sequence < 1000; ++sequence) {
        const QString candidate = m_logsDirectory + u'/' + fileNameForCreationDate(creationDate, sequence);
        const int fd = openPrivateFileForAppending(candidate, true, error);
        if (fd >= 0) {
            if (path)
                *path = candidate;
            return fd;
        }
        // Only a name already taken is worth another try. errno must be read before any other call
        // can change it.
        if (errno != EEXIST)
            return -1;
    }
    if (error)
        *error = QStringLiteral("no free log file name in %1").arg(m_logsDirectory);
    return -1;
}

void LogFileManager::deleteOldLogFiles(const QString& keep, qint64 reserve) const
{
    const qint64 quota = logFilesDiskQuota();
    if (quota <= 0)
        return;
    std::vector<LogFileInfo> infos = sortedLogFileInfos();
    // The reserve counts as if already on disk. With quota 100, reserve 20 and files of 50
    // (oldest), 40 and 30, the total is 140; deleting the 50 leaves 90 and the loop stops.
    qint64 total = reserve;
    for (const LogFileInfo& info : infos)
        total += info.fileSize;
    // Oldest first.
    for (auto it = infos.rbegin(); it != infos.rend() && total > quota; ++it) {
        // Compared as text with an absolute path, so `keep` must be spelled the same way. Its size
        // still counts towards the total.
        if (it->filePath == keep)
            continue;
        // A file that cannot be removed stays in the total, so the next oldest is tried.
        if (QFile::remove(it->filePath))
            total -= it->fileSize;
    }
}

} // namespace kivo::log
