// The engine's headers come before any Qt header: one of their fields is named like a Qt keyword.
#include "media/audio_client/device/snd.h"
#include "media/audio_client/device/snd_device.h"
#include "media/audio_client/device/snd_device_monitor.h"
#include "media/audio_client/device/snd_gain_memory.h"
#include "media/audio_client/device/snd_pulse_backend.h"
#include "media/audio_client/engine/audio_client.h"
#include "media/audio_client/engine/audio_client_parts.h"
#include "media/audio_client/engine/audio_client_session.h"
#include "media/audio_client/engine/audio_reachability.h"
#include "media/audio_client/net/audio_client_port.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/poly/poly_credentials.h"
#include "media/audio_client/poly/poly_mode.h"
#include "media/audio_client/stream/media_stream.h"

#include "media/audio_client/client/AudioClient.h"

#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PrivateFiles.h"
#include "platform/UserDefaults.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kivo {

namespace {

// Size, terminator included, of the buffers in which inputDevice and outputDevice receive an
// identifier from the engine.
constexpr size_t kDeviceIdLength = 256;

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

std::optional<QString> identifierOf(const std::optional<AudioDevice>& device)
{
    return device ? std::optional<QString>(device->identifier()) : std::nullopt;
}

// Absent or "": the user made no choice.
bool noChoice(const std::optional<QString>& saved)
{
    // Both forms count alike here, whereas the device-available case of the device callback tests
    // for an absent value alone.
    return !saved || saved->isEmpty();
}

QString orNull(const std::optional<QString>& text)
{
    return text ? *text : QStringLiteral("(null)");
}

// Runs `use` over the engine's device list (none when listing fails) and frees it.
template <typename Use>
auto withDevices(audio_client_s* client, Use use) -> decltype(use(static_cast<const snd_device_list*>(nullptr)))
{
    snd_device_list* list = nullptr;
    if (audio_client_get_devices(client, &list) != 0)
        list = nullptr;
    // The list is freed right after this call, so the result must not keep pointers into it. The
    // function passed in also has to cope with a null list.
    auto result = use(list);
    audio_client_free_devices(client, list);
    return result;
}

QList<AudioDevice> devicesOf(const snd_device_list* list)
{
    QList<AudioDevice> devices;
    for (uint32_t i = 0; list && i < list->count; ++i)
        devices.append(AudioDevice(list->devices[i]));
    return devices;
}

// The system's default device of a direction, from the flags of the listed devices.
std::optional<AudioDevice> defaultDevice(const QList<AudioDevice>& devices, bool input)
{
    // The direction is tested together with the default flag, because one list holds the devices
    // of both directions. The first match wins.
    for (const AudioDevice& device : devices)
        if (device.isDefault() && (input ? device.isInput() : device.isOutput()))
            return device;
    return std::nullopt;
}

std::optional<AudioDevice> firstBuiltIn(const QList<AudioDevice>& devices, bool input)
{
    // The direction is filtered before the built-in test, so a built-in microphone cannot be
    // returned as a speaker. None is returned when the direction has no built-in device.
    const QList<AudioDevice> builtIn =
        builtInAudioDevices(input ? inputAudioDevices(devices) : outputAudioDevices(devices));
    return builtIn.isEmpty() ? std::nullopt : std::optional<AudioDevice>(builtIn.first());
}

QString eventTypeString(qint32 event)
{
    // The default branch serves the change of the default device. Other event numbers do not get
    // here, since the device callback returns before it builds the notification.
    switch (event) {
    case AUDIO_CLIENT_EVENT_DEVICE_UNAVAILABLE: return key(kAudioClientDeviceEventTypeNotAvailable);
    case AUDIO_CLIENT_EVENT_DEVICE_AVAILABLE: return key(kAudioClientDeviceEventTypeAvailable);
    default: return key(kAudioClientDeviceEventTypeDefaultChange);
    }
}

// The media stream's main-queue dispatcher: the engine's work that must run on the application's
// thread (re-making the device layer when a poly brain switches modes) goes to the main queue.
int dispatchToMainQueue(void (*work)(void* work_data), void* work_data, void* /*user_data*/)
{
    // Missing work is refused with 1. Otherwise 0 says that the work was queued, not that it has
    // run, so its data must stay valid until the main queue gets to it.
    if (!work)
        return 1;
    DispatchQueue::main()->async([work, work_data] { work(work_data); });
    return 0;
}

AudioClientLevels levelsOf(const audio_client_profile_value* pairs, int32_t count)
{
    // The pairs are copied into a container of their own, because the levels are delivered later
    // on the main queue, when the engine's callback may long have returned. A null array gives
    // empty levels.
    AudioClientLevels levels;
    for (int32_t i = 0; pairs && i < count; ++i)
        levels.insert(pairs[i].profile_id, pairs[i].value);
    return levels;
}

} // namespace

