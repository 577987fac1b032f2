// The second-level chain on its two threads: the output thread writes the samples played and
// runs the high-pass filter, the input thread writes microphone samples and processes. Run under
// the thread sanitizer by scripts/tsan-media.

#include "media/audio_client/base/signal_buf.h"
#include "media/audio_client/vqe/vqe2.h"
#include "tests/media/audio_client/vqe/VqeTestSupport.h"
#include "tests/support/SpeechSignal.h"
#include "tests/support/media/LogTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vqe_chain_thread_test {

struct Delivered {
    std::vector<double> times;
    uint64_t samples = 0;
};

TEST(VqeChainThreadTest, OutputThreadWritesWhileTheInputThreadProcesses)
{
    Delivered delivered;
    CollectingLogger log;
    vqe2* raw = nullptr;
    ASSERT_EQ(vqe2_create(
                  &raw, log.logger(),
                  [](const int16_t*, uint32_t count, void* user, double time) {
                      auto* d = static_cast<Delivered*>(user);
                      d->samples += count;
                      d->times.push_back(time);
                  },
                  &delivered, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
              0);
    vqe_test::Ptr<vqe2> chain(raw);

    const auto path = speech_signal::echoPath(16000, 3, 60);
    const size_t frames = path.far.size() / 160;
    const double start = 50.0;
    std::atomic<size_t> played{0};
    std::atomic<size_t> captured{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Played samples one frame at a time, at most a frame ahead of the microphone, and
    // high-passed on the way (a copy: the chain's filter keeps its own state).
    std::thread output([&] {
        std::vector<int16_t> frame(160);
        for (size_t f = 0; f < frames; ++f) {
            while (captured.load(std::memory_order_acquire) + 1 < f && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            raw->write_output(raw, &path.far[f * 160], 160, start + f * 0.01 + 0.06);
            frame.assign(path.far.begin() + f * 160, path.far.begin() + (f + 1) * 160);
            raw->high_pass(raw, frame.data(), 160);
            played.store(f + 1, std::memory_order_release);
        }
    });
    // Microphone frames never run ahead of the played ones; the input thread processes while the
    // output thread goes on writing, and once more at the end.
    int status = 0;
    size_t f = 0;
    while (f < frames && std::chrono::steady_clock::now() < deadline) {
        if (played.load(std::memory_order_acquire) > f) {
            raw->write_input(raw, &path.near[f * 160], 160, start + f * 0.01);
            captured.store(++f, std::memory_order_release);
        }
        status |= raw->process(raw);
    }
    output.join();
    status |= raw->process(raw);
    ASSERT_EQ(f, frames);
    EXPECT_EQ(status, 0);
    // Every microphone sample comes back in order, or waits for the far end its frame pairs
    // with: only the far end's surplus is dropped at the alignment, a frame or two.
    EXPECT_EQ(delivered.samples + signal_buf_available(raw->input), frames * 160);
    EXPECT_GE(delivered.samples, (frames - 2) * 160);
    for (size_t i = 1; i < delivered.times.size(); ++i)
        EXPECT_GT(delivered.times[i], delivered.times[i - 1]);
}

} // namespace vqe_chain_thread_test
