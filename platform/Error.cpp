/*
 * Builds failures from a domain, a code and a user-info map and turns them into text; the
 * description is an entry of that map, not a field of its own.
 */
#include "platform/Error.h"

#include <utility>

namespace kivo {

const QString Error::LocalizedDescriptionKey = QStringLiteral("LocalizedDescription");

Error::Error(QString domain, long long code, QVariantMap userInfo)
    : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo))
{
}

Error::Error(QString domain, long long code, const QString& localizedDescription)
    : Error(std::move(domain), code, QVariantMap{{LocalizedDescriptionKey, localizedDescription}})
{
}

QString Error::localizedDescription() const
{
    const QVariant text = m_userInfo.value(LocalizedDescriptionKey);
    // An entry that is present but empty still counts. Without one, domain "Net" and code 7 give
    // "The operation could not be completed (Net error 7)".
    if (text.isValid())
        return text.toString();
    return QStringLiteral("The operation could not be completed (%1 error %2)").arg(m_domain).arg(m_code);
}

QString Error::description() const
{
    return QStringLiteral("%1 error %2: %3").arg(m_domain).arg(m_code).arg(localizedDescription());
}

} // namespace kivo
