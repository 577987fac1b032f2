/*
 * Builds three mappings from one list of setting keys: settings sent, the profile that answers,
 * and settings nested inside a profile.
 */
#include "common/Models/People/ProfileSettings.h"

#include "common/Models/People/Profile.h"

namespace kivo {

namespace {

void addSettingKeys(ObjectMapping& mapping)
{
    mapping.addAttributeMappings({
        {"invite_unregistered_attendees_setting", "inviteUnregisteredAttendeesSetting"},
        {"use_personalized_pin_setting", "usePersonalizedPinSetting"},
        {"disable_getting_started_tips", "disableGettingStartedTips"},
        {"preferred_dialin_iso", "preferredDialinIso"},
        {"preferred_dialin_city_code", "preferredDialinCityCode"},
        {"preferred_dialin_toll_free", "preferredDialinTollFree"},
    });
}

} // namespace

ObjectMapping ProfileSettings::requestMapping() const
{
    // Keys are added in the reading direction, then the whole mapping is inverted for sending.
    ObjectMapping mapping = DravoModel::objectMapping();
    addSettingKeys(mapping);
    return mapping.inverseMapping();
}

ObjectMapping ProfileSettings::responseMapping() const
{
    return Profile::staticModelClass().prototype().responseMapping();
}

ObjectMapping ProfileSettings::embeddedResponseMapping()
{
    // The qualified call bypasses this class's own override, which would return the profile's
    // mapping instead of the base keys.
    ObjectMapping mapping = staticModelClass().prototype().DravoModel::responseMapping();
    addSettingKeys(mapping);
    return mapping;
}

} // namespace kivo
