#pragma once

// The signed-in user's session, which is also the signed-in user's profile: the answer of
// POST "/v2/sessions" is a profile at the document root. The class keeps the one current session
// of the process (a Session, or a guest's AnonymousProfile), answers whether it is a guest's, and
// checks the account password for conference-room mode.

#include "common/Models/People/Profile.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace kivo {

class Session : public Profile {
    KIVO_MODEL(Session, Profile)

public:
    // The settings store's unique device id.
    QString clientStaticId() const;
    // "OsxDevice": the kind of client, as the service names it.
    QString clientType() const;

private:
    // Computed, never stored: the table entries let requests carry them.
    void setClientStaticId(const QString&) { }
    void setClientType(const QString&) { }
    KIVO_PROPERTY_STORAGE(QString, clientStaticId, clientStaticId, setClientStaticId)
    KIVO_PROPERTY_STORAGE(QString, clientType, clientType, setClientType)

public:
    QString resourcePath() const override { return QStringLiteral("/v2/sessions"); }
    // The profile's request keys with "client_static_id" and "client_type".
    ObjectMapping requestMapping() const override;
    bool isPushEnabled() const override { return true; }

    // The session itself.
    std::shared_ptr<Profile> profile();
    // This computer's device token.
    QString xmppResource() const;
    // "<profile jid>/<xmppResource>".
    QString jid() const;

    // Takes the values of another Session only (not of another class, not even a subclass).
    bool updateModelPropertiesWithModel(const DravoModel& other) override;

    // The current session, guarded by the class's lock. Setting it also sets the settings store's
    // locale to the profile id (0 for none) and has the store read the settings that depend on
    // the account's features.
    static std::shared_ptr<Profile> currentSession();
    static void setCurrentSession(const std::shared_ptr<Profile>& session);
    static std::shared_ptr<Profile> currentProfile() { return currentSession(); }
    // Whether the current profile is a guest's.
    static bool currentSessionIsAnonymous();

    // Checks `password` with the settings store's e-mail against the service (POST
    // "/v2/sessions" with Basic authorization, no cookies sent or kept). The handler hears, on the
    // main thread, whether the service accepted it (a whole 2xx answer from the service's own
    // origin) and the answer's body. It gives up (not verified) when no data moves for 60 s or the
    // check runs 300 s in all, by the record layer's clock.
    using VerifyPasswordHandler = std::function<void(bool verified, const QByteArray& body)>;
    static void verifyPassword(const QString& password, VerifyPasswordHandler handler);
};

} // namespace kivo
