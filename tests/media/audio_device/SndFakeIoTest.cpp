/*
 * Checks the fake backend's audio streams: their times, the samples played and captured, the echo
 * between them, failures and closing. Typically a test opens streams on a fake with a speaker and
 * a microphone, runs them by hand with run_cycle() or run_cycles(), and compares what the stream
 * callbacks recorded with the journal and played samples the fake kept. The clock is usually
 * fixed, so stream times follow from frame counts and latencies alone; one test uses the real
 * clock and the fake's IO thread. In a round of run_cycles() playback comes before capture, and
 * the echo tests rely on that order.
 */
#include "media/audio_client/device/snd_fake_backend.h"
#include "tests/media/audio_device/FakeDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace snd_fake_io_test {

using namespace std::chrono_literals;

// What one stream's callback saw: every cycle's time and samples (empty for a lost cycle).
struct recorder {
    // Guards times, cycles and threads, since a paced stream calls back from the IO thread while
    // the test waits. The tests read the vectors directly only when no cycle is running.
    std::mutex mutex;
    std::vector<double> times;
    std::vector<std::vector<float>> cycles;
    std::set<std::thread::id> threads;
    std::condition_variable changed;
    // Callbacks running at this moment. Atomic, because it is raised before the mutex is taken.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

    // Records the cycle; a playback stream's samples come from fill (frame index in the stream,
    // channel) first.
    snd_io_handler callback(uint32_t channels, std::function<float(uint64_t, uint32_t)> fill = {})
    {
        // The handler keeps a pointer to this recorder, so the recorder has to stay in place until
        // the stream's last cycle is over.
        return [this, channels, fill](snd_direction, float* samples, uint32_t frames, double time) {
            if (inside++ != 0)
                overlapped = true;
            // The count above has to come before this lock. A second callback would wait here, so
            // with the lock taken first an overlap could not be seen.
            std::lock_guard lock(mutex);
            // Lost cycles count too, so the index follows stream time. It holds only while the
            // frame count stays the same from cycle to cycle: with 480 frames the third cycle
            // starts at 960.
            const uint64_t first = cycles.empty() ? 0 : frames * cycles.size();
            if (samples && fill) {
                for (uint32_t i = 0; i < frames; ++i) {
                    for (uint32_t c = 0; c < channels; ++c)
                        samples[i * channels + c] = fill(first + i, c);
                }
            }
            times.push_back(time);
            // Copied after fill has written, so a playback cycle is recorded as it was handed
            // back. A cycle with null samples gets an empty entry, which keeps cycles and times
            // the same length.
            cycles.emplace_back(samples ? std::vector<float>(samples, samples + frames * channels)
                                        : std::vector<float>());
            threads.insert(std::this_thread::get_id());
            --inside;
            changed.notify_all();
            return 0;
        };
    }
    // Waits at most 5 s for a sample that is not silent.
    bool wait_for_sound()
    {
        // The predicate runs with the mutex held and scans from the first cycle each time, so a
        // sound recorded before the wait began is found too. False means that the time ran out.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [this] {
            for (const std::vector<float>& cycle : cycles) {
                for (float sample : cycle) {
                    if (sample != 0)
                        return true;
                }
            }
            return false;
        });
    }
    // Frame by frame, channel 0 of everything recorded.
    std::vector<float> mono(uint32_t channels)
    {
        // Lost cycles add nothing, so an index in the result is a stream frame only when no cycle
        // before it was lost.
        std::lock_guard lock(mutex);
        std::vector<float> all;
        for (const std::vector<float>& cycle : cycles) {
            // Samples are interleaved, so steps of the channel count stay on channel 0.
            for (size_t i = 0; i < cycle.size(); i += channels)
                all.push_back(cycle[i]);
        }
        return all;
    }
};

// A fake with a speaker and a microphone (no latency unless set), defaults set, on a fixed clock.
std::shared_ptr<snd_fake_backend> desk(uint64_t spk_latency = 0, uint64_t mic_latency = 0)
{
    auto fake = std::make_shared<snd_fake_backend>();
    snd_node spk = make_node(SND_DIRECTION_OUTPUT, "spk", "Speaker");
    snd_node mic = make_node(SND_DIRECTION_INPUT, "mic", "Microphone");
    // make_node() gives a latency of its own; these two lines replace it, with zero unless the
    // caller asks otherwise.
    spk.latency_usec = spk_latency;
    mic.latency_usec = mic_latency;
    fake->add_node(spk);
    fake->add_node(mic);
    fake->set_default_node(SND_DIRECTION_OUTPUT, "spk");
    fake->set_default_node(SND_DIRECTION_INPUT, "mic");
    // In microseconds, so streams start from 5.0 s. This clock never moves, and later cycles get
    // their times from the frames already run.
    fake->set_clock([] { return uint64_t{5000000}; });
    return fake;
}

