// The call's screen-sharing client over the real ScreenClient, installed as the application does:
// the global set-up succeeds, a joined call opens a connection to its relay (the relay reads the
// call's id from the path) and the hang-up closes it.

#include "app/Media/CallScreenClientAdapter.h"
#include "media/screen_client/client/ScreenClient.h"
#include "tests/common/Models/Calls/CallFixture.h"
#include "tests/fakes/screen_relay/FakeScreenRelay.h"

namespace kivo::test {
namespace call_screen_client_adapter_test {

class CallScreenClientAdapterTest : public CallFixture {
protected:
    void SetUp() override
    {
        CallFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(relay.start());
        CallScreenClientAdapter::install();
        ASSERT_TRUE(Call::init()) << "the global set-up through the adapter";
    }
    void TearDown() override
    {
        if (const std::shared_ptr<Call> active = Call::activeCall())
            active->hangup();
        CallFixture::TearDown();
        relay.stop();
    }

    fakes::FakeScreenRelay relay;
};

TEST_F(CallScreenClientAdapterTest, AJoinedCallOpensItsScreenClientAndTheHangUpClosesIt)
{
    const auto call = makeCall({{"desktop_strova_url", QString::fromStdString(relay.url("/desktop/presenter/4711"))}});
    joinAndConnect(call);
    ASSERT_TRUE(relay.waitForOpen(1));
    const std::vector<fakes::RelayUpgrade> upgrades = relay.upgrades();
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(upgrades[0].path, "/desktop/presenter/4711");
    EXPECT_NE(upgrades[0].header("Cookie").value_or("").find("relay-cookie-1"), std::string::npos);

    const auto adapter = std::dynamic_pointer_cast<CallScreenClientAdapter>(call->screenClient());
    ASSERT_TRUE(adapter);
    ASSERT_TRUE(adapter->screenClient()->hasWorker());
    // The meeting window's delegate reaches the ScreenClient through the call's seam.
    struct Window : CallScreenClientDelegate, ScreenClientDelegate {
        void didReceiveFrame(ScreenClient*, int, int, const QByteArray&) override { }
    };
    const auto window = std::make_shared<Window>();
    adapter->setDelegate(window);
    EXPECT_EQ(adapter->screenClient()->delegate(), window);

    call->hangup();
    EXPECT_TRUE(relay.waitForNoneOpen());
    EXPECT_EQ(adapter->screenClient()->delegate(), nullptr);
}

} // namespace call_screen_client_adapter_test
} // namespace kivo::test
