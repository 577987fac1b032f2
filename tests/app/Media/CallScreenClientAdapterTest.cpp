// The call's screen-sharing client over the real ScreenClient, installed as the application does:
// the global set-up succeeds, a joined call opens a connection to its relay (the relay reads the
// call's id from the path) and the hang-up closes it. The ScreenClient's events reach the window
// through the adapter in the order delivered, frames over the same bytes; the control functions
// handed over forward unchanged and are dead once control has ended.

#include "app/Media/CallScreenClientAdapter.h"
#include "media/screen_client/client/ScreenClient.h"
#include "tests/common/Models/Calls/CallFixture.h"
#include "tests/fakes/screen_relay/FakeScreenRelay.h"

namespace kivo::test {
namespace call_screen_client_adapter_test {

// The meeting window as the seam sees it: what it hears, in order, and what it was handed.
struct Window : CallScreenClientDelegate {
    // One entry per callback, so comparing the list checks order as well as content.
    QStringList heard;
    // Overwritten by each callback, so a check on it speaks for the latest event.
    CallScreenClient* from = nullptr;
    // QByteArray shares its data on copy, so storing the frame here keeps the sender's data
    // pointer for as long as neither side modifies the bytes.
    QByteArray pixels;
    CallScreenClientMouseFunction mouse;
    CallScreenClientKeyFunction key;

    void note(CallScreenClient* client, const QString& text)
    {
        from = client;
        heard << text;
    }
    void didReceiveFrame(CallScreenClient* c, int width, int height, const QByteArray& bytes) override
    {
        pixels = bytes;
        note(c, QStringLiteral("frame %1x%2").arg(width).arg(height));
    }
    void screenClientDidOpen(CallScreenClient* c) override { note(c, "open"); }
    void screenClientIsReconnecting(CallScreenClient* c) override { note(c, "reconnecting"); }
    void screenClientDidClose(CallScreenClient* c) override { note(c, "close"); }
    void screenClientDidStartSharing(CallScreenClient* c) override { note(c, "start sharing"); }
    void screenClientDidStopSharing(CallScreenClient* c) override { note(c, "stop sharing"); }
    void screenClientDidFail(CallScreenClient* c) override { note(c, "fail"); }
    void screenClientDidTimeoutHeartbeatRequest(CallScreenClient* c) override { note(c, "heartbeat timeout"); }
    void screenClientDidAcceptRemoteControl(CallScreenClient* c, CallScreenClientMouseFunction m,
                                            CallScreenClientKeyFunction k) override
    {
        mouse = std::move(m);
        key = std::move(k);
        note(c, "accept");
    }
    void screenClientDidRejectRemoteControl(CallScreenClient* c) override { note(c, "reject"); }
    void screenClientRemoteControlEnded(CallScreenClient* c) override { note(c, "control ended"); }
    // The question is noted before the answer is given, and the answer is given before returning.
    // An entry made by the completion therefore lands directly after the "asked by" one.
    void screenClientShowJoinRequestDialog(CallScreenClient* c, quint32 profileId, const QString& name,
                                           std::function<void(bool)> completion) override
    {
        note(c, QStringLiteral("asked by %1 %2").arg(profileId).arg(name));
        completion(true);
    }
};

// Adds a relay and the installed adapter to the call fixture. Tests either join a real call, or
// take an adapter from makeAdapter() and play the ScreenClient's part by calling the delegate that
// events() returns.
class CallScreenClientAdapterTest : public CallFixture {
protected:
    void SetUp() override
    {
        CallFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the set-up would carry on over a broken fixture.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(relay.start());
        // Comes before Call::init(), because the global set-up is meant to run through the
        // adapter.
        CallScreenClientAdapter::install();
        ASSERT_TRUE(Call::init()) << "the global set-up through the adapter";
    }
    void TearDown() override
    {
        // A test that failed early may leave its call active. It is hung up while the fixture and
        // the relay still exist, and the relay is stopped last.
        if (const std::shared_ptr<Call> active = Call::activeCall())
            active->hangup();
        CallFixture::TearDown();
        relay.stop();
    }

