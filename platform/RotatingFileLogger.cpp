/*
 * Passes log records from any number of threads to one writing thread and lets a caller wait until
 * a given record is dealt with. write() takes a numbered ticket under the same lock that queues
 * the record; the pool's thread then rebuilds the record in FileSink, formats it, picks the file
 * and writes the line, and Progress counts it. Tickets and count both follow the queue's order, so
 * ticket 7 is finished once the count reaches 7. The open file and its size belong to the writing
 * thread, while the formatter and path are shared under m_stateMutex.
 */
#include "platform/RotatingFileLogger.h"

#include "platform/LogFileManager.h"
#include "platform/LogFormatter.h"
#include "platform/PrivateFiles.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/base_sink.h>

#include <QDateTime>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <unistd.h>

namespace kivo::log {

namespace {

// Lines in flight to the writer before a logging thread waits. The queue is made whole when the
// log starts, on the launch's path to the first window (each entry about 300 bytes, written through
// when made), so it holds a thousand lines rather than eight.
constexpr std::size_t kQueueSize = 1024;
constexpr auto kLongestWait = std::chrono::seconds(10);

// recordLevel() reverses this on the writing thread. Verbose takes the default branch to trace,
// and trace comes back as Verbose.
spdlog::level::level_enum libraryLevel(Level level)
{
    switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warning: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    default: return spdlog::level::trace;
    }
}

Level recordLevel(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return Level::Error;
    case spdlog::level::warn: return Level::Warning;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::debug: return Level::Debug;
    default: return Level::Verbose;
    }
}

// Goes on after a short write: if 60 of 100 bytes were taken, the next call gets the remaining 40.
// A call interrupted by a signal is repeated.
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

} // namespace

// How many records the writing thread has finished with; waiters are woken after each one.
struct RotatingFileLogger::Progress {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t written = 0;

    // The count changes under the mutex so that a waiter cannot miss the wake-up between testing
    // it and going to sleep. All waiters are woken because each may wait for a different ticket.
    void advance()
    {
        {
            std::lock_guard lock(mutex);
            ++written;
        }
        changed.notify_all();
    }
};

// Runs on the logging library's writing thread, under the library's lock of the sink.
class RotatingFileLogger::FileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    FileSink(std::shared_ptr<LogFileManager> files, std::shared_ptr<Progress> progress)
        : m_files(std::move(files)), m_progress(std::move(progress))
    {
    }
    ~FileSink() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Atomic because the setters run on other threads than the writer. fileFor() reads both once
    // per line, so a changed limit counts from the next line written, including lines already
    // queued.
    std::atomic<qint64> maximumFileSize{kDefaultMaximumFileSize};
    std::atomic<qint64> rollingSeconds{kDefaultRollingFrequency.count()};

    void setFormatter(std::shared_ptr<LogFormatter> formatter)
    {
        std::lock_guard lock(m_stateMutex);
        m_formatter = std::move(formatter);
    }
    std::shared_ptr<LogFormatter> formatter() const
    {
        std::lock_guard lock(m_stateMutex);
        return m_formatter;
    }
    QString currentPath() const
    {
        std::lock_guard lock(m_stateMutex);
        return m_path;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        // Whatever happens to the line, the record is done with: a waiting writer goes on.
        struct Advance {
            Progress& progress;
            ~Advance() { progress.advance(); }
        } advance{*m_progress};

        Record record;
        record.level = recordLevel(message.level);
        record.message.assign(message.payload.data(), message.payload.size());
        record.time = message.time;
        // The library took this id when the record was queued, so it names the logging thread, not
        // the writing one.
        record.thread = std::uint32_t(message.thread_id);
        record.file = message.source.filename ? message.source.filename : "";
        record.function = message.source.funcname ? message.source.funcname : "";
        record.line = message.source.line;

        // The copy lets formatting run outside m_stateMutex and keeps the formatter alive if it is
        // replaced meanwhile.
        const std::shared_ptr<LogFormatter> lineFormatter = formatter();
        std::string line = lineFormatter ? lineFormatter->formatLogMessage(record) : record.message;
        // Added before the line is measured, so the line break counts towards the size limit.
        line.push_back('\n');
        if (!fileFor(qint64(line.size())))
            return;
        if (!writeAll(m_fd, line.data(), line.size())) {
            reportFailure(QStringLiteral("%1: write failed").arg(m_path));
            return;
        }
        m_size += qint64(line.size());
    }

    void flush_() override { }

