#pragma once

// The file sink of the application log: a sink of the leveled log (Log.h) that writes each record
// as one line, made by its formatter, to the newest file of a LogFileManager's folder, and starts
// a new file when the line would take the file past its maximum size or when the file has grown
// older than the rolling frequency. A new process goes on writing the newest file while that is
// still below both limits.
//
// Records are handed to one writing thread of the logging library and written in the order they
// came. Error records are written synchronously: write() returns once the line is in the file (or
// the write of it failed). flush() returns once everything handed over so far has been written.
// Neither waits for ever: a writer stuck for ten seconds lets them return.
//
// A folder or file that cannot be made or written loses its lines; the first such failure is told
// on standard error (never through the log itself). Files are made 0600 in a 0700 folder.

#include "platform/Log.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace spdlog {
class async_logger;
namespace details {
class thread_pool;
}
} // namespace spdlog

namespace kivo::log {

class LogFileManager;
class LogFormatter;

class RotatingFileLogger final : public Sink, public std::enable_shared_from_this<RotatingFileLogger> {
public:
    static constexpr qint64 kDefaultMaximumFileSize = 10485760;
    static constexpr std::chrono::seconds kDefaultRollingFrequency{24 * 60 * 60};

    explicit RotatingFileLogger(std::shared_ptr<LogFileManager> logFileManager);
    ~RotatingFileLogger() override;
    RotatingFileLogger(const RotatingFileLogger&) = delete;
    RotatingFileLogger& operator=(const RotatingFileLogger&) = delete;

    const std::shared_ptr<LogFileManager>& logFileManager() const { return m_logFileManager; }

    // Bytes; 0 or less: files grow without a limit of size.
    void setMaximumFileSize(qint64 bytes);
    qint64 maximumFileSize() const;
    // 0: files are never rolled for their age.
    void setRollingFrequency(std::chrono::seconds frequency);

    // Without a formatter a line is the record's text. The formatter before is told it was
    // removed, the new one that it was added.
    void setLogFormatter(const std::shared_ptr<LogFormatter>& formatter);
    std::shared_ptr<LogFormatter> logFormatter() const;

    // The file being written; empty before the first line.
    QString currentLogFilePath() const;

    void write(const Record& record) override;
    void flush() override;

private:
    class FileSink;
    struct Progress;

    void waitUntilWritten(std::uint64_t ticket);

    const std::shared_ptr<LogFileManager> m_logFileManager;
    std::shared_ptr<Progress> m_progress;
    std::shared_ptr<FileSink> m_sink;
    std::shared_ptr<spdlog::details::thread_pool> m_pool;
    std::shared_ptr<spdlog::async_logger> m_logger;
    std::mutex m_enqueueMutex;
    std::uint64_t m_enqueued = 0;
};

} // namespace kivo::log
