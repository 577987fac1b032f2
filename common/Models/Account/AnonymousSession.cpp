/*
 * Maps a guest session to and from the service and derives a device from it. initWithPasscode
 * fills the two fields that the request mapping sends; the response mapping then covers the nested
 * records and the relay values, with relay keys shared with Device. device() is useful once those
 * relay values have arrived, since it copies whatever the session holds at that moment.
 */
#include "common/Models/Account/AnonymousSession.h"

namespace kivo {

std::shared_ptr<AnonymousSession> AnonymousSession::initWithPasscode(const QString& passcode, const QString& fullName)
{
    auto session = std::make_shared<AnonymousSession>();
    session->setPasscode(passcode);
    session->setFullName(fullName);
    return session;
}

QString AnonymousSession::juggernautUri() const
{
    std::lock_guard lock(propertyMutex());
    // The default is applied on reading and the field stays null, so setting a null path brings
    // the default back.
    return m_juggernautUri.isNull() ? QString::fromLatin1(Device::kDefaultJuggernautUri) : m_juggernautUri;
}

void AnonymousSession::setJuggernautUri(const QString& uri)
{
    std::lock_guard lock(propertyMutex());
    m_juggernautUri = uri;
}

ObjectMapping AnonymousSession::requestMapping() const
{
    ObjectMapping mapping = DravoModel::requestMapping();
    // The source comes first and the destination second: property to key for requests, key to
    // property for responses.
    mapping.addAttributeMapping(QStringLiteral("passcode"), QStringLiteral("passcode"));
    mapping.addAttributeMapping(QStringLiteral("fullName"), QStringLiteral("full_name"));
    return mapping;
}

ObjectMapping AnonymousSession::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    // The shared keys point at property names, so this class must keep the same relay property
    // names as Device.
    Device::addJuggernautMappings(mapping);
    mapping.addRelationshipMapping(QStringLiteral("principal"), QStringLiteral("principal"),
                                   AnonymousProfile::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("meeting"), QStringLiteral("meeting"),
                                   AnonymousMeeting::staticModelClass());
    return mapping;
}

std::shared_ptr<Device> AnonymousSession::device() const
{
    // While the class-wide override is set, the new device's host, port and secure getters answer
    // that override; the values stored here show once it is cleared.
    auto device = std::make_shared<Device>();
    device->setJuggernautHost(juggernautHost());
    device->setJuggernautPort(juggernautPort());
    device->setJuggernautSecure(isJuggernautSecure());
    device->setJuggernautSessionUuid(juggernautSessionUuid());
    // Read through the getter, so a session without a path hands over the default.
    device->setJuggernautUri(juggernautUri());
    return device;
}

} // namespace kivo
