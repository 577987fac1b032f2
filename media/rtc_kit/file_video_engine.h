#pragma once

// The file-based media engine's sending side: the input IVF file's VP8 frames, looped, at the
// file's frame rate, for every enabled local track (on its first SSRC), each sent frame also
// appended to the output IVF file. Runs on the worker thread from Start to Stop; a missing or
// unreadable file is logged ("Not able to open the input video stream file.", "… output …") and
// nothing is sent or written for it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/rtc_kit/thread.h"
#include "media/rtc_kit/vp8_packetizer.h"

namespace cricket {
inline namespace kivo_kit {

class FileVideoEngine {
public:
    struct Track {
        uint32_t ssrc;
        std::function<bool()> enabled;
    };
    // (ssrc, frame, length, 90 kHz timestamp)
    using FrameSink = std::function<void(uint32_t, const uint8_t*, size_t, uint32_t)>;

    FileVideoEngine(std::shared_ptr<rtc::Thread> worker, std::string input_file, std::string output_file);
    ~FileVideoEngine();

    bool has_input() const { return !m_input.frames.empty(); }
    const IvfFile& input() const { return m_input; }
    void Start(std::vector<Track> tracks, FrameSink sink);
    void Stop();

private:
    void tick();

    std::shared_ptr<rtc::Thread> m_worker;
    IvfFile m_input;
    std::string m_outputFile;
    IvfWriter m_output;
    bool m_outputOpen = false;
    std::shared_ptr<bool> m_alive;
    std::vector<Track> m_tracks;
    FrameSink m_sink;
    uint64_t m_sent = 0;
    std::chrono::steady_clock::time_point m_start{};
};

} // namespace kivo_kit
} // namespace cricket
