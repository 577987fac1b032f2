/*
 * Checks which statistics a collection sends after values are set by key. The fixture creates and
 * initialises one client_stats per test, and collect turns the returned records into a map from
 * tag to value, so a test can simply ask whether a tag was sent. The tests run rounds of a set
 * followed by a collection, because a value goes out only in a collection that follows a set of
 * its key.
 */
#include "media/audio_client/stream/client_stats.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace client_stats_test {

struct StatsFree {
    void operator()(client_stats* s) const { client_stats_destroy(s); }
};

class ClientStatsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pointer goes into stats before init runs, so a failed init still frees the object.
        client_stats* made = nullptr;
        ASSERT_EQ(client_stats_create(&made), 0);
        stats.reset(made);
        ASSERT_EQ(client_stats_init(stats.get()), 0);
    }

    // One collection as tag → value.
    std::map<uint32_t, float> collect(uint64_t time = 1000)
    {
        int32_t count = -1;
        qrp::ClientStatsMessage** records = client_stats_collect(stats.get(), &count, time);
        std::map<uint32_t, float> sent;
        // An empty collection comes back as a null array with count 0, and the loop below then
        // never touches records.
        EXPECT_EQ(records == nullptr, count == 0);
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(records[i]->has_time(), i == 0) << "only the first record carries the time";
            if (i == 0) {
                EXPECT_EQ(records[i]->time(), time);
            }
            sent[records[i]->tag()] = records[i]->value();
        }
        return sent;
    }

    std::unique_ptr<client_stats, StatsFree> stats;
};

TEST_F(ClientStatsTest, TagsSkipElevenAndTwenty)
{
    // The pairs sit at the edges of each shift: key 9 gives 10 (key + 1), key 10 gives 12 (key +
    // 2), key 18 gives 21 (key + 3). Key 38 is past the table and gives 0.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {9, 10}, {10, 12}, {17, 19}, {18, 21}, {37, 40}, {38, 0}};
    for (auto [key, tag] : cases)
        EXPECT_EQ(client_stats_tag(key), tag) << "key " << key;
}

TEST_F(ClientStatsTest, KeyOutsideTheTableChangesNothing)
{
    EXPECT_EQ(client_stats_set(stats.get(), 38, 5.0f), 1);
    EXPECT_TRUE(collect().empty());
}

TEST_F(ClientStatsTest, AChangedValueIsSentTenTimesThenNotUntilItChanges)
{
    int sent = 0;
    for (int second = 0; second < 15; ++second) {
        ASSERT_EQ(client_stats_set(stats.get(), 4, 5.0f), 0);
        auto records = collect();
        if (records.count(5)) {
            EXPECT_EQ(records[5], 5.0f);
            ++sent;
            EXPECT_EQ(second, sent - 1) << "sent in ten collections running";
        }
    }
    EXPECT_EQ(sent, 10);

    sent = 0;
    for (int second = 0; second < 15; ++second) {
        client_stats_set(stats.get(), 4, 6.0f);
        sent += collect().count(5);
    }
    EXPECT_EQ(sent, 10);

    // A key that is not set again is not sent again.
    client_stats_set(stats.get(), 20, 1.5f);
    EXPECT_EQ(collect().count(23), 1u);
    EXPECT_EQ(collect().count(23), 0u);
}

TEST_F(ClientStatsTest, AfterAResetEveryKeySetIsSentEvenAsZero)
{
    client_stats_set(stats.get(), 0, 0.0f);
    client_stats_set(stats.get(), 37, 0.0f);
    client_stats_set(stats.get(), 12, 3.0f);
    auto first = collect(77);
    EXPECT_EQ(first, (std::map<uint32_t, float>{{1, 0.0f}, {14, 3.0f}, {40, 0.0f}}));

    // Values sent just before a reset count as changed after it.
    for (int i = 0; i < 12; ++i) {
        // Twelve rounds use up the ten sends, so the value has gone quiet and only the reset can
        // bring it back.
        client_stats_set(stats.get(), 12, 3.0f);
        collect();
    }
    ASSERT_EQ(client_stats_reset(stats.get()), 0);
    client_stats_set(stats.get(), 12, 3.0f);
    EXPECT_EQ(collect().count(14), 1u);
}

} // namespace client_stats_test
