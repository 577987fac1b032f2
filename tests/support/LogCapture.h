#pragma once

// Keeps every log line written while it exists, for tests that check what was logged. Needs the
// platform library's log.

#include "platform/Log.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivo::test {

class LogCapture {
public:
    LogCapture() { log::addSink(m_sink); }
    ~LogCapture() { log::removeSink(m_sink); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines at `level` that contain `text`.
    int count(log::Level level, const std::string& text) const
    {
        std::lock_guard lock(m_sink->mutex);
        int found = 0;
        for (const log::Record& record : m_sink->records)
            found += record.level == level && record.message.find(text) != std::string::npos ? 1 : 0;
        return found;
    }
    // Lines at any level that contain `text`.
    int count(const std::string& text) const
    {
        std::lock_guard lock(m_sink->mutex);
        int found = 0;
        for (const log::Record& record : m_sink->records)
            found += record.message.find(text) != std::string::npos ? 1 : 0;
        return found;
    }

    // Every line's message, each followed by a line feed.
    std::string text() const
    {
        std::lock_guard lock(m_sink->mutex);
        std::string all;
        for (const log::Record& record : m_sink->records) {
            all += record.message;
            all += '\n';
        }
        return all;
    }

private:
    struct Sink : log::Sink {
        void write(const log::Record& record) override
        {
            std::lock_guard lock(mutex);
            records.push_back(record);
        }
        mutable std::mutex mutex;
        std::vector<log::Record> records;
    };
    std::shared_ptr<Sink> m_sink = std::make_shared<Sink>();
};

} // namespace kivo::test
