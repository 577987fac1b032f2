#pragma once

// The guest session of someone who joins a meeting by meeting ID and name. Its answer carries the
// guest's profile, the meeting the guest joins and the push relay; a guest's device is made from
// it and never saved.

#include "common/Models/Account/Device.h"
#include "common/Models/Base/DravoModel.h"
#include "common/Models/Meetings/AnonymousMeeting.h"
#include "common/Models/People/AnonymousProfile.h"

namespace kivo {

class AnonymousSession : public DravoModel {
    KIVO_MODEL(AnonymousSession, DravoModel)

public:
    KIVO_PROPERTY(QString, passcode, setPasscode)
    KIVO_PROPERTY(QString, fullName, setFullName)
    KIVO_PROPERTY(std::shared_ptr<AnonymousProfile>, principal, setPrincipal)
    KIVO_PROPERTY(std::shared_ptr<AnonymousMeeting>, meeting, setMeeting)
    KIVO_PROPERTY(QString, juggernautHost, setJuggernautHost)
    KIVO_PROPERTY(qint64, juggernautPort, setJuggernautPort)
    KIVO_PROPERTY_ACCESSORS(bool, juggernautSecure, isJuggernautSecure, setJuggernautSecure)
    // "/socket.io" while unset.
    QString juggernautUri() const;
    void setJuggernautUri(const QString& uri);
    KIVO_PROPERTY_STORAGE(QString, juggernautUri, juggernautUri, setJuggernautUri)
    KIVO_PROPERTY(QString, juggernautSessionUuid, setJuggernautSessionUuid)

    static std::shared_ptr<AnonymousSession> initWithPasscode(const QString& passcode, const QString& fullName);

    QString resourcePath() const override { return QStringLiteral("/anonymous_sessions"); }
    QString requestRootKeyPath() const override { return QStringLiteral("anonymous_session"); }
    // Requests: "passcode", "full_name".
    ObjectMapping requestMapping() const override;
    // Answers: the guest's profile ("principal"), the meeting and the push relay.
    ObjectMapping responseMapping() const override;

    // A guest's session cookie never becomes the saved session token.
    static void saveCurrentSessionCookie() { }
    void saveCurrentSessionCookieOfClass() const override { saveCurrentSessionCookie(); }

    // A new device with this session's push relay.
    std::shared_ptr<Device> device() const;
};

} // namespace kivo
