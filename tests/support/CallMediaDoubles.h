#pragma once

// Doubles of the media clients a call drives, installed for one test. The audio client keeps the
// engine's start and stop rules (a start while a session is in place answers 15, a stop without
// one 17), writes every operation into an ordered log, and delivers the reports a test scripts
// the way the real client does: state reports by a task queued on the main queue, to whoever is
// its delegate when the task runs. The screen library makes clients that log what they are asked.

#include "common/Models/Calls/CallAudioClient.h"
#include "common/Models/Calls/CallScreenClient.h"
#include "platform/DispatchQueue.h"

#include <QStringList>

#include <cstring>
#include <memory>
#include <optional>

namespace kivo::test {

class ScriptedCallAudioClient : public CallAudioClient, public std::enable_shared_from_this<ScriptedCallAudioClient> {
public:
    // The arguments of a session start, texts copied.
    struct Start {
        qint32 transportMode = 0;
        QString host;
        qint64 basePort = 0;
        QString proxyHost;
        quint16 proxyPort = 0;
        qint32 proxyType = 0;
        qint64 callId = 0;
        qint64 locale = 0;
        quint32 microphoneCodec = 0;
        quint32 speakerCodec = 0;
        bool microphoneMute = false;
        bool speakerMute = false;
        bool isPresenter = false;
        QStringList features;
        QString sessionToken;
        QString audioWsUrl;
        bool useVqe = false;
    };

    // Every operation in order: "globalInitialize", "start", "stop=<answer>", "mute=<flag>",
    // "play <cue>[ loop]", "stop cue <cue>", "delegate" or "delegate none", "globalTerminate".
    QStringList log;
    QList<Start> starts;
    // Scripted answers; none answers by the engine's rules.
    std::optional<qint32> startAnswer;
    qint32 muteAnswer = 0;
    bool globalInitializeAnswer = true;
    bool sessionRunning = false;

    bool globalInitialize() override
    {
        log << "globalInitialize";
        return globalInitializeAnswer;
    }
    void globalTerminate() override { log << "globalTerminate"; }

    qint32 startSession(qint32 transportMode, const QString& host, qint64 basePort, const proxy_param_s& proxy,
                        qint64 callId, qint64 locale, quint32 microphoneCodec, quint32 speakerCodec,
                        bool microphoneMute, bool speakerMute, bool isPresenter, const QStringList& features,
                        const QString& sessionToken, const QString& audioWsUrl, bool useVqe) override
    {
        starts.append({transportMode, host, basePort, QString::fromUtf8(proxy.host ? proxy.host : ""), proxy.port,
                       proxy.type, callId, locale, microphoneCodec, speakerCodec, microphoneMute, speakerMute,
                       isPresenter, features, sessionToken, audioWsUrl, useVqe});
        const qint32 answer = startAnswer ? *startAnswer : sessionRunning ? 15 : 0;
        log << QStringLiteral("start=%1").arg(answer);
        if (answer == 0) {
            sessionRunning = true;
            m_microphoneMuted = microphoneMute;
        }
        return answer;
    }
    qint64 stopSession() override
    {
        const qint64 answer = sessionRunning ? 0 : 17;
        sessionRunning = false;
        log << QStringLiteral("stop=%1").arg(answer);
        return answer;
    }

    qint32 setMicrophoneMuted(bool muted) override
    {
        log << QStringLiteral("mute=%1").arg(muted);
        if (muteAnswer == 0)
            m_microphoneMuted = muted;
        return muteAnswer;
    }
    bool isMicrophoneMuted() const override { return m_microphoneMuted; }
    qint32 setRumbleStripsEnabled(bool enabled) override
    {
        m_rumbleStrips = enabled;
        return 0;
    }
    bool isRumbleStripsEnabled() const override { return m_rumbleStrips; }

    void playCue(qint32 cue, bool loop, bool retrigger) override
    {
        log << QStringLiteral("play %1%2%3").arg(cue).arg(loop ? " loop" : "").arg(retrigger ? "" : " once");
    }
    void stopCue(qint32 cue) override { log << QStringLiteral("stop cue %1").arg(cue); }

    void setDelegate(std::shared_ptr<CallAudioClientDelegate> delegate) override
    {
        log << (delegate ? "delegate" : "delegate none");
        m_delegate = std::move(delegate);
    }
    std::shared_ptr<CallAudioClientDelegate> delegate() const { return m_delegate; }

    // A state report, delivered by a task of the main queue.
    void report(qint32 state, qint32 status = 0)
    {
        DispatchQueue::main()->async([weak = weak_from_this(), state, status] {
            const std::shared_ptr<ScriptedCallAudioClient> self = weak.lock();
            if (const std::shared_ptr<CallAudioClientDelegate> receiver = self ? self->m_delegate : nullptr)
                receiver->audioClientStateChanged(state, status);
        });
    }