private:
    // The file the next `length` bytes go to, rolled when they would not fit or it is too old.
    bool fileFor(qint64 length)
    {
        const qint64 maximum = maximumFileSize.load();
        const qint64 rolling = rollingSeconds.load();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Age is compared in whole seconds: with a frequency of 86400, a file 86399 seconds old is
        // kept and one of 86400 is rolled.
        const auto tooOld = [&](const QDateTime& created) { return rolling > 0 && created.secsTo(now) >= rolling; };
        // The path stays empty until a file has been opened, so after a failed start the next line
        // looks for the newest file again.
        if (m_fd < 0 && m_path.isEmpty()) {
            // A new process goes on with the newest file while it has room and is young enough.
            const std::vector<LogFileInfo> files = m_files->sortedLogFileInfos();
            // With a maximum of 100, a file of 90 bytes takes a line of 10 but not one of 11. A
            // creation date in the future is refused, since such a file would not count as old
            // until the clock had passed that date.
            if (!files.empty() && (maximum <= 0 || files.front().fileSize + length <= maximum)
                && !tooOld(files.front().creationDate) && files.front().creationDate <= now) {
                QString error;
                const int fd = openPrivateFileForAppending(files.front().filePath, false, &error);
                if (fd >= 0) {
                    setFile(fd, files.front().filePath, files.front().creationDate, files.front().fileSize);
                    return true;
                }
            }
            return roll(now, maximum);
        }
        // The test for m_size > 0 lets a line longer than the maximum go into an empty file;
        // without it, such a line would roll to a new file although the present one is still
        // unused.
        if (m_fd < 0 || (maximum > 0 && m_size > 0 && m_size + length > maximum) || tooOld(m_created))
            return roll(now, maximum);
        return true;
    }

    // On failure the file open before stays in place and the line is dropped; the next line that
    // needs a roll tries again. Old files are dealt with only after the switch, when the new path
    // can be named to the manager.
    bool roll(const QDateTime& now, qint64 maximum)
    {
        QString path;
        QString error;
        const int fd = m_files->createNewLogFile(now, &path, &error);
        if (fd < 0) {
            reportFailure(error);
            return false;
        }
        setFile(fd, path, now, 0);
        m_files->deleteOldLogFiles(path, std::max<qint64>(maximum, 0));
        return true;
    }

    // Takes ownership of `fd` and closes the one before. Only the path needs the lock, because
    // currentPath() reads it from other threads.
    void setFile(int fd, const QString& path, const QDateTime& created, qint64 size)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
        m_size = size;
        m_created = created;
        std::lock_guard lock(m_stateMutex);
        m_path = path;
    }

    void reportFailure(const QString& reason)
    {
        if (m_reported)
            return;
        m_reported = true;
        std::fprintf(stderr, "kivo: the log file cannot be written: %s\n", qPrintable(reason));
    }

    const std::shared_ptr<LogFileManager> m_files;
    const std::shared_ptr<Progress> m_progress;
    int m_fd = -1;
    qint64 m_size = 0;
    QDateTime m_created;
    bool m_reported = false;
    // Guards the two members below it, and is held only to copy or replace them.
    mutable std::mutex m_stateMutex;
    std::shared_ptr<LogFormatter> m_formatter;
    QString m_path;
};

