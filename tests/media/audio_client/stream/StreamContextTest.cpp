#include "media/audio_client/stream/stream_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace stream_context_test {

// A host that counts rebuilds and answers a set status; the rest answers as for an idle client.
class CountingHost final : public stream_host {
public:
    snd_s* snd() override { return nullptr; }
    int32_t mic_level() override { return -255; }
    int32_t mic_gap_count() override { return 0; }
    int post_event(int32_t, int32_t) override { return 0; }
    void set_poly_candidates(qrp::PolyMessage*) override { }
    int metrics(vqe2_metrics*) override { return 1; }
    void set_poly_mode(int32_t) override { }
    int recreate_snd() override
    {
        ++rebuilds;
        return status;
    }

    int rebuilds = 0;
    int status = 0;
};

// The main queue: work kept until the test runs it; it refuses while `refuse` is set.
struct KeptQueue {
    std::vector<std::pair<void (*)(void*), void*>> work;
    bool refuse = false;
    static int dispatch(void (*fn)(void*), void* data, void* user)
    {
        auto* self = static_cast<KeptQueue*>(user);
        if (self->refuse)
            return 1;
        self->work.emplace_back(fn, data);
        return 0;
    }
    void runAll()
    {
        for (auto& [fn, data] : std::exchange(work, {}))
            fn(data);
    }
};

struct Rebuilt {
    static inline std::vector<std::pair<stream_context*, int>> calls;
    static void note(stream_context* context, int status) { calls.emplace_back(context, status); }
};

struct Owner {
    Owner()
    {
        stream_context_init(&context);
        context.host = &host;
    }
    CountingHost host;
    stream_context context;
};

TEST(StreamContextTest, AQueuedRebuildRunsOnTheQueueAndReportsItsStatus)
{
    Rebuilt::calls.clear();
    Owner owner;
    owner.host.status = 7;
    KeptQueue queue;
    ASSERT_EQ(stream_context_queue_recreate_snd(&owner.context, KeptQueue::dispatch, &queue, Rebuilt::note), 0);
    ASSERT_EQ(stream_context_queue_recreate_snd(&owner.context, KeptQueue::dispatch, &queue, nullptr), 0);
    EXPECT_EQ(owner.host.rebuilds, 0) << "never on the calling thread";
    queue.runAll();
    EXPECT_EQ(owner.host.rebuilds, 2);
    ASSERT_EQ(Rebuilt::calls.size(), 1u);
    EXPECT_EQ(Rebuilt::calls[0], std::make_pair(&owner.context, 7));

    // Without a dispatcher, or refused by it: 1, and nothing is left to run.
    EXPECT_EQ(stream_context_queue_recreate_snd(&owner.context, nullptr, nullptr, Rebuilt::note), 1);
    queue.refuse = true;
    EXPECT_EQ(stream_context_queue_recreate_snd(&owner.context, KeptQueue::dispatch, &queue, Rebuilt::note), 1);
    EXPECT_EQ(stream_context_queue_recreate_snd(nullptr, KeptQueue::dispatch, &queue, Rebuilt::note), 1);
    stream_context_retire(&owner.context);
}

// The owner frees its context while rebuilds it asked for still wait on the queue: they run
// later and touch nothing (the context is heap memory here, so that the address sanitizer sees a
// use after it is freed), and a context retired before it queued anything queues nothing.
TEST(StreamContextTest, RebuildsQueuedBeforeTheOwnerWentDoNothingWhenTheyRun)
{
    Rebuilt::calls.clear();
    KeptQueue queue;
    auto gone = std::make_unique<Owner>();
    auto staying = std::make_unique<Owner>();
    ASSERT_EQ(stream_context_queue_recreate_snd(&gone->context, KeptQueue::dispatch, &queue, Rebuilt::note), 0);
    ASSERT_EQ(stream_context_queue_recreate_snd(&staying->context, KeptQueue::dispatch, &queue, Rebuilt::note), 0);
    ASSERT_EQ(stream_context_queue_recreate_snd(&gone->context, KeptQueue::dispatch, &queue, Rebuilt::note), 0);
    stream_context_retire(&gone->context);
    stream_context_retire(&gone->context); // again: nothing
    gone.reset();
    queue.runAll();
    EXPECT_EQ(staying->host.rebuilds, 1) << "another context's rebuild still runs";
    ASSERT_EQ(Rebuilt::calls.size(), 1u);
    EXPECT_EQ(Rebuilt::calls[0].first, &staying->context);

    stream_context_retire(&staying->context);
    EXPECT_EQ(stream_context_queue_recreate_snd(&staying->context, KeptQueue::dispatch, &queue, Rebuilt::note), 0);
    EXPECT_TRUE(queue.work.empty()) << "a retired context queues nothing";
}

} // namespace stream_context_test
