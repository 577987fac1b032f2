// The device layer's front end over a double of the layer's table of operations: the test plays
// the layer's IO threads by calling the IO callback the front end gave at open.

#include "media/audio_client/device/snd_front_end.h"

#include "tests/media/audio_device/SndCoreAudioFixture.h"
#include "tests/support/core/StepUntil.h"
#include "tests/support/media/LogTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace snd_front_end_test {

using namespace std::chrono_literals;

// The layer double: one at a time, made by the opener below, its calls written down in order.
struct LayerDouble {
    // Has to stay the first member: the opener hands out &base, and of() casts that same pointer
    // straight back to the LayerDouble around it.
    snd_core_audio base;
    snd_core_audio_io_fn io = nullptr;
    void* user = nullptr;
    snd_recorder* recorder = nullptr;
    snd_core_audio_remake_fn remake = nullptr;
    // Held while calls is appended to or copied and while params is written by the layer's
    // operation. The statuses, running and the stored callbacks are plain fields outside it.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::map<int32_t, int32_t> params;
    // A nonzero value is what the start operation answers. The call is still in the journal then,
    // but running stays false.
    int startStatus = 0;
    int paramStatus = 0;
    int changeStatus = 0;
    bool running = false;
    snd_core_audio_change_fn change = nullptr;
    void* changeUser = nullptr;