// The engine's callbacks. Each runs on an engine thread with the client as context; the client
// outlives them, because destroying it ends the engine's threads first.
struct AudioClientCallbacks {
    static void state(int32_t state, int32_t status, void* context, const audio_client_session*)
    {
        // The queued report holds a weak reference, so it neither prolongs the client's life nor
        // touches a client that is gone by the time it runs.
        auto* client = static_cast<AudioClient*>(context);
        // The delegate is read when the report is delivered, so a delegate removed meanwhile
        // hears nothing.
        DispatchQueue::main()->async([weak = client->weak_from_this(), state, status] {
            const std::shared_ptr<AudioClient> self = weak.lock();
            if (const std::shared_ptr<AudioClientDelegate> delegate = self ? self->delegate() : nullptr)
                delegate->audioClientStateChanged(state, status);
        });
        // The remaining states need no device work; the report queued above is all they cause.
        if (state != AUDIO_CLIENT_STATE_CONNECTED)
            return;
        // Connected: without a choice of the user, never stay on a network device that the
        // system made the default; take the built-in one of that direction.
        std::optional<QString> input = identifierOf(client->inputDevice());
        // Both directions start from the devices in use, because setDevicesById takes the two
        // together: a direction that needs no change is passed on as it was read.
        std::optional<QString> output = identifierOf(client->outputDevice());
        // One listing serves all the tests below, so the defaults and the built-in devices are
        // judged from the same state of the system.
        const QList<AudioDevice> devices = client->devices();
        const std::optional<AudioDevice> defaultInput = defaultDevice(devices, true);
        const std::optional<AudioDevice> defaultOutput = defaultDevice(devices, false);
        // Example: nothing is saved, the default input is a network device and a built-in
        // microphone is listed, so input becomes that microphone's identifier. Without a built-in
        // one, input becomes none.
        if (noChoice(client->savedInputDeviceId()) && defaultInput && defaultInput->isAirplay())
            input = identifierOf(firstBuiltIn(devices, true));
        if (noChoice(client->savedOutputDeviceId()) && defaultOutput && defaultOutput->isAirplay())
            output = identifierOf(firstBuiltIn(devices, false));
        client->setDevicesById(input, output);
    }

    static void volumes(const audio_client_profile_value* pairs, int32_t count, void* context)
    {
        deliverLevels(static_cast<AudioClient*>(context), levelsOf(pairs, count),
                      &AudioClientDelegate::volumeStateChanged);
    }

    static void signalStrengths(const audio_client_profile_value* pairs, int32_t count, void* context)
    {
        deliverLevels(static_cast<AudioClient*>(context), levelsOf(pairs, count),
                      &AudioClientDelegate::signalStrengthChanged);
    }

    // Shared by the two level reports, which differ in the delegate method they name. The queued
    // block owns the delegate, so a delegate replaced in the meantime still lives and receives
    // these levels, unlike in the state report, which looks the delegate up on delivery.
    static void deliverLevels(AudioClient* client, AudioClientLevels levels,
                              void (AudioClientDelegate::*method)(const AudioClientLevels&))
    {
        // The receiver is the delegate of the moment; the main thread is not waited for.
        const std::shared_ptr<AudioClientDelegate> delegate = client->delegate();
        if (!delegate)
            return;
        DispatchQueue::main()->async([delegate, levels = std::move(levels), method] { ((*delegate).*method)(levels); });
    }