// One worker thread keeps the lines in queue order. A full queue blocks the caller instead of
// dropping a record, because a dropped record would never be counted and waiters for its ticket or
// a later one would sit out the full wait.
RotatingFileLogger::RotatingFileLogger(std::shared_ptr<LogFileManager> logFileManager)
    : m_logFileManager(std::move(logFileManager)), m_progress(std::make_shared<Progress>()),
      m_sink(std::make_shared<FileSink>(m_logFileManager, m_progress)),
      m_pool(std::make_shared<spdlog::details::thread_pool>(kQueueSize, 1))
{
    // Sink and logger must both let every level through: a record filtered out here would have a
    // ticket but never advance the count.
    m_sink->set_level(spdlog::level::trace);
    m_logger = std::make_shared<spdlog::async_logger>("kivo", m_sink, m_pool, spdlog::async_overflow_policy::block);
    m_logger->set_level(spdlog::level::trace);
    m_logger->flush_on(spdlog::level::off);
    m_logger->set_error_handler([](const std::string& message) {
        std::fprintf(stderr, "kivo: the log file cannot be written: %s\n", message.c_str());
    });
}

RotatingFileLogger::~RotatingFileLogger()
{
    // Queued lines are written while their formatter is still attached, before it is told of its
    // removal.
    flush();
    if (const std::shared_ptr<LogFormatter> formatter = m_sink->formatter())
        formatter->willRemoveFromLogger(*this);
    // The pool writes what is still queued, then ends its thread.
    m_logger.reset();
    // The logger refers to the pool only weakly, so this drops the last owner, and the pool's
    // destructor joins the writing thread while the sink and the progress count still exist.
    m_pool.reset();
}

void RotatingFileLogger::setMaximumFileSize(qint64 bytes)
{
    m_sink->maximumFileSize.store(bytes);
}

qint64 RotatingFileLogger::maximumFileSize() const
{
    return m_sink->maximumFileSize.load();
}

void RotatingFileLogger::setRollingFrequency(std::chrono::seconds frequency)
{
    m_sink->rollingSeconds.store(frequency.count());
}

// Setting the same formatter again calls neither hook. Lines are formatted when written, so
// records still queued at the change get the new formatter.
void RotatingFileLogger::setLogFormatter(const std::shared_ptr<LogFormatter>& formatter)
{
    const std::shared_ptr<LogFormatter> before = m_sink->formatter();
    if (before == formatter)
        return;
    if (before)
        before->willRemoveFromLogger(*this);
    m_sink->setFormatter(formatter);
    if (formatter)
        formatter->didAddToLogger(*this);
}

std::shared_ptr<LogFormatter> RotatingFileLogger::logFormatter() const
{
    return m_sink->formatter();
}

QString RotatingFileLogger::currentLogFilePath() const
{
    return m_sink->currentPath();
}

// The library copies the message text but keeps the file and function names as pointers, so those
// must stay valid until the line is written; string literals do.
void RotatingFileLogger::write(const Record& record)
{
    std::uint64_t ticket = 0;
    {
        // The tickets follow the order of the library's queue.
        std::lock_guard lock(m_enqueueMutex);
        ticket = ++m_enqueued;
        m_logger->log(record.time, spdlog::source_loc{record.file, record.line, record.function},
                      libraryLevel(record.level), spdlog::string_view_t(record.message.data(), record.message.size()));
    }
    if (record.level == Level::Error)
        waitUntilWritten(ticket);
}

// Waits for the last ticket given out so far; records queued by other threads after that do not
// prolong it.
void RotatingFileLogger::flush()
{
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(m_enqueueMutex);
        ticket = m_enqueued;
    }
    waitUntilWritten(ticket);
}

// Returns at once for ticket 0, when nothing was ever queued. Must not run on the writing thread,
// which would be waiting for its own progress.
void RotatingFileLogger::waitUntilWritten(std::uint64_t ticket)
{
    std::unique_lock lock(m_progress->mutex);
    m_progress->changed.wait_for(lock, kLongestWait, [&] { return m_progress->written >= ticket; });
}

} // namespace kivo::log
