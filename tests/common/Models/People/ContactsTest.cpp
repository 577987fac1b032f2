// People lists and the operations on them: contacts, registered contacts, the lightweight list,
// name completion with its one running request, suggestions and their rejection, invitations and
// the text message with the mobile-app link.

#include "common/Models/Account/DownloadMobileAppSmsMessage.h"
#include "common/Models/Account/SmsMessage.h"
#include "common/Models/People/Contact.h"
#include "common/Models/People/ContactAutoComplete.h"
#include "common/Models/People/ContactSuggestion.h"
#include "common/Models/People/Invite.h"
#include "common/Models/People/RegisteredContact.h"
#include "common/Models/People/RegisteredContactAutoComplete.h"
#include "common/Models/People/RejectedContactSuggestion.h"
#include "common/Models/People/SentInvite.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QJsonArray>

namespace kivo::test {
namespace contacts_test {

// Checks people records end to end against a fake REST service. A test first registers an answer
// with addRoute, then starts a find or a save, waits until a callback has counted, and compares
// both the decoded objects and the request the service recorded. SaveOutcome or Heard collects the
// callbacks by reference, so the waiting has to end before these locals go out of scope. The
// completion tests add a second concern, the one request slot shared by all completion records,
// and read the order of sent queries to see which calls got through.
class ContactsTest : public AccountRecordTest { };

// The uuid is derived from the id, so 202 gives "person-202", which the invitation test expects
// back in the request. There is no lock_version here; a test that needs one sets it on the decoded
// profile.
QJsonObject personJson(qint64 id, const char* fullName, const char* email)
{
    return {{"id", id},
            {"uuid", QStringLiteral("person-%1").arg(id)},
            {"full_name", fullName},
            {"email", email},
            {"registered?", true},
            {"presence_dot", 2}};
}

// The order matters: the tests take Ada at index 0 and Bo at index 1 or as the last element.
const QJsonArray kTwoPeople{personJson(201, "Ada Quill", "ada@kivo.example"),
                            personJson(202, "Bo Renn", "bo@kivo.example")};

// The same checks run for four list classes, which differ in path, in class name and, for the
// lightweight list, in the query sent.
TEST_F(ContactsTest, ListsComeFromTheirPathsAsProfiles)
{
    using Finder = std::function<void(DravoModel::SuccessBlock, DravoModel::FailureBlock)>;
    // Gives the instance method findWithSuccess the same call shape as the static
    // findLightweightWithSuccess, so one table can hold both. The finder is captured by value,
    // which keeps it alive as long as its table entry.
    const auto listOf = [](const ModelPtr& finder) -> Finder {
        return [finder](DravoModel::SuccessBlock success, DravoModel::FailureBlock failure) {
            finder->findWithSuccess(std::move(success), std::move(failure));
        };
    };
    struct Case {
        const char* path;
        const char* className;
        Finder find;
        QJsonObject query;
    };
    const Case cases[] = {
        {"/v3/contacts", "Contact", listOf(std::make_shared<Contact>()), {}},
        {"/v3/registered_contacts", "RegisteredContact", listOf(std::make_shared<RegisteredContact>()), {}},
        {"/v2/contacts", "Contact_Private_Lightweight", &Contact::findLightweightWithSuccess, {{"autocomplete", "1"}}},
        {"/rejected_contact_suggestions",
         "RejectedContactSuggestion",
         listOf(std::make_shared<RejectedContactSuggestion>()),
         {}},
    };
    for (const Case& c : cases) {
        // The check for exactly one request below needs a fresh start in each pass, as the service
        // is shared by the whole process.
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(service().addRoute("GET", c.path, Response::json(kTwoPeople)));
        SaveOutcome outcome;
        ModelList found;
        c.find(
            [&](const ModelPtr& first, const ModelList& objects) {
                // The wrapper passes the result on to the outcome, which does the counting, and
                // keeps the whole list besides, since the checks below also look at its last
                // element.
                outcome.success()(first, objects);
                found = objects;
            },
            outcome.failure());
        ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; })) << c.path;
        // The wait above ends at the first callback. Letting the remaining work finish gives a
        // repeated callback or a second request the chance to show in the counts below.
        settle();

        ASSERT_EQ(outcome.successes, 1) << c.path;
        ASSERT_EQ(found.size(), 2) << c.path;
        // This compares pointers: the first argument of the callback is the very object at the
        // head of the list, not an equal copy.
        EXPECT_EQ(outcome.first, found.first()) << c.path;
        const auto second = std::dynamic_pointer_cast<Profile>(found.last());
        ASSERT_TRUE(second) << c.path;
        // The cast above accepts any subclass of Profile, so the class name is what tells a
        // Contact from a RegisteredContact.
        EXPECT_EQ(second->modelClass().name(), c.className);
        EXPECT_EQ(second->fullName(), "Bo Renn");
        EXPECT_EQ(second->presenceStatus(), kPresenceAvailable);
        const QList<FakeRestService::Request> requests = service().requests();
        ASSERT_EQ(requests.size(), 1) << c.path;
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, c.path);
        // The whole query is compared, so an unexpected extra parameter fails as well as a missing
        // one.
        EXPECT_EQ(requests[0].query, c.query) << c.path;
    }
}

