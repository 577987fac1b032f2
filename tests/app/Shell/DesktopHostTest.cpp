// The program's own host and the call in progress: what counts as one, and "Leave Ongoing Call?"
// asked before a meeting link joins, which hangs the call up only when the user agrees.

#include "app/Shell/KivoDesktopHost.h"
#include "app/SignIn/LoginManager.h"
#include "app/UIKit/KivoAlert.h"
#include "common/Models/Calls/Call.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>

namespace kivo::test {
namespace desktop_host_test {

KivoAlert* shownAlert()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* alert = qobject_cast<KivoAlert*>(widget); alert && alert->isVisible())
            return alert;
    return nullptr;
}

class DesktopHostCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        call->setState(kCallStateJoined);
        Call::setActiveCall(call);
    }
    void TearDown() override { Call::setActiveCall(nullptr); }

    QMainWindow shell;
    KivoDesktopHost host{std::make_shared<LoginManager>(), &shell};
    std::shared_ptr<Call> call = Call::initWithCallId(900);
};

TEST_F(DesktopHostCallTest, ACallIsInProgressWhileJoiningJoinedOrRejoining)
{
    const struct {
        int state;
        bool inProgress;
    } cases[] = {
        {kCallStateInactive, false}, {kCallStateJoining, true},  {kCallStateJoined, true},
        {kCallStateRejoining, true}, {kCallStateLeaving, false}, {kCallStateFailed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Call::stringWithCallState(c.state).toStdString());
        call->setState(c.state);
        EXPECT_EQ(host.isCallInProgress(), c.inProgress);
    }
    Call::setActiveCall(nullptr);
    EXPECT_FALSE(host.isCallInProgress()) << "no active call";
}

TEST_F(DesktopHostCallTest, LeavingTheCallIsAskedFirstAndHangsUpBeforeTheJoinGoesOn)
{
    int leaves = 0;
    int stateWhenLeaving = -100;
    const auto leave = [&] {
        ++leaves;
        stateWhenLeaving = call->state();
    };

    host.confirmLeavingCall(leave);
    KivoAlert* alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->messageText(), "Leave Ongoing Call?");
    EXPECT_EQ(alert->informativeText(), "You are in a call. Leave it to join the meeting of this link?");
    ASSERT_EQ(alert->buttons().size(), 2);
    EXPECT_EQ(alert->buttons()[0]->text(), "Leave and Join Meeting");
    EXPECT_EQ(alert->buttons()[1]->text(), "Cancel");
    EXPECT_EQ(KivoAlert::keyEquivalent(alert->buttons()[1]), "\033");

    // Cancel: the call goes on and nothing joins.
    alert->buttons()[1]->click();
    ASSERT_TRUE(waitUntil([] { return shownAlert() == nullptr; }));
    EXPECT_EQ(leaves, 0);
    EXPECT_EQ(call->state(), kCallStateJoined);

    // The first button: the call is hung up, then the join goes on, once.
    host.confirmLeavingCall(leave);
    alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    alert->buttons()[0]->click();
    ASSERT_TRUE(waitUntil([&] { return leaves > 0; }));
    EXPECT_EQ(stateWhenLeaving, kCallStateLeaving);
    EXPECT_TRUE(waitUntil([] { return shownAlert() == nullptr; }));
    EXPECT_EQ(leaves, 1);
}

} // namespace desktop_host_test
} // namespace kivo::test
