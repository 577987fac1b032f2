// What a failure answers: statuses, network trouble with the reachability status, the service's
// error codes in the body, and the alert it turns into.

#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Base/DravoModel.h"
#include "common/Services/ModelErrorAlert.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "common/Utilities/HeadlessAlertPresenter.h"
#include "platform/desktop/NetworkReachability.h"
#include "tests/common/Models/ModelTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace dravo_model_error_test {

// A null body, the default, leaves the entry out of the user info. An empty but non-null one, such
// as "", is inserted, so "no body" and "empty body" are two different cases.
DravoModelError httpError(int status, const QString& body = QString())
{
    QVariantMap userInfo;
    if (!body.isNull())
        userInfo.insert(NSLocalizedRecoverySuggestionErrorKey, body);
    return DravoModelError(Error(kHTTPErrorDomain, status, userInfo));
}

// The text "network" becomes the error's description, which a later test expects back from
// errorMessage().
DravoModelError urlError(int code)
{
    return DravoModelError(Error(NSURLErrorDomain, code, QStringLiteral("network")));
}

// Reachability and the alert coordinator are shared by the whole process, so each test sets them
// up anew and clears them afterwards; otherwise one test's alerts or status would leak into the
// next.
class DravoModelErrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sharedManagerOnFakeService();
        // The tests say what the network reachability is.
        NetworkReachability::shared().stopMonitoring();
        // Set after monitoring has stopped, so that the real network of the machine cannot
        // overwrite it.
        NetworkReachability::shared().setStatus(NetworkReachability::StatusReachable);
        ErrorMessageCoodinator::sharedInstance().setPresenter(presenter);
    }
    void TearDown() override
    {
        // Alerts left open would still count in the coordinator's list when the next test checks
        // its size.
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            ErrorMessageCoodinator::closeAlert(item.alertView);
        // Work queued by closing the alerts has to run while the presenter is still in place, so
        // the queue is drained before the presenter is taken away.
        EXPECT_TRUE(drainMainQueue());
        ErrorMessageCoodinator::sharedInstance().setPresenter(nullptr);
        NetworkReachability::shared().setStatus(NetworkReachability::StatusUnknown);
    }

    // Each test gets its own presenter, because the fixture is built anew, so the list of
    // presented alerts starts empty.
    std::shared_ptr<HeadlessAlertPresenter> presenter = std::make_shared<HeadlessAlertPresenter>();
};

TEST_F(DravoModelErrorTest, StatusPredicatesHoldOnlyForTheirHTTPStatus)
{
    using Predicate = bool (DravoModelError::*)() const;
    // Pairs a status with the one predicate that should hold for it. The loops below cross the
    // seven rows with each other, 49 combinations, so a predicate that also accepts a neighbour's
    // status is caught.
    const struct {
        int status;
        Predicate predicate;
    } cases[] = {
        {401, &DravoModelError::isUnauthorized},
        {403, &DravoModelError::isHTTPForbidden},
        {404, &DravoModelError::isHTTPNotFound},
        {409, &DravoModelError::isHTTPConflict},
        {422, &DravoModelError::isHTTPUnprocessableEntity},
        {441, &DravoModelError::isHTTPForcedUpgrade},
        {503, &DravoModelError::isHTTPServiceUnavailable},
    };
    for (const auto& testCase : cases) {
        for (const auto& other : cases)
            EXPECT_EQ((httpError(other.status).*testCase.predicate)(), other.status == testCase.status)
                << testCase.status << " asked of " << other.status;
        // The same number outside the "HTTP" domain is no status.
        EXPECT_FALSE((DravoModelError(Error(kRestErrorDomain, testCase.status)).*testCase.predicate)());
        // A default-made error has no underlying error, and the predicates must answer false for
        // it instead of failing.
        EXPECT_FALSE((DravoModelError().*testCase.predicate)());
    }
    // The time-out belongs to the URL error domain. The same number in the HTTP domain is not
    // accepted, as the next line shows.
    EXPECT_TRUE(urlError(URLErrorTimedOut).isHTTPRequestTimeOut());
    EXPECT_FALSE(DravoModelError(Error(kHTTPErrorDomain, URLErrorTimedOut)).isHTTPRequestTimeOut());
}

