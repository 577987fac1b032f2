#pragma once

// The signed-in user's account as the fake REST service answers it: the session (a profile at the
// document root, with the session cookie), the desktop device with the push relay, the activity
// reports, the guest session, single sign-on and the account routes. Tests that need a signed-in
// account, a guest or an account operation install the routes they need, then change single
// answers with addRoute as they like.

#include "tests/support/FakeRestService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace kivo::test {

struct FakeAccount {
    qint64 profileId = 101;
    QString email = QStringLiteral("mira@kivo.example");
    QString fullName = QStringLiteral("Mira Tessel");
    QStringList features = {QStringLiteral("rostering_feature"), QStringLiteral("vqe_audio_feature")};
    QString sessionCookie = QStringLiteral("session-cookie-101");

    qint64 deviceId = 7;
    QString relayHost = QStringLiteral("127.0.0.1");
    int relayPort = 8080;
    bool relaySecure = false;
    QString relaySessionUuid = QStringLiteral("5d0c8f6e-relay-session");

    qint64 guestSessionId = 55;
    qint64 guestProfileId = 901;
    QString guestFullName = QStringLiteral("Wren Calloway");
    qint64 guestMeetingId = 77;
    qint64 guestCallId = 88;
    qint64 emailId = 31;

    // The session's answer: the profile at the document root.
    QJsonObject sessionJson() const;
    // The device's answer with the push relay.
    QJsonObject deviceJson() const;
    // The guest session's answer: the guest's profile as "principal", the push relay, and a
    // joinable meeting whose running call lists the signed-in user as present and the guest as
    // invited.
    QJsonObject guestSessionJson() const;
    // That call, with the guest's participation in this status.
    QJsonObject guestCallJson(const QString& guestStatus) const;
    // A guest session answer with the guest's session cookie.
    FakeRestService::Response guestSessionAnswer(const QJsonObject& session) const;
    QJsonObject emailJson() const;

    // POST "/v2/sessions" (setting the session cookie), DELETE "/v2/sessions/<profile>", POST and
    // PUT of the desktop device "/profiles/<profile>/osx_devices[/<device>]", and its available,
    // idle and locked reports.
    bool addSignInRoutes(FakeRestService& service) const;
    // POST "/anonymous_sessions" and DELETE "/anonymous_sessions/<id>".
    bool addGuestRoutes(FakeRestService& service) const;
    // POST "/sso_sessions": the session with the session cookie.
    bool addSingleSignOnRoutes(FakeRestService& service) const;
    // POST "/signups"; GET and POST "/emails", DELETE "/emails/<id>", POST
    // "/emails/<id>/verification_messages" and "/emails/<id>/primary"; POST "/profiles/pre_check"
    // and "/profiles/forgot".
    bool addAccountRoutes(FakeRestService& service) const;

    // The preferences' account answers.
    // The addresses of the account: the primary one (emailId) and a pending one (emailId + 1).
    QString pendingEmail = QStringLiteral("mira.tessel@example.org");
    QJsonArray accountEmailsJson() const;
    // The answers of POST "/emails" for a new address: already registered to another account
    // (pending and verified), verified, awaiting verification, refused as no address (422), and a
    // failure of the service (500).
    enum class EmailAnswer { Taken, Verified, Pending, Invalid, Failed };
    FakeRestService::Response emailAnswer(EmailAnswer answer, const QString& address, qint64 id = 40) const;
    // GET "/emails" with both addresses; POST "/emails" answering `answer`; DELETE of the pending
    // address; its verification sent again; POST "/emails/<pending>/primary" answering the
    // address made primary, or failing (500) with `primaryFails`.
    bool addPreferencesEmailRoutes(FakeRestService& service, EmailAnswer answer, bool primaryFails = false) const;
    // The service's dial-in list: two entries of the United States (toll and toll-free in one), one
    // of Germany with a city, one of Brazil, in no order.
    static QJsonArray dialinsJson();
    // GET "/international_dialin_info" with the list, and GET and PUT "/profile_settings/<profile>"
    // answering the profile with `settings` (the PUT fails with 500 when `saveFails`).
    bool addPreferencesSettingsRoutes(FakeRestService& service, const QJsonObject& settings, bool saveFails) const;

    // The path of the device's report `kind` ("available", "idle", "locked").
    QString devicePath(const QString& kind = QString()) const;

    // People and meetings of the main window's actions and the profile item.
    // A person as the service sends one.
    static QJsonObject personJson(qint64 id, const QString& fullName, const QString& email, bool registered = true);
    // The two people the service suggests.
    QJsonArray suggestedPeople() const;
    // GET "/contact_suggestions": the two suggested people.
    bool addSuggestionRoutes(FakeRestService& service) const;
    // The answers of POST "/invites" for `email`: added (a registered person), request sent (no
    // account), the user's own address, refused as invalid (422) and refused by the administrator
    // (422, 8001 under "permissions").
    enum class InviteAnswer { Registered, Unregistered, Self, Invalid, FeatureDisabled };
    FakeRestService::Response inviteAnswer(InviteAnswer answer, const QString& email) const;
    // The answer of POST "/profile_availabilities": the user's profile with the availability and
    // presence.
    FakeRestService::Response availabilityAnswer(int manualAvailability, int presence) const;
    // The answers of POST "/vanity_names": the link saved as `name`, or refused with `code`
    // (9101 too short, 9102 invalid, 9103 taken) under "vanity_name".
    FakeRestService::Response vanityNameAnswer(const QString& name) const;
    static FakeRestService::Response vanityNameRefusal(int code);
    // The account's personal link: the passcode, the link "demo.user" and its addresses.
    QString bridgePasscode = QStringLiteral("4455667");
    QString vanityName = QStringLiteral("demo.user");
    QString vanityUrlPrefix = QStringLiteral("https://kivo.example/");
    // A saved ad-hoc meeting; `oneToOne` makes it a call with one other registered person.
    QJsonObject adHocMeetingJson(qint64 id, bool oneToOne = false) const;
    // POST "/ad_hoc_meetings" answering a saved meeting.
    bool addAdHocMeetingRoutes(FakeRestService& service) const;
};

} // namespace kivo::test
