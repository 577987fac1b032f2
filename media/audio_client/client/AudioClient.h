#pragma once

// AudioClient: the one object through which the application uses the audio engine. It owns the
// process's engine handle, turns a session request into the engine's session record, hands the
// engine's state, volume and signal-strength reports to its delegate on the main thread, turns
// the engine's device events into the notification "kAudioClientDeviceEvent", keeps the user's
// chosen microphone and speaker in the user defaults and re-applies them, and runs the
// reachability probes of the network diagnostics.
//
// Threads: sessions are started and stopped on the main queue (sharedDispatchQueue), where every
// delegate call and every device change also runs. The engine's event-manager thread runs the
// state and device callbacks and posts "kAudioClientDeviceEvent" there; observers that touch the
// interface hop to the main queue themselves. The UI bridge's thread builds the volume and
// signal-strength maps. The reachability probes block their caller for up to two transport
// time-outs, so the diagnostics call them off the main thread. Making a client installs the media
// stream's main-queue dispatcher, so the engine's main-thread work runs on the main queue.
//
// Ownership: made only through create() (or sharedInstance()), always held by a std::shared_ptr;
// the delegate is held strongly. Queued work holds the client weakly, so a client that goes away
// drops what it had queued. Destroying the client ends its session and the engine's threads.
//
// Failures: only the making of the engine handle throws (AudioClientException, "audio_client_create
// failed"); everything else answers the engine's status or nothing and writes one line to the
// application log. The session token and the proxy's credentials are never logged.
//
// The media servers' certificate authority is a setting: the file named by the user default
// "kAudioClientCertificateAuthorityFile" (one certificate, DER or PEM) is handed to the TLS layer
// when the client is made, before each session and before each probe.
//
// Room sharing serves and trusts the built-in room-sharing pair, or the certificate and key files
// named by the user defaults "kAudioClientRoomSharingCertificateFile" and
// "kAudioClientRoomSharingKeyFile" (both or neither), set up once by installRoomSharing().
//
// The gains the device layer learns per pair of input and output device are kept in the file
// "audio_gain_memory" beside the user defaults' file (a private folder, a 0600 file), handed to
// the engine once by installGainMemory(); until then the memory lasts only for the process.

#include "media/audio_client/client/AudioDevice.h"
#include "media/media_types/proxy_param.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

struct audio_client_s;
struct audio_client_parts;
class snd_backend;

namespace kivo {

class DispatchQueue;
class Notification;

// User defaults: the identifier of the microphone and the speaker the user chose; "" means no
// choice (follow the system default), absent means never set.
inline constexpr const char* kAudioClientSavedInputDeviceId = "kAudioClientSavedInputDeviceId";
inline constexpr const char* kAudioClientSavedOutputDeviceId = "kAudioClientSavedOutputDeviceId";
// User default: the file of the media servers' certificate authority.
inline constexpr const char* kAudioClientCertificateAuthorityFile = "kAudioClientCertificateAuthorityFile";
// User defaults: a room-sharing certificate (PEM) and its private RSA key (PEM, private to its
// owner) in place of the built-in pair; an organisation sets the same pair on all its machines.
inline constexpr const char* kAudioClientRoomSharingCertificateFile = "kAudioClientRoomSharingCertificateFile";
inline constexpr const char* kAudioClientRoomSharingKeyFile = "kAudioClientRoomSharingKeyFile";

// Posted on the engine's event-manager thread; object: the AudioClient.
inline constexpr const char* kAudioClientDeviceEvent = "kAudioClientDeviceEvent";
inline constexpr const char* kAudioClientDeviceEventType = "kAudioClientDeviceEventType";
inline constexpr const char* kAudioClientDeviceEventTypeString = "kAudioClientDeviceEventTypeString";
inline constexpr const char* kAudioClientDeviceEventDeviceId = "kAudioClientDeviceEventDeviceId";
inline constexpr const char* kAudioClientDeviceEventTypeNotAvailable = "kAudioClientDeviceEventTypeNotAvailable";
inline constexpr const char* kAudioClientDeviceEventTypeAvailable = "kAudioClientDeviceEventTypeAvailable";
inline constexpr const char* kAudioClientDeviceEventTypeDefaultChange = "kAudioClientDeviceEventTypeDefaultChange";
// Posted by setSpeakerOn on its caller's thread; user info "state": the new speaker-on state.
inline constexpr const char* AudioClientSpeakerStateNotification = "AudioClientSpeakerStateNotification";

// Participant profile id to a volume (-1: muted) or a signal strength.
using AudioClientLevels = QMap<qint32, qint32>;

class AudioClientException : public std::runtime_error {
public:
    explicit AudioClientException(const QString& reason);
    static AudioClientException exceptionWithReason(const QString& reason);

