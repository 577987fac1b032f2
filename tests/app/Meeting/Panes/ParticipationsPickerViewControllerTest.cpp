// The presenters' picker against the fake REST service: it asks for the active call's
// non-presenters, lists their people (those without an account markable too) and hands the
// participations of the marked people in the service's order; a failed request leaves the list
// empty with the spinner stopped.

#include "app/Meeting/Panes/ParticipationsPickerViewController.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/People/Profile.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/common/Models/ModelTestSupport.h"

#include <QJsonArray>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kivo::test::participations_picker_view_controller_test {

using Response = FakeRestService::Response;

// The participation's id and its profile's id are separate numbers, such as 7 and 102 for Ada, so
// a check on the handed ids also shows that the participation's own id came through and not the
// person's.
QJsonObject participationJson(qint64 id, qint64 profileId, const QString& name, bool registered)
{
    return {{"id", id},
            {"status", "present"},
            {"profile", QJsonObject{{"id", profileId}, {"full_name", name}, {"registered?", registered}}}};
}

// Each call to the delegate adds one inner list to handed. Its size therefore counts the calls,
// and each inner list keeps the order in which the picker passed the participations.
struct RecordingDelegate : ParticipationsPickerViewControllerDelegate {
    QList<QList<qint64>> handed;
    void didSelectParticipations(ParticipationsPickerViewController*,
                                 const QList<std::shared_ptr<CallParticipation>>& participations) override
    {
        QList<qint64> ids;
        // A participation without an id is written down as 0 instead of being left out, so it
        // would still upset the comparison of the lists.
        for (const auto& participation : participations)
            ids << participation->modelId().value_or(0);
        handed << ids;
    }
};

class ParticipationsPickerTest : public FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        // The id becomes part of the request's path, so it has to be set before a picker loads
        // anything; the routes below are registered for 4711.
        call->setModelId(4711);
    }

    std::shared_ptr<Call> call = std::make_shared<Call>();
    // Members are built in the order they are declared, so the call exists before it is made the
    // active one, and it is still there when this scope ends.
    ScopedActiveCall active{call};
    ScopedCurrentProfile signedIn{signedInProfile(101, "Mira Tessel", {})};
};

TEST_F(ParticipationsPickerTest, ListsTheNonPresentersAndHandsTheMarkedOnesParticipationsInTheServicesOrder)
{
    ASSERT_TRUE(service().addRoute("GET", "/calls/4711/non_speakers",
                                   Response::json(QJsonArray{participationJson(7, 102, "Ada Park", true),
                                                             participationJson(8, 103, "Bo Lind", false),
                                                             participationJson(9, 104, "Cy Moss", true)})));
    ParticipationsPickerViewController picker(QStringLiteral("Add"));
    RecordingDelegate delegate;
    picker.setDelegate(&delegate);
    int handlerCalls = 0;
    // The handler is set only to be counted: if the picker ran it as well as the delegate, the
    // last check of the test would see it.
    picker.setSelectionHandler([&](ProfilesPickerViewController&, const auto&) { ++handlerCalls; });
    picker.show();
    picker.loadContactsFromServer();
    // Checked before waitUntil, because once that returns the answer is in and the spinner has
    // stopped.
    EXPECT_TRUE(picker.loadingContactsProgressIndicator()->isVisible()) << "the spinner turns while it waits";
    ASSERT_TRUE(waitUntil([&] { return picker.potentialInviteeArray().size() == 3; }));
    EXPECT_FALSE(picker.loadingContactsProgressIndicator()->isVisible());
    const QList<FakeRestService::Request> requests = service().requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/calls/4711/non_speakers");
    EXPECT_EQ(picker.nonSpeakingParticipations().size(), 3);

    // Bo has no account and can be marked all the same; the order is the service's, not the marks'.
    picker.setSelectionForRowAtIndex(2);
    picker.setSelectionForRowAtIndex(1);
    picker.callButton()->click();
    ASSERT_EQ(delegate.handed.size(), 1);
    // Cy (row 2) was marked before Bo (row 1), so following the marks would give 9, 8.
    EXPECT_EQ(delegate.handed[0], QList<qint64>({8, 9}));

    // A marked person whom no participation matches adds nothing.
    picker.loadProfiles({picker.nonSpeakingParticipations()[0]->profile(),
                         std::static_pointer_cast<Profile>(Profile::modelWithDictionary(
                             QJsonObject{{"id", 120}, {"full_name", "Al Bee"}, {"registered?", true}}))});
    // This marks Ada and Al. The participations 7, 8 and 9 from the first load are still held, so
    // Ada finds hers and Al, with id 120, finds none, which leaves 7 alone.
    picker.selectAllButtonClicked();
    picker.callButton()->click();
    ASSERT_EQ(delegate.handed.size(), 2);
    EXPECT_EQ(delegate.handed[1], QList<qint64>({7}));
    EXPECT_EQ(handlerCalls, 0) << "the participations go to the delegate only";
}

TEST_F(ParticipationsPickerTest, AFailedRequestLeavesTheListEmptyWithTheSpinnerStopped)
{
    ASSERT_TRUE(
        service().addRoute("GET", "/calls/4711/non_speakers", Response::json(QJsonObject{{"error", "nope"}}, 422)));
    ParticipationsPickerViewController picker(QStringLiteral("Add"));
    picker.show();
    picker.loadContactsFromServer();
    EXPECT_TRUE(picker.loadingContactsProgressIndicator()->isVisible());
    // The wait is on the spinner and not on the list, which is empty from the start and would end
    // the wait at once.
    ASSERT_TRUE(waitUntil([&] { return !picker.loadingContactsProgressIndicator()->isVisible(); }));
    EXPECT_TRUE(settle());
    EXPECT_TRUE(picker.potentialInviteeArray().isEmpty());
    EXPECT_TRUE(picker.nonSpeakingParticipations().isEmpty());
    EXPECT_FALSE(picker.callButton()->isEnabled());
}

} // namespace kivo::test::participations_picker_view_controller_test