    void note(const std::string& call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    // Returns a copy, so a test can compare the whole list after the lock is released.
    std::vector<std::string> journal()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Set by openDouble and cleared by the destroy operation. While it is not null, a further open
// fails with 1, which is how the double keeps to one layer at a time.
LayerDouble* g_layer = nullptr;
// When nonzero, openDouble returns this status and makes no layer.
int g_openStatus = 0;
int g_destroyed = 0;
std::vector<std::string> g_lastJournal; // of the last layer destroyed

LayerDouble* of(snd_core_audio* self)
{
    return reinterpret_cast<LayerDouble*>(self);
}

// The entries are matched to the table's members by position, so their order must follow
// snd_core_audio_ops. The lambdas capture nothing, as plain function pointers require; what they
// need comes from self or the globals.
const snd_core_audio_ops kLayerOps = {
    [](snd_core_audio* self) {
        LayerDouble* l = of(self);
        l->note("start");
        if (l->startStatus != 0)
            return l->startStatus;
        // Set only after the forced status has been passed, so a failed start never looks like a
        // running layer.
        l->running = true;
        return 0;
    },
    [](snd_core_audio* self) {
        of(self)->note("stop");
        of(self)->running = false;
        return 0;
    },
    [](snd_core_audio* self, const char* uid) {
        // A std::string cannot be built from a null pointer, so a null UID is written down as
        // empty text.
        of(self)->note(std::string("input ") + (uid ? uid : ""));
        // The UID "refused" stands for a device the layer will not take. The 3 reappears in the
        // front end's log line about the input device.
        return std::string(uid ? uid : "") == "refused" ? 3 : 0;
    },
    [](snd_core_audio* self, const char* uid) {
        of(self)->note(std::string("output ") + (uid ? uid : ""));
        return 0;
    },
    [](snd_core_audio*) -> uint32_t { return 7; },
    [](snd_core_audio*) -> uint32_t { return 9; },
    [](snd_core_audio* self, snd_core_audio_change_fn callback, void* user) {
        LayerDouble* l = of(self);
        // Refuses before storing, so a failed registration leaves the previous listener in place.
        if (l->changeStatus != 0)
            return l->changeStatus;
        l->change = callback;
        l->changeUser = user;
        return 0;
    },
    [](snd_core_audio* self, int32_t number, int32_t value) {
        LayerDouble* l = of(self);
        // Answers before the write, so a refused parameter never shows up in params.
        if (l->paramStatus != 0)
            return l->paramStatus;
        std::lock_guard lock(l->mutex);
        l->params[number] = value;
        return 0;
    },
    [](snd_core_audio* self, snd_recorder* recorder) {
        of(self)->recorder = recorder;
        return 0;
    },
    [](snd_core_audio*, snd_metrics_callback, void*) { return 0; },
    [](snd_core_audio* self) {
        LayerDouble* l = of(self);
        // The journal is copied out before the delete, because a test that destroys the instance
        // can no longer ask the layer for it.
        g_lastJournal = l->journal();
        // The last entry tells whether the front end stopped the layer first: a start without a
        // later stop ends in "destroy while running".
        g_lastJournal.push_back(l->running ? "destroy while running" : "destroy");
        delete l;
        g_layer = nullptr;
        ++g_destroyed;
    },
};

int openDouble(snd_core_audio** out, int32_t channels, int32_t format, snd_core_audio_io_fn callback, void* user,
               qlog_logger*, float rate, snd_recorder* recorder, audio_client_s*, snd_core_audio_remake_fn remake)
{
    // These three checks run at each open in every test on the double: the front end must ask for
    // one channel of 16-bit samples at 16000 Hz.
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(format, SND_CORE_AUDIO_FORMAT_S16);
    EXPECT_EQ(rate, 16000.0f);
    // A forced status wins over the check for a second layer: with g_openStatus 2 the answer is 2,
    // with 0 and a layer still alive it is 1. On both paths *out is left untouched.
    if (g_openStatus != 0 || g_layer)
        return g_openStatus != 0 ? g_openStatus : 1;
    g_layer = new LayerDouble;
    g_layer->base.ops = kLayerOps;
    g_layer->io = callback;
    g_layer->user = user;
    g_layer->recorder = recorder;
    g_layer->remake = remake;
    *out = &g_layer->base;
    return 0;
}

int32_t g_polyMode = 0;
// A named function rather than a lambda, so that a test can compare the pointer the layer received
// with this one.
void remakeNothing(audio_client_s*) { }
const snd_engine_ops kEngine = {[](audio_client_s*) { return g_polyMode; }, remakeNothing};

// What a direction's callback saw; the speaker fills with a constant.
struct Direction {
    std::atomic<int> calls{0};
    std::atomic<int> status{0};
    int16_t fill = 1000;
    std::vector<int16_t> last;
    static int callback(int16_t* samples, uint32_t count, void* user, snd_handle*, double)
    {
        auto* d = static_cast<Direction*>(user);
        ++d->calls;
        // Copied before the loop below overwrites the same buffer, so last holds what the callback
        // was given and not what it wrote.
        d->last.assign(samples, samples + count);
        for (uint32_t i = 0; i < count; ++i)
            samples[i] = d->fill;
        // A nonzero status plays a callback that refuses its samples; the samples are overwritten
        // all the same.
        return d->status.load();
    }
};

// A direction of the layer on the fake: the microphone keeps the loudest sample it was given, the
// speaker plays a 400 Hz square wave.
struct Side {
    std::atomic<int> calls{0};
    std::atomic<int> loudest{0};
    // Counts over all calls, so the square wave goes on across buffer borders instead of starting
    // again with each buffer.
    uint64_t played = 0;
    static int callback(int16_t* samples, uint32_t count, void* user, snd_handle*, double)
    {
        auto* side = static_cast<Side*>(user);
        ++side->calls;
        for (uint32_t i = 0; i < count; ++i, ++side->played) {
            // The loudness is taken before the sample is overwritten, since this one callback
            // serves both the microphone and the speaker.
            if (std::abs(samples[i]) > side->loudest.load())
                side->loudest.store(std::abs(samples[i]));
            // The sign changes every 20 samples: samples 0 to 19 are -8000, 20 to 39 are 8000, 40
            // starts over. A period of 40 samples at 16000 Hz makes the 400 Hz.
            samples[i] = static_cast<int16_t>((side->played / 20) % 2 ? 8000 : -8000);
        }
        return 0;
    }
};

// A recorder that keeps what it was given and adds 1 to every speaker sample.
struct KeepingRecorder {
    // First member for the same reason as LayerDouble::base: the operations cast the snd_recorder
    // pointer back to the KeepingRecorder.
    snd_recorder ops;
    std::map<int32_t, std::vector<int16_t>> records;
    int speakerCalls = 0;
    KeepingRecorder()
    {
        ops.record = [](snd_recorder* self, int32_t kind, const int16_t* samples, uint32_t count) {
            auto& kept = reinterpret_cast<KeepingRecorder*>(self)->records[kind];
            // Appends, so the length of a kind's entry is the total of samples recorded over all
            // cycles, which a test can check for cycles that should have been left out.
            kept.insert(kept.end(), samples, samples + count);
            return 0;
        };
        ops.speaker = [](snd_recorder* self, int16_t* samples, uint32_t count) {
            ++reinterpret_cast<KeepingRecorder*>(self)->speakerCalls;
            for (uint32_t i = 0; i < count; ++i)
                samples[i] = static_cast<int16_t>(samples[i] + 1);
            return 0;
        };
        ops.start = [](snd_recorder*, int) { return 0; };
        ops.length = [](snd_recorder*) -> uint32_t { return 0; };
        ops.finish = [](snd_recorder*) {};
    }
};

// The layer's IO threads as far as the front end sees them: the end-of-cycle calls of both
// directions, again and again, until stopped.
class EndOfCycles {
public:
    // The callback and its user pointer are copied when the thread is made, so the loop never
    // reads the layer itself. They must stay valid until the destructor has joined; as a local of
    // the test body, the object is gone before TearDown destroys the instance.
    explicit EndOfCycles(LayerDouble* layer)
        : m_thread([this, io = layer->io, user = layer->user] {
              std::unique_lock lock(m_mutex);
              while (!m_stop) {
                  // The lock is dropped around the callbacks and held only to look at m_stop and
                  // to wait, so the destructor never waits for a callback just to set the flag.
                  lock.unlock();
                  // No samples and a count of 0 mark the end-of-cycle call; direction 1 is the
                  // microphone and 0 the speaker.
                  io(nullptr, 0, 1, user, 0);
                  io(nullptr, 0, 0, user, 0);
                  lock.lock();
                  // Pauses up to a millisecond between rounds. The predicate ends the wait at once
                  // when the destructor sets m_stop.
                  m_wake.wait_for(lock, 1ms, [&] { return m_stop; });
              }
          })
    {
    }
    ~EndOfCycles()
    {
        {
            // Setting the flag under the mutex keeps the wake-up from falling between the thread's
            // look at m_stop and its wait.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    // Declared last because members are built in this order: the thread uses the mutex, the
    // condition variable and the flag as soon as it starts.
    std::thread m_thread;
};

class SndFrontEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before init, which opens the layer through this function.
        snd_front_end_set_layer_open(openDouble);
        // The globals outlive a single test, so each test puts them back to their starting values.
        g_openStatus = 0;
        g_polyMode = 0;
        g_destroyed = 0;
        snd = api->alloc();
        ASSERT_NE(snd, nullptr);
        ASSERT_EQ(api->init(snd, nullptr, SND_ROUTE_DEFAULT, log.logger(), &kEngine), 0);
        ASSERT_NE(g_layer, nullptr);
        // Points at the double that init just made, which the destroy operation deletes. A test
        // that destroys snd has to use g_layer afterwards.
        layer = g_layer;
    }
    void TearDown() override
    {
        // Destroys whatever snd holds, so a test that destroys the instance itself must put a new
        // one there before it ends.
        api->destroy(snd);
        EXPECT_EQ(g_layer, nullptr);
        snd_front_end_set_layer_open(nullptr);
    }

    // The layer's IO callback for one cycle of a direction: samples (none: the end-of-cycle call).
    int cycle(int32_t direction, std::vector<int16_t>* samples)
    {
        return layer->io(samples ? samples->data() : nullptr, samples ? static_cast<uint32_t>(samples->size()) : 0,
                         direction, layer->user, 0.5);
    }

    const snd_interface* api = snd_front_end();
    CollectingLogger log;
    snd_s* snd = nullptr;
    LayerDouble* layer = nullptr;
    Direction micSide;
    Direction spkSide;
};

TEST_F(SndFrontEndTest, TheLayerRunsWhileEitherDirectionRuns)
{
    snd_handle* mic = nullptr;
    snd_handle* spk = nullptr;
    ASSERT_EQ(api->mic_open(&mic, nullptr, nullptr, Direction::callback, &micSide), 0);
    ASSERT_EQ(api->spk_open(&spk, nullptr, nullptr, Direction::callback, &spkSide), 0);
    // A stop waits for an end-of-cycle call to answer it. Without this thread each stop here would
    // run into its time limit and the last check would find "timed out" in the log.
    EndOfCycles io(layer);

    ASSERT_EQ(api->spk_start(spk), 0);
    ASSERT_EQ(api->mic_start(mic), 0);
    EXPECT_EQ(api->mic_start(mic), 1) << "already running";
    // Also shows that opening with a null UID selects no device: neither an "input" nor an
    // "output" entry comes before the start.
    EXPECT_EQ(layer->journal(), std::vector<std::string>{"start"}) << "the second direction joins the running layer";
    EXPECT_TRUE(log.has("snd: starting spk"));
    EXPECT_TRUE(log.has("snd: starting mic"));

    EXPECT_EQ(api->mic_stop(mic), 0);
    EXPECT_TRUE(layer->running) << "the speaker still runs";
    EXPECT_TRUE(log.has("snd: mic signaled to exit"));
    EXPECT_EQ(api->mic_stop(mic), 1) << "not the running microphone";
    EXPECT_EQ(api->spk_stop(mic), 1) << "a microphone handle is not a speaker";
    ASSERT_EQ(api->mic_start(mic), 0);
    // Closing a direction that still runs stops it first; no separate stop is needed.
    EXPECT_EQ(api->spk_close(spk), 0);
    EXPECT_TRUE(layer->running) << "the microphone still runs";
    EXPECT_EQ(api->mic_close(mic), 0);
    EXPECT_FALSE(layer->running);
    // One start and one stop for the whole test: the microphone's stop and restart did not touch
    // the layer, because the speaker kept it running.
    EXPECT_EQ(layer->journal(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_FALSE(log.has("timed out"));
}

TEST_F(SndFrontEndTest, AFailedLayerStartLeavesTheDirectionStopped)
{
    // The device and stream errors each have a front end status of their own, 23 and 24; the
    // general failure becomes 1.
    const struct {
        int layerStatus;
        int status;
    } cases[] = {{SND_CORE_AUDIO_ERR_DEVICE, 23}, {SND_CORE_AUDIO_ERR_STREAM, 24}, {SND_CORE_AUDIO_FAILED, 1}};
    snd_handle* mic = nullptr;
    ASSERT_EQ(api->mic_open(&mic, nullptr, nullptr, Direction::callback, &micSide), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layerStatus);
        layer->startStatus = c.layerStatus;
        EXPECT_EQ(api->mic_start(mic), c.status);
        EXPECT_EQ(api->mic_stop(mic), 1) << "not running";
    }
    layer->startStatus = 0;
    // The failed starts left nothing behind: the same handle starts as soon as the layer does.
    EXPECT_EQ(api->mic_start(mic), 0);
    std::vector<int16_t> samples(160, 7);
    EXPECT_EQ(cycle(1, &samples), 0);
    EXPECT_EQ(micSide.calls.load(), 1);
    // Needed only for the close, whose stop wants a cycle to answer it.
    EndOfCycles io(layer);
    EXPECT_EQ(api->mic_close(mic), 0);
}

TEST_F(SndFrontEndTest, AStopWithoutCyclesGivesUpAfterHalfASecond)
{
    snd_handle* mic = nullptr;
    snd_handle* spk = nullptr;
    ASSERT_EQ(api->mic_open(&mic, nullptr, nullptr, Direction::callback, &micSide), 0);
    ASSERT_EQ(api->spk_open(&spk, nullptr, nullptr, Direction::callback, &spkSide), 0);
    ASSERT_EQ(api->mic_start(mic), 0);
    ASSERT_EQ(api->spk_start(spk), 0);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(api->mic_stop(mic), 0);
    // The bound lies a little below the half second to leave room for timer precision. There is no
    // upper bound, so a slow machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 450ms);
    EXPECT_TRUE(log.has("snd: timed out waiting for mic shutdown"));
    // The microphone no longer runs: a late cycle does not reach its callback.
    std::vector<int16_t> samples(160, 7);
    EXPECT_EQ(cycle(1, &samples), 1);
    EXPECT_EQ(micSide.calls.load(), 0);
    // Closed while the layer still runs for the speaker: the handle is kept until the layer
    // stops, and the speaker goes on.
    EXPECT_EQ(api->mic_close(mic), 0);
    EXPECT_EQ(cycle(0, &samples), 0);
    EXPECT_EQ(spkSide.calls.load(), 1);
    {
        // The cycles begin only here, for the speaker's close. Started earlier, they would have
        // answered the microphone's stop and there would have been no timeout to test.
        EndOfCycles io(layer);
        EXPECT_EQ(api->spk_close(spk), 0);
    }
    EXPECT_FALSE(layer->running);
}

// A callback that the layer's IO thread is in until the stop it holds up has returned or has said
// that it waits for it; it notes whether it returned first.
struct HeldCallback {
    std::atomic<bool> entered{false};
    std::atomic<bool> stopReturned{false};
    std::atomic<bool> returnedFirst{false};
    // Set by the test to look for the log line in which the stop says it is waiting.
    std::function<bool()> stopWaits;
    static int callback(int16_t*, uint32_t, void* user, snd_handle*, double)
    {
        auto* held = static_cast<HeldCallback*>(user);
        held->entered = true;
        // Ending on either condition keeps a wrong stop from hanging the test: if it returns too
        // early, stopReturned ends the wait, returnedFirst becomes false and the check fails.
        kivo::test::stepUntil([] { std::this_thread::sleep_for(1ms); },
                              [&] { return held->stopReturned.load() || held->stopWaits(); });
        held->returnedFirst = !held->stopReturned.load();
        return 0;
    }
};

// A stop that no cycle answers in time takes the direction back, but it does not return while a
// cycle is still inside the direction's callback: the client frees the callback's data once its
// stop has returned.
TEST_F(SndFrontEndTest, AStopThatGivesUpStillWaitsForTheCallbackUnderWay)
{
    for (const bool mic : {true, false}) {
        const std::string name = mic ? "mic" : "spk";
        SCOPED_TRACE(name);
        HeldCallback held;
        // The direction's name is part of the text because the log is kept over both passes;
        // otherwise the microphone's line would end the speaker's wait at once.
        held.stopWaits = [&] { return log.has("snd: waiting for the " + name + " callback under way to return"); };
        snd_handle* handle = nullptr;
        ASSERT_EQ((mic ? api->mic_open : api->spk_open)(&handle, nullptr, nullptr, HeldCallback::callback, &held), 0);
        ASSERT_EQ((mic ? api->mic_start : api->spk_start)(handle), 0);
        std::vector<int16_t> samples(160, 7);
        // The layer's IO thread, in the callback.
        auto io = std::async(std::launch::async, [&] { return cycle(mic ? 1 : 0, &samples); });
        // The stop may begin only once the callback has been entered, or there would be no
        // callback under way for it to wait for.
        ASSERT_TRUE(
            kivo::test::stepUntil([] { std::this_thread::sleep_for(1ms); }, [&] { return held.entered.load(); }));
        auto stop = std::async(std::launch::async, [&] {
            const int status = (mic ? api->mic_stop : api->spk_stop)(handle);
            held.stopReturned = true;
            return status;
        });
        // get() would block without a limit, so the test first asserts that both tasks have ended.
        ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
        ASSERT_EQ(io.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(stop.get(), 0);
        EXPECT_TRUE(held.returnedFirst) << "the stop returned while its callback was still running";
        EXPECT_TRUE(log.has("snd: timed out waiting for " + name + " shutdown"));
        EXPECT_EQ(cycle(mic ? 1 : 0, &samples), 1) << "a later cycle does not reach the callback";
        EXPECT_EQ((mic ? api->mic_close : api->spk_close)(handle), 0);
    }
}

TEST_F(SndFrontEndTest, TheIoPathFeedsTheDirectionsAndTheRecorder)
{
    KeepingRecorder recorder;
    ASSERT_EQ(api->set_diagnostic(snd, &recorder.ops), 0);
    EXPECT_EQ(api->get_diagnostic(snd), &recorder.ops);
    // The front end hands the recorder on to the layer as well as using it itself.
    EXPECT_EQ(layer->recorder, &recorder.ops);

    snd_handle* mic = nullptr;
    snd_handle* spk = nullptr;
    ASSERT_EQ(api->mic_open(&mic, nullptr, nullptr, Direction::callback, &micSide), 0);
    ASSERT_EQ(api->spk_open(&spk, nullptr, nullptr, Direction::callback, &spkSide), 0);

    // Opened but not started: silence for the speaker, nothing for the microphone.
    std::vector<int16_t> played(160, 555);
    EXPECT_EQ(cycle(0, &played), 1);
    EXPECT_EQ(played, std::vector<int16_t>(160, 0));
    std::vector<int16_t> heard(160, 42);
    EXPECT_EQ(cycle(1, &heard), 1);
    EXPECT_EQ(micSide.calls.load(), 0);

    ASSERT_EQ(api->mic_start(mic), 0);
    ASSERT_EQ(api->spk_start(spk), 0);
    EXPECT_EQ(cycle(0, &played), 0);
    EXPECT_EQ(played, std::vector<int16_t>(160, 1001)) << "filled by the speaker, then the recorder's addition";
    EXPECT_EQ(cycle(0, nullptr), 1) << "the end-of-cycle call has nothing to fill";
    EXPECT_EQ(spkSide.calls.load(), 1);

    EXPECT_EQ(cycle(1, &heard), 0);
    EXPECT_EQ(micSide.last, std::vector<int16_t>(160, 42));
    micSide.status = 5;
    EXPECT_EQ(cycle(1, &heard), 1) << "the microphone refused the samples";
    // Two cycles of 160 samples reached the microphone, but the second ended with status 5, so the
    // record holds 160 and not 320.
    EXPECT_EQ(recorder.records[SND_RECORD_PROCESSED].size(), 160u) << "only consumed samples are recorded";

    // With the null recorder back, the speaker's samples go out unchanged.
    ASSERT_EQ(api->set_diagnostic(snd, nullptr), 0);
    EXPECT_EQ(api->get_diagnostic(snd), snd_null_recorder());
    EXPECT_EQ(cycle(0, &played), 0);
    EXPECT_EQ(played, std::vector<int16_t>(160, 1000));
    // Only the first filled cycle counts: the silent one before the start, the end-of-cycle call
    // and the one after the recorder was taken out did not reach it.
    EXPECT_EQ(recorder.speakerCalls, 1);

    EndOfCycles io(layer);
    EXPECT_EQ(api->mic_close(mic), 0);
    EXPECT_EQ(api->spk_close(spk), 0);
}

TEST_F(SndFrontEndTest, RoutesParametersDevicesAndListener)
{
    EXPECT_EQ(api->spk_set_route(nullptr, SND_ROUTE_SPEAKER), 1);
    snd_handle* spk = nullptr;
    ASSERT_EQ(api->spk_open(&spk, nullptr, "speaker-uid", Direction::callback, &spkSide), 0);
    // Setting a route fails with a valid handle just as with null, and the route stays the
    // default.
    EXPECT_EQ(api->spk_set_route(spk, SND_ROUTE_SPEAKER), 1);
    EXPECT_EQ(api->spk_get_route(spk), SND_ROUTE_DEFAULT);
    EXPECT_EQ(api->spk_get_io_size(spk), 0u);
    snd_handle* mic = nullptr;
    ASSERT_EQ(api->mic_open(&mic, nullptr, "refused", Direction::callback, &micSide), 0)
        << "a refused device still opens";
    EXPECT_TRUE(log.has("snd: error setting input device id: 3"));
    EXPECT_EQ(layer->journal(), (std::vector<std::string>{"output speaker-uid", "input refused"}));

    EXPECT_EQ(api->set_param(snd, SND_PARAM_USE_VQE, 1), 0);
    EXPECT_EQ(layer->params[SND_PARAM_USE_VQE], 1);
    layer->paramStatus = 7;
    // The layer's own status is not passed on: its 7 becomes 19. A null instance gives 6 instead.
    EXPECT_EQ(api->set_param(snd, 99, 1), 19);
    EXPECT_EQ(api->set_param(nullptr, SND_PARAM_USE_VQE, 1), 6);
    // Takes no instance; the 9 is the double's answer for the output device.
    EXPECT_EQ(api->get_output_device(), 9u);

    struct Heard {
        int calls = 0;
        snd_s* snd = nullptr;
    } heard;
    ASSERT_EQ(api->set_device_listener(
                  snd,
                  [](snd_s* s, void* user) {
                      ++static_cast<Heard*>(user)->calls;
                      static_cast<Heard*>(user)->snd = s;
                  },
                  &heard),
              0);
    ASSERT_NE(layer->change, nullptr);
    // The test plays the layer reporting a device change. The listener must receive the front
    // end's instance, not the layer's pointer.
    layer->change(&layer->base, layer->changeUser);
    EXPECT_EQ(heard.calls, 1);
    EXPECT_EQ(heard.snd, snd);
    layer->changeStatus = 3;
    EXPECT_EQ(api->set_device_listener(snd, nullptr, nullptr), 5);

    // Neither direction was ever started, so the closes have no cycle to wait for and no
    // EndOfCycles is needed.
    EXPECT_EQ(api->mic_close(mic), 0);
    EXPECT_EQ(api->spk_close(spk), 0);
}

TEST_F(SndFrontEndTest, DestroyingAStartedLayerStopsItFirst)
{
    snd_handle* spk = nullptr;
    ASSERT_EQ(api->spk_open(&spk, nullptr, nullptr, Direction::callback, &spkSide), 0);
    ASSERT_EQ(api->spk_start(spk), 0);
    // From here layer dangles, since the double is deleted; the checks below read the globals that
    // the destroy operation filled.
    api->destroy(snd);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(g_lastJournal, (std::vector<std::string>{"start", "stop", "destroy"}));
    // The handle outlives the instance; its stop finds no instance and its close frees it.
    EXPECT_EQ(api->spk_stop(spk), 1);
    EXPECT_EQ(api->spk_close(spk), 0);
    EXPECT_EQ(api->get_output_device(), 0u);
    // A new instance for the rest of the test.
    snd = api->alloc();
    ASSERT_EQ(api->init(snd, nullptr, SND_ROUTE_DEFAULT, log.logger(), &kEngine), 0);
}

TEST_F(SndFrontEndTest, OneLayerPerProcess)
{
    snd_s* second = api->alloc();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, snd);
    EXPECT_EQ(api->init(second, nullptr, SND_ROUTE_DEFAULT, log.logger(), &kEngine), 1);
    EXPECT_EQ(api->init(snd, nullptr, SND_ROUTE_DEFAULT, log.logger(), &kEngine), 1) << "already open";
    // The second instance never got a layer, so destroying it must not take the first one's with
    // it.
    api->destroy(second);
    EXPECT_EQ(g_destroyed, 0) << "the first layer stays";
    snd_handle* mic = nullptr;
    ASSERT_EQ(api->mic_open(&mic, nullptr, nullptr, Direction::callback, &micSide), 0);
    // The first instance still works after both refused inits and the other's destruction.
    ASSERT_EQ(api->mic_start(mic), 0);
    EndOfCycles io(layer);
    EXPECT_EQ(api->mic_close(mic), 0);
}

TEST_F(SndFrontEndTest, InitHandsTheLayerThePolyModeAndTheRemakeRequest)
{
    EXPECT_EQ(layer->remake, remakeNothing);
    // Only one layer can be open at a time, so the instance from SetUp has to go before the loop
    // makes its own.
    api->destroy(snd);
    // The engine's modes 0 and 1 reach the layer as 0, and 2 and 3 as 1.
    const struct {
        int32_t mode;
        int32_t inPoly;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        g_polyMode = c.mode;
        snd = api->alloc();
        ASSERT_EQ(api->init(snd, nullptr, SND_ROUTE_DEFAULT, log.logger(), &kEngine), 0);
        EXPECT_EQ(g_layer->params.at(SND_PARAM_IN_POLY_MODE), c.inPoly);
        api->destroy(snd);
    }
    g_openStatus = 2;
    snd = api->alloc();
    EXPECT_EQ(api->init(snd, nullptr, SND_ROUTE_DEFAULT, log.logger(), &kEngine), 1);
    EXPECT_TRUE(log.has("snd: failed to initialize snd_core_audio layer"));
    // An instance whose init failed has no layer, and set_param answers 6 as it does for a null
    // instance.
    EXPECT_EQ(api->set_param(snd, SND_PARAM_USE_VQE, 1), 6);
    EXPECT_EQ(api->init(snd, nullptr, SND_ROUTE_DEFAULT, nullptr, &kEngine), 1) << "no logger";
    api->destroy(snd);
    g_openStatus = 0;
    snd = api->alloc();
    ASSERT_EQ(api->init(snd, nullptr, SND_ROUTE_DEFAULT, log.logger(), nullptr), 0);
    // Without an engine there is no remake function to hand on, yet init still succeeds.
    EXPECT_EQ(g_layer->remake, nullptr);
}

// The front end over the real layer on the scripted fake (48 kHz nodes, 512-frame cycles).
class SndFrontEndOnTheFake : public SndCoreAudioFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first because init needs its logger and the fake; TearDown goes
        // the other way round.
        SndCoreAudioFixture::SetUp();
        g_polyMode = 0;
        snd = api->alloc();
        ASSERT_EQ(api->init(snd, nullptr, SND_ROUTE_DEFAULT, m_logger, &kEngine), 0);
    }
    void TearDown() override
    {
        // The paced cycles end before the instance they call into is destroyed.
        m_fake->stop_paced();
        api->destroy(snd);
        SndCoreAudioFixture::TearDown();
    }
    void openBoth()
    {
        ASSERT_EQ(api->mic_open(&mic, nullptr, nullptr, Side::callback, &micSide), 0);
        ASSERT_EQ(api->spk_open(&spk, nullptr, nullptr, Side::callback, &spkSide), 0);
    }

    const snd_interface* api = snd_front_end();
    snd_s* snd = nullptr;
    snd_handle* mic = nullptr;
    snd_handle* spk = nullptr;
    Side micSide;
    Side spkSide;
};

TEST_F(SndFrontEndOnTheFake, AudioFlowsBothWaysAndStopsAreAnsweredOnTheIoThread)
{
    // Half a second of a 300 Hz tone at half scale reaches the microphone.
    std::vector<float> tone(24000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 300 * static_cast<double>(i) / 48000));
    m_fake->queue_capture(tone);
    openBoth();
    ASSERT_EQ(api->spk_start(spk), 0);
    ASSERT_EQ(api->mic_start(mic), 0);
    ASSERT_EQ(m_fake->run_cycles(50), SND_OK);
    EXPECT_GT(spkSide.calls.load(), 0);
    EXPECT_GT(micSide.calls.load(), 0);
    EXPECT_GT(micSide.loudest.load(), 1000) << "the microphone hears the tone (silence is a step or two)";
    const std::vector<float> played = m_fake->played();
    // 8000 of 32768 is about 0.24, so the limit of 0.1 leaves room for what resampling does to the
    // wave.
    EXPECT_GT(*std::max_element(played.begin(), played.end()), 0.1f) << "the speaker's square wave is played";

