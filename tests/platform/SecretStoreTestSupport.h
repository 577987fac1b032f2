#pragma once

// Helpers shared by the secret store tests.

#include "platform/SecretStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <optional>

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

} // namespace kivo::test
