#pragma once

// CallAudioClientAdapter: the process's AudioClient as the audio client that a call drives. The
// records cannot reach the media libraries, so the application installs this adapter at launch
// (install()); every operation goes straight to the AudioClient, and the call that becomes the
// delegate hears the client's reports through a small forwarder, with the levels widened to the
// call's map type.
//
// Main thread only, like the AudioClient's session operations; reports arrive there too. The
// AudioClient holds the forwarder strongly and the forwarder the call, as the call's contract
// says; setDelegate(nullptr) ends that. Nothing throws: install() logs and installs nothing when
// the AudioClient cannot be made.

#include "common/Models/Calls/CallAudioClient.h"

#include <memory>

namespace kivo {

class AudioClient;

class CallAudioClientAdapter : public CallAudioClient {
public:
    explicit CallAudioClientAdapter(std::shared_ptr<AudioClient> client);

    // Installs an adapter over `client` (none: AudioClient::sharedInstance()) as the call's audio
    // client; false, with an error line, when the shared client cannot be made.
    static bool install(std::shared_ptr<AudioClient> client = nullptr);

    bool globalInitialize() override;
    void globalTerminate() override;
    qint32 startSession(qint32 transportMode, const QString& host, qint64 basePort, const proxy_param_s& proxySettings,
                        qint64 callId, qint64 locale, quint32 microphoneCodec, quint32 speakerCodec,
                        bool microphoneMute, bool speakerMute, bool isPresenter, const QStringList& features,
                        const QString& sessionToken, const QString& audioWsUrl, bool useVqe) override;
    qint64 stopSession() override;
    qint32 setMicrophoneMuted(bool muted) override;
    bool isMicrophoneMuted() const override;
    qint32 setRumbleStripsEnabled(bool enabled) override;
    bool isRumbleStripsEnabled() const override;
    void playCue(qint32 cue, bool loop, bool retrigger) override;
    void stopCue(qint32 cue) override;
    void setDelegate(std::shared_ptr<CallAudioClientDelegate> delegate) override;

    const std::shared_ptr<AudioClient>& audioClient() const { return m_client; }

private:
    const std::shared_ptr<AudioClient> m_client;
};

} // namespace kivo