    // The closes block this thread, so the cycles that answer their stops have to come from the
    // fake's own pacing from here on.
    ASSERT_EQ(m_fake->start_paced(), SND_OK);
    EXPECT_EQ(api->mic_close(mic), 0);
    EXPECT_EQ(api->spk_close(spk), 0);
    EXPECT_TRUE(logged("snd: mic signaled to exit"));
    EXPECT_TRUE(logged("snd: spk signaled to exit"));
    EXPECT_FALSE(logged("timed out"));
    m_fake->stop_paced();
    // With no stream left there is nothing to run a cycle on, which is how the fake shows that the
    // layer really stopped.
    EXPECT_EQ(m_fake->run_cycle(SND_DIRECTION_OUTPUT), SND_ERR_ARGUMENT) << "the layer closed its streams";
}

TEST_F(SndFrontEndOnTheFake, AStopWithoutCyclesEndsAfterTheWaitAndTheCloseIsClean)
{
    openBoth();
    ASSERT_EQ(api->mic_start(mic), 0);
    // These cycles are run by hand and are over before the close begins, so none comes to answer
    // its stop.
    ASSERT_EQ(m_fake->run_cycles(5), SND_OK);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(api->mic_close(mic), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 450ms);
    EXPECT_TRUE(logged("snd: timed out waiting for mic shutdown"));
    EXPECT_EQ(m_fake->run_cycle(SND_DIRECTION_INPUT), SND_ERR_ARGUMENT) << "the layer stopped with its last direction";
    EXPECT_EQ(api->spk_close(spk), 0);
}

