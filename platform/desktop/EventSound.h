#pragma once

// Short event sounds (a WAV file) on the desktop's sound server through libcanberra, at a volume
// from 0 to 1. Playing is asynchronous; play() only answers whether the sound server took it.
// Main thread only. Logs nothing: the caller decides what a failure means.

#include <QString>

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
    // libcanberra's text for an error code.
    static QString errorString(int code);

private:
    ca_context* m_context = nullptr;
};

} // namespace kivo