    // Handles one device event in three steps: read the devices in use, work out the wanted pair
    // for this kind of event, and queue the switch. The notification follows at the end, so a
    // branch that returns early also posts nothing.
    static void device(audio_client_s*, int32_t event, const snd_device_s* device, void* user_data)
    {
        auto* client = static_cast<AudioClient*>(user_data);
        // The identifier is copied into a string of its own, and a missing device or identifier
        // becomes an empty text. With no device the flags are 0, so no direction matches below.
        const QString uid = QString::fromUtf8(device && device->identifier ? device->identifier : "");
        const uint32_t flags = device ? device->flags : 0;
        const bool airplay = flags & SND_DEVICE_FLAG_NETWORK;
        const std::optional<AudioDevice> currentInput = client->inputDevice();
        const std::optional<AudioDevice> currentOutput = client->outputDevice();
        std::optional<QString> input = identifierOf(currentInput);
        std::optional<QString> output = identifierOf(currentOutput);

        switch (event) {
        case AUDIO_CLIENT_EVENT_DEVICE_UNAVAILABLE: {
            // A current device that is gone leaves its direction to the system default.
            const QList<AudioDevice> devices = client->devices();
            // The test uses a fresh list of this direction, so a device that disappeared as an
            // input but still plays is dropped for the input alone. A reset value reaches the
            // engine as a null pointer.
            if (currentInput && !inputAudioDevices(devices).contains(*currentInput))
                input.reset();
            if (currentOutput && !outputAudioDevices(devices).contains(*currentOutput))
                output.reset();
            client->setDevicesById(input, output);
            break;
        }
        case AUDIO_CLIENT_EVENT_DEVICE_AVAILABLE:
            // A network device that appears is not switched to and does not become the saved
            // choice, but the break below still lets the notification go out.
            if (!airplay) {
                // A device of the saved choice is switched to as soon as it is there; a choice
                // never made is taken by the first device that comes, in the direction that
                // device serves (a speaker never becomes the saved microphone). A device with
                // both directions comes as two events, each of which applies both choices.
                std::optional<QString> savedInput = client->savedInputDeviceId();
                // Only an absent entry lets the new device claim the direction; a stored empty
                // text counts as present and stays. The flag test keeps a device without an input
                // from being saved as one.
                if (!savedInput && (flags & SND_DEVICE_FLAG_INPUT)) {
                    client->setSavedInputDeviceId(uid);
                    savedInput = uid;
                }
                // An optional without a value differs from any text, so a direction with no known
                // device is switched as well. When the device is already in use, input keeps its
                // value.
                if (savedInput == uid && input != uid)
                    input = uid;
                std::optional<QString> savedOutput = client->savedOutputDeviceId();
                if (!savedOutput && (flags & SND_DEVICE_FLAG_OUTPUT)) {
                    client->setSavedOutputDeviceId(uid);
                    savedOutput = uid;
                }
                if (savedOutput == uid && output != uid)
                    output = uid;
                client->setDevicesById(input, output);
            }
            break;
        case AUDIO_CLIENT_EVENT_DEFAULT_DEVICE_CHANGED:
            // This return skips the switch and the notification, whereas a network device in the
            // available case is still announced.
            if (airplay)
                return;
            // Without a choice of the user the system default is followed.
            if ((flags & SND_DEVICE_FLAG_INPUT) && noChoice(client->savedInputDeviceId()) && input != uid)
                input = uid;
            // Each direction is decided alone: an event carrying just the output flag can change
            // output, while input goes back to the engine as it was read at the top.
            if ((flags & SND_DEVICE_FLAG_OUTPUT) && noChoice(client->savedOutputDeviceId()) && output != uid)
                output = uid;
            client->setDevicesById(input, output);
            break;
        default: return;
        }

        // The switch was merely queued at this point, so an observer may hear of the event before
        // the devices have changed. The sender is null when the last owner has already let go of
        // the client.
        NotificationCenter::defaultCenter().postNotificationName(
            key(kAudioClientDeviceEvent), client->weak_from_this().lock(),
            {{key(kAudioClientDeviceEventType), event},
             {key(kAudioClientDeviceEventTypeString), eventTypeString(event)},
             {key(kAudioClientDeviceEventDeviceId), uid}});
    }
};

// Maps the engine's log levels to the application's. Trace and debug texts are dropped at once,
// and a level unknown here is logged as an error, so it is not lost among the quieter ones.
void audio_client_log_callback(int level, const char* text, void* /*user_data*/)
{
    log::Level mapped;
    switch (level) {
    case QLOG_LOGGER_TRACE:
    case QLOG_LOGGER_DEBUG: return;
    case QLOG_LOGGER_INFO: mapped = log::Level::Info; break;
    case QLOG_LOGGER_WARNING: mapped = log::Level::Warning; break;
    default: mapped = log::Level::Error; break;
    }
    if (log::isEnabled(mapped))
        log::writeText(mapped, __FILE__, "audio_client_log_callback", __LINE__, text ? text : "");
}

AudioClientException::AudioClientException(const QString& reason)
    : std::runtime_error(reason.toStdString()), m_reason(reason)
{
}

AudioClientException AudioClientException::exceptionWithReason(const QString& reason)
{
    return AudioClientException(reason);
}

// Class operations

namespace {

// What globalInitialize set up beside the engine, so that globalTerminate ends only that.
struct GlobalHolds {
    // Held during the whole set-up or end of a part, not just while a flag is read, so two threads
    // cannot install the same part twice.
    std::mutex lock;
    bool roomSharing = false;
    bool tls = false;
    bool gainMemory = false;
};

// The function-local static is built on first use, and the language makes that thread-safe, so
// there is no dependence on the order in which static objects are constructed.
GlobalHolds& globalHolds()
{
    static GlobalHolds holds;
    return holds;
}

} // namespace

bool AudioClient::globalInitialize(GlobalPart part)
{
    if (part == GlobalPart::Engine) {
        // The static runs the engine's initialisation once, and callers arriving at the same time
        // wait for it. Its result, a failure included, is what later calls return.
        static const bool initialized = audio_client_global_initialize() == 0;
        return initialized;
    }
    GlobalHolds& holds = globalHolds();
    std::lock_guard<std::mutex> guard(holds.lock);
    if (part == GlobalPart::RoomSharing) {
        // A failed set-up leaves the flag false, so the next call tries again; after a success
        // further calls just return true. The flag is no counter: one terminate ends the part
        // however often it was initialised.
        if (!holds.roomSharing)
            holds.roomSharing = installRoomSharing();
        return holds.roomSharing;
    }
    if (part == GlobalPart::GainMemory) {
        if (!holds.gainMemory)
            holds.gainMemory = installGainMemory();
        return holds.gainMemory;
    }
    // Reached by any part that none of the tests above took, so a new part needs its own branch
    // before this line.
    if (!holds.tls)
        holds.tls = ssl_initialize() == 0;
    return holds.tls;
}

