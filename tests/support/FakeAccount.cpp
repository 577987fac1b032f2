/*
 * Builds the JSON bodies of one made-up account and registers them as fixed answers on the fake
 * REST service. Bodies are built from the account's fields while a route is being added, so a test
 * has to set fields such as `relayPort` first; a later change does not reach routes already added.
 * The session object is the base of the sign-in, settings and availability answers, which
 * overwrite single keys of it. Route groups chain their calls with `&&`: the first route refused
 * ends the group and makes it return false, with the earlier ones left in place.
 */
#include "tests/support/FakeAccount.h"

#include <QJsonArray>

namespace kivo::test {
namespace {

using Response = FakeRestService::Response;

Response withSessionCookie(Response response, const QString& cookie)
{
    // `Path=/` makes the cookie count for all paths of the host, so a client sends it with later
    // requests and not just under the sign-in path.
    response.headers.insert(QStringLiteral("Set-Cookie"),
                            QStringLiteral("_relay_session=%1; Path=/; HttpOnly").arg(cookie));
    return response;
}

} // namespace

// The name is split at its first space: "Ada King Lane" gives "Ada" and "King Lane", and a single
// word leaves the last name empty. The lock version stays 3 in each answer built from this object,
// also in the one to a save.
QJsonObject FakeAccount::sessionJson() const
{
    return {
        {"id", profileId},
        {"uuid", QStringLiteral("profile-uuid-%1").arg(profileId)},
        {"lock_version", 3},
        {"channel", QStringLiteral("/profiles/%1").arg(profileId)},
        {"email", email},
        {"privacy_mask", 0},
        {"full_name", fullName},
        {"first_name", fullName.section(' ', 0, 0)},
        {"last_name", fullName.section(' ', 1)},
        {"jid", QStringLiteral("%1@chat.kivo.example").arg(profileId)},
        {"features", QJsonArray::fromStringList(features)},
        {"permissions", QJsonObject{{"attachments", true}, {"messaging", true}, {"start_meeting", true}}},
        {"registered?", true},
        {"kivo?", false},
        {"presence_dot", 2},
        {"manual_availability", 0},
    };
}

// Tells a signed-in client where its push relay is, so the relay fields must hold the running
// relay's values before this is called. The push channel lies under `/clients`, while the REST
// routes of the same device lie under `/profiles`.
QJsonObject FakeAccount::deviceJson() const
{
    return {
        {"id", deviceId},
        {"uuid", QStringLiteral("device-uuid-%1").arg(deviceId)},
        {"channel", QStringLiteral("/clients/%1").arg(deviceId)},
        {"enabled", true},
        {"mobile?", false},
        {"juggernaut_host", relayHost},
        {"juggernaut_port", relayPort},
        {"juggernaut_secure", relaySecure},
        {"juggernaut_uri", "/socket.io"},
        {"juggernaut_session_uuid", relaySessionUuid},
    };
}

// A guest gets the relay's address in the session itself, where an account gets it from the device
// answer. The meeting starts with the guest merely "invited"; `guestCallJson` with another status
// gives the call's later states.
QJsonObject FakeAccount::guestSessionJson() const
{
    return {
        {"id", guestSessionId},
        {"principal", QJsonObject{{"id", guestProfileId}, {"full_name", guestFullName}}},
        {"juggernaut_host", relayHost},
        {"juggernaut_port", relayPort},
        {"juggernaut_secure", relaySecure},
        {"juggernaut_session_uuid", relaySessionUuid},
        {"meeting",
         QJsonObject{{"id", guestMeetingId},
                     {"klass", "ConferenceBridgeMeeting"},
                     {"summary", "Quarterly review"},
                     {"joinable?", true},
                     {"call", guestCallJson("invited")}}},
    };
}

// Participation 1 is the host, always present, and 2 is the guest. The ids do not depend on the
// status, so a body built with "present" after one with "invited" reads as an update of the same
// two records.
QJsonObject FakeAccount::guestCallJson(const QString& guestStatus) const
{
    const QJsonObject host{{"id", profileId}, {"full_name", fullName}};
    const QJsonObject guest{{"id", guestProfileId}, {"full_name", guestFullName}};
    return {
        {"id", guestCallId},
        {"ongoing?", true},
        {"participations",
         QJsonArray{QJsonObject{{"id", 1}, {"status", "present"}, {"profile", host}},
                    QJsonObject{{"id", 2}, {"status", guestStatus}, {"profile", guest}}}},
    };
}

Response FakeAccount::guestSessionAnswer(const QJsonObject& session) const
{
    return withSessionCookie(Response::json(session), QStringLiteral("guest-cookie"));
}

// The address is verified but not primary. Callers that need the primary one overwrite that key in
// their own copy.
QJsonObject FakeAccount::emailJson() const
{
    return {{"id", emailId},
            {"address", email},
            {"primary?", false},
            {"pending?", false},
            {"verification_status", "verified"}};
}

// The order matters: `addPreferencesEmailRoutes` takes the entry at index 1 as the pending address
// and builds its paths from `emailId + 1`. With an `emailId` of 40, the list holds 40 as primary
// and 41 as pending.
QJsonArray FakeAccount::accountEmailsJson() const
{
    QJsonObject primary = emailJson();
    primary.insert("primary?", true);
    return {primary,
            QJsonObject{{"id", emailId + 1},
                        {"address", pendingEmail},
                        {"primary?", false},
                        {"pending?", true},
                        {"verification_status", "unverified"}}};
}

// The saved answers share status 201 and differ in two flags: Taken is pending yet verified,
// Verified is verified and no longer pending, Pending is pending and unverified. Invalid is a 422
// with its code listed under the field's name. Failed uses neither `address` nor `id`, which is
// why other routes borrow it as a plain server error.
Response FakeAccount::emailAnswer(EmailAnswer answer, const QString& address, qint64 id) const
{
    const auto saved = [&](bool pending, bool verified) {
        return Response::json(QJsonObject{{"id", id},
                                          {"address", address},
                                          {"primary?", false},
                                          {"pending?", pending},
                                          {"verification_status", verified ? "verified" : "unverified"}},
                              201);
    };
    switch (answer) {
    case EmailAnswer::Taken: return saved(true, true);
    case EmailAnswer::Verified: return saved(false, true);
    case EmailAnswer::Pending: return saved(true, false);
    case EmailAnswer::Invalid:
        return Response::json(
            QJsonObject{{"errors", QJsonObject{{"address", QJsonArray{QJsonObject{{"code", 1002}}}}}}}, 422);
    case EmailAnswer::Failed: break;
    }
    return Response::json(QJsonObject{{"error", "unavailable"}}, 500);
}

bool FakeAccount::addPreferencesEmailRoutes(FakeRestService& service, EmailAnswer answer, bool primaryFails) const
{
    const QString pendingPath = QStringLiteral("/emails/%1").arg(emailId + 1);
    QJsonObject madePrimary = accountEmailsJson().at(1).toObject();
    madePrimary.insert("primary?", true);
    return service.addRoute("GET", "/emails", Response::json(accountEmailsJson()))
        && service.addRoute("POST", "/emails", emailAnswer(answer, QStringLiteral("new@example.org")))
        && service.addRoute("DELETE", pendingPath, Response::text("", 204))
        && service.addRoute("POST", pendingPath + "/verification_messages",
                            Response::json(accountEmailsJson().at(1), 201))
        && service.addRoute("POST", pendingPath + "/primary",
                            primaryFails ? emailAnswer(EmailAnswer::Failed, QString()) : Response::json(madePrimary));
}

// The two entries for "us" are apart, one with a toll number and one with a toll-free number, so a
// reader that groups by country has to join them across the German entry. City and number keys are
// missing where they do not apply.
QJsonArray FakeAccount::dialinsJson()
{
    return {
        QJsonObject{{"iso", "us"}, {"country", "United States"}, {"toll", "+1 650 555 0199"}},
        QJsonObject{{"iso", "de"},
                    {"country", "germany"},
                    {"city", "Berlin"},
                    {"city_code", "ber"},
                    {"toll", "+49 30 5550 100"},
                    {"toll_free", "0800 555 0100"}},
        QJsonObject{{"iso", "us"}, {"country", "United States"}, {"toll_free", "+1 800 555 0100"}},
        QJsonObject{{"iso", "br"}, {"country", "Brazil"}, {"toll", "+55 11 5555 0100"}},
    };
}

// Loading and saving answer with the same profile, so a successful save returns the `settings`
// given here and not those sent. `saveFails` turns just the PUT into a 500; loading still works.
bool FakeAccount::addPreferencesSettingsRoutes(FakeRestService& service, const QJsonObject& settings,
                                               bool saveFails) const
{
    QJsonObject profile = sessionJson();
    profile.insert("settings", settings);
    const QString path = QStringLiteral("/profile_settings/%1").arg(profileId);
    return service.addRoute("GET", "/international_dialin_info", Response::json(dialinsJson()))
        && service.addRoute("GET", path, Response::json(profile))
        && service.addRoute("PUT", path,
                            saveFails ? emailAnswer(EmailAnswer::Failed, QString()) : Response::json(profile));
}

// An empty `kind` gives the device itself. For profile 7 and device 9, "idle" gives
// `/profiles/7/osx_devices/9/idle`.
QString FakeAccount::devicePath(const QString& kind) const
{
    QString path = QStringLiteral("/profiles/%1/osx_devices/%2").arg(profileId).arg(deviceId);
    if (!kind.isEmpty())
        path += QLatin1Char('/') + kind;
    return path;
}

// Covers the whole course of a sign-in: the session answer sets the cookie, the device answer
// leads to the relay, and the status posts answer with no body. Signing out deletes by `profileId`
// because that is the id `sessionJson` gives the session.
bool FakeAccount::addSignInRoutes(FakeRestService& service) const
{
    const QString devices = QStringLiteral("/profiles/%1/osx_devices").arg(profileId);
    return service.addRoute("POST", "/v2/sessions", withSessionCookie(Response::json(sessionJson()), sessionCookie))
        && service.addRoute("DELETE", QStringLiteral("/v2/sessions/%1").arg(profileId), Response::text("", 204))
        && service.addRoute("POST", devices, Response::json(deviceJson()))
        && service.addRoute("PUT", devicePath(), Response::json(deviceJson()))
        && service.addRoute("POST", devicePath("available"), Response::text("", 204))
        && service.addRoute("POST", devicePath("idle"), Response::text("", 204))
        && service.addRoute("POST", devicePath("locked"), Response::text("", 204));
}

bool FakeAccount::addGuestRoutes(FakeRestService& service) const
{
    return service.addRoute("POST", "/anonymous_sessions", guestSessionAnswer(guestSessionJson()))
        && service.addRoute("DELETE", QStringLiteral("/anonymous_sessions/%1").arg(guestSessionId),
                            Response::text("", 204));
}

// Answers with the same session and cookie as a password sign-in. The device and sign-out routes
// are not part of this group; they come from `addSignInRoutes`.
bool FakeAccount::addSingleSignOnRoutes(FakeRestService& service) const
{
    return service.addRoute("POST", "/sso_sessions", withSessionCookie(Response::json(sessionJson()), sessionCookie));
}

bool FakeAccount::addAccountRoutes(FakeRestService& service) const
{
    const QString emailPath = QStringLiteral("/emails/%1").arg(emailId);
    QJsonObject primary = emailJson();
    primary.insert("primary?", true);
    return service.addRoute(
               "POST", "/signups",
               Response::json(QJsonObject{{"id", 12}, {"email", email}, {"first_name", fullName.section(' ', 0, 0)}}))
        && service.addRoute("GET", "/emails", Response::json(QJsonArray{emailJson()}))
        && service.addRoute("POST", "/emails", Response::json(emailJson()))
        && service.addRoute("DELETE", emailPath, Response::text("", 204))
        && service.addRoute("POST", emailPath + "/verification_messages", Response::json(emailJson()))
        && service.addRoute("POST", emailPath + "/primary", Response::json(primary))
        && service.addRoute("POST", "/profiles/pre_check", Response::json(QJsonObject{{"email", email}}))
        && service.addRoute("POST", "/profiles/forgot", Response::text("", 204));
}

// The parameters hide the account's fields of the same names, so callers pass the account's own
// name and email when they mean its owner. An empty name leaves all three name keys empty.
QJsonObject FakeAccount::personJson(qint64 id, const QString& fullName, const QString& email, bool registered)
{
    return {{"id", id},
            {"uuid", QStringLiteral("person-%1").arg(id)},
            {"full_name", fullName},
            {"first_name", fullName.section(' ', 0, 0)},
            {"last_name", fullName.section(' ', 1)},
            {"email", email},
            {"registered?", registered},
            {"presence_dot", 2}};
}

QJsonArray FakeAccount::suggestedPeople() const
{
    return {personJson(201, QStringLiteral("Alex Rivera"), QStringLiteral("alex.rivera@example.org"), false),
            personJson(202, QStringLiteral("Sam Okafor"), QStringLiteral("sam.okafor@example.org"), false)};
}

bool FakeAccount::addSuggestionRoutes(FakeRestService& service) const
{
    return service.addRoute("GET", "/contact_suggestions",
                            Response::json(QJsonObject{{"suggestions", suggestedPeople()}, {"others", QJsonArray{}}}));
}

// Self ignores `address` and answers with the account's own profile id, by which an invitation to
// oneself can be told. Both refusals are 422 and differ in the key and code under "errors", so the
// status alone does not separate them.
Response FakeAccount::inviteAnswer(InviteAnswer answer, const QString& address) const
{
    switch (answer) {
    case InviteAnswer::Registered:
        return Response::json(QJsonObject{{"id", 801}, {"profile", personJson(301, "Lena Holm", address, true)}}, 201);
    case InviteAnswer::Unregistered:
        return Response::json(QJsonObject{{"id", 802}, {"profile", personJson(302, QString(), address, false)}}, 201);
    case InviteAnswer::Self:
        return Response::json(QJsonObject{{"id", 803}, {"profile", personJson(profileId, fullName, email, true)}}, 201);
    case InviteAnswer::Invalid:
        return Response::json(QJsonObject{{"errors", QJsonObject{{"email", QJsonArray{QJsonObject{{"code", 1001}}}}}}},
                              422);
    case InviteAnswer::FeatureDisabled:
        return Response::json(
            QJsonObject{{"errors", QJsonObject{{"permissions", QJsonArray{QJsonObject{{"code", 8001}}}}}}}, 422);
    }
    return Response::json(QJsonObject{}, 500);
}

Response FakeAccount::availabilityAnswer(int manualAvailability, int presence) const
{
    QJsonObject profile = sessionJson();
    profile.insert("manual_availability", manualAvailability);
    profile.insert("presence_dot", presence);
    return Response::json(profile, 201);
}

// The name is appended to the prefix as it stands, without escaping.
Response FakeAccount::vanityNameAnswer(const QString& name) const
{
    return Response::json(
        QJsonObject{{"id", 0}, {"display_vanity_name", name}, {"meeting_join_url", vanityUrlPrefix + name}}, 201);
}

Response FakeAccount::vanityNameRefusal(int code)
{
    return Response::json(
        QJsonObject{{"errors", QJsonObject{{"vanity_name", QJsonArray{QJsonObject{{"code", code}}}}}}}, 422);
}

// `oneToOne` changes two things together: it adds a second attendee and locks the bridge. That
// attendee has id 301, the same as the person in the Registered invite answer.
QJsonObject FakeAccount::adHocMeetingJson(qint64 id, bool oneToOne) const
{
    QJsonArray attendees{personJson(profileId, fullName, email)};
    if (oneToOne)
        attendees.append(personJson(301, QStringLiteral("Lena Holm"), QStringLiteral("lena@kivo.example")));
    return {{"id", id},
            {"klass", "AdHocMeeting"},
            {"summary", "Instant meeting"},
            {"bridge_locked", oneToOne},
            {"organizer", personJson(profileId, fullName, email)},
            {"attendees", attendees}};
}

bool FakeAccount::addAdHocMeetingRoutes(FakeRestService& service) const
{
    return service.addRoute("POST", "/ad_hoc_meetings", Response::json(adHocMeetingJson(701), 201));
}

} // namespace kivo::test
