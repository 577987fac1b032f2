/*
 * Feeds the application log and reads it back. The shared instance connects a formatter and a
 * rotating file logger to the leveled log, while an instance of either kind turns the REST
 * client's notifications into timing lines. The collecting functions walk the log files from
 * newest to oldest and prepend each one, so the result reads in order of time; they stop at a byte
 * count or at a date. The default sizes follow the current reachability, and some variants put a
 * header in front and compress the whole.
 */
#include "common/Services/AppLogger.h"

#include "common/Categories/DataCompression.h"
#include "common/Models/Rest/ErrorDomains.h"
#include "common/Models/Rest/HTTPResponse.h"
#include "common/Models/Rest/ObjectRequestOperation.h"
#include "common/Utilities/DravoDevice.h"
#include "common/Utilities/KivoLogFormatter.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/LogFileManager.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "platform/RotatingFileLogger.h"
#include "platform/UserDefaults.h"

#include <QFile>

#include <chrono>
#include <mutex>

#ifndef KIVO_VERSION
#error "KIVO_VERSION must name the application's version"
#endif

namespace kivo {

namespace {

// The URL as the log may show it: no user information, query or fragment.
QString loggableURL(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// The error for the log: its domain, code and description, with the request's URL, wherever the
// description repeats it, shown as loggableURL shows it.
QString loggableError(const Error& error, const QUrl& url)
{
    QString text = error.description();
    const QString shown = loggableURL(url);
    // The same URL can stand in a description decoded, percent-encoded or in display form, so each
    // spelling is looked for. One that already equals the short form is skipped, as replacing it
    // would change nothing.
    for (const QString& full : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
        if (!full.isEmpty() && full != shown)
            text.replace(full, shown);
    return text;
}

// Gives 0 when either time is unset, so a phase that never ran is printed as 0.0000s.
double secondsBetween(const std::optional<ObjectRequestOperation::TimePoint>& from,
                      const std::optional<ObjectRequestOperation::TimePoint>& to)
{
    if (!from || !to)
        return 0;
    return std::chrono::duration<double>(*to - *from).count();
}

qint64 userDefaultOr(const char* key, qint64 fallback)
{
    const qint64 value = UserDefaults::standardUserDefaults().integerForKey(QString::fromLatin1(key));
    // Zero and negative values select the fallback too, so a user default cannot switch a limit
    // off.
    return value > 0 ? value : fallback;
}

QByteArray readLogFile(const QString& path)
{
    QFile file(path);
    // An unreadable file gives empty bytes, which the collectors pass over, so it does not end the
    // collection.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The last `max` bytes of `data`, starting at the first character boundary of UTF-8 within them.
QByteArray utf8Tail(const QByteArray& data, qint64 max)
{
    // `max` must not exceed the size of the data, or the start would be negative; the caller
    // checks this first.
    qsizetype start = data.size() - qsizetype(max);
    // UTF-8 continuation bytes look like 10xxxxxx, so masking them with 0xC0 gives 0x80. With a
    // three-byte character at the end and a `max` of 2, the start falls on its second byte, moves
    // past both continuation bytes, and the result is empty rather than a broken character.
    while (start < data.size() && (static_cast<unsigned char>(data[start]) & 0xC0) == 0x80)
        ++start;
    return data.mid(start);
}

// The shared log's files, with everything logged so far written to them; or `files`.
const log::LogFileManager* filesOrShared(const log::LogFileManager* files)
{
    if (files)
        return files;
    // The shared instance is never destroyed and holds the logger, which is why a raw pointer can
    // be returned after this local owner is gone.
    const std::shared_ptr<log::RotatingFileLogger> logger = AppLogger::sharedInstance()->fileLogger();
    logger->flush();
    return logger->logFileManager().get();
}

bool isReachable()
{
    return Reachability::currentStatus() == Reachability::StatusReachable;
}

} // namespace

void AppLogger::init()
{
    // Comes first because the file logger has to be attached before the two lines below are
    // logged, or they would miss the file.
    sharedInstance();
    KLOG_INFO("AppLogger instance init");
    KLOG_INFO("Kivo Version %s", qPrintable(applicationVersion()));
}

AppLogger* AppLogger::sharedInstance()
{
    static AppLogger* instance = [] {
        auto formatter = std::make_shared<KivoLogFormatter>();
        auto* logger = new AppLogger;
        auto files = std::make_shared<log::LogFileManager>(log::LogFileManager::defaultLogsDirectory());
        // The quota and the file size are read from the user defaults only while the instance is
        // made, so a changed value takes effect at the next start of the process.
        files->setLogFilesDiskQuota(userDefaultOr(kMaxLogQuotaKey, kDefaultMaxLogQuota));
        auto fileLogger = std::make_shared<log::RotatingFileLogger>(files);
        fileLogger->setMaximumFileSize(userDefaultOr(kMaxLogSizeKey, kDefaultMaxLogSize));
        logger->m_formatter = formatter;
        logger->m_fileLogger = fileLogger;
        log::addSink(fileLogger);
        fileLogger->setLogFormatter(formatter);
        return logger;
    }();
    return instance;
}

AppLogger::AppLogger()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The callbacks hold a plain `this`, so each token is kept for the destructor to unregister. A
    // further notification needs only another `observe` line.
    const auto observe = [&](const char* name, void (AppLogger::*handler)(const Notification&)) {
        m_observers.push_back(center.addObserverForName(
            QString::fromLatin1(name), nullptr, nullptr,
            [this, handler](const Notification& notification) { (this->*handler)(notification); }));
    };
    observe(HTTPRequestOperationDidStartNotification, &AppLogger::HTTPOperationDidStart);
    observe(ObjectRequestOperationDidFinishNotification, &AppLogger::objectRequestOperationDidFinish);
}

AppLogger::~AppLogger()
{
    for (const auto& observer : m_observers)
        NotificationCenter::defaultCenter().removeObserver(observer);
}

// Timing lines

void AppLogger::HTTPOperationDidStart(const Notification& notification)
{
    // The cast is unchecked: whoever posts this notification must pass an ObjectRequestOperation
    // as its object. A null object is ignored.
    const auto operation = std::static_pointer_cast<ObjectRequestOperation>(notification.object());
    if (!operation)
        return;
    KLOG_INFO("%s '%s'", operation->request().method.constData(),
              qUtf8Printable(loggableURL(operation->request().url)));
}

void AppLogger::objectRequestOperationDidFinish(const Notification& notification)
{
    const auto operation = std::static_pointer_cast<ObjectRequestOperation>(notification.object());
    if (!operation)
        return;
    const ObjectRequestOperation::Timing& timing = operation->timing();
    // Status 0 stands for an operation that has no response.
    const int statusCode = operation->response() ? operation->response()->statusCode : 0;
    const QString reason = reasonPhraseForStatusCode(statusCode);
    // A reason phrase is set between spaces, as in "(200 OK / 3 objects)"; without one a single
    // space keeps the slash apart, as in "(599 / 0 objects)".
    const QString status = QStringLiteral("(%1%2/ %3 objects) %4")
                               .arg(statusCode)
                               .arg(reason.isEmpty() ? QStringLiteral(" ") : u' ' + reason + u' ')
                               .arg(operation->mappedObjectCount())
                               .arg(QString::asprintf("[request=%.04fs mapping=%.04fs total=%.04fs]",
                                                      secondsBetween(timing.httpStarted, timing.httpFinished),
                                                      secondsBetween(timing.mappingStarted, timing.mappingFinished),
                                                      secondsBetween(timing.started, timing.finished)));
    const QByteArray method = operation->request().method;
    const QUrl& url = operation->request().url;
    const std::optional<Error>& error = operation->error();
    if (!error) {
        KLOG_INFO("%s '%s' %s", method.constData(), qUtf8Printable(loggableURL(url)), qUtf8Printable(status));
    } else if (error->domain() == QLatin1String(NSURLErrorDomain) && error->code() == URLErrorCancelled) {
        // Cancelling is logged at error level as well, but with a fixed word in place of the
        // error's description.
        KLOG_ERROR("%s '%s' %s: Cancelled", method.constData(), qUtf8Printable(loggableURL(url)),
                   qUtf8Printable(status));
    } else {
        KLOG_ERROR("%s '%s' %s: %s", method.constData(), qUtf8Printable(loggableURL(url)), qUtf8Printable(status),
                   qUtf8Printable(loggableError(*error, url)));
    }
}

// Collection

QByteArray AppLogger::getLogFilesContentWithMaxSize(qint64 max, const log::LogFileManager* files)
{
    QByteArray collected;
    for (const log::LogFileInfo& info : filesOrShared(files)->sortedLogFileInfos()) {
        // Older files are not even opened once enough bytes are there. With a `max` of 100 and
        // files of 60, 70 and 50 bytes, newest first, two files are read, 130 bytes are joined and
        // the last 100 are kept, less any partial character at the cut.
        if (max > 0 && collected.size() >= max)
            break;
        const QByteArray content = readLogFile(info.filePath);
        if (!content.isEmpty())
            collected.prepend(content);
    }
    if (max > 0 && collected.size() > max)
        return utf8Tail(collected, max);
    return collected;
}

QString AppLogger::getLogFilesStringWithMaxSize(qint64 max, const log::LogFileManager* files)
{
    // The limit is applied to bytes first, and decoding never gives more UTF-16 units than there
    // were bytes. Text outside ASCII therefore comes out shorter than `max`: ten bytes of two-byte
    // characters give five.
    QString text = QString::fromUtf8(getLogFilesContentWithMaxSize(max, files));
    if (max > 0 && text.size() > max) {
        text = text.right(qsizetype(max));
        // Never half of a character outside the basic plane.
        if (!text.isEmpty() && text.front().isLowSurrogate())
            text.remove(0, 1);
    }
    return text;
}

QByteArray AppLogger::getLogFilesContentLaterThanDate(const QDateTime& date, const log::LogFileManager* files)
{
    QByteArray collected;
    for (const log::LogFileInfo& info : filesOrShared(files)->sortedLogFileInfos()) {
        // Stopping here relies on the order from newest to oldest. Whole files are chosen by
        // creation date: for a date of noon, a file begun at 11:00 is left out together with the
        // lines it received after noon.
        if (info.creationDate < date)
            break;
        const QByteArray content = readLogFile(info.filePath);
        if (!content.isEmpty())
            collected.prepend(content);
    }
    return collected;
}

QString AppLogger::getLogFilesStringLaterThanDate(const QDateTime& date, const log::LogFileManager* files)
{
    return QString::fromUtf8(getLogFilesContentLaterThanDate(date, files));
}

QByteArray AppLogger::getCompressedLogFilesContentLaterThanDate(const QDateTime& date, const log::LogFileManager* files)
{
    return gzip(getLogFilesContentLaterThanDate(date, files));
}

qint64 AppLogger::logFileSize()
{
    // 30 MiB or 640 KiB. The status is asked for at each call, so the limit follows the network
    // from one collection to the next.
    return isReachable() ? kReachableLogFileSize : kUnreachableLogFileSize;
}

qint64 AppLogger::crashLogFileSize()
{
    // 3 MiB or 64 KiB, a tenth of the sizes used for the ordinary logs.
    return isReachable() ? kReachableCrashLogFileSize : kUnreachableCrashLogFileSize;
}

QByteArray AppLogger::getLogFilesContentWithDefaultSize(const log::LogFileManager* files)
{
    // The header counts towards the limit: with 655,360 bytes allowed and a header of 60, the
    // files may fill 655,300.
    QByteArray content = logHeader();
    // A header that fills the whole size leaves no room, rather than lifting the limit.
    const qint64 room = logFileSize() - content.size();
    if (room > 0)
        content += getLogFilesContentWithMaxSize(room, files);
    return gzip(content);
}

QString AppLogger::getCrashLogFilesStringWithDefaultSize(const log::LogFileManager* files)
{
    return getLogFilesStringWithMaxSize(crashLogFileSize(), files);
}

QByteArray AppLogger::getRecentLogFilesDataCompressed(bool compress, const log::LogFileManager* files)
{
    const QDateTime since = QDateTime::currentDateTimeUtc().addSecs(-kRecentLogsSeconds);
    // Limited by the age of the files alone; neither a byte maximum nor the reachability plays a
    // part here.
    const QByteArray content = logHeader() + getLogFilesContentLaterThanDate(since, files);
    return compress ? gzip(content) : content;
}

QString AppLogger::applicationVersion()
{
    return QStringLiteral(KIVO_VERSION);
}

QByteArray AppLogger::logHeader()
{
    return logHeader(DravoDevice::systemInfoString());
}

QByteArray AppLogger::logHeader(const QString& systemInfo)
{
    // Both places are filled in one call, so a "%1" inside the system information is left as it
    // is. The newline keeps the first log line apart from the header.
    return QStringLiteral("%1 %2\n").arg(applicationVersion(), systemInfo).toUtf8();
}

} // namespace kivo