// The frames of the signal that are not silent, with their values.
std::vector<std::pair<size_t, float>> sounds(const std::vector<float>& signal)
{
    std::vector<std::pair<size_t, float>> found;
    for (size_t i = 0; i < signal.size(); ++i) {
        // Compared with exact zero, so even a faint residue is listed. Tests that expect one sound
        // thereby also check that the rest is silent.
        if (signal[i] != 0)
            found.emplace_back(i, signal[i]);
    }
    return found;
}

TEST(SndFakeIo, ManualCyclesRunOnTheCallerWithStreamTimesAndKeepWhatWasPlayed)
{
    auto fake = desk(20000, 10000);
    recorder out, in;
    // Grows with the frame and differs by 0.5 between channels, so a shifted frame or a swapped
    // channel shows: frame 480 is 0.48 on channel 0 and 0.98 on channel 1.
    auto ramp = [](uint64_t frame, uint32_t channel) { return static_cast<float>(frame) / 1000 + channel * 0.5f; };
    ASSERT_EQ(fake->open_stream(SND_DIRECTION_OUTPUT, "", {48000, 2, 480}, out.callback(2, ramp)), SND_OK);
    ASSERT_EQ(fake->open_stream(SND_DIRECTION_INPUT, "mic", {16000, 2, 160}, in.callback(2)), SND_OK);
    fake->queue_capture({0.25f, -0.5f});
    ASSERT_EQ(fake->run_cycles(3), SND_OK);
    // One more capture cycle than playback cycles: three and four make the seven journal entries
    // expected below.
    ASSERT_EQ(fake->run_cycle(SND_DIRECTION_INPUT), SND_OK);

    // Playout times carry the speaker's latency, capture times lose the microphone's.
    const std::vector<double> out_times = {5.02, 5.03, 5.04};
    // Both formats make cycles of 10 ms, 480 / 48000 and 160 / 16000. From the clock's 5.0 s,
    // playback starts at 5.0 + 0.02 and capture at 5.0 - 0.01.
    const std::vector<double> in_times = {4.99, 5.0, 5.01, 5.02};
    ASSERT_EQ(out.times.size(), out_times.size());
    ASSERT_EQ(in.times.size(), in_times.size());
    for (size_t i = 0; i < out_times.size(); ++i)
        EXPECT_NEAR(out.times[i], out_times[i], 1e-9) << i;
    for (size_t i = 0; i < in_times.size(); ++i)
        EXPECT_NEAR(in.times[i], in_times[i], 1e-9) << i;
    EXPECT_EQ(out.threads, std::set{std::this_thread::get_id()});

    // The queued samples fill both channels of the first frames, then silence.
    ASSERT_EQ(in.cycles[0].size(), 320u);
    EXPECT_EQ(sounds(in.cycles[0]),
              (std::vector<std::pair<size_t, float>>{{0, 0.25f}, {1, 0.25f}, {2, -0.5f}, {3, -0.5f}}));

    // Everything written is kept, interleaved, in order.
    const std::vector<float> played = fake->played();
    ASSERT_EQ(played.size(), 3u * 480 * 2);
    // Both ends of the first cycle, the start of the second and the end of the third: the places
    // where a gap or a repeat between cycles would show.
    for (size_t frame : {size_t{0}, size_t{479}, size_t{480}, size_t{1439}}) {
        EXPECT_FLOAT_EQ(played[frame * 2], ramp(frame, 0)) << frame;
        EXPECT_FLOAT_EQ(played[frame * 2 + 1], ramp(frame, 1)) << frame;
    }

    const std::vector<snd_fake_cycle> journal = fake->io_journal();
    ASSERT_EQ(journal.size(), 7u);
    // A round runs playback, then capture. The number is the stream frame the cycle starts at, so
    // it grows by 480 and by 160; the single capture cycle at the end starts at 3 * 160.
    const std::pair<snd_direction, uint64_t> order[] = {
        {SND_DIRECTION_OUTPUT, 0},  {SND_DIRECTION_INPUT, 0},    {SND_DIRECTION_OUTPUT, 480},
        {SND_DIRECTION_INPUT, 160}, {SND_DIRECTION_OUTPUT, 960}, {SND_DIRECTION_INPUT, 320},
        {SND_DIRECTION_INPUT, 480},
    };
    for (size_t i = 0; i < journal.size(); ++i) {
        EXPECT_EQ(journal[i].direction, order[i].first) << i;
        EXPECT_EQ(journal[i].frame, order[i].second) << i;
        EXPECT_EQ(journal[i].status, SND_OK) << i;
    }
}

