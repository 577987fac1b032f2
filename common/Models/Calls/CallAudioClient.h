#pragma once

// What a call needs of the process's audio client: the library's global set-up, one audio session
// at a time, the microphone mute, the rumble-strips switch, the engine's cues, and the reports
// that come back (state with status, volumes, signal strengths). The records cannot reach the
// media libraries themselves, so the application installs the one audio client of the process
// here at launch, before the call's class set-up (Call::init); until then there is none and a
// call cannot start a session.
//
// Main thread only: every operation is called there, and the client delivers every report there
// (state reports by a task queued on the main queue, volumes and signal strengths without
// waiting for the receiver). The client holds its delegate strongly. Failures are the engine's
// status codes; nothing throws.

#include "media/media_types/proxy_param.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

namespace kivo {

class DispatchQueue;

// The engine's cues.
enum : qint32 {
    kAudioCueOthersJoined = 0,
    kAudioCueOthersLeft = 1,
    kAudioCueReconnecting = 2,
    kAudioCueReconnected = 3,
    kAudioCueReconnectFailed = 4,
    kAudioCueRumbleStrips = 5,
    kAudioCueFirstCaller = 6,
    kAudioCueRemoteMuted = 7,
    kAudioCueCallWaiting = 8,
    kAudioCueRingBack = 9,
    kAudioCueDiagnostic = 10,
    kAudioCueFirstCallerBeep = 11,
};

// The engine's states, as reported with audioClientStateChanged.
enum : qint32 {
    kAudioClientStateInitialized = 0,
    kAudioClientStateConnecting = 1,
    kAudioClientStateConnected = 2,
    kAudioClientStateReconnecting = 3,
    kAudioClientStateFailedToConnect = 4,
    kAudioClientStateDisconnecting = 5,
    kAudioClientStateDisconnectedNormally = 6,
    kAudioClientStateDisconnectedAbnormally = 7,
    kAudioClientStateServerHungUp = 8,
};

// Statuses and answers of the engine that a call acts on.
enum : qint32 {
    kAudioClientStatusMissingArgument = 37, // a required argument is missing
    kAudioClientStatusPoorNetwork = 59,     // comes with the connected state
    kAudioClientStatusProxyAuthentication = 76,
    kAudioClientStopSessionNotStarted = 17,
};

// A map from a participant's profile id to a level.
using AudioLevels = QMap<qint64, qint64>;

class CallAudioClientDelegate {
public:
    virtual ~CallAudioClientDelegate() = default;

    // The engine's state and the status that came with it.
    virtual void audioClientStateChanged(qint32 state, qint32 status) { (void)state, (void)status; }
    // Volume levels, -1 meaning muted.
    virtual void volumeStateChanged(const AudioLevels& volumes) { (void)volumes; }
    virtual void signalStrengthChanged(const AudioLevels& strengths) { (void)strengths; }
};

class CallAudioClient {
public:
    virtual ~CallAudioClient() = default;

    // The process's audio client; none until the application installs it.
    static std::shared_ptr<CallAudioClient> sharedInstance();
    static void setSharedInstance(std::shared_ptr<CallAudioClient> client);
    // Where session starts and stops run: the main queue.
    static std::shared_ptr<DispatchQueue> sharedDispatchQueue();

    // The library's global set-up, once per process (later calls answer the first result), and
    // its termination at quit.
    virtual bool globalInitialize() = 0;
    virtual void globalTerminate() = 0;

    // Starts a session; 0, or the engine's status when it was refused or failed (15 while a
    // session is in place, 51 while connecting, connected, reconnecting or disconnecting). The
    // proxy record's texts stay the caller's: the client copies what it keeps.
    virtual qint32 startSession(qint32 transportMode, const QString& host, qint64 basePort,
                                const proxy_param_s& proxySettings, qint64 callId, qint64 locale,
                                quint32 microphoneCodec, quint32 speakerCodec, bool microphoneMute, bool speakerMute,
                                bool isPresenter, const QStringList& features, const QString& sessionToken,
                                const QString& audioWsUrl, bool useVqe) = 0;
    // 0; 17 when no session was started; 16 while a stop is under way; another code when a part
    // of the session failed to stop.
    virtual qint64 stopSession() = 0;

    virtual qint32 setMicrophoneMuted(bool muted) = 0;
    virtual bool isMicrophoneMuted() const = 0;
    virtual qint32 setRumbleStripsEnabled(bool enabled) = 0;
    virtual bool isRumbleStripsEnabled() const = 0;

    virtual void playCue(qint32 cue, bool loop, bool retrigger) = 0;
    virtual void stopCue(qint32 cue) = 0;

    // The receiver of the reports, or none.
    virtual void setDelegate(std::shared_ptr<CallAudioClientDelegate> delegate) = 0;
};

} // namespace kivo