    // The entries of the log that start with `prefix`.
    QStringList entries(const QString& prefix) const
    {
        QStringList found;
        for (const QString& entry : log)
            if (entry.startsWith(prefix))
                found << entry;
        return found;
    }
    // The cues played and stopped, in order.
    QStringList cues() const
    {
        QStringList found;
        for (const QString& entry : log)
            if (entry.startsWith("play ") || entry.startsWith("stop cue "))
                found << entry;
        return found;
    }

private:
    bool m_microphoneMuted = false;
    bool m_rumbleStrips = false;
    std::shared_ptr<CallAudioClientDelegate> m_delegate;
};

class RecordingScreenClient : public CallScreenClient {
public:
    explicit RecordingScreenClient(std::shared_ptr<ScriptedCallAudioClient> sink) : m_sink(std::move(sink)) { }

    bool open() override
    {
        m_sink->log << "screen open";
        return true;
    }
    bool close() override
    {
        m_sink->log << "screen close";
        return true;
    }
    void setDelegate(std::weak_ptr<CallScreenClientDelegate> delegate) override
    {
        m_sink->log << (delegate.lock() ? "screen delegate" : "screen delegate none");
        m_delegate = std::move(delegate);
    }
    bool selectDefault() override { return request("screen selectDefault"); }
    bool selectVirtualDesktop() override { return request("screen selectVirtualDesktop"); }
    bool selectDesktop() override { return request("screen selectDesktop"); }
    bool selectWindow() override { return request("screen selectWindow"); }
    void startSharingWithSource(const void* source) override
    {
        m_sink->log << (source ? "screen startSharingWithSource" : "screen startSharingWithSource none");
    }
    bool unshare() override { return request("screen unshare"); }
    bool view() override { return request("screen view"); }
    bool unview() override { return request("screen unview"); }
    bool joinRemoteControl() override { return request("screen joinRemoteControl"); }
    bool leaveRemoteControl() override { return request("screen leaveRemoteControl"); }
    bool endRemoteControl() override { return request("screen endRemoteControl"); }

    // What the requests answer (true: the worker took them).
    bool answer = true;
    // The delegate last set, for a test to deliver events through.
    std::shared_ptr<CallScreenClientDelegate> delegate() const { return m_delegate.lock(); }

private:
    bool request(const char* entry)
    {
        m_sink->log << QString::fromLatin1(entry);
        return answer;
    }

    std::weak_ptr<CallScreenClientDelegate> m_delegate;
    const std::shared_ptr<ScriptedCallAudioClient> m_sink;
};

class RecordingScreenLibrary : public CallScreenClient::Library {
public:
    struct Made {
        QString url;
        QString token;
        quint64 profileId = 0;
        QString displayName;
        QString proxyHost;
    };

    // Logs into the audio double's log.
    explicit RecordingScreenLibrary(std::shared_ptr<ScriptedCallAudioClient> sink) : m_sink(std::move(sink)) { }

    QList<Made> made;

    bool globalInitialize() override
    {
        m_sink->log << "screen globalInitialize";
        return true;
    }
    void globalTerminate() override { m_sink->log << "screen globalTerminate"; }
    std::shared_ptr<CallScreenClient> initWithURL(const QString& url, const QString& token, quint64 profileId,
                                                  const QString& displayName, const proxy_param_s* proxy) override
    {
        made.append({url, token, profileId, displayName, QString::fromUtf8(proxy && proxy->host ? proxy->host : "")});
        m_sink->log << "screen made";
        return std::make_shared<RecordingScreenClient>(m_sink);
    }

private:
    const std::shared_ptr<ScriptedCallAudioClient> m_sink;
};

// Both doubles installed for the scope of one test, logging into one list, and the call's class
// set up with them.
class ScopedCallMedia {
public:
    ScopedCallMedia()
        : audio(std::make_shared<ScriptedCallAudioClient>()), screen(std::make_shared<RecordingScreenLibrary>(audio)),
          m_previousAudio(CallAudioClient::sharedInstance()), m_previousScreen(CallScreenClient::library())
    {
        CallAudioClient::setSharedInstance(audio);
        CallScreenClient::setLibrary(screen);
    }
    ~ScopedCallMedia()
    {
        // The client holds its delegate, a call, which holds the client.
        audio->setDelegate(nullptr);
        CallAudioClient::setSharedInstance(m_previousAudio);
        CallScreenClient::setLibrary(m_previousScreen);
    }
    ScopedCallMedia(const ScopedCallMedia&) = delete;
    ScopedCallMedia& operator=(const ScopedCallMedia&) = delete;

    const std::shared_ptr<ScriptedCallAudioClient> audio;
    const std::shared_ptr<RecordingScreenLibrary> screen;

private:
    std::shared_ptr<CallAudioClient> m_previousAudio;
    std::shared_ptr<CallScreenClient::Library> m_previousScreen;
};

} // namespace kivo::test
