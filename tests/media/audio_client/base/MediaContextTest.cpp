/*
 * Exercises the event side of a media context: subscribing, posting, unsubscribing, and doing
 * these from inside a callback or from several threads. The callbacks are plain functions that get
 * their state through the user_data pointer, so each test keeps that state alive while events are
 * posted and then checks what was logged or counted. The fixture gives each test a fresh context
 * and destroys it afterwards. The shared context is tested without the fixture and is not
 * destroyed here.
 */
#include "media/audio_client/base/media_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace media_context_test {

// One log for several listeners, so it shows the order of calls across them. It has no lock and
// suits only tests that post from a single thread.
struct Calls {
    std::vector<std::pair<int, int32_t>> seen; // (listener number, event)
};

// Passed by address as user_data, so it must stay in place while its subscription can still be
// called.
struct Listener {
    int number;
    Calls* calls;
};

void record(int32_t event, void* user_data)
{
    auto* listener = static_cast<Listener*>(user_data);
    listener->calls->seen.emplace_back(listener->number, event);
}

class MediaContextTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(media_context_create(&context), MEDIA_CONTEXT_OK); }
    void TearDown() override { context->destroy(context); }

    media_context_s* context = nullptr;
};

TEST_F(MediaContextTest, EightSlotsCalledInOrderAndANinthListenerIsRefused)
{
    Calls calls;
    // A fixed array rather than a growing vector: the context is given the address of each
    // element, and those must not move.
    Listener listeners[9];
    media_context_listener_s* records[9] = {};
    for (int i = 0; i < 8; ++i) {
        listeners[i] = {i, &calls};
        ASSERT_EQ(context->subscribe(context, MEDIA_EVENT_AUDIO_DOWN_IS_BAD, record, &listeners[i], &records[i]),
                  MEDIA_CONTEXT_OK);
        ASSERT_NE(records[i], nullptr);
    }
    listeners[8] = {8, &calls};
    EXPECT_EQ(context->subscribe(context, MEDIA_EVENT_AUDIO_DOWN_IS_BAD, record, &listeners[8], &records[8]),
              MEDIA_CONTEXT_NO_FREE_SLOT);
    EXPECT_EQ(records[8], nullptr);

    EXPECT_EQ(context->post_event(context, MEDIA_EVENT_AUDIO_DOWN_IS_BAD), MEDIA_CONTEXT_OK);
    ASSERT_EQ(calls.seen.size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(calls.seen[i], std::make_pair(i, int32_t{MEDIA_EVENT_AUDIO_DOWN_IS_BAD}));

    // A freed slot is taken again and keeps its place in the order.
    EXPECT_EQ(context->unsubscribe(context, records[2]), MEDIA_CONTEXT_OK);
    // Listener 8 takes the slot that listener 2 left, so it is called third and not last, as
    // seen[2] shows below.
    ASSERT_EQ(context->subscribe(context, MEDIA_EVENT_AUDIO_DOWN_IS_BAD, record, &listeners[8], &records[8]),
              MEDIA_CONTEXT_OK);
    calls.seen.clear();
    context->post_event(context, MEDIA_EVENT_AUDIO_DOWN_IS_BAD);
    ASSERT_EQ(calls.seen.size(), 8u);
    EXPECT_EQ(calls.seen[2].first, 8);
}

TEST_F(MediaContextTest, OnlyListenersOfThePostedEventAreCalled)
{
    Calls calls;
    Listener bad{1, &calls};
    Listener good{2, &calls};
    media_context_listener_s* badRecord = nullptr;
    media_context_listener_s* goodRecord = nullptr;
    ASSERT_EQ(media_context_subscribe(context, MEDIA_EVENT_AUDIO_UP_IS_BAD, record, &bad, &badRecord), 0);
    ASSERT_EQ(media_context_subscribe(context, MEDIA_EVENT_AUDIO_UP_IS_GOOD, record, &good, &goodRecord), 0);
    EXPECT_EQ(media_context_post_event(context, MEDIA_EVENT_AUDIO_UP_IS_GOOD), 0);
    // 7 and 0 lie just outside the valid events 1 to 6: posting them succeeds but reaches neither
    // listener.
    EXPECT_EQ(media_context_post_event(context, 7), 0);
    EXPECT_EQ(media_context_post_event(context, 0), 0);
    ASSERT_EQ(calls.seen.size(), 1u);
    EXPECT_EQ(calls.seen[0], std::make_pair(2, int32_t{MEDIA_EVENT_AUDIO_UP_IS_GOOD}));

    // After unsubscribing (twice is harmless) the listener hears nothing more.
    EXPECT_EQ(media_context_unsubscribe(context, goodRecord), 0);
    // This second call passes a null record, not the old one, and must also return 0.
    EXPECT_EQ(media_context_unsubscribe(context, nullptr), 0);
    media_context_post_event(context, MEDIA_EVENT_AUDIO_UP_IS_GOOD);
    EXPECT_EQ(calls.seen.size(), 1u);
}

// State shared by the test and its callback. `self` has to be filled in by the subscribe call
// before an event is posted, because the callback unsubscribes through it.
struct Reentrant {
    media_context_s* context;
    media_context_listener_s* self = nullptr;
    media_context_listener_s* added = nullptr;
    int calls = 0;
};

// On the reconnecting event it removes its own subscription, subscribes again for the connected
// event and posts that one, all before returning. The nested call only counts, since its event
// skips the branch, so the recursion ends at the second level.
void unsubscribeSelfAndPostAgain(int32_t event, void* user_data)
{
    auto* state = static_cast<Reentrant*>(user_data);
    ++state->calls;
    if (event == MEDIA_EVENT_AUDIO_IS_RECONNECTING) {
        media_context_unsubscribe(state->context, state->self);
        media_context_subscribe(state->context, MEDIA_EVENT_AUDIO_IS_CONNECTED, unsubscribeSelfAndPostAgain, state,
                                &state->added);
        media_context_post_event(state->context, MEDIA_EVENT_AUDIO_IS_CONNECTED);
    }
}

TEST_F(MediaContextTest, ListenerMayChangeSubscriptionsAndPostOnThePostingThread)
{
    Reentrant state{context};
    ASSERT_EQ(media_context_subscribe(context, MEDIA_EVENT_AUDIO_IS_RECONNECTING, unsubscribeSelfAndPostAgain, &state,
                                      &state.self),
              0);
    // A context that held a non-recursive lock while calling its listeners would hang in this
    // call.
    EXPECT_EQ(media_context_post_event(context, MEDIA_EVENT_AUDIO_IS_RECONNECTING), 0);
    // One call for the posted event and one for the event posted from inside the callback.
    EXPECT_EQ(state.calls, 2);
    EXPECT_NE(state.added, nullptr);
    EXPECT_EQ(media_context_post_event(context, MEDIA_EVENT_AUDIO_IS_RECONNECTING), 0);
    // Still 2: the listener for this event removed itself during the first post, and the one it
    // added listens for another event.
    EXPECT_EQ(state.calls, 2);
}

TEST_F(MediaContextTest, PostingFromSeveralThreadsWhileListenersComeAndGo)
{
    std::atomic<int> heard{0};
    // Without captures the lambda converts to a plain function pointer, and the counter comes in
    // through user_data. The counter is atomic because several posting threads may call it at
    // once.
    auto count = [](int32_t, void* user_data) { static_cast<std::atomic<int>*>(user_data)->fetch_add(1); };
    media_context_listener_s* steady = nullptr;
    ASSERT_EQ(media_context_subscribe(context, MEDIA_EVENT_AUDIO_DOWN_IS_GOOD, count, &heard, &steady), 0);

    std::atomic<int> churned{0};
    std::thread churn([&] {
        // At most one temporary subscription is held at a time, so this loop does not use up the
        // eight slots by itself. Its subscribe and unsubscribe calls run against the posts below.
        for (int i = 0; i < 500; ++i) {
            media_context_listener_s* temporary = nullptr;
            if (media_context_subscribe(context, MEDIA_EVENT_AUDIO_DOWN_IS_GOOD, count, &churned, &temporary) == 0)
                media_context_unsubscribe(context, temporary);
        }
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                EXPECT_EQ(media_context_post_event(context, MEDIA_EVENT_AUDIO_DOWN_IS_GOOD), 0);
        });
    }
    for (auto& poster : posters)
        poster.join();
    churn.join();
    // 4 threads times 500 posts: the steady listener must miss none and hear none twice, whatever
    // the other thread does. `churned` is not checked, as its value depends on timing.
    EXPECT_EQ(heard.load(), 2000);
}

