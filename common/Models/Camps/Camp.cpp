/*
 * Fills in a new camp's defaults, maps it, words its duration and expiry, and answers it.
 * Responses carry the target as a whole profile, requests only its id, which targetId() derives
 * from the target. accept() and decline() each save a separate action model that refers back to
 * this camp and takes over its delegate.
 */
#include "common/Models/Camps/Camp.h"

#include "common/Categories/DateUtilityMethods.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Camps/Camp_Private_Accept.h"
#include "common/Models/Camps/Camp_Private_Decline.h"

namespace kivo {

namespace {

constexpr qint64 kDefaultDurationMinutes = 5;
constexpr int kDefaultExpirationHour = 17;

bool isCurrentProfile(const std::shared_ptr<Profile>& profile)
{
    // False when nobody is signed in or the camp lacks that person. Profiles are compared as
    // models, since the same person can be held in two objects.
    const std::shared_ptr<Profile> current = Session::currentProfile();
    return current && profile && current->isSameModel(profile.get());
}

} // namespace

Camp::Camp()
{
    m_durationMinutes = kDefaultDurationMinutes;
    // The date is taken once, at construction; a camp kept overnight still expires at 17:00 of the
    // day it was made.
    m_expiration = QDateTime(QDate::currentDate(), QTime(kDefaultExpirationHour, 0));
}

std::optional<qint64> Camp::targetId() const
{
    const std::shared_ptr<Profile> asked = target();
    return asked ? asked->modelId() : std::nullopt;
}

ObjectMapping Camp::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMappings(
        {{"duration_minutes", "durationMinutes"}, {"expiration", "expiration"}, {"summary", "summary"}});
    return mapping;
}

ObjectMapping Camp::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addRelationshipMapping(QStringLiteral("profile"), QStringLiteral("camper"), Profile::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("target"), QStringLiteral("target"), Profile::staticModelClass());
    return mapping;
}

ObjectMapping Camp::requestMapping() const
{
    ObjectMapping mapping = DravoModel::requestMapping();
    // The source is the property here and the key is the target, the reverse of the response
    // mappings.
    mapping.addAttributeMapping(QStringLiteral("targetId"), QStringLiteral("target_id"));
    return mapping;
}

QString Camp::durationString() const
{
    const std::optional<qint64> minutes = durationMinutes();
    // Only a missing duration gives an empty string: 5 becomes "5 min" and 0 becomes "0 min".
    return minutes ? stringWithFormat(QStringLiteral("%@ min"), {QString::number(*minutes)}) : QString();
}

QString Camp::expiresAtString() const
{
    const QDateTime expires = expiration();
    return expires.isValid() ? stringWithFormat(QStringLiteral("before %@"), {timeString(expires)}) : QString();
}

bool Camp::isIncoming() const
{
    return isCurrentProfile(target());
}

bool Camp::isOutgoing() const
{
    return isCurrentProfile(camper());
}

void Camp::accept()
{
    auto action = std::make_shared<Camp_Private_Accept>();
    // The action's path contains the camp's modelId, so the camp must be set before save(). The
    // camp itself must be owned by a shared_ptr; otherwise lock() gives null and the action has no
    // camp.
    action->setCamp(std::static_pointer_cast<Camp>(weak_from_this().lock()));
    action->setDelegate(delegate());
    action->save();
}

void Camp::decline()
{
    auto action = std::make_shared<Camp_Private_Decline>();
    action->setCamp(std::static_pointer_cast<Camp>(weak_from_this().lock()));
    // The delegate is read at this moment, so it has to be set on the camp before declining.
    action->setDelegate(delegate());
    action->save();
}

} // namespace kivo
