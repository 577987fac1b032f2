#pragma once

// The one application log: a rotating log file fed by every part of the process through the
// leveled log (platform/Log.h), in the line format of KivoLogFormatter; a timing line for every
// request of the REST client; and the gathering of the log files back into one block of text or
// bytes, optionally gzip-compressed, for feedback uploads, the service's request for client logs
// and crash reports.
//
// The log files live in $XDG_STATE_HOME/<application>/Logs (0700, files 0600). One file grows to
// "max_log_size" bytes (user default; 0 or absent: 10,485,760) and all of them together stay within
// "max_log_quota" bytes (0 or absent: 104,857,600); the oldest go first. Error records reach the
// file before the writer goes on; the others are written on the logger's own thread.
//
// Timing lines name a request by its method and its URL without query, fragment or user
// information: a query may carry a sign-in code.
//
// The class operations gather the shared log's files (after everything logged so far is written);
// each can be pointed at another folder instead. Collection reads files on the calling thread and
// never fails: unreadable files are skipped, nothing found gives empty bytes or text. A tail cut to
// a byte maximum begins at a character boundary of UTF-8, so it may be a few bytes short.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

namespace kivo {

namespace log {
class LogFileManager;
class RotatingFileLogger;
} // namespace log

class KivoLogFormatter;
class Notification;
class NotificationObserver;

inline constexpr const char* kMaxLogSizeKey = "max_log_size";
inline constexpr const char* kMaxLogQuotaKey = "max_log_quota";

class AppLogger {
public:
    static constexpr qint64 kDefaultMaxLogSize = 10485760;
    static constexpr qint64 kDefaultMaxLogQuota = 104857600;
    // Collection sizes while the network is reachable, and while it is not (or not yet known).
    static constexpr qint64 kReachableLogFileSize = 31457280;
    static constexpr qint64 kUnreachableLogFileSize = 655360;
    static constexpr qint64 kReachableCrashLogFileSize = 3145728;
    static constexpr qint64 kUnreachableCrashLogFileSize = 65536;
    // Recent logs: the files made within the last 48 hours.
    static constexpr qint64 kRecentLogsSeconds = 172800;

    // Makes sure the shared instance exists and writes its first lines.
    static void init();
    // Made once, thread-safely: the formatter, the instance and its file logger, which is added
    // to the leveled log. Never destroyed.
    static AppLogger* sharedInstance();

    // Writes the REST client's timing lines for as long as it exists; no file logger.
    AppLogger();
    ~AppLogger();
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

    // The shared instance's file logger; null on other instances.
    std::shared_ptr<log::RotatingFileLogger> fileLogger() const { return m_fileLogger; }

    // The REST client's notifications: "GET 'URL'" when a request goes out; when it has finished,
    // "GET 'URL' (200 OK / 3 objects) [request=0.2500s mapping=0.0010s total=0.2600s]" at info
    // level, or at error level with ": Cancelled" or ": <error>" after it.
    void HTTPOperationDidStart(const Notification& notification);
    void objectRequestOperationDidFinish(const Notification& notification);

    // Collection, over the shared log's files when `files` is null.
    // The files newest first until `max` bytes are reached (0: all), put together oldest first;
    // at most the last `max` bytes.
    static QByteArray getLogFilesContentWithMaxSize(qint64 max, const log::LogFileManager* files = nullptr);
    // The same decoded as UTF-8, at most the last `max` characters.
    static QString getLogFilesStringWithMaxSize(qint64 max, const log::LogFileManager* files = nullptr);
    // The files made at or after `date`, from the newest back to the first one made before it.
    static QByteArray getLogFilesContentLaterThanDate(const QDateTime& date,
                                                      const log::LogFileManager* files = nullptr);
    static QString getLogFilesStringLaterThanDate(const QDateTime& date, const log::LogFileManager* files = nullptr);
    static QByteArray getCompressedLogFilesContentLaterThanDate(const QDateTime& date,
                                                                const log::LogFileManager* files = nullptr);
    // The header, then the files of the last 48 hours; gzip when `compress`.
    static QByteArray getRecentLogFilesDataCompressed(bool compress, const log::LogFileManager* files = nullptr);
    // gzip of the header and the newest files, within logFileSize() bytes before compression.
    static QByteArray getLogFilesContentWithDefaultSize(const log::LogFileManager* files = nullptr);
    // The text of the newest files, at most crashLogFileSize() characters.
    static QString getCrashLogFilesStringWithDefaultSize(const log::LogFileManager* files = nullptr);
    // By the REST client's network reachability.
    static qint64 logFileSize();
    static qint64 crashLogFileSize();

    // "3.11.3891"
    static QString applicationVersion();
    // "<version> <system information>\n" as UTF-8: the device's system information, or `systemInfo`.
    static QByteArray logHeader();
    static QByteArray logHeader(const QString& systemInfo);

private:
    std::shared_ptr<log::RotatingFileLogger> m_fileLogger;
    std::shared_ptr<KivoLogFormatter> m_formatter;
    std::vector<std::shared_ptr<NotificationObserver>> m_observers;
};

} // namespace kivo
