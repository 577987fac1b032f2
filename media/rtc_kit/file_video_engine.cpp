/*
 * Plays the frames of an input file in a loop to the sink and records what was sent in an output
 * file. The constructor loads the whole input; without frames Start does nothing. Start runs the
 * first tick on the worker, and each tick posts the next one for as long as the token m_alive
 * exists.
 */
#include "media/rtc_kit/file_video_engine.h"

#include "media/kit_adaptations/logging.h"

namespace cricket {
inline namespace kivo_kit {

FileVideoEngine::FileVideoEngine(std::shared_ptr<rtc::Thread> worker, std::string input_file, std::string output_file)
    : m_worker(std::move(worker)), m_outputFile(std::move(output_file))
{
    if (!input_file.empty() && !ReadIvfFile(input_file, &m_input))
        RTC_LOG(LS_ERROR) << "Not able to open the input video stream file.";
}

FileVideoEngine::~FileVideoEngine()
{
    // Pending timers hold a bare this, so the token has to go before the object does.
    Stop();
}

void FileVideoEngine::Start(std::vector<Track> tracks, FrameSink sink)
{
    if (!has_input())
        return;
    m_worker->Invoke([&] {
        // A second Start while running is ignored: its tracks and sink are not taken over.
        if (m_alive)
            return;
        if (!m_outputFile.empty() && !m_outputOpen) {
            m_outputOpen = m_output.Open(m_outputFile, m_input.width, m_input.height, m_input.rate, m_input.scale);
            if (!m_outputOpen)
                RTC_LOG(LS_ERROR) << "Not able to open the output video stream file.";
        }
        m_tracks = std::move(tracks);
        m_sink = std::move(sink);
        m_alive = std::make_shared<bool>(true);
        m_start = std::chrono::steady_clock::now();
        tick();
    });
}

void FileVideoEngine::Stop()
{
    m_worker->Invoke([this] {
        m_alive.reset();
        m_output.Close();
        m_outputOpen = false;
    });
}

void FileVideoEngine::tick()
{
    // The modulo loops the input while m_sent itself keeps growing, so stamps go on rising across
    // the loop point.
    const std::vector<uint8_t>& frame = m_input.frames[m_sent % m_input.frames.size()];
    // Frame n is due n * scale / rate seconds after the start; its stamp counts in 90 kHz.
    const uint64_t stamp90k = m_sent * 90000ull * m_input.scale / m_input.rate;
    bool sent = false;
    for (const Track& track : m_tracks)
        if (!track.enabled || track.enabled()) {
            m_sink(track.ssrc, frame.data(), frame.size(), static_cast<uint32_t>(stamp90k));
            sent = true;
        }
    // One copy is written however many tracks took the frame, and none when every track was
    // disabled.
    if (sent && m_outputOpen)
        m_output.Append(frame.data(), frame.size(), m_sent);
    // The count advances even when no track was enabled, so a track enabled later joins at the
    // current position.
    ++m_sent;
    const auto due = m_start + std::chrono::microseconds(m_sent * 1000000ull * m_input.scale / m_input.rate);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    std::weak_ptr<bool> alive = m_alive;
    m_worker->PostDelayed(static_cast<unsigned>(std::max<int64_t>(0, wait.count())), [this, alive] {
        if (alive.lock())
            tick();
    });
}

} // namespace kivo_kit
} // namespace cricket