TEST(SndFakeIo, ALongRunKeepsOnlyTheNewestCyclesAndPlayedSamples)
{
    auto fake = desk();
    // Each played frame carries its index, so the kept samples show which frames they are.
    uint64_t written = 0;
    ASSERT_EQ(fake->open_stream(SND_DIRECTION_OUTPUT, "", {48000, 2, 480},
                                [&](snd_direction, float* samples, uint32_t frames, double) {
                                    // The modulo keeps the value below 2^24, where a float still
                                    // holds each whole number exactly, so the checks below can
                                    // compare for equality.
                                    for (uint32_t i = 0; i < frames; ++i, ++written)
                                        samples[2 * i] = samples[2 * i + 1] = static_cast<float>(written % 1000000);
                                    return 0;
                                }),
              SND_OK);
    ASSERT_EQ(fake->open_stream(SND_DIRECTION_INPUT, "", {16000, 1, 160},
                                [](snd_direction, float*, uint32_t, double) { return 0; }),
              SND_OK);
    // Two minutes of a call: four times the played samples kept.
    constexpr int rounds = 12000;
    // A round is 10 ms, so rounds / 100 is the run in seconds, 120. If the kept length grows, this
    // stops the build before the run becomes too short to drop a good part of the samples.
    static_assert(rounds / 100 >= 4 * snd_fake_backend::played_kept.count());
    ASSERT_EQ(fake->run_cycles(rounds), SND_OK);

    // 12000 * 480 is 5,760,000 frames, or 11,520,000 samples in two channels. The total counts
    // samples and includes those that are no longer kept.
    const uint64_t frames = uint64_t{rounds} * 480;
    EXPECT_EQ(fake->played_total(), frames * 2);
    const std::vector<float> played = fake->played();
    const uint64_t kept_frames = snd_fake_backend::played_kept.count() * 48000;
    ASSERT_EQ(played.size(), kept_frames * 2);
    for (uint64_t frame : {frames - kept_frames, frames - kept_frames / 2, frames - 1}) {
        // Where the frame lies in the kept part: the oldest kept frame is at 0, and the factor 2
        // allows for both channels.
        const size_t at = (frame - (frames - kept_frames)) * 2;
        EXPECT_EQ(played[at], static_cast<float>(frame % 1000000)) << frame;
        EXPECT_EQ(played[at + 1], static_cast<float>(frame % 1000000)) << frame;
    }
    // What was played since a total seen before: the newest samples, no more than asked for, and
    // none that are no longer kept.
    struct since {
        // A total in samples, as played_total() gives it, not a frame index.
        uint64_t from;
        size_t most;
        size_t count;
    };
    const uint64_t total = frames * 2;
    // total + 8 lies past the end and must give nothing, not a huge unsigned difference. With 6
    // new samples a limit of 4 gives the newest 4. From 0 without a real limit, the result is what
    // is still kept.
    for (const since& c : {since{total, 100, 0}, since{total + 8, 100, 0}, since{total - 6, 100, 6},
                           since{total - 6, 4, 4}, since{0, 100, 100}, since{0, SIZE_MAX, played.size()}}) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " most " << c.most);
        uint64_t seen = 0;
        const std::vector<float> fresh = fake->played_since(c.from, c.most, &seen);
        EXPECT_EQ(seen, total);
        ASSERT_EQ(fresh.size(), c.count);
        // The result has to be the tail of the kept samples. An empty range compares equal, so
        // where nothing is expected the size check above decides.
        EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), played.end() - static_cast<ptrdiff_t>(c.count)));
    }

    const std::vector<snd_fake_cycle> journal = fake->io_journal();
    ASSERT_EQ(journal.size(), snd_fake_backend::io_journal_capacity);
    EXPECT_EQ(journal.back().direction, SND_DIRECTION_INPUT);
    // The newest two entries belong to the last round: capture from 11999 * 160 = 1,919,840 and,
    // just before it, playback from 5,760,000 - 480 = 5,759,520.
    EXPECT_EQ(journal.back().frame, uint64_t{rounds - 1} * 160);
    EXPECT_EQ(journal[journal.size() - 2].direction, SND_DIRECTION_OUTPUT);
    EXPECT_EQ(journal[journal.size() - 2].frame, frames - 480);
}

