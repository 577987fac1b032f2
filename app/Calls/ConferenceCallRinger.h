#pragma once

// What rings for a join panel. An incoming call or invitation plays the ring tone, over and over,
// unless the user is already in a call (the active call joining, joined or rejoining): then the
// call-waiting cue sounds once instead. A new outgoing call plays the ring-back cue, over and over.
// stop() silences all three; stopping what does not play is harmless.
//
// The cues go through the call layer's audio client (CallAudioClient::sharedInstance(); none
// installed: no cue). The ring tone is "main_ringtone.wav" from the program's resources, played
// through the desktop's sound player; a tone that cannot be loaded leaves incoming calls silent
// while the cues still play. The ring tone always plays on the sound server's default output.
//
// Main thread only. Logs only that the ring tone could not be loaded.

#include <QString>

#include <functional>
#include <memory>

namespace kivo {

// A sound that plays over and over until stopped.
class RingTone {
public:
    virtual ~RingTone() = default;
    virtual void play() = 0;
    virtual void stop() = 0;
};

class ConferenceCallRinger {
public:
    // Where the ring tone is found among the program's resources.
    static constexpr const char* kRingTonePath = ":/sounds/main_ringtone.wav";

    // Loads the tone at a path; null when there is nothing to play there.
    using ToneLoader = std::function<std::unique_ptr<RingTone>(const QString& path)>;

    // The ring tone loaded by `loader` (the desktop's sound player when empty) from `tonePath`.
    explicit ConferenceCallRinger(ToneLoader loader = {}, const QString& tonePath = QLatin1String(kRingTonePath));
    ~ConferenceCallRinger();
    ConferenceCallRinger(const ConferenceCallRinger&) = delete;
    ConferenceCallRinger& operator=(const ConferenceCallRinger&) = delete;

    // The desktop's sound player, playing a copy of the tone in a private file (the player reads
    // files, not resources).
    static std::unique_ptr<RingTone> loadSystemRingTone(const QString& path);

    bool hasRingTone() const { return m_longCallRingSound != nullptr; }

    void play();
    void playRingback();
    void stop();

private:
    std::unique_ptr<RingTone> m_longCallRingSound;
};

} // namespace kivo