TEST_F(DravoModelErrorTest, RecordFailuresBecomeHTTPErrorsWithTheirStatus)
{
    HTTPResponse response;
    response.statusCode = 422;
    // A REST failure has a code of its own; the HTTP status sits in the response inside the user
    // info, and the body in a second entry.
    const Error rest(kRestErrorDomain, RestErrorUnacceptableStatusCode,
                     {{kFailingURLResponseErrorKey, QVariant::fromValue(response)},
                      {NSLocalizedRecoverySuggestionErrorKey, QStringLiteral(R"({"errors":{"base":[{"code":1}]}})")}});
    // The conversion takes the status out of that response and keeps the body, so both the 422
    // predicate and the lookup of code 1 under "base" work on the result.
    const DravoModelError wrapped = DravoModel::dravoModelErrorWithError(rest);
    EXPECT_TRUE(wrapped.isHTTPUnprocessableEntity());
    EXPECT_TRUE(wrapped.hasErrorCode(1, "base"));

    // Without an answer (a mapping failure) the error stays as it was.
    const DravoModelError unmapped =
        DravoModel::dravoModelErrorWithError(Error(kRestErrorDomain, RestErrorUnmappableResponse));
    EXPECT_FALSE(unmapped.isHTTPError());
    EXPECT_EQ(unmapped.underlyingError()->domain(), kRestErrorDomain);
}

TEST_F(DravoModelErrorTest, LastCodedEntryUnderAKeyWins)
{
    const DravoModelError single = httpError(422, R"({"errors": {"permissions": [{"code": 8001}]}})");
    EXPECT_TRUE(single.isFeaturedDisabledError());
    EXPECT_FALSE(single.isRecipientMessageDisabledError());

    // The entries are read in order: 8001 is replaced by 8002, and the third entry, having no
    // code, leaves 8002 in place.
    const DravoModelError two = httpError(422, R"({"errors": {"permissions": [{"code": 8001}, {"code": 8002},
                                                                               {"other": 1}]}})");
    EXPECT_FALSE(two.isFeaturedDisabledError());
    EXPECT_TRUE(two.isRecipientMessageDisabledError());
    // A single value, not one per entry: the earlier 8001 is gone.
    EXPECT_EQ(two.responseErrorCodesForKey("permissions"), QVariantList{8002});
    // The value comes from the third entry while the code comes from the second, so the entries
    // under a key are combined field by field.
    EXPECT_EQ(two.responseValueForPrimaryKey("permissions", "other").toInt(), 1);

    EXPECT_TRUE(httpError(422, R"({"errors": {"permissions": [{"code": 8003}]}})").isAttachmentsDisabledError());
    // The status comes first: the same body with 403 is no 422 predicate.
    EXPECT_FALSE(httpError(403, R"({"errors": {"permissions": [{"code": 8001}]}})").isFeaturedDisabledError());

    // Needs status 403 and code 3001 together; 3002 under the same key is refused in the next
    // check.
    EXPECT_TRUE(
        httpError(403, R"({"errors": {"base": [{"code": 3001, "email_id": 4}]}})").isEmailNeedsVerificationError());
    EXPECT_FALSE(httpError(403, R"({"errors": {"base": [{"code": 3002}]}})").isEmailNeedsVerificationError());
}