void AudioClient::globalTerminate(GlobalPart part)
{
    if (part == GlobalPart::Engine) {
        audio_client_global_terminate();
        return;
    }
    GlobalHolds& holds = globalHolds();
    std::lock_guard<std::mutex> guard(holds.lock);
    // A part whose flag is not set falls through with nothing done, so ending a part twice, or one
    // whose set-up failed, has no effect.
    if (part == GlobalPart::RoomSharing && holds.roomSharing) {
        uninstallRoomSharing();
        holds.roomSharing = false;
    } else if (part == GlobalPart::GainMemory && holds.gainMemory) {
        uninstallGainMemory();
        holds.gainMemory = false;
    } else if (part == GlobalPart::Tls && holds.tls) {
        ssl_terminate();
        holds.tls = false;
    }
}

bool AudioClient::installSoundServer(std::shared_ptr<snd_backend> backend)
{
    if (!backend)
        backend = std::make_shared<snd_pulse_backend>(std::string());
    auto monitor = std::make_shared<snd_device_monitor>(std::move(backend));
    const int status = monitor->start();
    // The monitor is shared even when its start failed, because it goes on waiting for a server. A
    // false result therefore does not mean that nothing was installed, and uninstallSoundServer is
    // still the counterpart.
    snd_device_monitor::set_shared(monitor);
    if (status == SND_OK)
        return true;
    KLOG_WARNING("no sound server answered yet (status %d); the device layer waits for one", status);
    return false;
}

void AudioClient::uninstallSoundServer()
{
    snd_device_monitor::set_shared(nullptr);
}

bool AudioClient::installRoomSharing()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QString certificate = defaults.stringForKey(key(kAudioClientRoomSharingCertificateFile));
    const QString privateKey = defaults.stringForKey(key(kAudioClientRoomSharingKeyFile));
    // The two paths are converted to the file system's encoding. An empty setting is handed on as
    // an empty path, which the error text below reports as the built-in certificate or key.
    const int status =
        poly_mode_install(QFile::encodeName(certificate).toStdString(), QFile::encodeName(privateKey).toStdString());
    if (status == 0)
        return true;
    KLOG_ERROR("room sharing is off: %s (certificate %s, key %s)", poly_credentials_result_text(status),
               certificate.isEmpty() ? "built-in" : qPrintable(certificate),
               privateKey.isEmpty() ? "built-in" : qPrintable(privateKey));
    return false;
}

void AudioClient::uninstallRoomSharing()
{
    poly_mode_uninstall();
}

bool AudioClient::installGainMemory()
{
    // The file lies in the folder of the user settings. That folder is made first, and if this
    // fails nothing is installed, so globalInitialize keeps its flag false and a later call can
    // try again.
    const QString folder = QFileInfo(UserDefaults::standardUserDefaults().filePath()).absolutePath();
    QString error;
    if (!makePrivateDirectoryPath(folder, &error)) {
        KLOG_ERROR("the audio gain memory stays in memory: its folder %s cannot be made (%s)", qPrintable(folder),
                   qPrintable(error));
        return false;
    }
    const QString path = QDir(folder).filePath(QStringLiteral("audio_gain_memory"));
    // A damaged file is no failure: the memory is installed empty and the result stays true, so
    // globalTerminate will uninstall it.
    if (snd_gain_memory_install(QFile::encodeName(path).toStdString()) != SND_GAIN_MEMORY_OK)
        KLOG_WARNING("the audio gain memory %s was unreadable or damaged; it starts empty", qPrintable(path));
    return true;
}

void AudioClient::uninstallGainMemory()
{
    snd_gain_memory_uninstall();
}

std::shared_ptr<AudioClient> AudioClient::sharedInstance()
{
    // The static reference keeps this client alive until the process ends. If create throws, the
    // static stays uninitialised and the next call tries again.
    static const std::shared_ptr<AudioClient> instance = create();
    return instance;
}

std::shared_ptr<DispatchQueue> AudioClient::sharedDispatchQueue()
{
    return DispatchQueue::main();
}

std::shared_ptr<AudioClient> AudioClient::create(const audio_client_parts* parts)
{
    // The client has to be owned by a shared pointer: the callbacks and the blocks on the main
    // queue reach it through weak_from_this, which would yield nothing for an object owned
    // otherwise.
    return std::shared_ptr<AudioClient>(new AudioClient(parts));
}

