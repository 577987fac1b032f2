#pragma once

// A failure as the layers report it to each other: a domain naming where it was made, a code
// within that domain, and further information by key (the readable description among it).

#include <QString>
#include <QVariantMap>

namespace kivo {

class Error {
public:
    // The user-info key of the readable description.
    static const QString LocalizedDescriptionKey;

    Error(QString domain, long long code, QVariantMap userInfo = {});
    // The usual case: a domain, a code and a readable description.
    Error(QString domain, long long code, const QString& localizedDescription);

    const QString& domain() const { return m_domain; }
    long long code() const { return m_code; }
    const QVariantMap& userInfo() const { return m_userInfo; }

    // The description under LocalizedDescriptionKey, or one made of the domain and the code.
    QString localizedDescription() const;
    // For logs: "<domain> error <code>: <description>".
    QString description() const;

    bool operator==(const Error& other) const = default;

private:
    QString m_domain;
    long long m_code = 0;
    QVariantMap m_userInfo;
};

} // namespace kivo