TEST(SndFakeIo, EchoComesBackAfterItsDelayThroughTheGainsAndVolumes)
{
    // An impulse played at 48 kHz, with a 10 ms echo of gain 0.5.
    struct row {
        const char* name;
        std::function<void(snd_fake_backend&)> script;
        uint64_t spk_latency, mic_latency;
        uint32_t capture_rate;
        // Playback frame of the impulse, counted at 48 kHz whatever the capture rate.
        uint64_t played_at;
        int64_t heard_at; // capture frame, -1 for none
        float value;
        std::chrono::microseconds capture_time_error{0};
    };
    // Makes a script that turns one node down by eight key steps; it runs before the streams open.
    auto turn = [](snd_direction direction, const char* node) {
        return [=](snd_fake_backend& f) { f.press_volume_keys(direction, node, -8); };
    };
    auto mute = [](snd_direction direction, const char* node) {
        return [=](snd_fake_backend& f) { f.set_user_mute(direction, node, true); };
    };
    // The plain echo lands at 100 + 480 = 580, as 10 ms is 480 frames. The volume rows expect 0.5
    // * 0.125 = 0.0625, where 0.125 is 0.5 cubed. At 16 kHz the impulse sits at 102, because 3k -
    // 480 = 102 gives k = 194 exactly; frame 100 would fall between two capture frames and go
    // unheard.
    const row rows[] = {
        {"plain", {}, 0, 0, 48000, 100, 580, 0.5f},
        // 20 ms playout latency and 10 ms capture latency add 30 ms to the path.
        {"latencies", {}, 20000, 10000, 48000, 100, 580 + 1440, 0.5f},
        // Capture frame k takes the played frame nearest its time less 10 ms: 3k - 480.
        {"capture at 16 kHz", {}, 0, 0, 16000, 102, 194, 0.5f},
        {"sink volume", turn(SND_DIRECTION_OUTPUT, "spk"), 0, 0, 48000, 100, 580, 0.0625f},
        {"source volume", turn(SND_DIRECTION_INPUT, "mic"), 0, 0, 48000, 100, 580, 0.0625f},
        {"sink muted", mute(SND_DIRECTION_OUTPUT, "spk"), 0, 0, 48000, 100, -1, 0},
        {"source muted", mute(SND_DIRECTION_INPUT, "mic"), 0, 0, 48000, 100, -1, 0},
        {"no echo", [](snd_fake_backend& f) { f.set_echo(10ms, 0); }, 0, 0, 48000, 100, -1, 0},
        // Capture times handed over 60 ms late: the echo stays where the true times put it.
        {"capture times misreported", {}, 0, 0, 48000, 100, 580, 0.5f, 60ms},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto fake = desk(r.spk_latency, r.mic_latency);
        // Set before the script runs, so that the row without an echo can replace it with a gain
        // of 0.
        fake->set_echo(10ms, 0.5);
        fake->set_time_error(SND_DIRECTION_INPUT, r.capture_time_error);
        if (r.script)
            r.script(*fake);
        recorder out, in;
        const uint64_t impulse = r.played_at;
        // The impulse goes into both channels, yet the mono capture is expected to hear 0.5 and
        // not 1.0: the channels are not summed.
        ASSERT_EQ(
            fake->open_stream(SND_DIRECTION_OUTPUT, "spk", {48000, 2, 480},
                              out.callback(2, [=](uint64_t frame, uint32_t) { return frame == impulse ? 1.0f : 0; })),
            SND_OK);
        ASSERT_EQ(
            fake->open_stream(SND_DIRECTION_INPUT, "mic", {r.capture_rate, 1, r.capture_rate / 100}, in.callback(1)),
            SND_OK);
        // Six cycles make 2880 frames at 48 kHz, enough for the latest echo, at 2020. Playback
        // goes first in a round, so the impulse has been played before capture looks for it.
        ASSERT_EQ(fake->run_cycles(6), SND_OK);
        ASSERT_EQ(in.times.size(), 6u);
        EXPECT_NEAR(in.times[0],
                    5.0 - static_cast<double>(r.mic_latency) / 1e6
                        + std::chrono::duration<double>(r.capture_time_error).count(),
                    1e-9);
        const auto heard = sounds(in.mono(1));
        if (r.heard_at < 0) {
            EXPECT_TRUE(heard.empty()) << heard.size();
        } else {
            // Exactly one frame: an echo smeared over its neighbours would fail here.
            ASSERT_EQ(heard.size(), 1u);
            EXPECT_EQ(heard[0].first, static_cast<size_t>(r.heard_at));
            EXPECT_FLOAT_EQ(heard[0].second, r.value);
        }
    }
}