TEST_F(SndFrontEndOnTheFake, StartFailuresOfTheLayerBecomeTheFrontEndsStatuses)
{
    openBoth();
    m_fake->fail("state", SND_ERR_REFUSED);
    // 23 and 24 are the same statuses that the double's device and stream errors produce, here
    // caused by real failures inside the layer.
    EXPECT_EQ(api->mic_start(mic), 23) << "the server's state could not be read";
    m_fake->set_server_running(false);
    EXPECT_EQ(api->mic_start(mic), 24) << "no server";
    EXPECT_TRUE(logged("snd_core_audio: failed to find audio component"));
    m_fake->set_server_running(true);
    EXPECT_EQ(api->mic_start(mic), 0);
    ASSERT_EQ(m_fake->start_paced(), SND_OK);
    EXPECT_EQ(api->mic_close(mic), 0);
    EXPECT_EQ(api->spk_close(spk), 0);
}

TEST_F(SndFrontEndOnTheFake, ThePolyModeOfTheEngineReachesTheLayer)
{
    EXPECT_TRUE(logged("snd_core_audio: Param set; in_poly_mode=0"));
    // The mode is handed over at init, so a new instance is needed for the layer to get another
    // one.
    api->destroy(snd);
    g_polyMode = 3;
    snd = api->alloc();
    ASSERT_EQ(api->init(snd, nullptr, SND_ROUTE_DEFAULT, m_logger, &kEngine), 0);
    g_polyMode = 0;
    EXPECT_TRUE(logged("snd_core_audio: Param set; in_poly_mode=1"));
}

} // namespace snd_front_end_test
