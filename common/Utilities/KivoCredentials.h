#pragma once

// The e-mail and password of the last password sign-in, kept in the secret store under the
// application's name. A short-lived object: made, loaded, used and dropped within one task.
//
// The secret store answers asynchronously, so loading, saving and removal take a completion
// that runs on the main thread with whether the store did what was asked. A failed write is
// reported as such, never taken as saved.

#include <QString>

#include <functional>
#include <memory>

namespace kivo {

class SecretStore;

class KivoCredentials : public std::enable_shared_from_this<KivoCredentials> {
public:
    using Completion = std::function<void(bool ok)>;

    // Made through create(); `store` is the standard secret store when null.
    static std::shared_ptr<KivoCredentials> create(std::shared_ptr<SecretStore> store = nullptr);
    // Makes credentials and loads them (loadFromKeychain), then hands them over.
    static void load(std::function<void(const std::shared_ptr<KivoCredentials>&, bool ok)> done,
                     std::shared_ptr<SecretStore> store = nullptr);

    // The secret store's service: the application's name, or "KivoTesting" without one.
    static QString serviceName();

    QString email() const { return m_email; }
    void setEmail(const QString& email) { m_email = email; }
    QString password() const { return m_password; }
    void setPassword(const QString& password) { m_password = password; }
    // Carried along but never stored or loaded.
    QString uniqueDeviceId() const { return m_uniqueDeviceId; }
    void setUniqueDeviceId(const QString& uniqueDeviceId) { m_uniqueDeviceId = uniqueDeviceId; }

    // The first account stored for the service becomes `email`, its password `password`. With
    // no account both stay null and the load counts as done.
    void loadFromKeychain(Completion done);
    // With an e-mail: stores `password` (the empty text when null) for the account `email`.
    // Without one (null or empty): removes every item of the service.
    void save(Completion done);
    // Deletes the password of every account stored for the service.
    void removeAllKeychainItems(Completion done);

    explicit KivoCredentials(std::shared_ptr<SecretStore> store);

private:
    std::shared_ptr<SecretStore> m_store;
    QString m_email;
    QString m_password;
    QString m_uniqueDeviceId;
};

} // namespace kivo
