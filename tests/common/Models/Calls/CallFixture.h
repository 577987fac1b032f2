#pragma once

// What the tests of a call in progress share: the fake REST service and push relay, the media
// doubles installed and the call's class set up with them, a signed-in user, a delegate that
// writes down every call event and merges pushed copies as the meeting window does, and the
// "ActiveCallStateChanged" notifications seen.

#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallDelegate.h"
#include "platform/NotificationCenter.h"
#include "push/Juggernaut/Juggernaut.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/CallMediaDoubles.h"
#include "tests/support/FakePushRelay.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kivo::test {

inline QString idOf(const std::shared_ptr<CallParticipation>& participation)
{
    const auto id = participation ? participation->modelId() : std::nullopt;
    return id ? QString::number(*id) : QStringLiteral("-");
}

inline QString profileIdOf(const std::shared_ptr<Profile>& profile)
{
    const auto id = profile ? profile->modelId() : std::nullopt;
    return id ? QString::number(*id) : QStringLiteral("-");
}

// Writes down every event of the call; merges pushed copies of the call and of its roster into
// the call it watches, as the meeting window does.
class RecordingCallDelegate : public CallDelegate {
public:
    QStringList events;
    std::weak_ptr<Call> call;

    void volumeStateDidChange(const CallPtr&) override { events << "volumes"; }
    void signalStrengthDidChange(const CallPtr&) override { events << "signals"; }
    void callParticipationWasMuted(const ParticipationPtr& participation, bool byMuteOnJoin) override
    {
        events << QStringLiteral("muted by %1%2")
                      .arg(profileIdOf(participation ? participation->muter() : nullptr),
                           byMuteOnJoin ? " on join" : "");
    }
    void didAddParticipation(const CallPtr&, const ParticipationPtr& participation) override
    {
        events << "added " + idOf(participation);
    }
    void didUpdateCurrentProfileCallParticipation(const CallPtr&, const ParticipationPtr& participation) override
    {
        events << "own " + (participation ? participation->status() : QString());
    }
    void didUpdateStatus(const CallPtr&, const QString& status, const ParticipationPtr& participation) override
    {
        events << QStringLiteral("status %1 %2").arg(idOf(participation), status);
    }
    void didUpdateCurrentUserIsPresenter(const CallPtr&, bool isPresenter) override
    {
        events << QStringLiteral("presenter %1").arg(isPresenter);
    }
    void videoConnectionsStartedForCall(const CallPtr&) override { events << "video started"; }
    void videoConnectionsStoppedForCall(const CallPtr&) override { events << "video stopped"; }
    void screenPresentationStartedByCallParticipation(const ParticipationPtr& participation) override
    {
        events << "presenting " + idOf(participation);
    }
    void screenPresentationTakenOverByCallParticipation(const ParticipationPtr& participation) override
    {
        events << "taken over by " + idOf(participation);
    }
    void screenPresentationEnded() override { events << "presentation ended"; }
    void didStartRecordingCall(const CallPtr&) override { events << "recording"; }
    void didUpdateStatus(const CallPtr&, qint32 status) override { events << QStringLiteral("code %1").arg(status); }

    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString&) override
    {
        ++pushes;
        const std::shared_ptr<Call> watched = call.lock();
        if (!watched || !object)
            return;
        if (const auto roster = std::dynamic_pointer_cast<Roster>(object))
            watched->updateRoster(roster);
        else if (model == watched)
            watched->updateModelPropertiesWithModel(*object);
    }
    int pushes = 0;
};

class CallFixture : public AccountRecordTest {
protected:
    static void SetUpTestSuite() { s_relay = std::make_unique<FakePushRelay>(); }
    static void TearDownTestSuite() { s_relay.reset(); }