TEST_F(ContactsTest, SuggestionsCarryTwoListsOfProfiles)
{
    // The answer is one object holding two arrays, not an array of people, so the find yields a
    // single ContactSuggestion that carries both lists.
    ASSERT_TRUE(service().addRoute(
        "GET", "/contact_suggestions",
        Response::json(QJsonObject{{"suggestions", kTwoPeople},
                                   {"others", QJsonArray{personJson(203, "Cy Moor", "cy@kivo.example")}}})));
    SaveOutcome outcome;
    std::make_shared<ContactSuggestion>()->findWithSuccess(outcome.success(), outcome.failure());
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));

    const auto suggestion = std::dynamic_pointer_cast<ContactSuggestion>(outcome.first);
    ASSERT_TRUE(suggestion);
    ASSERT_EQ(suggestion->suggestedProfiles().size(), 2);
    EXPECT_EQ(suggestion->suggestedProfiles()[1]->email(), "bo@kivo.example");
    ASSERT_EQ(suggestion->otherProfiles().size(), 1);
    EXPECT_EQ(suggestion->otherProfiles()[0]->profileId(), 203);
    EXPECT_EQ(suggestion->otherProfiles()[0]->modelClass().name(), "Profile");
}

TEST_F(ContactsTest, RejectingASuggestionPostsThePersonsId)
{
    // The answer repeats the person in full although the request names just the id, so the name
    // checked at the end can be read from it.
    ASSERT_TRUE(service().addRoute("POST", "/rejected_contact_suggestions",
                                   Response::json(personJson(202, "Bo Renn", "bo@kivo.example"), 201)));
    const auto person = Profile::modelWithDictionary(personJson(202, "Bo Renn", "bo@kivo.example"));
    const auto rejection = RejectedContactSuggestion::initWithProfile(person);
    SaveOutcome outcome;
    rejection->saveWithSuccess(outcome.success(), outcome.failure());
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));

    EXPECT_EQ(outcome.successes, 1);
    const QList<FakeRestService::Request> requests = service().requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    // The rejection's own profile keys are empty; only the person's id is named.
    const QJsonObject body = requests[0].json.toObject();
    EXPECT_EQ(body.value("profile_id"), 202);
    EXPECT_FALSE(body.contains("id"));
    EXPECT_FALSE(body.contains("email"));
    EXPECT_FALSE(body.contains("profile"));
    EXPECT_EQ(rejection->fullName(), "Bo Renn") << "the answer is read into the rejection";
}

// The nested profile holds just the keys meant for a request. Values such as full_name and
// presence_dot, which the known profile was decoded with, must not be sent.
TEST_F(ContactsTest, InvitationsNestThePersonWithTheProfilesRequestKeys)
{
    auto known = Profile::modelWithDictionary(personJson(202, "Bo Renn", "bo@kivo.example"));
    // With a version set, the second case can show that lock_version is sent for a known profile,
    // while the invitation by address has neither id, uuid nor version.
    known->setLockVersion(4);
    struct Case {
        const char* name;
        std::shared_ptr<Invite> invite;
        QJsonObject nested;
        const char* address;
    };
    const Case cases[] = {
        {"by address",
         Invite::initWithEmailAddress("di@kivo.example"),
         {{"email", "di@kivo.example"}, {"privacy_mask", 0}},
         "di@kivo.example"},
        {"by profile",
         Invite::initWithProfile(known),
         {{"id", 202}, {"uuid", "person-202"}, {"lock_version", 4}, {"email", "bo@kivo.example"}, {"privacy_mask", 0}},
         "bo@kivo.example"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(service().reset());
        // The answer names a third person, Di Vale with id 205. In the second case the invitation
        // starts out with Bo Renn, so finding Di Vale afterwards proves that the nested profile
        // was read from the answer.
        ASSERT_TRUE(service().addRoute(
            "POST", "/invites",
            Response::json(QJsonObject{{"id", 61}, {"profile", personJson(205, "Di Vale", "di@kivo.example")}}, 201)));
        // The capture has to exist before the save starts, and it is made anew in each pass so
        // that the expected count of 1 refers to this save alone.
        LogCapture log;
        SaveOutcome outcome;
        c.invite->saveWithSuccess(outcome.success(), outcome.failure());
        ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; })) << c.name;

        EXPECT_EQ(lastBody(), (QJsonObject{{"profile", c.nested}})) << c.name;
        // The address is masked as in the push log lines.
        EXPECT_EQ(log.count(log::Level::Info, "Saving invite for <>\n("), 1) << c.name << "\n" << log.text();
        EXPECT_EQ(log.count(c.address), 0) << c.name << "\n" << log.text();
        EXPECT_EQ(outcome.successes, 1) << c.name;
        EXPECT_EQ(c.invite->modelId(), 61) << c.name;
        ASSERT_TRUE(c.invite->profile()) << c.name;
        EXPECT_EQ(c.invite->profile()->fullName(), "Di Vale") << c.name;
    }

    // An address the service does not take is a 422 for the caller to test.
    ASSERT_TRUE(service().addRoute(
        "POST", "/invites",
        Response::json(QJsonObject{{"errors", QJsonObject{{"email", QJsonArray{QJsonObject{{"code", 1}}}}}}}, 422)));
    // The 201 answer from the last pass was registered for the same method and path; this save
    // relies on the 422 registered after it being the one served.
    SaveOutcome refused;
    Invite::initWithEmailAddress("not an address")->saveWithSuccess(refused.success(), refused.failure());
    ASSERT_TRUE(waitUntil([&] { return refused.calls() > 0; }));
    // This must stop the test on failure, because the error read next is there only after the
    // failure callback has run.
    ASSERT_EQ(refused.failures, 1);
    EXPECT_TRUE(refused.error->isHTTPUnprocessableEntity());
}