    // "AudioClientException".
    QString name() const { return QStringLiteral("AudioClientException"); }
    QString reason() const { return m_reason; }

private:
    QString m_reason;
};

// Every method is called on the main thread.
class AudioClientDelegate {
public:
    virtual ~AudioClientDelegate() = default;

    // Every state change of the engine (0 initialized … 8 server hung up) with its status.
    virtual void audioClientStateChanged(qint32 state, qint32 status) { (void)state, (void)status; }
    virtual void volumeStateChanged(const AudioClientLevels& volumes) { (void)volumes; }
    virtual void signalStrengthChanged(const AudioClientLevels& strengths) { (void)strengths; }
};

class AudioClient : public std::enable_shared_from_this<AudioClient> {
public:
    // The process-wide state a program sets up at launch and ends at exit, part by part, in its
    // own order: the engine's global state, room sharing (installRoomSharing) and a hold of the
    // TLS layer of the media transports for the program's whole run.
    enum class GlobalPart { Engine, RoomSharing, Tls, GainMemory };
    // The engine: the first call runs its set-up, every call answers the first result. Room
    // sharing and TLS: true when the part is set up after the call; one already set up is kept.
    static bool globalInitialize(GlobalPart part = GlobalPart::Engine);
    // The engine: its termination, on every call. Room sharing and TLS: ended when this class set
    // them up, nothing otherwise, so ending twice, or ending what never started, takes nothing
    // from another holder of the TLS layer or from a pair installed elsewhere.
    static void globalTerminate(GlobalPart part = GlobalPart::Engine);
    // Switches room sharing on with the pair the user defaults name, or the built-in one: true,
    // or false with one error line saying why (the client then joins calls, never as a room's
    // hub or member).
    static bool installRoomSharing();
    static void uninstallRoomSharing();
    // Hands the engine the gain memory's file: true, also when an unreadable or damaged file made
    // it start empty (one warning line says so); false when its folder cannot be made (error line).
    static bool installGainMemory();
    static void uninstallGainMemory();
    // Makes the process's device monitor over the back end (none: libpulse to the session's
    // server) and starts it, so that the device layer lists devices and runs its streams there:
    // true, or false with a warning line when no server answered yet (the monitor keeps trying).
    // Replaces a monitor installed before; uninstall drops it.
    static bool installSoundServer(std::shared_ptr<snd_backend> backend = nullptr);
    static void uninstallSoundServer();
    // The one client of the process, made on first use (throws as create() does).
    static std::shared_ptr<AudioClient> sharedInstance();
    // The main queue: where the caller runs session starts and stops.
    static std::shared_ptr<DispatchQueue> sharedDispatchQueue();

    // A client over an engine handle made from the given parts (none: the product's parts), with
    // the cues preloaded. Throws AudioClientException when the handle cannot be made.
    static std::shared_ptr<AudioClient> create(const audio_client_parts* parts = nullptr);
    ~AudioClient();
    AudioClient(const AudioClient&) = delete;
    AudioClient& operator=(const AudioClient&) = delete;

    // Reachability of an audio server: `host` is "host:port" for modes 2 and 3 and a WebSocket
    // URL for modes 1 and 4. True when a probe opened the transport.
    static bool reachabilityForHost(const QString& host, qint32 mode, const proxy_param_s* proxy);
    // Each entry {"hostinfo": text, "mode": number} in order, without proxy; the first that fails
    // is appended to failedHosts and ends the test with false. True when all pass (or none given).
    static bool reachabilityForHosts(const QVariantList& hosts, QVariantList& failedHosts);
    // With a URL, it is tried first in mode 4 with the proxy; when it answers the hosts are not
    // tested. Otherwise the hosts as above.
    static bool reachabilityForHosts(const QVariantList& hosts, const QString& websocketUrl, const proxy_param_s* proxy,
                                     QVariantList& failedHosts);
    // The server port of a transport mode (1 ws, 2 udp, 3 dtls, 4 wss) for a base port.
    static qint32 portFromBasePort(qint32 transportMode, qint32 basePort);
    // The "state" of an "AudioClientSpeakerStateNotification"; false without one.
    static bool speakerOnStateWithNotification(const Notification& notification);

