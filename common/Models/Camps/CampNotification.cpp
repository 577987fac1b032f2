/*
 * Maps a notification about a camp, words its alert and sends the target's answer. The status is
 * mapped in the shared mapping, while the nested camp and meeting are added for responses.
 * accept() and decline() leave this object's status alone and save an action pointing back to it.
 */
#include "common/Models/Camps/CampNotification.h"

#include "common/Categories/CommonStrings.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Camps/CampNotification_Private_Accept.h"
#include "common/Models/Camps/CampNotification_Private_Decline.h"

namespace kivo {

ObjectMapping CampNotification::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMapping(QStringLiteral("status"), QStringLiteral("status"));
    return mapping;
}

ObjectMapping CampNotification::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addRelationshipMapping(QStringLiteral("camp"), QStringLiteral("camp"), Camp::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("meeting"), QStringLiteral("meeting"),
                                   AdHocMeeting::staticModelClass());
    return mapping;
}

QString CampNotification::alertBody() const
{
    const std::shared_ptr<Camp> request = camp();
    // Each link may be missing: without a camp all three placeholders are filled with empty text,
    // without a camper just the name is.
    const std::shared_ptr<Profile> camper = request ? request->camper() : nullptr;
    return stringWithFormat(applicationString("%@ would like %@ minutes %@"),
                            {camper ? camper->fullName() : QString(), request ? request->durationString() : QString(),
                             request ? request->expiresAtString() : QString()});
}

void CampNotification::accept()
{
    auto action = std::make_shared<CampNotification_Private_Accept>();
    // The action is itself a CampNotification, but it is this notification's id that fills its
    // path, so the link must be set before save(). This object must be owned by a shared_ptr, or
    // the link is null.
    action->setCampNotification(std::static_pointer_cast<CampNotification>(weak_from_this().lock()));
    action->setDelegate(delegate());
    action->save();
}

void CampNotification::decline()
{
    auto action = std::make_shared<CampNotification_Private_Decline>();
    action->setCampNotification(std::static_pointer_cast<CampNotification>(weak_from_this().lock()));
    // Passing on the current delegate lets the caller hear the outcome of the action; one set
    // later isn't handed to it.
    action->setDelegate(delegate());
    action->save();
}

} // namespace kivo