TEST_F(DravoModelErrorTest, MalformedBodiesGiveNoBodyValues)
{
    // The bodies go wrong at successively deeper levels: no JSON, JSON that is not an object,
    // "errors" or the key holding a number, a list without objects, and last an object whose code
    // is null. That null must not be counted as a code.
    for (const char* body :
         {"", "not json", "[1, 2]", R"("text")", R"({"errors": 5})", R"({"errors": {"permissions": 5}})",
          R"({"errors": {"permissions": [5, "x", null]}})", R"({"errors": {"permissions": [{"code": null}]}})"}) {
        const DravoModelError error = httpError(422, body);
        EXPECT_TRUE(error.responseErrorCodesForKey("permissions").isEmpty()) << body;
        EXPECT_FALSE(error.isFeaturedDisabledError()) << body;
        // The status is judged without the body, so a broken body does not hide a 422.
        EXPECT_TRUE(error.isHTTPUnprocessableEntity()) << body;
    }
    // No body at all gives an empty object, so callers can look up keys without a check of their
    // own.
    EXPECT_TRUE(httpError(422).responseObject().isEmpty());
    EXPECT_EQ(DravoModelError().errorMessage(), "Unknown Error");
    // Neither a default error nor an HTTP error made without a description has a text to show, so
    // both fall back to the same words.
    EXPECT_EQ(httpError(500).errorMessage(), "Unknown Error");
    EXPECT_EQ(urlError(URLErrorTimedOut).errorMessage(), "network");
}

TEST_F(DravoModelErrorTest, NotConnectedFollowsCodeAndReachability)
{
    const struct {
        // The first three rows are codes that mean "not connected" by themselves. The other four
        // depend on reachability, including a plain 500 and an error with nothing underneath.
        DravoModelError error;
        bool whenReachable;
        bool whenNotReachable;
    } cases[] = {
        {urlError(URLErrorNotConnectedToInternet), true, true},
        {urlError(URLErrorCannotFindHost), true, true},
        {urlError(URLErrorNetworkConnectionLost), true, true},
        {urlError(URLErrorTimedOut), false, true},
        {urlError(URLErrorCannotConnectToHost), false, true},
        {httpError(500), false, true},
        {DravoModelError(), false, true},
    };
    for (const auto& testCase : cases) {
        // Used to label a failed check; zero stands in where there is no underlying error to ask.
        const qint64 code = testCase.error.underlyingError() ? testCase.error.underlyingError()->code() : 0;
        NetworkReachability::shared().setStatus(NetworkReachability::StatusReachable);
        EXPECT_EQ(testCase.error.isNotConnectedToInternet(), testCase.whenReachable) << code;
        // An unknown status gives the same answers as a reachable one: not knowing is not taken as
        // being offline.
        NetworkReachability::shared().setStatus(NetworkReachability::StatusUnknown);
        EXPECT_EQ(testCase.error.isNotConnectedToInternet(), testCase.whenReachable) << code;
        NetworkReachability::shared().setStatus(NetworkReachability::StatusNotReachable);
        EXPECT_EQ(testCase.error.isNotConnectedToInternet(), testCase.whenNotReachable) << code;
    }
    // The loop ends with the network marked unreachable, where even the 500 counts as not
    // connected, so the status is put back before the next checks.
    NetworkReachability::shared().setStatus(NetworkReachability::StatusReachable);
    // A time-out, a forced upgrade and a 403 are expected kinds of failure; a 500 is not.
    EXPECT_FALSE(urlError(URLErrorTimedOut).isUnexpectedError());
    EXPECT_FALSE(httpError(441).isUnexpectedError());
    EXPECT_FALSE(httpError(403).isUnexpectedError());
    EXPECT_TRUE(httpError(500).isUnexpectedError());
}

