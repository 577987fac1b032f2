#pragma once

// A client installation of the signed-in user, registered with the service. Its answer carries
// the address of the push relay this client must use; its channel carries the user's own pushed
// records.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/People/Profile.h"

#include <QUrl>

namespace kivo {

class Device : public DravoModel {
    KIVO_MODEL(Device, DravoModel)

public:
    // What this client can do, as the service reads it.
    static constexpr qint64 kCapabilities = 26;
    // The path of the push relay while the answer gave none.
    static constexpr const char* kDefaultJuggernautUri = "/socket.io";

    KIVO_PROPERTY(QString, deviceToken, setDeviceToken)
    KIVO_PROPERTY_ACCESSORS(bool, enabled, isEnabled, setEnabled)
    KIVO_PROPERTY(qint64, capabilities, setCapabilities)
    // The settings store's unique device id.
    QString clientStaticId() const;

private:
    void setClientStaticId(const QString&) { }
    KIVO_PROPERTY_STORAGE(QString, clientStaticId, clientStaticId, setClientStaticId)

public:
    // The push relay. While the class-wide override is set, host, port and secure flag answer it
    // instead of the record's own values.
    QString juggernautHost() const;
    void setJuggernautHost(const QString& host);
    KIVO_PROPERTY_STORAGE(QString, juggernautHost, juggernautHost, setJuggernautHost)
    qint64 juggernautPort() const;
    void setJuggernautPort(const qint64& port);
    KIVO_PROPERTY_STORAGE(qint64, juggernautPort, juggernautPort, setJuggernautPort)
    bool isJuggernautSecure() const;
    void setJuggernautSecure(const bool& secure);
    KIVO_PROPERTY_STORAGE(bool, juggernautSecure, isJuggernautSecure, setJuggernautSecure)
    // "/socket.io" while unset.
    QString juggernautUri() const;
    void setJuggernautUri(const QString& uri);
    KIVO_PROPERTY_STORAGE(QString, juggernautUri, juggernautUri, setJuggernautUri)
    KIVO_PROPERTY(QString, juggernautSessionUuid, setJuggernautSessionUuid)
    KIVO_PROPERTY_ACCESSORS(bool, mobile, isMobile, setMobile)
    // Fills the paths of the subclasses; not sent.
    KIVO_PROPERTY(std::shared_ptr<Profile>, profile, setProfile)

    Device();

    QString resourcePath() const override { return QStringLiteral("/clients"); }
    // Both ways: "device_token", "enabled".
    ObjectMapping objectMapping() const override;
    // Plus the push relay and "mobile?".
    ObjectMapping responseMapping() const override;
    // Plus "capabilities" and "client_static_id".
    ObjectMapping requestMapping() const override;
    bool isPushEnabled() const override { return true; }

    // The push relay address: "https" (secure) or "http", host, port, path, and the query
    // "session_uuid=<uuid>" when there is a session uuid.
    QUrl juggernautURLComponents() const;

    // The response keys of the push relay ("juggernaut_host", "juggernaut_port", "juggernaut_secure",
    // "juggernaut_uri", "juggernaut_session_uuid"), for every record that carries one.
    static void addJuggernautMappings(ObjectMapping& mapping);

    // Sets the class-wide override of the push relay; a null host clears it.
    static void setOverrideJuggernautHost(const QString& host, qint64 port, bool secure);

    // Disables the device: not enabled, its channel left, saved (PUT) with 2 retries.
    void disableWithSuccess(SuccessBlock success, FailureBlock failure);
    // The same with the default retry and no callbacks.
    void disable();
};

} // namespace kivo
