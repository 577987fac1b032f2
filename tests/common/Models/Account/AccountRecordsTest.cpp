// Account creation and the account's e-mail addresses against the fake REST service.

#include "common/Models/Account/Email.h"
#include "common/Models/Account/EmailCheck.h"
#include "common/Models/Account/ResetPasswordAttempt.h"
#include "common/Models/Account/SignUp.h"
#include "tests/support/AccountTestSupport.h"

#include <QJsonArray>

namespace kivo::test {
namespace account_records_test {

class AccountRecordsTest : public AccountRecordTest { };

// Hears what a record tells its delegate. Holds the record weakly: the record holds its delegate.
class ListeningDelegate : public DravoModelDelegate {
public:
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override
    {
        ++loads;
        lastModel = model;
        lastObject = object;
    }
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override
    {
        ++failures;
        lastModel = model;
        lastError = error;
    }
    int loads = 0;
    int failures = 0;
    std::weak_ptr<DravoModel> lastModel;
    // A strong reference, so the answer can be inspected after the request ends. When the loaded
    // object is the record that holds this listener, the two keep each other alive until
    // lastObject is reset.
    ModelPtr lastObject;
    std::optional<DravoModelError> lastError;
};

// Sets each field found in the expected request body below except "terms", which SignUp adds by
// itself.
std::shared_ptr<SignUp> filledSignUp()
{
    auto signUp = std::make_shared<SignUp>();
    signUp->setEmail("wren@kivo.example");
    signUp->setFirstName("Wren");
    signUp->setLastName("Calloway");
    signUp->setPassword("pw-Cobol-1959");
    signUp->setCompanyName("Navy");
    signUp->setWorkPhone("+1 555 0101");
    return signUp;
}

TEST_F(AccountRecordsTest, SignUpCreatesOnceThroughAPendingCopy)
{
    Response created = Response::json(QJsonObject{{"id", 12}, {"email", "wren@kivo.example"}});
    created.delayMs = 100; // still pending when the second creation is asked for
    ASSERT_TRUE(service().addRoute("POST", "/signups", created));
    const auto signUp = filledSignUp();
    int successes = 0;
    int failures = 0;
    signUp->createAccountWithSuccess([&] { ++successes; }, [&](const DravoModelError&) { ++failures; });
    // The first creation is still unanswered, so this call is dropped, not queued: neither of its
    // callbacks may run, then or later.
    signUp->createAccountWithSuccess([&] { ADD_FAILURE() << "second creation ran"; },
                                     [&](const DravoModelError&) { ADD_FAILURE() << "second creation ran"; });
    ASSERT_TRUE(waitUntil([&] { return successes + failures > 0; }));
    // The wait above ends with the first answer. Settling leaves room for a stray second request
    // or callback to show up before the counts are read.
    settle();
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(service().requests().size(), 1);
    EXPECT_EQ(lastBody(),
              (QJsonObject{{"signup",
                            QJsonObject{{"email", "wren@kivo.example"},
                                        {"first_name", "Wren"},
                                        {"last_name", "Calloway"},
                                        {"terms", true},
                                        {"password", "pw-Cobol-1959"},
                                        {"company_name", "Navy"},
                                        {"work_phone", "+1 555 0101"}}}}));
    // The answer came into the record, which is now saved: no further creation.
    EXPECT_EQ(signUp->modelId(), 12);
    // With an id the record is no longer new, so this call sends nothing and does not report
    // success either; successes stays at 1.
    signUp->createAccountWithSuccess([&] { ++successes; }, [&](const DravoModelError&) { ++failures; });
    settle();
    EXPECT_EQ(service().requests().size(), 1);
    EXPECT_EQ(successes, 1);
}

TEST_F(AccountRecordsTest, SignUpFailureIsReportedOnceAndAllowsAnotherTry)
{
    // An error body that isSignUpEmailTaken recognizes: a list of coded entries under the name of
    // the field.
    const QJsonObject taken{{"errors", QJsonObject{{"emails.address", QJsonArray{QJsonObject{{"code", 1001}}}}}}};
    // The answers are used in order, the 422 for the first POST and the one with id 13 for the
    // second.
    ASSERT_TRUE(
        service().addRoute("POST", "/signups", {Response::json(taken, 422), Response::json(QJsonObject{{"id", 13}})}));
    const auto signUp = filledSignUp();
    std::vector<DravoModelError> failures;
    int successes = 0;
    signUp->createAccountWithSuccess([&] { ++successes; },
                                     [&](const DravoModelError& error) { failures.push_back(error); });
    ASSERT_TRUE(waitUntil([&] { return !failures.empty(); }));
    settle();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].isSignUpEmailTaken());
    // The failed attempt leaves the record new and no longer pending. Were it still pending, the
    // next call would be dropped, as in the test above.
    EXPECT_TRUE(signUp->isNew());