AudioClient::AudioClient(const audio_client_parts* parts)
{
    applyCertificateAuthority();
    // Process-wide; the same dispatcher for every client.
    media_stream_set_main_queue(dispatchToMainQueue, nullptr);
    // Given parts replace the engine's default ones. When this throws, the destructor does not
    // run, since the object was never fully constructed.
    if (audio_client_create_with(&m_client, audio_client_log_callback, nullptr,
                                 parts ? parts : audio_client_default_parts())
        != 0)
        throw AudioClientException::exceptionWithReason(QStringLiteral("audio_client_create failed"));
    audio_client_preload_cues(m_client, nullptr);
    m_deviceListenerCount.store(0);
}

AudioClient::~AudioClient()
{
    // Runs before the members are destroyed, so a callback that is still finishing on an engine
    // thread finds the delegate and its mutex intact.
    if (m_client)
        audio_client_destroy(m_client);
}

void AudioClient::applyCertificateAuthority()
{
    // Read from the settings on each call. Sessions and probes call this before they start, so a
    // changed path takes effect without a restart, while an emptied setting leaves the authority
    // set earlier in place. A file that cannot be read is logged and does not stop the caller.
    const QString path = UserDefaults::standardUserDefaults().stringForKey(key(kAudioClientCertificateAuthorityFile));
    if (path.isEmpty())
        return;
    if (ssl_set_ca_file(QFile::encodeName(path).constData()) != 0)
        KLOG_ERROR("cannot read the media certificate authority from %s", qPrintable(path));
}

bool AudioClient::reachabilityForHost(const QString& host, qint32 mode, const proxy_param_s* proxy)
{
    applyCertificateAuthority();
    audio_reachability* probe = nullptr;
    // The probe is given a bare pointer into this array, which lives until the function returns
    // and so outlasts the run.
    const QByteArray address = host.toUtf8();
    if (audio_reachability_create(&probe, mode, address.constData(), proxy, audio_client_log_callback, nullptr) != 0
        || !probe)
        return false;
    // The caller waits here: the function returns only once the run has given its result. The
    // result is kept in a variable so that the probe can be destroyed before it is judged.
    const int result = probe->run(probe);
    probe->destroy(probe);
    return result == 0;
}

bool AudioClient::reachabilityForHosts(const QVariantList& hosts, QVariantList& failedHosts)
{
    for (const QVariant& entry : hosts) {
        const QVariantMap host = entry.toMap();
        // A map without these keys gives an empty host and mode 0. The loop ends at the first host
        // that fails, so a call adds at most one entry to failedHosts, and an empty list counts as
        // reachable.
        if (!reachabilityForHost(host.value(QStringLiteral("hostinfo")).toString(),
                                 host.value(QStringLiteral("mode")).toInt(), nullptr)) {
            failedHosts.append(entry);
            return false;
        }
    }
    return true;
}

bool AudioClient::reachabilityForHosts(const QVariantList& hosts, const QString& websocketUrl,
                                       const proxy_param_s* proxy, QVariantList& failedHosts)
{
    // The websocket address is tried first, and when it answers the hosts are not probed at all.
    // When it fails, it is not added to failedHosts; the hosts then decide the result, and they
    // are probed without the proxy.
    if (!websocketUrl.isEmpty() && reachabilityForHost(websocketUrl, 4, proxy))
        return true;
    return reachabilityForHosts(hosts, failedHosts);
}

qint32 AudioClient::portFromBasePort(qint32 transportMode, qint32 basePort)
{
    return audio_client_port_from_base_port(transportMode, basePort);
}

bool AudioClient::speakerOnStateWithNotification(const Notification& notification)
{
    // Reads the entry that setSpeakerOn puts into its notification; a notification without it
    // reads as false.
    return notification.userInfo().value(QStringLiteral("state")).toBool();
}

// Sessions

