/*
 * Maps a text message to its JSON keys and guards bodyKey, set by the protected constructor, with
 * the property mutex.
 */
#include "common/Models/Account/SmsMessage.h"

namespace kivo {

SmsMessage::SmsMessage(const QString& bodyKey) : m_bodyKey(bodyKey) { }

QString SmsMessage::bodyKey() const
{
    std::lock_guard lock(propertyMutex());
    return m_bodyKey;
}

void SmsMessage::setBodyKey(const QString& bodyKey)
{
    std::lock_guard lock(propertyMutex());
    m_bodyKey = bodyKey;
}

ObjectMapping SmsMessage::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMapping(QStringLiteral("to"), QStringLiteral("to"));
    return mapping;
}

ObjectMapping SmsMessage::requestMapping() const
{
    ObjectMapping mapping = DravoModel::requestMapping();
    // Property first, key second, the reverse of objectMapping's order; objectMapping has no such
    // entry, so an answer's body_key is not mapped here.
    mapping.addAttributeMapping(QStringLiteral("bodyKey"), QStringLiteral("body_key"));
    return mapping;
}

} // namespace kivo