TEST(SndFakeIo, OpeningChecksItsArgumentsAndTheServer)
{
    auto fake = desk();
    recorder r;
    // Rate, channels and frames are each tried below and above their range, with the other two
    // values valid. 48001 frames is one more than a second at 48000 Hz.
    const snd_io_format bad[] = {
        {0, 1, 480},     {snd_io_max_rate + 1, 1, 480},
        {48000, 0, 480}, {48000, snd_io_max_channels + 1, 480},
        {48000, 1, 0},   {48000, 1, 48001},
    };
    for (const snd_io_format& format : bad)
        EXPECT_EQ(fake->open_stream(SND_DIRECTION_OUTPUT, "spk", format, r.callback(1)), SND_ERR_ARGUMENT)
            << format.rate << " " << format.channels << " " << format.frames;
    // The default format is valid, as the successful open further down uses it, so here it is the
    // null handler that is refused.
    EXPECT_EQ(fake->open_stream(SND_DIRECTION_OUTPUT, "spk", {}, nullptr), SND_ERR_ARGUMENT);
    // Nodes are looked up within a direction: mic exists, but only as an input.
    EXPECT_EQ(fake->open_stream(SND_DIRECTION_OUTPUT, "mic", {}, r.callback(1)), SND_ERR_NO_NODE);
    // Given without a count. It is spent by the time the server is back and the same open succeeds
    // below.
    fake->fail("open_stream", SND_ERR_REFUSED);
    EXPECT_EQ(fake->open_stream(SND_DIRECTION_OUTPUT, "spk", {}, r.callback(1)), SND_ERR_REFUSED);
    fake->set_server_running(false);
    EXPECT_EQ(fake->open_stream(SND_DIRECTION_OUTPUT, "spk", {}, r.callback(1)), SND_ERR_NO_SERVER);
    fake->set_server_running(true);
    // None of the refused opens may have left a stream behind, or there would be something to run.
    EXPECT_EQ(fake->run_cycles(1), SND_ERR_ARGUMENT) << "nothing open";
    ASSERT_EQ(fake->open_stream(SND_DIRECTION_OUTPUT, "spk", {}, r.callback(1)), SND_OK);
    EXPECT_EQ(fake->open_stream(SND_DIRECTION_OUTPUT, "spk", {}, r.callback(1)), SND_ERR_ARGUMENT) << "already open";
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_INPUT), SND_ERR_ARGUMENT);
    // Neither the opens nor the refused cycles have called the handler.
    EXPECT_TRUE(r.times.empty());
}

TEST(SndFakeIo, LostCyclesHandNoSamplesAndDeadStreamsCallBackNoMore)
{
    auto fake = desk();
    recorder out, in;
    ASSERT_EQ(fake->open_stream(SND_DIRECTION_OUTPUT, "", {48000, 1, 480},
                                out.callback(1, [](uint64_t, uint32_t) { return 0.25f; })),
              SND_OK);
    ASSERT_EQ(fake->open_stream(SND_DIRECTION_INPUT, "", {16000, 1, 160}, in.callback(1)), SND_OK);
    // The last argument is how many cycles are lost: two of capture here, one of playback below.
    // After that the streams go on without being opened again.
    fake->fail("capture", SND_ERR_REFUSED, 2);
    fake->fail("playback", SND_ERR_TIMED_OUT, 1);
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_INPUT), SND_ERR_REFUSED);
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_INPUT), SND_ERR_REFUSED);
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_INPUT), SND_OK);
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_OUTPUT), SND_ERR_TIMED_OUT);
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_OUTPUT), SND_OK);
    // The handler ran for the lost cycles as well, with null samples, so its number of calls still
    // matches the cycles run.
    ASSERT_EQ(in.cycles.size(), 3u);
    EXPECT_TRUE(in.cycles[0].empty());
    EXPECT_TRUE(in.cycles[1].empty());
    EXPECT_EQ(in.cycles[2].size(), 160u);
    // The lost playback cycle played nothing but took its time.
    EXPECT_EQ(fake->played(), std::vector<float>(480, 0.25f));
    EXPECT_NEAR(out.times[1] - out.times[0], 0.01, 1e-9);

    // The default sink goes: its stream is dead, even when a sink of that name comes back.
    fake->remove_node(SND_DIRECTION_OUTPUT, "spk");
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_OUTPUT), SND_ERR_NO_NODE);
    fake->add_node(make_node(SND_DIRECTION_OUTPUT, "spk", "Speaker"));
    // Playback comes first in the round and its stream is dead, so the round ends there. That is
    // why the capture count checked below is still three.
    EXPECT_EQ(fake->run_cycles(1), SND_ERR_NO_NODE);
    fake->set_server_running(false);
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_INPUT), SND_ERR_NO_SERVER);
    fake->set_server_running(true);
    // Losing the server ended the capture stream as well, and the server's return does not revive
    // it.
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_INPUT), SND_ERR_NO_SERVER);
    EXPECT_EQ(out.times.size(), 2u);
    EXPECT_EQ(in.times.size(), 3u);

    // Closed and opened again, a stream starts afresh, with the latency of the node now there.
    fake->close_stream(SND_DIRECTION_OUTPUT);
    // Closing changes the answer from that of a dead stream to that of a direction with nothing
    // open.
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_OUTPUT), SND_ERR_ARGUMENT);
    recorder again;
    ASSERT_EQ(fake->open_stream(SND_DIRECTION_OUTPUT, "spk", {48000, 1, 480}, again.callback(1)), SND_OK);
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_OUTPUT), SND_OK);
    // 5.0 from the fixed clock plus 0.02: the node added again keeps make_node()'s latency, while
    // desk() had set the first one to zero. The time the closed stream had run is not carried
    // over.
    EXPECT_NEAR(again.times.at(0), 5.02, 1e-9);
}

