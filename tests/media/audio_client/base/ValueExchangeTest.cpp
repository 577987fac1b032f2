#include "media/audio_client/base/value_exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace value_exchange_test {

TEST(ValueExchangeTest, NewestValueWinsAndTakeSeesEachPublishOnce)
{
    value_exchange exchange;
    value_exchange_init(&exchange);
    EXPECT_EQ(exchange.control.load(), 36u);
    EXPECT_EQ(value_exchange_read(&exchange), 0.0);
    EXPECT_EQ(value_exchange_take(&exchange), 0.0);

    value_exchange_publish(&exchange, 1.5);
    value_exchange_publish(&exchange, 2.5); // replaces the unread 1.5
    EXPECT_EQ(value_exchange_read(&exchange), 2.5);
    EXPECT_EQ(value_exchange_read(&exchange), 2.5);
    EXPECT_EQ(value_exchange_take(&exchange), 0.0) << "nothing new since the read";

    value_exchange_publish(&exchange, -3.0);
    EXPECT_EQ(value_exchange_take(&exchange), -3.0);
    EXPECT_EQ(value_exchange_take(&exchange), 0.0);
    EXPECT_EQ(value_exchange_read(&exchange), -3.0);
}

// One writer publishing a rising count while one reader reads: the reader never sees a value go
// back, never a value not yet published, and sees the last one in the end.
TEST(ValueExchangeTest, OneWriterAndOneReaderNeverSeeAnOlderOrTornValue)
{
    value_exchange exchange;
    value_exchange_init(&exchange);
    constexpr int kValues = 200000;
    std::atomic<int> published{0};
    std::thread writer([&] {
        for (int i = 1; i <= kValues; ++i) {
            value_exchange_publish(&exchange, i);
            published.store(i);
        }
    });
    double last = 0;
    bool ordered = true;
    while (published.load() < kValues) {
        double seen = value_exchange_read(&exchange);
        ordered = ordered && seen >= last && seen <= kValues && seen == static_cast<int>(seen);
        last = seen;
    }
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(value_exchange_read(&exchange), kValues);
}

} // namespace value_exchange_test