    void SetUp() override
    {
        AccountRecordTest::SetUp();
        ASSERT_TRUE(s_relay->isRunning()) << s_relay->failure().toStdString();
        Juggernaut::sharedInstance()->setUrlComponents(std::make_shared<QUrl>(s_relay->urlComponents()));
        settings->setAudioHost(QString());
        settings->setAudioBasePort(0);
        DravoModel::setCurrentSessionCookie(QStringLiteral("relay-cookie-1"));
        ASSERT_TRUE(Call::init());
        media.audio->log.clear();
        observer = NotificationCenter::defaultCenter().addObserverForName(
            ActiveCallStateChangedNotification, nullptr, nullptr, [this](const Notification& posted) {
                notifications << QStringLiteral("%1/%2")
                                     .arg(Call::stateWithNotification(posted))
                                     .arg(posted.userInfo().value(kActiveCallStateChangedStatusKey).toInt());
            });
    }
    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(observer);
        Call::setActiveCall(nullptr);
        spinFor(std::chrono::milliseconds(20)); // queued session work of the test
        Juggernaut::sharedInstance()->disconnect();
        AccountRecordTest::TearDown();
    }

    // A call with the signed-in user and two others, an audio host and a screen relay; the
    // recording delegate watches it.
    std::shared_ptr<Call> makeCall(QJsonObject changes = {})
    {
        QJsonObject json = QJsonDocument::fromJson(R"({
            "id": 4711, "uuid": "call-4711", "lock_version": 1, "channel": "/calls/4711",
            "host": "audio3.kivo.example:5000", "media_host": "media7.kivo.example:5200",
            "audio_ws_url": "wss://audio.kivo.example:9300",
            "desktop_strova_url": "wss://screen.kivo.example/desktop", "roster_channel": "/rosters/4711",
            "participations": [
                {"id": 1, "status": "present", "profile": {"id": 101, "full_name": "Mira Tessel"}},
                {"id": 2, "status": "invited", "profile": {"id": 102, "full_name": "Oskar Lind"}},
                {"id": 3, "status": "invited", "profile": {"id": 103, "full_name": "Ines Varga"}}
            ]})")
                               .object();
        for (auto change = changes.begin(); change != changes.end(); ++change)
            json.insert(change.key(), change.value());
        const auto call = Call::modelWithDictionary(json);
        call->setDelegate(delegate);
        delegate->call = call;
        return call;
    }

    // Joins and lets the engine connect.
    void joinAndConnect(const std::shared_ptr<Call>& call)
    {
        const qsizetype starts = media.audio->starts.size();
        call->join();
        ASSERT_TRUE(waitUntil([&] { return media.audio->starts.size() > starts; }));
        media.audio->report(kAudioClientStateConnecting);
        media.audio->report(kAudioClientStateConnected);
        ASSERT_TRUE(waitUntil([&] { return call->state() == kCallStateJoined; }));
    }

    // Sends a pushed record on the channel, waits until the delegate has handled it.
    bool push(const QString& channel, const QJsonObject& record, const char* klass = "Call")
    {
        const int before = delegate->pushes;
        // Until the relay has the subscription of the current connection (a copy that reached
        // nobody is simply sent again).
        const QJsonObject message{{"type", "update"}, {"klass", klass}, {"record", record}};
        if (!waitUntil([&] { return s_relay->push(channel, message) == 1; }, std::chrono::seconds(10)))
            return false;
        return waitUntil([&] { return delegate->pushes > before; });
    }
    // The channels the relay has for the push channel's current connection.
    static QJsonArray relayChannels()
    {
        if (!Juggernaut::sharedInstance()->isConnected())
            return {};
        const QJsonObject client = s_relay->client(Juggernaut::sharedInstance()->sessionId());
        return client.value("connected").toBool() ? client.value("channels").toArray() : QJsonArray();
    }
    // Waits until the relay has the current connection's subscription to `channel`.
    static bool waitForSubscription(const QString& channel)
    {
        return waitUntil([&] { return relayChannels().contains(channel); }, std::chrono::seconds(10));
    }

    ScopedCallMedia media;
    ScopedCurrentProfile signedIn{signedInProfile(101, "Mira Tessel", {"vqe_audio_feature"})};
    std::shared_ptr<RecordingCallDelegate> delegate = std::make_shared<RecordingCallDelegate>();
    QStringList notifications;
    ObserverToken observer;
    static inline std::unique_ptr<FakePushRelay> s_relay;
};

} // namespace kivo::test
