/*
 * Translates a person's presence into an icon and a tooltip. Each request asks the shared profile
 * manager for the effective status and looks it up in one fixed table, so nothing is cached and
 * the image and text come from the same row. A status outside the table gives no image.
 */
#include "app/SignIn/ProfileDecorator.h"

#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/Localization.h"
#include "common/Models/People/Profile.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Utilities/DravoSettings.h"

#include <iterator>

namespace kivo {
namespace {

struct StatusLook {
    const char* image;
    const char* toolTip;
};

// Index: the effective status.
constexpr StatusLook kLooks[] = {
    {"presence_Offline", "Offline"}, {"presence_Offline", "Offline"}, {"presence_Online", "Available"},
    {"presence_Idle", "Idle"},       {"presence_Busy", "Busy"},       {"presence_Mobile", "Mobile"},
    {"presence_Private", "Private"},
};

// The table has seven rows, so 0 to 6 are found, while -1 and 7 give null, which callers must
// check.
const StatusLook* lookForStatus(qint32 status)
{
    if (status < 0 || status >= static_cast<qint32>(std::size(kLooks)))
        return nullptr;
    return &kLooks[status];
}

} // namespace

ProfileDecorator::ProfileDecorator(std::shared_ptr<Profile> profile) : m_profile(std::move(profile)) { }

ProfileDecorator ProfileDecorator::withProfileId(qint64 profileId)
{
    // Makes a bare profile carrying only the id, so its other details, such as the free/busy text,
    // are not filled in here.
    auto profile = std::make_shared<Profile>();
    profile->setModelId(profileId);
    return ProfileDecorator(std::move(profile));
}

qint32 ProfileDecorator::effectiveStatus() const
{
    // A missing profile counts as status 0 and therefore shows as offline, not as unknown.
    if (!m_profile)
        return 0;
    return ProfileManager::sharedInstance()->effectiveStatusForProfile(*m_profile);
}

QString ProfileDecorator::statusImageName() const
{
    const StatusLook* look = lookForStatus(effectiveStatus());
    return look ? QString::fromLatin1(look->image) : QString();
}

QPixmap ProfileDecorator::statusImage() const
{
    const QString name = statusImageName();
    if (name.isEmpty())
        return {};
    // Drawn at twice the size of the 12-point icon.
    QPixmap image = applicationImage(name);
    image.setDevicePixelRatio(2);
    return image;
}

QString ProfileDecorator::statusImageToolTip() const
{
    const StatusLook* look = lookForStatus(effectiveStatus());
    QString toolTip = look ? applicationString(look->toolTip) : QString();
    const QString freeBusy = m_profile ? m_profile->freeBusyDisplay() : QString();
    // In English, "Busy" with a free/busy text "In a meeting" becomes "Busy - In a meeting"; the
    // separator is part of the translatable string.
    if (!freeBusy.isEmpty())
        toolTip += applicationString(" - %1").arg(freeBusy);
    return toolTip;
}

QString ProfileDecorator::passwordRecoveryURLString()
{
    // The base address is read from the settings on each call, so a changed setting takes effect
    // at once.
    return QStringLiteral("%1/signin#password-reset-modal").arg(DravoSettings::settings()->webAppBaseURL());
}

} // namespace kivo
