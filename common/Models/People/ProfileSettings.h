#pragma once

// The account settings the service keeps for a person: inviting unregistered attendees, the
// personalised PIN, the getting-started tips and the preferred dial-in number (country code, city
// code and toll-free choice). A profile carries them in its "settings" object; saving them is a
// PUT on the settings of the profile `profileId` names, and the service answers with the profile.

#include "common/Models/Base/DravoModel.h"

#include <optional>

namespace kivo {

class ProfileSettings : public DravoModel {
    KIVO_MODEL(ProfileSettings, DravoModel)

public:
    KIVO_PROPERTY(bool, inviteUnregisteredAttendeesSetting, setInviteUnregisteredAttendeesSetting)
    KIVO_PROPERTY(bool, usePersonalizedPinSetting, setUsePersonalizedPinSetting)
    KIVO_PROPERTY(bool, disableGettingStartedTips, setDisableGettingStartedTips)
    // Country code of the preferred dial-in number.
    KIVO_PROPERTY(QString, preferredDialinIso, setPreferredDialinIso)
    KIVO_PROPERTY(QString, preferredDialinCityCode, setPreferredDialinCityCode)
    KIVO_PROPERTY(bool, preferredDialinTollFree, setPreferredDialinTollFree)
    // The profile the settings belong to; part of the path only.
    KIVO_PROPERTY(std::optional<qint64>, profileId, setProfileId)

    bool showGettingStartedTips() const { return !disableGettingStartedTips(); }

    QString resourcePath() const override { return QStringLiteral("/profile_settings/:profileId"); }
    QString requestRootKeyPath() const override { return QStringLiteral("settings"); }
    bool isServerPutAction() const override { return true; }
    // The base keys and the six settings.
    ObjectMapping requestMapping() const override;
    // The answers of the settings' own requests are the user's profile.
    ObjectMapping responseMapping() const override;
    // How a profile's nested "settings" object is read: the base keys and the six settings.
    static ObjectMapping embeddedResponseMapping();
};

} // namespace kivo
