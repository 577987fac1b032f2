#pragma once

// The base of the test cameras that send the fake camera's pattern with each frame changed
// first: the pattern draws a frame, the subclass's retouch() changes a copy of it on the
// capturer's thread, and the copy goes to the consumer. A subclass stops the capturer in its
// destructor, before its own members go, so that no frame reaches a half-destroyed camera.
// Threads: as FakeVideoCapturer's.

#include "media/rtc_kit/fake_video_capturer.h"

#include <utility>

namespace kivo::test {

class RetouchedCameraCapturer : public cricket::VideoCapturer {
public:
    ~RetouchedCameraCapturer() override { m_pattern.Stop(); }

    bool Start(int width, int height, int framerate, FrameCallback callback) final
    {
        if (!callback)
            return false;
        return m_pattern.Start(width, height, framerate,
                               [this, callback = std::move(callback)](const webrtc::I420VideoFrame& frame) {
                                   m_frame = frame;
                                   retouch(m_frame);
                                   callback(m_frame);
                               });
    }
    void Stop() final { m_pattern.Stop(); }
    bool IsRunning() const final { return m_pattern.IsRunning(); }

protected:
    // On the capturer's thread, for every frame.
    virtual void retouch(webrtc::I420VideoFrame& frame) = 0;

private:
    cricket::FakeVideoCapturer m_pattern;
    webrtc::I420VideoFrame m_frame; // on the capturer's thread only
};

} // namespace kivo::test
