/*
 * Tests a table of profile ids and values that passes its whole list to a callback when notified.
 * The callback, receive, records what it gets in a Receiver reached through the context pointer,
 * so the tests can count calls and compare contents. Setting a value calls nothing by itself;
 * delivery waits for notify, which stays silent when nothing has changed since the last accepted
 * list.
 */
#include "media/audio_client/stream/signal_strength_table.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace signal_strength_table_test {

struct Receiver {
    // What the callback returns: 0 accepts the list, 1 refuses it and leaves it due again.
    int result = 0;
    int calls = 0;
    std::vector<std::pair<uint32_t, int32_t>> last;
};

int receive(const signal_strength_entry* list, uint32_t count, void* context)
{
    auto* receiver = static_cast<Receiver*>(context);
    ++receiver->calls;
    // Each call replaces the copy, so it holds one complete list rather than a sum of several.
    receiver->last.clear();
    for (uint32_t i = 0; i < count; ++i)
        receiver->last.emplace_back(list[i].profile_id, list[i].value);
    return receiver->result;
}

using Pairs = std::vector<std::pair<uint32_t, int32_t>>;

TEST(SignalStrengthTableTest, NotifiesOncePerChange)
{
    Receiver receiver;
    signal_strength_table_t* table = nullptr;
    ASSERT_EQ(signal_strength_table_create(receive, &receiver, &table), 0);

    // Neither starting value is a valid answer, so the null and 0 below prove that get wrote both
    // outputs; the pointer is never dereferenced.
    const signal_strength_entry* list = reinterpret_cast<const signal_strength_entry*>(1);
    uint32_t count = 9;
    EXPECT_EQ(table->get(table, &list, &count), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(table->notify(table), 0);
    EXPECT_EQ(receiver.calls, 0);

    EXPECT_EQ(table->set(table, 7, 3), 0);
    EXPECT_EQ(table->notify(table), 0);
    // Setting the value already stored is no change, so the second notify leaves the count at 1.
    EXPECT_EQ(table->set(table, 7, 3), 0);
    EXPECT_EQ(table->notify(table), 0);
    EXPECT_EQ(receiver.calls, 1);
    EXPECT_EQ(receiver.last, (Pairs{{7, 3}}));

    // A changed value updates its pair in place; new ids are appended in order, past the
    // table's first allocation.
    EXPECT_EQ(table->set(table, 7, -2), 0);
    for (uint32_t id = 100; id < 120; ++id)
        EXPECT_EQ(table->set(table, id, static_cast<int32_t>(id)), 0);
    EXPECT_EQ(table->notify(table), 0);
    EXPECT_EQ(receiver.calls, 2);
    // Id 7 plus the twenty ids 100 to 119.
    ASSERT_EQ(receiver.last.size(), 21u);
    EXPECT_EQ(receiver.last.front(), (std::pair<uint32_t, int32_t>{7, -2}));
    EXPECT_EQ(receiver.last.back(), (std::pair<uint32_t, int32_t>{119, 119}));
    EXPECT_EQ(table->get(table, &list, &count), 0);
    EXPECT_EQ(count, 21u);
    EXPECT_EQ(list[1].profile_id, 100u);

    // A callback that does not accept the list gets it again on the next notify.
    receiver.result = 1;
    EXPECT_EQ(table->set(table, 100, 0), 0);
    // Both notifies are refused, taking the calls from 2 to 4, yet notify itself still returns 0.
    EXPECT_EQ(table->notify(table), 0);
    EXPECT_EQ(table->notify(table), 0);
    EXPECT_EQ(receiver.calls, 4);
    receiver.result = 0;
    // Accepted as call 5, which leaves the following notify nothing to deliver.
    EXPECT_EQ(table->notify(table), 0);
    EXPECT_EQ(table->notify(table), 0);
    EXPECT_EQ(receiver.calls, 5);
    table->destroy(table);
}

TEST(SignalStrengthTableTest, WorksWithoutCallbackAndRefusesNoTable)
{
    signal_strength_table_t* table = nullptr;
    ASSERT_EQ(signal_strength_table_create(nullptr, nullptr, &table), 0);
    EXPECT_EQ(table->set(table, 1, 5), 0);
    EXPECT_EQ(table->notify(table), 0);
    // A null table, or a null output for create, is reported as 1.
    EXPECT_EQ(table->set(nullptr, 1, 5), 1);
    EXPECT_EQ(table->get(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(signal_strength_table_create(nullptr, nullptr, nullptr), 1);
    table->destroy(table);
}

} // namespace signal_strength_table_test