    // An adapter whose ScreenClient is never opened, and the delegate the ScreenClient calls.
    std::shared_ptr<CallScreenClientAdapter> makeAdapter(const std::shared_ptr<Window>& window)
    {
        auto adapter = std::make_shared<CallScreenClientAdapter>(ScreenClient::create(
            QString::fromStdString(relay.url("/desktop/viewer/1")), "token", 7, "Viewer", nullptr));
        // Needed before events() is of use: the tests expect the ScreenClient to have a delegate
        // while the adapter has one, and none once it is cleared.
        adapter->setDelegate(window);
        return adapter;
    }
    // The caller shares ownership of the result, so it can still be called after the ScreenClient
    // has dropped it.
    static std::shared_ptr<ScreenClientDelegate> events(const std::shared_ptr<CallScreenClientAdapter>& adapter)
    {
        return adapter->screenClient()->delegate();
    }

    fakes::FakeScreenRelay relay;
};

TEST_F(CallScreenClientAdapterTest, AJoinedCallOpensItsScreenClientAndTheHangUpClosesIt)
{
    const auto call = makeCall({{"desktop_strova_url", QString::fromStdString(relay.url("/desktop/presenter/4711"))}});
    joinAndConnect(call);
    // The connection opens asynchronously after the join, so the upgrades are read once the relay
    // has seen it.
    ASSERT_TRUE(relay.waitForOpen(1));
    const std::vector<fakes::RelayUpgrade> upgrades = relay.upgrades();
    // Fatal, because the next lines index the first element. It also catches a second connection
    // for the same call.
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(upgrades[0].path, "/desktop/presenter/4711");
    // A missing Cookie header becomes an empty string, in which the search finds nothing, so the
    // check fails instead of throwing.
    EXPECT_NE(upgrades[0].header("Cookie").value_or("").find("relay-cookie-1"), std::string::npos);

    // The call hands out the general interface. The cast yields null if anything other than the
    // installed adapter made its client.
    const auto adapter = std::dynamic_pointer_cast<CallScreenClientAdapter>(call->screenClient());
    ASSERT_TRUE(adapter);
    ASSERT_TRUE(adapter->screenClient()->hasWorker());
    // The meeting window's delegate hears the ScreenClient through the call's seam.
    const auto window = std::make_shared<Window>();
    adapter->setDelegate(window);
    ASSERT_TRUE(adapter->screenClient()->delegate());
    // Called directly on the delegate, so the window has heard it by the next line and no waiting
    // is needed.
    adapter->screenClient()->delegate()->screenClientDidOpen(adapter->screenClient().get());
    EXPECT_EQ(window->heard, QStringList{"open"});
    // The window is told of the adapter, the object it knows, and not of the ScreenClient that
    // raised the event.
    EXPECT_EQ(window->from, adapter.get());

    call->hangup();
    EXPECT_TRUE(relay.waitForNoneOpen());
    // The local adapter pointer keeps the object alive past the hang-up, so its cleared delegate
    // can be inspected.
    EXPECT_EQ(adapter->screenClient()->delegate(), nullptr);
}

TEST_F(CallScreenClientAdapterTest, EventsReachTheWindowInOrderAndFramesOverTheSameBytes)
{
    auto window = std::make_shared<Window>();
    const auto adapter = makeAdapter(window);
    const std::shared_ptr<ScreenClientDelegate> client = events(adapter);
    ASSERT_TRUE(client);
    ScreenClient* screen = adapter->screenClient().get();
    // Eight bytes for a frame of 2 by 1, four to the pixel.
    const QByteArray frame(2 * 1 * 4, char(0x5a));
    client->screenClientDidOpen(screen);
    client->didReceiveFrame(screen, 2, 1, frame);
    client->screenClientDidStartSharing(screen);
    client->screenClientDidTimeoutHeartbeatRequest(screen);
    client->screenClientIsReconnecting(screen);
    client->screenClientDidStartPresentation(screen); // nothing of the seam's
    client->screenClientDidStopSharing(screen);
    client->screenClientShowJoinRequestDialog(
        screen, 102, "Ann", [window](bool allow) { window->heard << QStringLiteral("allowed %1").arg(allow ? 1 : 0); });
    client->screenClientDidFail(screen);
    client->screenClientDidClose(screen);
    EXPECT_EQ(window->heard,
              QStringList({"open", "frame 2x1", "start sharing", "heartbeat timeout", "reconnecting", "stop sharing",
                           "asked by 102 Ann", "allowed 1", "fail", "close"}));
    EXPECT_EQ(window->from, adapter.get());
    // Compares addresses, not contents: equal bytes at another address would mean a copy was made
    // on the way.
    EXPECT_EQ(window->pixels.constData(), frame.constData()) << "the frame's bytes were copied";

    // Cleared, or gone: the ScreenClient keeps no delegate and nothing reaches the window.
    adapter->setDelegate({});
    EXPECT_FALSE(events(adapter));
    client->screenClientDidOpen(screen);
    adapter->setDelegate(window);
    std::weak_ptr<Window> weak = window;
    const std::shared_ptr<ScreenClientDelegate> again = events(adapter);
    window->heard.clear();
    window.reset();
    // The test's pointer was the last strong one, so neither the adapter nor the delegate in
    // `again` may own the window.
    EXPECT_TRUE(weak.expired());
    again->screenClientDidOpen(screen);
}

TEST_F(CallScreenClientAdapterTest, ControlFunctionsForwardUnchangedUntilControlEnds)
{
    struct Input {
        QStringList seen;
    };
    enum class End { Ended, Rejected, Closed, Failed, Left, ClosedByWindow, Replaced };
    const std::vector<std::pair<End, const char*>> ends = {
        {End::Ended, "the presenter ends control"}, {End::Rejected, "a later request is refused"},
        {End::Closed, "the connection closes"},     {End::Failed, "the connection fails"},
        {End::Left, "the viewer leaves"},           {End::ClosedByWindow, "the window closes the client"},
        {End::Replaced, "control is granted anew"}};
    // Each way of ending control gets a fresh window, adapter and input record, as an ended grant
    // cannot serve the next case.
    for (const auto& [end, what] : ends) {
        SCOPED_TRACE(what);
        const auto window = std::make_shared<Window>();
        const auto adapter = makeAdapter(window);
        const std::shared_ptr<ScreenClientDelegate> client = events(adapter);
        ScreenClient* screen = adapter->screenClient().get();
        // Shared with both lambdas by value, so the record outlives whichever side holds the
        // functions longest.
        const auto input = std::make_shared<Input>();
        client->screenClientDidAcceptRemoteControl(
            screen,
            [input](int action, int x, int y, int extra) {
                input->seen << QStringLiteral("mouse %1 %2 %3 %4").arg(action).arg(x).arg(y).arg(extra);
            },
            [input](int up, quint64 keyCode, quint64 modifiers) {
                input->seen << QStringLiteral("key %1 %2 %3").arg(up).arg(keyCode).arg(modifiers);
            });
        ASSERT_TRUE(window->mouse && window->key);
        // Copies, because a further grant stores new functions over the window's own. These stand
        // for a caller that kept the old ones.
        const CallScreenClientMouseFunction mouse = window->mouse;
        const CallScreenClientKeyFunction key = window->key;
        mouse(5, 10, 20, -3);
        key(1, 0x26, 0x14);
        // The key arguments are printed in decimal: 0x26 is 38 and 0x14 is 20. The negative last
        // mouse argument must keep its sign.
        EXPECT_EQ(input->seen, QStringList({"mouse 5 10 20 -3", "key 1 38 20"}));
        // Four cases arrive as ScreenClient events and two as calls on the adapter. The last is a
        // second grant, whose empty functions must not leave the first pair working.
        switch (end) {
        case End::Ended: client->screenClientRemoteControlEnded(screen); break;
        case End::Rejected: client->screenClientDidRejectRemoteControl(screen); break;
        case End::Closed: client->screenClientDidClose(screen); break;
        case End::Failed: client->screenClientDidFail(screen); break;
        case End::Left: adapter->leaveRemoteControl(); break;
        case End::ClosedByWindow: adapter->close(); break;
        case End::Replaced: client->screenClientDidAcceptRemoteControl(screen, {}, {}); break;
        }
        mouse(2, 1, 1, 0);
        key(0, 0x26, 0);
        // Still the two entries from before the end. A third or fourth would be late input that
        // got through, and the message lists it.
        EXPECT_EQ(input->seen.size(), 2) << input->seen.join(" / ").toStdString();
    }
}

} // namespace call_screen_client_adapter_test
} // namespace kivo::test