    // Starts a full-duplex session (main queue): 0, or the engine's status with one error line.
    // The saved devices are asked for only when such a device is present now.
    qint32 startSession(qint32 transportMode, const QString& host, qint64 basePort, const proxy_param_s& proxySettings,
                        qint64 callId, qint64 locale, qint32 microphoneCodec, qint32 speakerCodec, bool microphoneMute,
                        bool speakerMute, bool isPresenter, const QStringList& features, const QString& sessionToken,
                        const QString& audioWsUrl, bool useVqe);
    // Stops the device listener the start added and the session: the engine's status (17 without one).
    // A session stopped while connecting, connected or reconnecting is reported to the delegate as
    // disconnected normally (6, status 0), on the main queue, even when the engine's own report of
    // its end came too late to be delivered.
    qint64 stopSession();

    bool isMicrophoneMuted() const;
    qint64 setMicrophoneMuted(bool muted);
    void setPresenter(bool presenter);
    bool isRumbleStripsEnabled() const;
    qint64 setRumbleStripsEnabled(bool enabled);
    // The engine refuses codec changes during a session.
    qint64 setMicrophoneCodec(qint32 codec);
    qint64 setSpeakerCodec(qint32 codec);
    void playCue(qint32 cue, bool loop, bool retrigger);
    void stopCue(qint32 cue);
    void markCantHear();
    bool isSpeakerOn() const;
    bool isBluetoothOn() const;
    // False when the engine refused; else posts "AudioClientSpeakerStateNotification" and answers true.
    bool setSpeakerOn(bool on);

    std::shared_ptr<AudioClientDelegate> delegate() const;
    void setDelegate(std::shared_ptr<AudioClientDelegate> delegate);

    // The devices in the engine's order; empty when listing fails.
    QList<AudioDevice> devices() const;
    // The first device with that identifier (byte for byte) and direction; none for no identifier.
    std::optional<AudioDevice> deviceById(const char* identifier, bool isInput) const;
    // The running session's devices; none without a session or when the session follows the
    // system default.
    std::optional<AudioDevice> inputDevice() const;
    std::optional<AudioDevice> outputDevice() const;
    // Hands both identifiers (none: the system default) to the engine on the main queue.
    void setDevicesById(const std::optional<QString>& input, const std::optional<QString>& output);
    // Saves both choices (a network device is never saved; none saves "") and applies them.
    void setInputDevice(const std::optional<AudioDevice>& input, const std::optional<AudioDevice>& output);

    std::optional<QString> savedInputDeviceId() const;
    std::optional<QString> savedOutputDeviceId() const;
    // None stores "".
    void setSavedInputDeviceId(const std::optional<QString>& identifier);
    void setSavedOutputDeviceId(const std::optional<QString>& identifier);
    std::optional<AudioDevice> savedInputDevice() const;
    std::optional<AudioDevice> savedOutputDevice() const;
    void setSavedInputDevice(const AudioDevice& device);
    void setSavedOutputDevice(const AudioDevice& device);
    // Removes both keys (sign-out).
    void clearSavedDevices();

    bool isDefaultOutputAirplay() const;
    std::optional<AudioDevice> builtInSpeakerAudioDevice() const;

    // Counted: the engine's device events reach the client while the count is above 0.
    void startDeviceEventListener();
    // Logs "unbalanced calls to stopDeviceEventListener" and does nothing at 0.
    void stopDeviceEventListener();
    quint64 deviceEventListenerCount() const { return m_deviceListenerCount.load(); }

    // The engine handle, for diagnostics and tests that drive the engine directly.
    audio_client_s* engine() const { return m_client; }

private:
    explicit AudioClient(const audio_client_parts* parts);

    static void applyCertificateAuthority();
    // The engine's callbacks, with the client as their context.
    friend struct AudioClientCallbacks;

    audio_client_s* m_client = nullptr;
    std::atomic<quint64> m_deviceListenerCount{0};
    mutable std::mutex m_delegateMutex;
    std::shared_ptr<AudioClientDelegate> m_delegate;
};

// The engine's log sink: levels 1 and 2 (trace, debug) are dropped, 3 is written at info, 4 at
// warning and everything else at error, each with this function's name and the text as it is.
void audio_client_log_callback(int level, const char* text, void* user_data);

} // namespace kivo