TEST(SndFakeIo, ClosingWaitsForARunningCallbackUnlessCalledFromIt)
{
    auto fake = desk();
    // entered tells the test that the callback is running; release lets that callback go on.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    ASSERT_EQ(fake->open_stream(SND_DIRECTION_INPUT, "mic", {16000, 1, 160},
                                [&](snd_direction, float*, uint32_t, double) {
                                    // Only the first call may block and signal, since a second
                                    // set_value() on the same promise throws.
                                    if (calls++ == 0) {
                                        entered.set_value();
                                        released.wait();
                                    }
                                    return 0;
                                }),
              SND_OK);
    auto cycle = std::async(std::launch::async, [&] { return fake->run_cycle(SND_DIRECTION_INPUT); });
    // Without this wait the close could come before the cycle, and there would be no running
    // callback for it to wait for.
    entered.get_future().wait();
    auto closing = std::async(std::launch::async, [&] { fake->close_stream(SND_DIRECTION_INPUT); });
    // The close must still be pending after 100 ms. A failed check does not end the test, so the
    // callback is released below either way.
    EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout) << "closed under a running callback";
    release.set_value();
    closing.get();
    // A cycle under way when its stream is closed still finishes with SND_OK.
    EXPECT_EQ(cycle.get(), SND_OK);
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_INPUT), SND_ERR_ARGUMENT);
    EXPECT_EQ(calls, 1);

    // From its own callback: no wait, and that cycle is the last.
    ASSERT_EQ(fake->open_stream(SND_DIRECTION_OUTPUT, "spk", {48000, 1, 480},
                                [&](snd_direction direction, float*, uint32_t, double) {
                                    // A close that waited for the running callback would wait for
                                    // itself here and never return. The count goes on from the
                                    // first half of the test, from 1 to 2.
                                    ++calls;
                                    fake->close_stream(direction);
                                    return 0;
                                }),
              SND_OK);
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_OUTPUT), SND_OK);
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_OUTPUT), SND_ERR_ARGUMENT);
    EXPECT_EQ(calls, 2);
}