qint32 AudioClient::startSession(qint32 transportMode, const QString& host, qint64 basePort,
                                 const proxy_param_s& proxySettings, qint64 callId, qint64 locale,
                                 qint32 microphoneCodec, qint32 speakerCodec, bool microphoneMute, bool speakerMute,
                                 bool isPresenter, const QStringList& features, const QString& sessionToken,
                                 const QString& audioWsUrl, bool useVqe)
{
    audio_client_session session;
    int status = audio_client_session_init(&session);
    // The engine keeps the port and the ids in 32 bits: a value that does not fit is refused
    // rather than cut to another call's id.
    if (status == 0)
        status = audio_client_session_set_ids(&session, basePort, callId, locale);
    if (status != 0) {
        KLOG_ERROR("startSession: failed to initialize audio_client_session: %d", status);
        return status;
    }

    // Comes after the checks above, so a session refused there leaves the listener count alone and
    // needs no stopSession. It comes before the start, so device changes during the start are
    // heard too.
    startDeviceEventListener();

    // The session record holds bare pointers into these arrays, so they must live until the start
    // call has returned. The casts below only suit the record's non-const fields.
    const QByteArray hostText = host.toUtf8();
    const QByteArray tokenText = sessionToken.toUtf8();
    const QByteArray urlText = audioWsUrl.toUtf8();
    session.service = 3;
    session.transport_mode = transportMode;
    session.host = const_cast<char*>(hostText.constData());
    session.mic_codec = microphoneCodec;
    session.spk_codec = speakerCodec;
    session.state_cb = AudioClientCallbacks::state;
    session.volumes_cb = AudioClientCallbacks::volumes;
    session.signal_strength_cb = AudioClientCallbacks::signalStrengths;
    // The callbacks cast this pointer back to AudioClient, so it must be exactly this object. It
    // does not keep the client alive; the destructor's order does that work.
    session.context = this;
    session.mic_mute = microphoneMute ? 1 : 0;
    session.spk_mute = speakerMute ? 1 : 0;
    session.presenter = isPresenter ? 1 : 0;
    session.proxy = proxySettings;
    session.token = const_cast<char*>(tokenText.constData());
    session.websocket_url = const_cast<char*>(urlText.constData());
    session.use_vqe = useVqe ? 1 : 0;

    // The engine copies every text it keeps.
    std::vector<QByteArray> featureTexts;
    // The pointers stay valid while featureTexts grows, because moving a QByteArray keeps its text
    // where it is.
    std::vector<char*> featurePointers;
    for (const QString& feature : features) {
        featureTexts.push_back(feature.toUtf8());
        featurePointers.push_back(const_cast<char*>(featureTexts.back().constData()));
    }
    // Without features the fields keep what audio_client_session_init put there.
    if (!featurePointers.empty()) {
        session.features = featurePointers.data();
        session.feature_count = static_cast<int32_t>(featurePointers.size());
    }

    // A saved device is asked for only while it is there; otherwise the system default serves.
    QByteArray micId;
    // Both arrays are declared outside the blocks below, because the session points into them
    // until the start call; the id inside each block ends with it.
    QByteArray spkId;
    if (const std::optional<QString> saved = savedInputDeviceId()) {
        const QByteArray id = saved->toUtf8();
        // The direction is part of the test: an identifier that is now listed for playing alone
        // does not count as a microphone.
        if (deviceById(id.constData(), true)) {
            micId = id;
            session.mic_device_id = micId.data();
        }
    }
    if (const std::optional<QString> saved = savedOutputDeviceId()) {
        const QByteArray id = saved->toUtf8();
        if (deviceById(id.constData(), false)) {
            spkId = id;
            session.spk_device_id = spkId.data();
        }
    }

    applyCertificateAuthority();
    status = audio_client_start_session(m_client, &session);
    if (status != 0)
        KLOG_ERROR("startSession: failed to start audio session: %d", status);
    // The listener stays counted: the caller's stopSession balances it.
    return status;
}

qint64 AudioClient::stopSession()
{
    stopDeviceEventListener();
    // The state must be read before the stop, which changes it. It tells a session that was live
    // from a stop without one, for which no end is reported.
    const int32_t before = audio_client_get_state(m_client);
    const int status = audio_client_stop_session(m_client);
    // The end of a session stopped while it was live: the engine's own report of it races with
    // the session's clear and is lost when it comes second, so the delegate hears it from here
    // (a second report of the same state changes nothing for it).
    if (status == 0
        && (before == AUDIO_CLIENT_STATE_CONNECTING || before == AUDIO_CLIENT_STATE_CONNECTED
            || before == AUDIO_CLIENT_STATE_RECONNECTING))
        DispatchQueue::main()->async([weak = weak_from_this()] {
            // As in the state callback, client and delegate are looked up on delivery, so a client
            // destroyed after the stop gets no report.
            const std::shared_ptr<AudioClient> self = weak.lock();
            if (const std::shared_ptr<AudioClientDelegate> delegate = self ? self->delegate() : nullptr)
                delegate->audioClientStateChanged(AUDIO_CLIENT_STATE_DISCONNECTED_NORMALLY, 0);
        });
    return status;
}

// Media control

bool AudioClient::isMicrophoneMuted() const
{
    return audio_client_is_mic_muted(m_client);
}

qint64 AudioClient::setMicrophoneMuted(bool muted)
{
    return audio_client_set_mic_mute(m_client, muted ? 1 : 0);
}

void AudioClient::setPresenter(bool presenter)
{
    audio_client_set_presenter(m_client, presenter ? 1 : 0);
}

bool AudioClient::isRumbleStripsEnabled() const
{
    return audio_client_is_rumble_strips_enabled(m_client);
}

qint64 AudioClient::setRumbleStripsEnabled(bool enabled)
{
    return audio_client_set_rumble_strips(m_client, enabled ? 1 : 0);
}

qint64 AudioClient::setMicrophoneCodec(qint32 codec)
{
    return audio_client_set_mic_codec(m_client, codec);
}

qint64 AudioClient::setSpeakerCodec(qint32 codec)
{
    return audio_client_set_spk_codec(m_client, codec);
}

void AudioClient::playCue(qint32 cue, bool loop, bool retrigger)
{
    audio_client_play_cue(m_client, cue, loop ? 1 : 0, retrigger ? 1 : 0);
}

void AudioClient::stopCue(qint32 cue)
{
    audio_client_stop_cue(m_client, cue);
}

