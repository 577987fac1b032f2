#pragma once

// A camera that sends what a real one does: the fake camera's moving pattern with fresh grain
// drawn over every frame, as a sensor's noise and a busy room give. The plain pattern is smooth
// and VP8 squeezes it far below the rate a layer is given; with the grain each layer's encoder
// spends the whole rate it is given, as with a real camera. The pattern's code along the top edge
// is kept clean, so the frame numbers still read.
// BusyCameraDeviceManager lists one camera, "Busy Camera", whose capturer this is; a program puts
// it in place of the system's cameras before its client starts (and leaves the test media mode
// off, which would take the plain fake camera instead). Threads: as FakeVideoCapturer's.

#include "media/rtc_kit/device_manager.h"
#include "media/rtc_kit/test_pattern.h"
#include "tests/media/video_client_qt/RetouchedCamera.h"
#include "tests/support/media/ScriptedDeviceManager.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace kivo::test {

class BusyCameraCapturer : public RetouchedCameraCapturer {
public:
    // Grain of ±kLumaGrain on the luma and ±kChromaGrain on the chroma planes.
    static constexpr int kLumaGrain = 24;
    static constexpr int kChromaGrain = 8;

    ~BusyCameraCapturer() override { Stop(); }

protected:
    void retouch(webrtc::I420VideoFrame& frame) override
    {
        const int width = frame.width();
        const int height = frame.height();
        // The code's rows stay as drawn (and a margin below them, which the encoder's blocks share).
        const int codeRows = std::min(height, cricket::TestPatternCodeHeight(width) + 16);
        grain(frame, webrtc::kYPlane, width, height, codeRows, kLumaGrain);
        grain(frame, webrtc::kUPlane, (width + 1) / 2, (height + 1) / 2, (codeRows + 1) / 2, kChromaGrain);
        grain(frame, webrtc::kVPlane, (width + 1) / 2, (height + 1) / 2, (codeRows + 1) / 2, kChromaGrain);
    }

private:
    uint32_t next()
    {
        // xorshift32: cheap, and plenty for grain.
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    void grain(webrtc::I420VideoFrame& frame, webrtc::PlaneType plane, int width, int height, int firstRow,
               int amplitude)
    {
        uint8_t* base = frame.buffer(plane);
        const int stride = frame.stride(plane);
        for (int row = firstRow; row < height; ++row) {
            uint8_t* line = base + static_cast<size_t>(row) * static_cast<size_t>(stride);
            for (int x = 0; x < width; ++x) {
                const int offset = static_cast<int>(next() % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
                line[x] = static_cast<uint8_t>(std::clamp(line[x] + offset, 0, 255));
            }
        }
    }
    uint32_t m_state = 0x9e3779b9u;
};

class BusyCameraDeviceManager : public mediatest::ScriptedDeviceManager {
public:
    BusyCameraDeviceManager() : ScriptedDeviceManager(std::vector<cricket::Device>{{"Busy Camera", "busy-camera"}}) { }
    std::unique_ptr<cricket::VideoCapturer> CreateVideoCapturer(const cricket::Device& device) override
    {
        if (device.id != "busy-camera")
            return nullptr;
        return std::make_unique<BusyCameraCapturer>();
    }
};

} // namespace kivo::test