TEST(SndFakeIo, PacedCyclesRunOnTheIoThreadAndTheEchoKeepsItsTimes)
{
    // The fake's own steady clock: stream times are real times here.
    auto fake = std::make_shared<snd_fake_backend>();
    fake->add_node(make_node(SND_DIRECTION_OUTPUT, "spk", "Speaker"));
    fake->add_node(make_node(SND_DIRECTION_INPUT, "mic", "Microphone"));
    fake->set_echo(30ms, 0.5);
    recorder out, in;
    // An impulse in the fifth playback cycle.
    ASSERT_EQ(fake->open_stream(SND_DIRECTION_OUTPUT, "spk", {48000, 1, 480},
                                out.callback(1, [](uint64_t frame, uint32_t) { return frame == 2000 ? 1.0f : 0; })),
              SND_OK);
    ASSERT_EQ(fake->open_stream(SND_DIRECTION_INPUT, "mic", {48000, 1, 480}, in.callback(1)), SND_OK);
    ASSERT_EQ(fake->start_paced(), SND_OK);
    // While pacing is on it owns the cycles, so a second start and a cycle by hand are both
    // refused.
    EXPECT_EQ(fake->start_paced(), SND_ERR_ARGUMENT);
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_INPUT), SND_ERR_ARGUMENT) << "by hand while paced";
    // The impulse at frame 2000 is played about 42 ms into the stream and its echo comes 30 ms
    // later, far inside the 5 s limit.
    EXPECT_TRUE(in.wait_for_sound());
    // Has to come before the checks below, which read the recorders' times without taking their
    // mutex.
    fake->stop_paced();

    // The echo's capture time is its playout time plus the delay, to a frame.
    const double played_at = out.times.at(4) + 80.0 / 48000;
    std::vector<float> heard = in.mono(1);
    const auto found = sounds(heard);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FLOAT_EQ(found[0].second, 0.5f);
    // Both instants are a recorded cycle time plus an offset in frames. The impulse is 80 frames
    // into the fifth cycle, as 2000 - 4 * 480 = 80. The capture side counts from its first cycle,
    // which is right only because no cycle was lost and the cycles follow each other without gaps.
    const double heard_at = in.times.at(0) + static_cast<double>(found[0].first) / 48000;
    // The two streams need not start on a common frame, so the nearest capture frame may miss the
    // exact instant by part of a frame.
    EXPECT_NEAR(heard_at - played_at, 0.030, 1.0 / 48000);

    // One IO thread, not the test's; never two callbacks of a stream at once; each cycle 10 ms
    // of stream time after the one before.
    EXPECT_EQ(out.threads.size(), 1u);
    EXPECT_EQ(in.threads, out.threads);
    EXPECT_EQ(out.threads.count(std::this_thread::get_id()), 0u);
    EXPECT_FALSE(out.overlapped);
    EXPECT_FALSE(in.overlapped);
    // The tolerance can be this tight because stream time advances by 480 / 48000 per cycle and
    // not by when the thread woke up.
    for (size_t i = 1; i < in.times.size(); ++i)
        EXPECT_NEAR(in.times[i] - in.times[i - 1], 0.01, 1e-6) << i;

    // By hand again after the pacing stopped.
    const size_t before = in.times.size();
    EXPECT_EQ(fake->run_cycle(SND_DIRECTION_INPUT), SND_OK);
    EXPECT_EQ(in.times.size(), before + 1);
}

TEST(SndFakeIo, VolumeWrittenInsideACycleWithoutWaitingIsDoneAfterItAndOnlyWaitingCallsAreListed)
{
    auto fake = desk();
    fake->set_clock([] { return uint64_t{0}; });
    // What the answer function collects. That function captures nothing and reaches this struct
    // through its user pointer, so the struct has to live until the last answer has come.
    struct answers {
        std::vector<int> statuses;
        std::vector<double> volume_then; // the speaker's volume the state showed at the answer
        snd_fake_backend* fake = nullptr;
    } seen;
    seen.fake = fake.get();
    const snd_answer_fn answer = [](void* user, int status) {
        auto* a = static_cast<answers*>(user);
        a->statuses.push_back(status);
        // Read at the moment of the answer, to show that the write was already in effect when it
        // was reported.
        a->volume_then.push_back(a->fake->current().find(SND_DIRECTION_OUTPUT, "spk")->volume);
    };
    std::vector<std::string> hook;
    fake->set_cycle_hook([&](snd_direction, bool entering) { hook.push_back(entering ? "in" : "out"); });
    // Neither -1 is a value the checks expect, so they also show that the callback ran.
    int inside = -1;
    double volume_inside = -1;
    ASSERT_EQ(fake->open_stream(SND_DIRECTION_INPUT, "mic", {48000, 1, 512},
                                [&](snd_direction, float*, uint32_t, double) {
                                    inside = fake->set_volume_nowait(SND_DIRECTION_OUTPUT, "spk", 0.5, answer, &seen);
                                    // Taken, not yet done: the state and the answers are unchanged.
                                    volume_inside = fake->current().find(SND_DIRECTION_OUTPUT, "spk")->volume;
                                    EXPECT_TRUE(seen.statuses.empty());
                                    // Called only so that a waiting call is made inside the cycle;
                                    // the result is not used. The calls to current() are not
                                    // listed.
                                    snd_server_state state;
                                    fake->state(&state);
                                    return 0;
                                }),
              SND_OK);
    ASSERT_EQ(fake->run_cycle(SND_DIRECTION_INPUT), SND_OK);
    EXPECT_EQ(inside, SND_OK);
    EXPECT_EQ(volume_inside, 1.0);
    // One answer, and it came after the callback returned, since the list was still empty inside
    // it.
    EXPECT_EQ(seen.statuses, std::vector<int>{SND_OK});
    EXPECT_EQ(seen.volume_then, std::vector<double>{0.5});
    EXPECT_EQ(hook, (std::vector<std::string>{"in", "out"}));
    // state() waits on a real server; the write without waiting is not listed.
    EXPECT_EQ(fake->calls_in_cycle(), std::vector<std::string>{"state"});

    // Outside a cycle it is done and answered at once; failures come through the answer, bad
    // arguments at once without one.
    fake->fail("set_volume_nowait", SND_ERR_REFUSED);
    // SND_OK says only that the write was taken. The refusal arrives through the answer.
    EXPECT_EQ(fake->set_volume_nowait(SND_DIRECTION_OUTPUT, "spk", 0.25, answer, &seen), SND_OK);
    // The volume of 1.5 is refused here and the name of 300 characters in the next call. Neither
    // reaches the answer function or the journal, so both of those end with two entries.
    EXPECT_EQ(fake->set_volume_nowait(SND_DIRECTION_OUTPUT, "spk", 1.5, answer, &seen), SND_ERR_ARGUMENT);
    EXPECT_EQ(fake->set_volume_nowait(SND_DIRECTION_OUTPUT, std::string(300, 'x'), 0.25, answer, &seen),
              SND_ERR_ARGUMENT);
    EXPECT_EQ(seen.statuses, (std::vector<int>{SND_OK, SND_ERR_REFUSED}));
    const std::vector<snd_fake_write> journal = fake->journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].operation, "set_volume_nowait");
    EXPECT_EQ(journal[1].status, SND_ERR_REFUSED);
}

