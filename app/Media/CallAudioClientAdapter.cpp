/*
 * Carries the call's requests down to an AudioClient and the client's reports back up to the call.
 * Requests go through m_client with little more than integer casts, while globalInitialize() and
 * globalTerminate() are static and do without it. For reports, setDelegate() wraps the call's
 * delegate in a CallReportForwarder, which converts the level maps on the way. install() puts an
 * adapter in place as the shared CallAudioClient.
 */
#include "app/Media/CallAudioClientAdapter.h"

#include "media/audio_client/client/AudioClient.h"
#include "platform/Log.h"

namespace kivo {

namespace {

// Copies entry by entry, leaving the conversion of each key and value to insert(); an empty map
// gives an empty one.
AudioLevels widened(const AudioClientLevels& levels)
{
    AudioLevels wide;
    for (auto level = levels.begin(); level != levels.end(); ++level)
        wide.insert(level.key(), level.value());
    return wide;
}

// Hands the AudioClient's reports to the call.
class CallReportForwarder : public AudioClientDelegate {
public:
    // The call must not be null, since every report dereferences m_call unchecked; setDelegate()
    // makes a forwarder only for a real delegate.
    explicit CallReportForwarder(std::shared_ptr<CallAudioClientDelegate> call) : m_call(std::move(call)) { }

    void audioClientStateChanged(qint32 state, qint32 status) override
    {
        m_call->audioClientStateChanged(state, status);
    }
    void volumeStateChanged(const AudioClientLevels& volumes) override { m_call->volumeStateChanged(widened(volumes)); }
    void signalStrengthChanged(const AudioClientLevels& strengths) override
    {
        m_call->signalStrengthChanged(widened(strengths));
    }

private:
    const std::shared_ptr<CallAudioClientDelegate> m_call;
};

} // namespace

// The instance methods use m_client unchecked, so the client must not be null.
CallAudioClientAdapter::CallAudioClientAdapter(std::shared_ptr<AudioClient> client) : m_client(std::move(client)) { }

bool CallAudioClientAdapter::install(std::shared_ptr<AudioClient> client)
{
    if (!client) {
        try {
            // sharedInstance() can throw. The return in the handler comes before
            // setSharedInstance(), so a failure leaves whatever client was installed earlier in
            // place.
            client = AudioClient::sharedInstance();
        } catch (const AudioClientException& exception) {
            KLOG_ERROR("no audio client for calls: %s", exception.what());
            return false;
        }
    }
    CallAudioClient::setSharedInstance(std::make_shared<CallAudioClientAdapter>(std::move(client)));
    return true;
}

bool CallAudioClientAdapter::globalInitialize()
{
    return AudioClient::globalInitialize();
}

void CallAudioClientAdapter::globalTerminate()
{
    AudioClient::globalTerminate();
}

qint32 CallAudioClientAdapter::startSession(qint32 transportMode, const QString& host, qint64 basePort,
                                            const proxy_param_s& proxySettings, qint64 callId, qint64 locale,
                                            quint32 microphoneCodec, quint32 speakerCodec, bool microphoneMute,
                                            bool speakerMute, bool isPresenter, const QStringList& features,
                                            const QString& sessionToken, const QString& audioWsUrl, bool useVqe)
{
    // The call holds codecs as unsigned numbers and the client takes them signed; values up to
    // 2147483647 pass unchanged, so codec 3 stays 3.
    return m_client->startSession(transportMode, host, basePort, proxySettings, callId, locale,
                                  static_cast<qint32>(microphoneCodec), static_cast<qint32>(speakerCodec),
                                  microphoneMute, speakerMute, isPresenter, features, sessionToken, audioWsUrl, useVqe);
}

qint64 CallAudioClientAdapter::stopSession()
{
    return m_client->stopSession();
}

qint32 CallAudioClientAdapter::setMicrophoneMuted(bool muted)
{
    return static_cast<qint32>(m_client->setMicrophoneMuted(muted));
}

bool CallAudioClientAdapter::isMicrophoneMuted() const
{
    return m_client->isMicrophoneMuted();
}

qint32 CallAudioClientAdapter::setRumbleStripsEnabled(bool enabled)
{
    return static_cast<qint32>(m_client->setRumbleStripsEnabled(enabled));
}

bool CallAudioClientAdapter::isRumbleStripsEnabled() const
{
    return m_client->isRumbleStripsEnabled();
}

void CallAudioClientAdapter::playCue(qint32 cue, bool loop, bool retrigger)
{
    m_client->playCue(cue, loop, retrigger);
}

void CallAudioClientAdapter::stopCue(qint32 cue)
{
    m_client->stopCue(cue);
}

void CallAudioClientAdapter::setDelegate(std::shared_ptr<CallAudioClientDelegate> delegate)
{
    // A null delegate is passed on as null, not wrapped, because a forwarder around null would
    // crash on its first report.
    m_client->setDelegate(delegate ? std::make_shared<CallReportForwarder>(std::move(delegate)) : nullptr);
}

} // namespace kivo