    signUp->createAccountWithSuccess([&] { ++successes; },
                                     [&](const DravoModelError& error) { failures.push_back(error); });
    ASSERT_TRUE(waitUntil([&] { return successes > 0; }));
    EXPECT_EQ(signUp->modelId(), 13);
    // Still the one failure from the first attempt: the second try called only its success
    // callback.
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(AccountRecordsTest, EmailAddressesAndTheirActions)
{
    ASSERT_TRUE(account.addAccountRoutes(service()));

    // A new address: POST with the address under "email".
    auto added = std::make_shared<Email>();
    added->setAddress("mira@kivo.example");
    SaveOutcome outcome;
    added->saveWithSuccess(outcome.success(), outcome.failure());
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));
    EXPECT_EQ(lastBody(), (QJsonObject{{"email", QJsonObject{{"address", "mira@kivo.example"}}}}));
    // The id comes from the answer and marks the record as saved, which makePrimary needs before
    // it sends anything.
    EXPECT_EQ(added->modelId(), account.emailId);
    EXPECT_TRUE(added->isVerified());
    EXPECT_FALSE(added->isPrimary());
    // Earlier requests stay in the service's list, so the check that nothing was sent compares
    // against this count instead of zero.
    const qsizetype afterSave = service().requests().size();

    // Nothing is sent for a primary or an unsaved address.
    auto primary = Email::modelWithDictionary(account.emailJson());
    // Marks the record as primary locally. It has an id, so the flag alone stops the request; the
    // new Email below lacks an id instead.
    primary->storeValue(true, "primary");
    primary->makePrimary();
    std::make_shared<Email>()->makePrimary();
    settle();
    EXPECT_EQ(service().requests().size(), afterSave);

    // Making it primary: the record's delegate hears the answer, mapped as an address.
    const auto listener = std::make_shared<ListeningDelegate>();
    added->setDelegate(listener);
    added->makePrimary();
    ASSERT_TRUE(waitUntil([&] { return listener->loads > 0; }));
    // 31 is the id that the saved address took from the answer. The body is empty because the path
    // alone names the address and the action.
    EXPECT_EQ(service().requests().last().path, "/emails/31/primary");
    EXPECT_TRUE(service().requests().last().json.toObject().isEmpty());
    EXPECT_EQ(listener->lastModel.lock(), added);
    // The answer is an object of its own, and the primary flag is read from there. The record
    // itself stays non-primary, otherwise the second makePrimary below would send nothing.
    const auto answer = std::dynamic_pointer_cast<Email>(listener->lastObject);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->isPrimary());

    // Its failure reaches the delegate too.
    ASSERT_TRUE(service().addRoute("POST", "/emails/31/primary", Response::json(QJsonObject{{"error", "no"}}, 500)));
    added->makePrimary();
    ASSERT_TRUE(waitUntil([&] { return listener->failures > 0; }));
    EXPECT_EQ(listener->lastModel.lock(), added);
    // lastError is set in the same callback that raises failures, so it holds a value once the
    // wait has succeeded. The HTTP status comes through as the code of the underlying error.
    EXPECT_EQ(listener->lastError->underlyingError()->code(), 500);

    // Sending the verification again.
    ModelPtr verified;
    // Unlike makePrimary, this action reports to the callbacks passed in and hands the loaded
    // address to the success callback.
    added->resendEmailVerificationWithSuccess([&](const ModelPtr& loaded) { verified = loaded; },
                                              [](const DravoModelError&) { ADD_FAILURE() << "resend failed"; });
    ASSERT_TRUE(waitUntil([&] { return verified != nullptr; }));
    EXPECT_EQ(service().requests().last().path, "/emails/31/verification_messages");
    ASSERT_TRUE(std::dynamic_pointer_cast<Email>(verified));
    EXPECT_EQ(std::dynamic_pointer_cast<Email>(verified)->address(), account.email);
}

TEST_F(AccountRecordsTest, EmailCheckAndPasswordResetSendTheAddress)
{
    ASSERT_TRUE(account.addAccountRoutes(service()));
    const auto listener = std::make_shared<ListeningDelegate>();
    // A static call that returns no record to the test, so the listener is the only way to learn
    // the result.
    EmailCheck::checkEmail("new@kivo.example", listener);
    ASSERT_TRUE(waitUntil([&] { return listener->loads > 0; }));
    EXPECT_EQ(service().requests().last().path, "/profiles/pre_check");
    // The address stands at the top level of the body, whereas SignUp and Email wrap their fields
    // under a model name.
    EXPECT_EQ(lastBody(), (QJsonObject{{"email", "new@kivo.example"}}));
    listener->lastObject.reset(); // the check itself, which holds the listener

    auto reset = std::make_shared<ResetPasswordAttempt>();
    reset->setEmail("mira@kivo.example");
    SaveOutcome outcome;
    reset->saveWithSuccess(outcome.success(), outcome.failure());
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));
    EXPECT_EQ(outcome.successes, 1);
    EXPECT_EQ(service().requests().last().path, "/profiles/forgot");
    // Flat like the body of EmailCheck, although this record is sent through the ordinary save
    // call.
    EXPECT_EQ(lastBody(), (QJsonObject{{"email", "mira@kivo.example"}}));
}

} // namespace account_records_test
} // namespace kivo::test