// The second record has an explicit null profile. It must still be listed, with no profile, rather
// than be dropped or get an empty one.
TEST_F(ContactsTest, SentInvitationsAreListed)
{
    ASSERT_TRUE(service().addRoute(
        "GET", "/sent_invites",
        Response::json(QJsonArray{QJsonObject{{"id", 61}, {"profile", personJson(205, "Di Vale", "di@kivo.example")}},
                                  QJsonObject{{"id", 62}, {"profile", QJsonValue::Null}}})));
    SaveOutcome outcome;
    ModelList sent;
    std::make_shared<SentInvite>()->findWithSuccess(
        [&](const ModelPtr& first, const ModelList& objects) {
            outcome.success()(first, objects);
            sent = objects;
        },
        outcome.failure());
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));
    ASSERT_EQ(sent.size(), 2);
    const auto first = std::dynamic_pointer_cast<SentInvite>(sent[0]);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->profile());
    EXPECT_EQ(first->profile()->email(), "di@kivo.example");
    EXPECT_FALSE(std::static_pointer_cast<SentInvite>(sent[1])->profile());
}

TEST_F(ContactsTest, TextMessageNamesTheTextItSends)
{
    ASSERT_TRUE(service().addRoute("POST", "/sms_messages",
                                   Response::json(QJsonObject{{"id", 8}, {"to", "+1 555 0100"}}, 201)));
    struct Case {
        const char* name;
        std::shared_ptr<SmsMessage> message;
        // QJsonObject::value answers Undefined for a missing key, so one comparison covers both
        // the key that is sent and the one that must be absent.
        QJsonValue bodyKey; // undefined: not sent
    };
    const Case cases[] = {
        {"plain", std::make_shared<SmsMessage>(), QJsonValue::Undefined},
        {"mobile app link", std::make_shared<DownloadMobileAppSmsMessage>(), "download_mobile_app"},
    };
    for (const Case& c : cases) {
        // The number is written differently from the one in the answer, so the later check of to()
        // can tell a value read back from the one set here.
        c.message->setTo("(555) 0100");
        SaveOutcome outcome;
        c.message->saveWithSuccess(outcome.success(), outcome.failure());
        ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; })) << c.name;

        // The fields are nested under "sms_message", unlike the rejection's, which stand at the
        // top level of the body.
        const QJsonObject body = lastBody().value("sms_message").toObject();
        EXPECT_EQ(body.value("to"), "(555) 0100") << c.name;
        EXPECT_EQ(body.value("body_key"), c.bodyKey) << c.name;
        EXPECT_EQ(c.message->to(), "+1 555 0100") << c.name << ": the answer is read back";
        EXPECT_EQ(c.message->modelId(), 8) << c.name;
    }
}

// Name completion.

class AutocompleteTest : public ContactsTest {
protected:
    // Gathers the callbacks of one completion call. Successes and failures are counted apart, and
    // their sum staying 0 shows that a call was never answered.
    struct Heard {
        int successes = 0;
        int failures = 0;
        std::shared_ptr<ContactAutoComplete> record;
        ModelList contacts;
    };