void AudioClient::markCantHear()
{
    audio_client_mark_cant_hear(m_client);
}

bool AudioClient::isSpeakerOn() const
{
    return audio_client_is_speaker_on(m_client);
}

bool AudioClient::isBluetoothOn() const
{
    return audio_client_is_bluetooth_on(m_client);
}

bool AudioClient::setSpeakerOn(bool on)
{
    // The notification goes out only after the engine has accepted the change; on a refusal the
    // observers keep the state they know.
    if (audio_client_set_speaker_on(m_client, on ? 1 : 0) != 0)
        return false;
    NotificationCenter::defaultCenter().postNotificationName(key(AudioClientSpeakerStateNotification),
                                                             weak_from_this().lock(), {{QStringLiteral("state"), on}});
    return true;
}

std::shared_ptr<AudioClientDelegate> AudioClient::delegate() const
{
    // Engine threads read the delegate while another thread may set it, hence the lock. The
    // returned copy keeps the delegate alive for the caller after the lock is gone.
    std::lock_guard lock(m_delegateMutex);
    return m_delegate;
}

void AudioClient::setDelegate(std::shared_ptr<AudioClientDelegate> delegate)
{
    if (delegate)
        KLOG_WARNING("Overwriting delegate in AudioClient shared instance");
    std::lock_guard lock(m_delegateMutex);
    m_delegate = std::move(delegate);
}

// Devices

QList<AudioDevice> AudioClient::devices() const
{
    // Asks the engine for a new list on each call, so two calls may differ. Code that compares
    // several devices should take one list and reuse it, as the state callback does.
    return withDevices(m_client, [](const snd_device_list* list) { return devicesOf(list); });
}

std::optional<AudioDevice> AudioClient::deviceById(const char* identifier, bool isInput) const
{
    if (!identifier)
        return std::nullopt;
    const uint32_t direction = isInput ? SND_DEVICE_FLAG_INPUT : SND_DEVICE_FLAG_OUTPUT;
    return withDevices(m_client, [&](const snd_device_list* list) -> std::optional<AudioDevice> {
        for (uint32_t i = 0; list && i < list->count; ++i) {
            const snd_device_s* device = list->devices[i];
            // The direction flag must match too, so the same identifier can be found as an output
            // and missed as an input. Devices without an identifier are passed over.
            if (device->identifier && std::strcmp(device->identifier, identifier) == 0 && (device->flags & direction))
                return AudioDevice(device);
        }
        return std::nullopt;
    });
}

std::optional<AudioDevice> AudioClient::inputDevice() const
{
    char id[kDeviceIdLength];
    // The engine answers with an identifier, which is then looked up in the current list, so a
    // device that has gone since gives none, just like a failed query.
    if (audio_client_get_mic_device(m_client, id, sizeof id) != 0)
        return std::nullopt;
    return deviceById(id, true);
}

std::optional<AudioDevice> AudioClient::outputDevice() const
{
    char id[kDeviceIdLength];
    if (audio_client_get_spk_device(m_client, id, sizeof id) != 0)
        return std::nullopt;
    // The first of three steps: the device the engine names, then the one the device layer reports
    // in use, and last the built-in speaker. The later two apply only when the default output is a
    // network device and no saved output is present.
    if (std::optional<AudioDevice> found = deviceById(id, false))
        return found;
    // The session follows the system default. When that default is a network device that the
    // device layer did not take, answer the device it really plays on.
    if (!isDefaultOutputAirplay() || savedOutputDevice())
        return std::nullopt;
    const snd_interface* snd = audio_client_get_snd_interface(m_client);
    // The function pointer may be missing. 0 then stands for no known device, and the search below
    // finds nothing for it.
    const uint32_t used = snd && snd->get_output_device ? snd->get_output_device() : 0;
    std::optional<AudioDevice> device = withDevices(m_client, [used](const snd_device_list* list) {
        for (uint32_t i = 0; list && used != 0 && i < list->count; ++i)
            if (list->devices[i]->id == used && (list->devices[i]->flags & SND_DEVICE_FLAG_OUTPUT))
                return std::optional<AudioDevice>(AudioDevice(list->devices[i]));
        return std::optional<AudioDevice>();
    });
    if (device)
        return device;
    // Even this last answer may be none, when no built-in output is listed.
    KLOG_ERROR("output device %d not found, returning built in", static_cast<int>(used));
    return builtInSpeakerAudioDevice();
}

void AudioClient::setDevicesById(const std::optional<QString>& input, const std::optional<QString>& output)
{
    // The switch runs on the main queue: callers, engine callbacks among them, return before it is
    // made and learn nothing of its result, which is logged on failure. The identifiers are copied
    // into the block because the caller's may be gone by then.
    DispatchQueue::main()->async([weak = weak_from_this(), input, output] {
        const std::shared_ptr<AudioClient> self = weak.lock();
        if (!self)
            return;
        const QByteArray in = input ? input->toUtf8() : QByteArray();
        const QByteArray out = output ? output->toUtf8() : QByteArray();
        // None goes to the engine as a null pointer and not as an empty text, so the two stay
        // distinct. The byte arrays above hold the texts during the call.
        const int status = audio_client_set_devices(self->m_client, input ? in.constData() : nullptr,
                                                    output ? out.constData() : nullptr);
        if (status != 0)
            KLOG_ERROR("error setting devices %s/%s: %d", qPrintable(orNull(input)), qPrintable(orNull(output)),
                       status);
    });
}