TEST_F(MediaContextTest, ContextCarriesItsSyncHub)
{
    media_sync_hub_s* hub = nullptr;
    EXPECT_EQ(context->get_sync_hub(context, &hub), 0);
    ASSERT_NE(hub, nullptr);
    // The getter must return the very hub that the context holds, and a new hub starts with offset
    // 0.
    EXPECT_EQ(hub, context->sync_hub);
    EXPECT_EQ(hub->get_offset(hub), 0);
}

TEST(MediaContextSharedTest, ConcurrentFirstCallsMakeOneContext)
{
    std::mutex mutex;
    std::set<media_context_s*> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            media_context_s* shared = nullptr;
            int status = media_context_get_shared(&shared);
            // Taken only after the call under test, so the first calls can overlap. It protects
            // the set, not the context.
            std::lock_guard lock(mutex);
            EXPECT_EQ(status, MEDIA_CONTEXT_OK);
            seen.insert(shared);
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Equal pointers collapse in the set, so size 1 means that all eight threads got the same one.
    // Eight null pointers would give that size too, hence the next check.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(*seen.begin(), nullptr);
    media_context_s* again = nullptr;
    EXPECT_EQ(media_context_get_shared(&again), MEDIA_CONTEXT_OK);
    EXPECT_EQ(again, *seen.begin());
}

TEST(MediaEventTest, NamesAndValidity)
{
    // Indexed by event number. The first and last entries stand for 0 and 7, the values on either
    // side of the valid range.
    const char* names[] = {"[unknown]",       "AudioUpIsBad",        "AudioUpIsGood",    "AudioDownIsBad",
                           "AudioDownIsGood", "AudioIsReconnecting", "AudioIsConnected", "[unknown]"};
    for (int32_t event = 0; event <= 7; ++event) {
        EXPECT_STREQ(media_event_name(event), names[event]);
        EXPECT_EQ(media_event_is_valid(event), event >= 1 && event <= 6);
    }
    // A negative number must give the fallback name as well, so checking the upper bound alone
    // would not be enough.
    EXPECT_STREQ(media_event_name(-1), "[unknown]");
}

} // namespace media_context_test