    // Takes the base class, so a registered completion goes through the same steps. The callbacks
    // hold heard by reference; it must outlive the request.
    static void complete(const std::shared_ptr<ContactAutoComplete>& autocomplete, const char* query, Heard& heard)
    {
        autocomplete->autocompleteForString(
            query,
            [&heard](const std::shared_ptr<ContactAutoComplete>& record, const ModelList& contacts) {
                ++heard.successes;
                heard.record = record;
                heard.contacts = contacts;
            },
            [&heard](const std::shared_ptr<ContactAutoComplete>& record, const DravoModelError&) {
                ++heard.failures;
                heard.record = record;
            });
    }

    // One entry per received request, path and query joined by a space, in the order of arrival,
    // such as "/contact_auto_completes a".
    static QStringList sentQueries()
    {
        QStringList sent;
        for (const FakeRestService::Request& request : service().requests())
            sent << request.path + " " + request.json.toObject().value("q").toString();
        return sent;
    }
};

// The first call takes the free slot and sends "a". "ad" then waits, "ada" takes its place, and
// once "a" has ended "ada" is sent, so three calls make two requests.
TEST_F(AutocompleteTest, OnlyTheFirstAndTheLastOfQuickCallsAreSent)
{
    ASSERT_TRUE(service().addRoute("POST", "/contact_auto_completes", Response::json(QJsonArray{kTwoPeople[0]})));
    ASSERT_TRUE(service().addRoute("POST", "/registered_contact_auto_completes", Response::json(kTwoPeople)));
    const auto plain = std::make_shared<ContactAutoComplete>();
    const auto registered = std::make_shared<RegisteredContactAutoComplete>();
    const auto registeredAgain = std::make_shared<RegisteredContactAutoComplete>();
    Heard first, second, third;

    // A plain and a registered completion share the one slot.
    complete(plain, "a", first);
    complete(registered, "ad", second);
    complete(registeredAgain, "ada", third);
    EXPECT_EQ(registered->queryString(), "ad") << "a waiting call sets its query at once";
    // The third call is sent after the first has ended, so its answer marks the end of both. The
    // second can't be waited for, as it is expected to stay silent.
    ASSERT_TRUE(waitUntil([&] { return third.successes + third.failures > 0; }));
    settle();

    EXPECT_EQ(sentQueries(), QStringList({"/contact_auto_completes a", "/registered_contact_auto_completes ada"}));
    EXPECT_EQ(first.successes, 1);
    EXPECT_EQ(first.record, plain);
    ASSERT_EQ(first.contacts.size(), 1);
    EXPECT_EQ(std::static_pointer_cast<Profile>(first.contacts[0])->fullName(), "Ada Quill");
    EXPECT_EQ(second.successes + second.failures, 0) << "a replaced call is never answered";
    EXPECT_EQ(third.successes, 1);
    EXPECT_EQ(third.record, registeredAgain);
    EXPECT_EQ(third.contacts.size(), 2);

    // All done: the next call goes out at once.
    Heard fourth;
    // The record that completed "a" is used again here, so a finished completion can take a new
    // query.
    complete(plain, "b", fourth);
    ASSERT_TRUE(waitUntil([&] { return fourth.successes > 0; }));
    EXPECT_EQ(sentQueries().last(), "/contact_auto_completes b");
}

TEST_F(AutocompleteTest, AFailedRequestDropsTheWaitingCall)
{
    // 500 reaches the failure callback; 403 is taken by the common rule and reaches nobody. Either
    // way the slot is free again afterwards.
    for (const int status : {500, 403}) {
        ASSERT_TRUE(service().reset());
        // The two answers are served in turn: the first request gets the error, the next one the
        // two people. If the waiting call were sent after all, it would use up the second answer
        // and raise the request count to 2.
        ASSERT_TRUE(
            service().addRoute("POST", "/contact_auto_completes",
                               {Response::json(QJsonObject{{"error", "no"}}, status), Response::json(kTwoPeople)}));
        const auto autocomplete = std::make_shared<ContactAutoComplete>();
        Heard failed, waiting, next;

        complete(autocomplete, "a", failed);
        complete(autocomplete, "ab", waiting);
        // Waits for the request and not for a callback, because with 403 no callback comes; settle
        // then sees the request through to its end.
        ASSERT_TRUE(waitForRequests(1));
        settle();
        EXPECT_EQ(failed.failures, status == 403 ? 0 : 1) << status;
        EXPECT_EQ(failed.successes, 0) << status;
        EXPECT_EQ(failed.record, status == 403 ? nullptr : autocomplete) << status;
        EXPECT_EQ(waiting.successes + waiting.failures, 0) << status;
        EXPECT_EQ(service().requests().size(), 1) << status << ": the waiting call was dropped";

        complete(autocomplete, "abc", next);
        ASSERT_TRUE(waitUntil([&] { return next.successes > 0; })) << status;
        EXPECT_EQ(sentQueries(), QStringList({"/contact_auto_completes a", "/contact_auto_completes abc"})) << status;
    }
}

} // namespace contacts_test
} // namespace kivo::test