TEST_F(DravoModelErrorTest, AlertTextsForEachKindOfFailure)
{
    const struct {
        // The type is 1 in the two network rows, the time-out and the missing connection, and 0 in
        // the others.
        DravoModelError error;
        const char* title;
        const char* message;
        int type;
    } cases[] = {
        {httpError(441), "Upgrade Required", "Please upgrade to the latest version to continue using Kivo.", 0},
        {urlError(URLErrorTimedOut), "Unable to Perform Operation",
         "Unable to perform the requested operation. Communication with the Kivo services took too long.", 1},
        {httpError(403), "Not Authorized", "You are not authorized to perform this action.", 0},
        {httpError(422), "Internal Error Detected",
         "An internal error (Error 422) was detected and reported to Kivo. Thank you for your assistance in finding "
         "this error.",
         0},
        {httpError(503), "Server Busy",
         "The Kivo server was busy handling other server requests.  Please retry the operation you were performing.",
         0},
        {httpError(500), "Request Error", "Unknown Error", 0},
        {urlError(URLErrorNotConnectedToInternet), "No Internet Connection",
         "Unable to connect to the Internet at this time.", 1},
    };
    for (const auto& testCase : cases) {
        // All three values go in and come out through references. For status 500 nothing is
        // replaced: the expected "Request Error", "Unknown Error" and 0 are the starting values,
        // so a failure without a text of its own keeps what the caller passed.
        QString title = QStringLiteral("Request Error");
        QString message = testCase.error.errorMessage();
        int type = 0;
        testCase.error.configureErrorWithTitle(title, message, type);
        EXPECT_EQ(title, testCase.title);
        EXPECT_EQ(message, testCase.message);
        EXPECT_EQ(type, testCase.type) << testCase.title;
    }
}

TEST_F(DravoModelErrorTest, ShowAlertQueuesAllButTheOfflineAlert)
{
    const auto offline = showModelErrorAlert(urlError(URLErrorNotConnectedToInternet));
    EXPECT_EQ(offline->messageText(), "No Internet Connection");
    // The offline alert is returned to the caller but is not entered in the coordinator's list, so
    // that list is still empty here.
    EXPECT_TRUE(ErrorMessageCoodinator::sharedInstance().alertViews().isEmpty());

    const auto timeout = showModelErrorAlert(urlError(URLErrorTimedOut));
    ASSERT_TRUE(drainMainQueue()); // alerts come up on the main queue
    // The comparison covers the whole list, so it also shows that the offline alert did not go
    // through this presenter.
    ASSERT_EQ(presenter->presentedAlerts(), QList<std::shared_ptr<Alert>>{timeout});
    EXPECT_EQ(timeout->messageText(), "Unable to Perform Operation");
    EXPECT_EQ(timeout->buttons(), QStringList{"OK"});
    ASSERT_EQ(ErrorMessageCoodinator::sharedInstance().alertViews().size(), 1);
    EXPECT_EQ(ErrorMessageCoodinator::sharedInstance().alertViews()[0].errorMessageType, kErrorMessageTypeNetwork);

    // A second time-out merges into the first; a caller's title replaces the one for the failure.
    showModelErrorAlert(urlError(URLErrorTimedOut), "Sending failed", "OK", QString());
    // Merging changes the alert already held: the size stays 1, and the first time-out's own
    // object carries the new title below, with its message unchanged.
    EXPECT_EQ(ErrorMessageCoodinator::sharedInstance().alertViews().size(), 1);
    EXPECT_EQ(timeout->messageText(), "Sending failed");
    EXPECT_EQ(timeout->informativeText(),
              "Unable to perform the requested operation. Communication with the Kivo services took too long.");

    // Starts at a value other than the expected return code, so the last check fails if the
    // handler is not called. The handler captures it by reference, and it must therefore outlive
    // the click.
    int pressed = -1;
    const auto forbidden = showModelErrorAlert(
        httpError(403), "Cannot join", "OK", [&](void*, int code) { pressed = code; }, "Cancel", nullptr, QString(),
        nullptr, QString());
    EXPECT_EQ(forbidden->messageText(), "Cannot join");
    // The caller's title replaces only the heading; the explanation still comes from the 403.
    EXPECT_EQ(forbidden->informativeText(), "You are not authorized to perform this action.");
    EXPECT_EQ(forbidden->buttons(), (QStringList{"OK", "Cancel"}));
    // The time-out was shown first and is dismissed first. Draining the queue then lets the next
    // alert come up before its button is clicked.
    presenter->clickButton(timeout, 0);
    ASSERT_TRUE(drainMainQueue()); // alerts come up on the main queue
    presenter->clickButton(forbidden, 0);
    // Button 0 is "OK", the first one, so the handler receives the code of the first button.
    EXPECT_EQ(pressed, AlertFirstButtonReturn);
}

} // namespace dravo_model_error_test
} // namespace kivo::test