TEST(SndFakeIo, EchoCancellingIsRefusedUnlessAvailableAndThenTakesTheEchoAway)
{
    for (bool available : {false, true}) {
        SCOPED_TRACE(available);
        auto fake = desk();
        fake->set_echo_cancel_available(available);
        // No delay and full gain: the 0.5 played in a round is in the capture of that same round
        // unless it is cancelled.
        fake->set_echo(0ms, 1.0);
        recorder in;
        snd_io_format format{48000, 1, 480};
        format.echo_cancel = true;
        ASSERT_EQ(fake->open_stream(SND_DIRECTION_OUTPUT, "", format,
                                    [](snd_direction, float* samples, uint32_t frames, double) {
                                        // Writes one sample per frame, which fills the buffer only
                                        // because the format has one channel.
                                        std::fill_n(samples, frames, 0.5f);
                                        return 0;
                                    }),
                  available ? SND_OK : SND_ERR_NOT_SUPPORTED);
        if (!available) {
            // Without it, the same streams open and the echo is heard.
            format.echo_cancel = false;
            // The refused open left no stream behind, so the playback direction is still free.
            ASSERT_EQ(fake->open_stream(SND_DIRECTION_OUTPUT, "", format,
                                        [](snd_direction, float* samples, uint32_t frames, double) {
                                            std::fill_n(samples, frames, 0.5f);
                                            return 0;
                                        }),
                      SND_OK);
        }
        ASSERT_EQ(fake->open_stream(SND_DIRECTION_INPUT, "", format, in.callback(1)), SND_OK);
        ASSERT_EQ(fake->run_cycles(3), SND_OK);
        // Silence is expected exactly when cancelling is available. Both streams then run with
        // echo_cancel set, and otherwise both without it.
        EXPECT_EQ(sounds(in.mono(1)).empty(), available);
    }
}

TEST(SndFakeIo, APortChangeIsItsOwnEventAndLeavesTheDeviceList)
{
    auto fake = desk();
    std::vector<snd_event> events;
    fake->set_event_handler([&](const snd_event& event) { events.push_back(event); });
    ASSERT_EQ(fake->start(), SND_OK);
    // Drops whatever start() may have reported, so that the count below covers the port change
    // alone.
    events.clear();
    fake->set_active_port(SND_DIRECTION_OUTPUT, "spk", "analog-output-headphones", SND_PORT_HEADPHONES);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, SND_EVENT_PORT_CHANGED);
    EXPECT_EQ(events[0].node, "spk");
    // A listener that rebuilds its device list on changes can pass over this event, although the
    // node's port kind is different afterwards, as the last check shows.
    EXPECT_FALSE(snd_event_changes_device_list(events[0]));
    EXPECT_EQ(fake->current().find(SND_DIRECTION_OUTPUT, "spk")->port_kind, SND_PORT_HEADPHONES);
}

} // namespace snd_fake_io_test
