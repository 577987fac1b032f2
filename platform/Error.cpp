#include "Error.h"

#include <utility>

namespace kivo {

const QString Error::LocalizedDescriptionKey = QStringLiteral("LocalizedDescription");

Error::Error(QString domain, long long code, QVariantMap userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo))
{
}

Error::Error(QString domain, long long code, const QString& localizedDescription)
    : Error(std::move(domain), code, QVariantMap{{LocalizedDescriptionKey, localizedDescription}})
{
}

QString Error::localizedDescription() const
{
    const QVariant text = userInfo_.value(LocalizedDescriptionKey);
    if (text.isValid())
        return text.toString();
    return QStringLiteral("The operation could not be completed (%1 error %2)").arg(domain_).arg(code_);
}

QString Error::description() const
{
    return QStringLiteral("%1 error %2: %3").arg(domain_).arg(code_).arg(localizedDescription());
}

} // namespace kivo
