#pragma once

// A double of the meeting's video client: writes every operation into an ordered log (in the
// words of the operation, "start ...", "setSending 1", "stop", "delegate none"), answers
// isActive(), stateString() and getServiceType() from what the test sets, and delivers the reports
// a test scripts through the seam's own queued delivery (to whoever is the delegate when the
// report runs). Its factory, installed for the scope of one test, makes these clients and
// answers the cameras the test lists.

#include "app/Media/MeetingVideoClient.h"

#include <QStringList>

namespace kivo::test {

class RecordingVideoClient : public MeetingVideoClient {
public:
    explicit RecordingVideoClient(std::shared_ptr<QStringList> log) : m_log(std::move(log)) { }

    void start(const QString& controlUrl, const proxy_param_s& proxy, const QString& stunServerUrl, qint64 callId,
               const QString& token, bool sending) override
    {
        *m_log << QStringLiteral("start %1 | %2:%3 type %4 | %5 | %6 | %7 | sending %8")
                      .arg(controlUrl, QString::fromUtf8(proxy.host ? proxy.host : ""))
                      .arg(proxy.port)
                      .arg(proxy.type)
                      .arg(stunServerUrl)
                      .arg(callId)
                      .arg(token)
                      .arg(sending ? 1 : 0);
        serviceType = sending ? kVideoServiceTypeSendAndReceive : kVideoServiceTypeReceive;
    }
    void stop() override
    {
        *m_log << QStringLiteral("stop");
        serviceType = 0;
    }
    bool isActive() const override { return active; }
    QString stateString() const override { return state; }
    int getServiceType() const override { return serviceType; }
    void setSending(bool sending) override
    {
        *m_log << QStringLiteral("setSending %1").arg(sending ? 1 : 0);
        serviceType = sending ? kVideoServiceTypeSendAndReceive : kVideoServiceTypeReceive;
    }
    void setRemotePause(quint32 videoId, bool pause) override
    {
        *m_log << QStringLiteral("setRemotePause %1 %2").arg(videoId).arg(pause ? 1 : 0);
    }
    void setCurrentDevice(const VideoDevice& device) override { *m_log << "setCurrentDevice " + device.identifier; }
    void setHDMode(bool hd) override
    {
        hdMode = hd;
        *m_log << QStringLiteral("setHDMode %1").arg(hd ? 1 : 0);
    }
    void setDisplayDimension(qint64 displayId, int width, int height) override
    {
        *m_log << QStringLiteral("setDisplayDimension %1 %2x%3").arg(displayId).arg(width).arg(height);
    }
    void setDelegate(MeetingVideoClientDelegate* delegate) override
    {
        *m_log << (delegate ? QStringLiteral("delegate") : QStringLiteral("delegate none"));
        MeetingVideoClient::setDelegate(delegate);
    }

    bool active = false;
    QString state = QStringLiteral("unknown");
    int serviceType = 0;
    bool hdMode = false;

private:
    const std::shared_ptr<QStringList> m_log;
};

class RecordingVideoFactory : public MeetingVideoClient::Factory {
public:
    std::shared_ptr<MeetingVideoClient> makeClient() override
    {
        *log << QStringLiteral("make");
        auto client = std::make_shared<RecordingVideoClient>(log);
        made.append(client);
        return client;
    }
    QList<VideoDevice> devices() const override { return cameras; }
    std::optional<VideoDevice> currentDevice() const override
    {
        return cameras.isEmpty() ? std::nullopt : std::optional<VideoDevice>(cameras.first());
    }
    void setDevice(const VideoDevice& device) override { *log << "setDevice " + device.identifier; }

    const std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    QList<VideoDevice> cameras;
    QList<std::shared_ptr<RecordingVideoClient>> made;
    // The newest client made, or none.
    RecordingVideoClient* client() const { return made.isEmpty() ? nullptr : made.last().get(); }
};

// The factory installed for one test; the one before comes back after.
class ScopedVideoFactory {
public:
    ScopedVideoFactory()
        : factory(std::make_shared<RecordingVideoFactory>()), m_previous(MeetingVideoClient::installedFactory())
    {
        MeetingVideoClient::installFactory(factory);
    }
    ~ScopedVideoFactory() { MeetingVideoClient::installFactory(m_previous); }
    ScopedVideoFactory(const ScopedVideoFactory&) = delete;
    ScopedVideoFactory& operator=(const ScopedVideoFactory&) = delete;

    const std::shared_ptr<RecordingVideoFactory> factory;

private:
    std::shared_ptr<MeetingVideoClient::Factory> m_previous;
};

} // namespace kivo::test
