#pragma once

// What the tests of the settings store share: the secrets they use (which must never show up in
// a log line or a plain file) and a secret store that refuses everything.

#include "platform/DispatchQueue.h"
#include "platform/SecretStore.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>

namespace kivo::test {

inline const QString kTestPassword = QStringLiteral("pw-Quokka-7731!");
inline const QString kTestOtherPassword = QStringLiteral("pw-Wombat-2290?");
inline const QString kTestSessionToken = QStringLiteral("tok-5f0c2e9b71d84a6ba3c8e4f1d2a7b960");
inline const QString kTestProxyPassword = QStringLiteral("proxy-pw-Dingo-4417");

inline const QString kTestSecrets[] = {kTestPassword, kTestOtherPassword, kTestSessionToken, kTestProxyPassword};

// Answers every operation, on the main queue, with a failure.
class RefusingSecretStore final : public SecretStore {
public:
    void storePassword(const QString&, const QString&, const QString&, Callback done) override { refuse(done); }
    void findPassword(const QString&, const QString&, Callback done) override { refuse(done); }
    void findAccounts(const QString&, Callback done) override { refuse(done); }
    void deletePassword(const QString&, const QString&, Callback done) override { refuse(done); }
    bool isMemoryOnly() const override { return false; }
    void setMemoryOnlyHandler(std::function<void()>) override { }

private:
    static void refuse(Callback done)
    {
        DispatchQueue::main()->async([done = std::move(done)] {
            SecretResult result;
            result.status = SecretStatus::Failed;
            result.error = QStringLiteral("the keyring is locked");
            done(result);
        });
    }
};

// The secrets of kTestSecrets that occur in `text`.
inline QStringList secretsIn(const QString& text)
{
    QStringList found;
    for (const QString& secret : kTestSecrets) {
        if (text.contains(secret))
            found << secret;
    }
    return found;
}

inline QString fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace kivo::test
