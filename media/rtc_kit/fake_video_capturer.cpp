/*
 * Produces numbered test frames on a thread of its own. Start sets up the format there and sends
 * the first frame at once; each tick then delivers one frame and posts a timer for the next. Stop
 * and a new Start both drop the token m_alive, which turns a timer still pending into a no-op.
 */
#include "media/rtc_kit/fake_video_capturer.h"

#include <algorithm>

#include "media/rtc_kit/test_pattern.h"

namespace cricket {
inline namespace kivo_kit {

FakeVideoCapturer::FakeVideoCapturer() : m_thread(std::make_shared<rtc::Thread>("rtc capture"))
{
    m_thread->Start();
}

FakeVideoCapturer::~FakeVideoCapturer()
{
    Stop();
    m_thread->Stop();
}

bool FakeVideoCapturer::Start(int width, int height, int framerate, FrameCallback callback)
{
    if (width <= 0 || height <= 0 || framerate <= 0 || !callback)
        return false;
    // The lambda borrows the arguments by reference, so it has to finish before Start returns.
    m_thread->Invoke([&] {
        m_alive.reset(); // a running capture stops here: the new format starts afresh
        // Chroma strides round up for odd widths: a width of 5 gives 3.
        m_frame.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2);
        m_framerate = framerate;
        m_callback = std::move(callback);
        m_sinceStart = 0;
        m_start = std::chrono::steady_clock::now();
        m_alive = std::make_shared<bool>(true);
        m_running = true;
        tick();
    });
    return true;
}

void FakeVideoCapturer::Stop()
{
    m_thread->Invoke([this] {
        m_alive.reset();
        m_callback = nullptr;
        m_running = false;
    });
}

void FakeVideoCapturer::tick()
{
    const uint32_t number = m_number.fetch_add(1);
    // Frame n of this format is due n / rate seconds after its start: that is its capture time.
    auto dueOf = [this](uint64_t n) {
        // Each due time is computed from the start, so rounding does not add up: at 30 frames a
        // second, frame 1 is due after 33333 microseconds and frame 3 after exactly 100000.
        return m_start + std::chrono::microseconds(n * 1000000 / static_cast<uint64_t>(m_framerate));
    };
    DrawTestPattern(&m_frame, number);
    // The step is a whole number of ticks, 3000 at 30 frames a second. It follows the running
    // number, not m_sinceStart, so a restart does not set it back to 0.
    m_frame.set_timestamp(number * (90000u / static_cast<uint32_t>(m_framerate)));
    m_frame.set_render_time_ms(
        std::chrono::duration_cast<std::chrono::milliseconds>(dueOf(m_sinceStart).time_since_epoch()).count());
    m_callback(m_frame);
    ++m_sinceStart;
    // Rounded up: a timer is never early.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(dueOf(m_sinceStart) - std::chrono::steady_clock::now()).count();
    // The timer holds the token weakly; a strong copy would keep it alive after Stop.
    std::weak_ptr<bool> alive = m_alive;
    m_thread->PostDelayed(static_cast<unsigned>(std::max<int64_t>(0, wait)), [this, alive] {
        if (alive.lock())
            tick();
    });
}

} // namespace kivo_kit
} // namespace cricket
