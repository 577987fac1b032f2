#pragma once

// Helpers shared by the secret store tests.

#include "Log.h"
#include "SecretStore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <mutex>
#include <optional>
#include <vector>

namespace kivo::test {

// Starts one operation and runs the event loop until its callback has come. Checks that the
// callback comes later, on the main thread, and only once.
inline SecretResult await(const std::function<void(SecretStore::Callback)>& start)
{
    std::optional<SecretResult> result;
    int calls = 0;
    start([&](const SecretResult& r) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        ++calls;
        result = r;
    });
    EXPECT_FALSE(result.has_value()) << "the callback came before the call returned";
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
    spinFor(std::chrono::milliseconds(10));
    EXPECT_EQ(calls, 1);
    return result.value_or(SecretResult{SecretStatus::Failed, {}, {}, QStringLiteral("no answer")});
}

// Keeps the log's warnings while it exists.
class WarningLog {
public:
    WarningLog() { log::addSink(sink_); }
    ~WarningLog() { log::removeSink(sink_); }
    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;

    int countContaining(const std::string& text) const
    {
        std::lock_guard lock(sink_->mutex);
        int count = 0;
        for (const auto& message : sink_->messages)
            count += message.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

private:
    struct Sink : log::Sink {
        void write(const log::Record& record) override
        {
            std::lock_guard lock(mutex);
            if (record.level == log::Level::Warning)
                messages.push_back(record.message);
        }
        std::mutex mutex;
        std::vector<std::string> messages;
    };
    std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

} // namespace kivo::test
