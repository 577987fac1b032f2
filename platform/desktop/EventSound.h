#pragma once

// Short event sounds (a WAV file) on the desktop's sound server through libcanberra, at a volume
// from 0 to 1. Playing is asynchronous; play() only answers whether the sound server took it. A
// sound may be played under an id of the caller's choosing, with word on the main thread when it
// has ended (so that the caller can play it again, as a ring tone does), and stopped by that id.
// Main thread only. Logs nothing: the caller decides what a failure means.

#include <QString>

#include <functional>

struct ca_context;

namespace kivo {

class EventSound {
public:
    EventSound();
    ~EventSound();
    EventSound(const EventSound&) = delete;
    EventSound& operator=(const EventSound&) = delete;

    // 0 when the sound server took the sound, else libcanberra's (negative) error code.
    int play(const QString& path, double volume);
    // The same under `id` (not 0); `finished` then runs once on the main thread when the sound has
    // ended: with 0 when it played to its end, else libcanberra's code (cancelled, failed). It does
    // not run when this answers an error, nor when the application object is gone by then.
    int play(const QString& path, double volume, unsigned id, std::function<void(int code)> finished);
    // Stops what plays under `id`; 0, or libcanberra's code.
    int cancel(unsigned id);
    // libcanberra's text for an error code.
    static QString errorString(int code);

private:
    ca_context* m_context = nullptr;
};

} // namespace kivo
