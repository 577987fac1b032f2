// The sign-in and sign-up failures as the service answers them, read from real error answers of
// the fake service.

#include "common/Models/Account/SSOSession.h"
#include "tests/support/AccountTestSupport.h"

#include <QJsonArray>

namespace kivo::test {
namespace sign_in_error_test {

// Obtains its errors by running a real request against the fake service, so that status and body
// pass through the same parsing as in use. The tests then question the returned error.
class SignInErrorTest : public AccountRecordTest {
protected:
    // The failure of a single sign-on answered with `status` and `body` (it reports a 403 like any
    // other failure).
    DravoModelError failureOf(int status, const QJsonObject& body)
    {
        // Called repeatedly for the same path, this relies on the newest answer being the one
        // served. EXPECT is used because the ASSERT macros return without a value and so cannot
        // stand in a function that returns one.
        EXPECT_TRUE(service().addRoute("POST", "/sso_sessions", Response::json(body, status)));
        auto session = std::make_shared<SSOSession>();
        session->setURL(QUrl("kivo://sso/callback?token=t"));
        std::optional<DravoModelError> failed;
        session->saveWithSuccess([](const std::shared_ptr<SSOSession>&) { ADD_FAILURE() << "saved"; },
                                 [&](const DravoModelError& error) { failed = error; });
        EXPECT_TRUE(waitUntil([&] { return failed.has_value(); }));
        // If no failure arrived, the wait above has already reported it, and an empty error lets
        // the caller carry on instead of reading an unset optional.
        return failed.value_or(DravoModelError());
    }
};

// Wraps the entries as the service does, under "errors" and then under the given key, such as
// "base" or "meeting".
QJsonObject errors(const char* key, const QJsonArray& entries)
{
    return {{"errors", QJsonObject{{key, entries}}}};
}

TEST_F(SignInErrorTest, EachPredicateMatchesItsStatusKeyAndCode)
{
    // The enumerators double as indexes into the results below, and Count, being last, gives the
    // array its size.
    enum Predicate { Verify, NotRegistered, Deactivated, Suspended, Restricted, EmailTaken, MeetingLocked, Count };
    // A predicate needs the right status, key and code together: 3006 holds under 422 but not
    // under 403, and 1001 does not count under "base". The code may also come as text, as the
    // "4001" case shows.
    const struct {
        const char* name;
        int status;
        QJsonObject body;
        std::optional<Predicate> holds;
    } cases[] = {
        {"3001", 403, errors("base", {QJsonObject{{"code", 3001}}}), Verify},
        {"3002", 403, errors("base", {QJsonObject{{"code", 3002}}}), NotRegistered},
        {"3003", 403, errors("base", {QJsonObject{{"code", 3003}}}), Deactivated},
        {"3004", 403, errors("base", {QJsonObject{{"code", 3004}}}), Suspended},
        {"3006", 422, errors("base", {QJsonObject{{"code", 3006}}}), Restricted},
        {"1001", 422, errors("emails.address", {QJsonObject{{"code", 1001}}}), EmailTaken},
        {"4001", 422, errors("meeting", {QJsonObject{{"code", 4001}}}), MeetingLocked},
        {"3006 under 403", 403, errors("base", {QJsonObject{{"code", 3006}}}), std::nullopt},
        {"3001 under 422", 422, errors("base", {QJsonObject{{"code", 3001}}}), std::nullopt},
        {"1001 under base", 422, errors("base", {QJsonObject{{"code", 1001}}}), std::nullopt},
        {"4001 as text", 422, errors("meeting", {QJsonObject{{"code", "4001"}}}), MeetingLocked},
        {"no body", 403, QJsonObject{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const DravoModelError error = failureOf(c.status, c.body);
        // The order must follow the enumerators above, or a result would be compared with the
        // wrong predicate.
        const bool results[Count] = {error.isEmailNeedsVerificationError(),
                                     error.isAccountNotRegisteredError(),
                                     error.isAccountDeactiviatedError(),
                                     error.isAccountSuspendedError(),
                                     error.isProfileRestrictedOnDeviceError(),
                                     error.isSignUpEmailTaken(),
                                     error.isMeetingLockedError()};
        // Every predicate is checked for every case, so one that matches too much fails as well.
        // For code 3004 only index 3 may be true; an empty optional equals no predicate, so all
        // must then be false.
        for (int p = 0; p < Count; ++p)
            EXPECT_EQ(results[p], c.holds == Predicate(p)) << c.name << ", predicate " << p;
    }
}

TEST_F(SignInErrorTest, EmailToVerifyAndClientTokenToEnable)
{
    // The first entry that has the value; only for its own failure.
    DravoModelError error =
        failureOf(403,
                  errors("base",
                         {QJsonObject{{"code", 3001}}, QJsonObject{{"code", 3001}, {"email_id", 44}},
                          QJsonObject{{"code", 3001}, {"email_id", 45}}}));
    EXPECT_EQ(error.emailIdToVerify(), 44);
    EXPECT_TRUE(error.clientTokenToEnable().isNull());

    // The id is present here, but code 3002 is a different failure, so it must not be handed out.
    error = failureOf(403, errors("base", {QJsonObject{{"code", 3002}, {"email_id", 44}}}));
    EXPECT_EQ(error.emailIdToVerify(), std::nullopt) << "not an e-mail to verify";

    error =
        failureOf(422,
                  errors("base",
                         {QJsonObject{{"code", 3006}}, QJsonObject{{"code", 3006}, {"client_whitelist_token", "wl-1"}},
                          QJsonObject{{"code", 3006}, {"client_whitelist_token", "wl-2"}}}));
    EXPECT_EQ(error.clientTokenToEnable(), "wl-1");
    EXPECT_EQ(error.emailIdToVerify(), std::nullopt);

    error = failureOf(403, errors("base", {QJsonObject{{"code", 3006}, {"client_whitelist_token", "wl-1"}}}));
    EXPECT_TRUE(error.clientTokenToEnable().isNull()) << "a restricted profile needs 422";

    error = failureOf(403, errors("base", {QJsonObject{{"code", 3001}}}));
    EXPECT_EQ(error.emailIdToVerify(), std::nullopt) << "no entry has one";
}

} // namespace sign_in_error_test
} // namespace kivo::test