void AudioClient::setInputDevice(const std::optional<AudioDevice>& input, const std::optional<AudioDevice>& output)
{
    // A network device is used now but not remembered, so the earlier saved choice survives it.
    // Example: with no input and a network output, the saved input becomes empty, the saved output
    // stays, and the engine is asked for null and the network device.
    if (!input || !input->isAirplay())
        setSavedInputDeviceId(identifierOf(input));
    if (!output || !output->isAirplay())
        setSavedOutputDeviceId(identifierOf(output));
    setDevicesById(identifierOf(input), identifierOf(output));
}

std::optional<QString> AudioClient::savedInputDeviceId() const
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The key is tested first so that a stored empty text can be told from no entry; the
    // device-available case depends on this difference.
    if (!defaults.hasObjectForKey(key(kAudioClientSavedInputDeviceId)))
        return std::nullopt;
    return defaults.stringForKey(key(kAudioClientSavedInputDeviceId));
}

std::optional<QString> AudioClient::savedOutputDeviceId() const
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (!defaults.hasObjectForKey(key(kAudioClientSavedOutputDeviceId)))
        return std::nullopt;
    return defaults.stringForKey(key(kAudioClientSavedOutputDeviceId));
}

void AudioClient::setSavedInputDeviceId(const std::optional<QString>& identifier)
{
    // None is written as an empty text under the key and does not remove it; clearSavedDevices is
    // what removes the entries.
    UserDefaults::standardUserDefaults().setString(identifier.value_or(QString()), key(kAudioClientSavedInputDeviceId));
}

void AudioClient::setSavedOutputDeviceId(const std::optional<QString>& identifier)
{
    UserDefaults::standardUserDefaults().setString(identifier.value_or(QString()),
                                                   key(kAudioClientSavedOutputDeviceId));
}

namespace {

std::optional<AudioDevice> savedOf(const QList<AudioDevice>& devices, const std::optional<QString>& saved)
{
    if (!saved)
        return std::nullopt;
    // A saved device that is not connected gives none, and the stored identifier stays for when it
    // returns. The callers pass a list already reduced to one direction.
    for (const AudioDevice& device : devices)
        if (device.identifier() == *saved)
            return device;
    return std::nullopt;
}

} // namespace

std::optional<AudioDevice> AudioClient::savedInputDevice() const
{
    const std::optional<QString> saved = savedInputDeviceId();
    return saved ? savedOf(inputAudioDevices(devices()), saved) : std::nullopt;
}

std::optional<AudioDevice> AudioClient::savedOutputDevice() const
{
    const std::optional<QString> saved = savedOutputDeviceId();
    return saved ? savedOf(outputAudioDevices(devices()), saved) : std::nullopt;
}

void AudioClient::setSavedInputDevice(const AudioDevice& device)
{
    setSavedInputDeviceId(device.identifier());
}

void AudioClient::setSavedOutputDevice(const AudioDevice& device)
{
    setSavedOutputDeviceId(device.identifier());
}

void AudioClient::clearSavedDevices()
{
    // With the keys gone both directions count as never chosen, so the next device that appears
    // and is no network device becomes the saved choice of the directions it serves.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(key(kAudioClientSavedInputDeviceId));
    defaults.removeObjectForKey(key(kAudioClientSavedOutputDeviceId));
}

bool AudioClient::isDefaultOutputAirplay() const
{
    const std::optional<AudioDevice> device = defaultDevice(devices(), false);
    return device && device->isAirplay();
}

std::optional<AudioDevice> AudioClient::builtInSpeakerAudioDevice() const
{
    return firstBuiltIn(devices(), false);
}

void AudioClient::startDeviceEventListener()
{
    // Starts are counted, and each one sets the same callback and context again. A session and
    // another user can thus share the listener, provided that each start gets its stop.
    ++m_deviceListenerCount;
    audio_client_set_device_listener(m_client, AudioClientCallbacks::device, this);
}

void AudioClient::stopDeviceEventListener()
{
    // The test comes before the decrement so that a surplus stop cannot take the count below 0 and
    // spoil the next start.
    if (m_deviceListenerCount.load() == 0) {
        KLOG_ERROR("unbalanced calls to stopDeviceEventListener");
        return;
    }
    // The last stop takes the listener away: after two starts, the first stop lowers the count to
    // 1 and events still arrive, and the second removes the callback.
    if (--m_deviceListenerCount == 0)
        audio_client_set_device_listener(m_client, nullptr, nullptr);
}

} // namespace kivo
