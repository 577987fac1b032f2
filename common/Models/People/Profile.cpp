/*
 * Turns the service's answer about a person into properties, derives names, identity, permissions
 * and presence texts from them, and starts the requests that act on a person. Code here that
 * touches fields directly holds the property mutex; the rest goes through the getters. Settings
 * and scheduling requests are made by separate records whose success callbacks copy values back:
 * the refresh into the session's current profile, saving settings and enabling meetings into this
 * one. Presence texts also depend on ProfileManager, and muting on the active call.
 */
#include "common/Models/People/Profile.h"

#include "common/Categories/CommonStrings.h"
#include "common/Categories/DateUtilityMethods.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Models/People/Profile_Private_EnableScheduledCalls.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/Log.h"

namespace kivo {

QString Profile::displayName() const
{
    std::lock_guard lock(propertyMutex());
    // Only a null display name falls back to the full name; an empty one is returned as it is.
    // Both fields are read under one lock, so they belong to the same moment.
    return m_displayName.isNull() ? m_fullName : m_displayName;
}

void Profile::setDisplayName(const QString& displayName)
{
    std::lock_guard lock(propertyMutex());
    m_displayName = displayName;
}

bool Profile::isKivo() const
{
    std::lock_guard lock(propertyMutex());
    return m_kivo;
}

void Profile::setKivo(const bool& kivo)
{
    std::lock_guard lock(propertyMutex());
    m_kivo = kivo;
}

// The short set of keys, which Invite nests in its request; a key added here is therefore also
// sent with invitations.
ObjectMapping Profile::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMappings({{"email", "email"}, {"privacy_mask", "privacyMask"}});
    return mapping;
}

ObjectMapping Profile::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({
        {"email", "email"},
        {"privacy_mask", "privacyMask"},
        {"features", "features"},
        {"jid", "jid"},
        {"permissions", "permissions"},
        {"first_name", "firstName"},
        {"last_name", "lastName"},
        {"display_name", "displayName"},
        {"full_name", "fullName"},
        {"free_at", "freeAt"},
        {"busy_at", "busyAt"},
        {"kivo?", "kivo"},
        {"registered?", "registered"},
        {"presence_dot", "presenceStatus"},
        {"scheduled_meetings_enabled", "scheduledMeetingsEnabled"},
        {"bridge_passcode", "bridgePasscode"},
        {"international_dialin_info_url", "internationalDialinInfoUrl"},
        {"bridge_screenshare_url", "bridgeScreenShareUrl"},
        {"toll_free_dialin", "tollFreeDialin"},
        {"toll_dialin", "tollDialin"},
        {"manual_availability", "manualAvailability"},
        {"client_whitelist_token", "clientWhitelistToken"},
        {"meeting_join_url", "meetingJoinUrl"},
        {"vanity_url", "vanityUrl"},
        {"vanity_name", "vanityName"},
        {"display_vanity_url", "displayVanityUrl"},
        {"display_vanity_url_prefix", "displayVanityUrlPrefix"},
        {"presence_channel", "presenceChannel"},
    });
    mapping.addRelationshipMapping(QStringLiteral("settings"), QStringLiteral("profileSettings"),
                                   ProfileSettings::embeddedResponseMapping());
    mapping.addRelationshipMapping(QStringLiteral("text_conversation_settings"),
                                   QStringLiteral("textConversationSettings"),
                                   TextConversationSettings::staticModelClass());
    return mapping;
}

bool Profile::hasEmail() const
{
    return !email().isEmpty();
}

QString Profile::quotedFullName() const
{
    const QString name = fullName();
    // An empty name gives an empty, non-null string rather than a bare pair of quotes; the name
    // Ann gives "Ann", quotes included.
    return name.isEmpty() ? QString(QLatin1String("")) : QStringLiteral("\"%1\"").arg(name);
}

QString Profile::fullNameDetail() const
{
    const QString mail = email();
    // Null when the full name is just the address, so that a caller showing both does not show it
    // twice. Only the name is trimmed, and the comparison is case-sensitive.
    return mail == fullName().trimmed() ? QString() : mail;
}

bool Profile::isEqualTo(const Profile* other) const
{
    if (!other)
        return false;
    // Checked before the ids, so a profile without an id still equals itself. Two separate
    // profiles without ids are never equal.
    if (other == this)
        return true;
    const std::optional<qint64> otherId = other->profileId();
    return otherId && otherId == profileId();
}

bool Profile::isSameModel(const DravoModel* other, bool sameClass) const
{
    if (DravoModel::isSameModel(other, sameClass))
        return true;
    // Reached when the base rule says no. Profiles of different classes still match by id, even if
    // sameClass is set: a Contact and a Profile that both have id 7 are the same model. A missing
    // id matches nothing.
    const auto* profile = dynamic_cast<const Profile*>(other);
    return profile && profile->modelId() && profile->modelId() == modelId();
}

// Without a permissions map everything is granted; once there is one, a name it lacks is refused.
// With {"messaging": true}, messaging is allowed and attachments are not. The named checks below
// all follow this rule.
bool Profile::hasPermission(const QString& name) const
{
    const std::optional<QVariantMap> granted = permissions();
    if (!granted)
        return true;
    const auto value = granted->constFind(name);
    return value != granted->constEnd() && value->toBool();
}

bool Profile::hasAttachmentsPermission() const
{
    return hasPermission(QStringLiteral("attachments"));
}
bool Profile::hasMessagingPermission() const
{
    return hasPermission(QStringLiteral("messaging"));
}
bool Profile::hasContactsPermission() const
{
    return hasPermission(QStringLiteral("contacts"));
}
bool Profile::hasHyperlinksPermission() const
{
    return hasPermission(QStringLiteral("hyperlinks"));
}
bool Profile::hasStartMeetingPermission() const
{
    return hasPermission(QStringLiteral("start_meeting"));
}
bool Profile::hasScreenSharingPermission() const
{
    return hasPermission(QStringLiteral("screen_sharing"));
}
bool Profile::hasVideoSharingPermission() const
{
    return hasPermission(QStringLiteral("video_sharing"));
}

bool Profile::hasFeature(const QString& name) const
{
    // The default is the opposite of hasPermission: with no features listed, the answer is no.
    return features().contains(name);
}

bool Profile::hasPremiumPotsEnabled() const
{
    // Both values are needed; a toll-free number without the international page does not count.
    return !tollFreeDialin().isEmpty() && !internationalDialinInfoUrl().isEmpty();
}

// Asks for this profile's settings, but stores the answer in whichever profile is current when it
// arrives. Failure is not reported, so success may never be called.
void Profile::refreshSettingsWithSuccess(std::function<void()> success)
{
    auto settings = std::make_shared<ProfileSettings>();
    settings->setProfileId(profileId());
    QVariantMap params;
    params.insert(QStringLiteral("client_static_id"), DravoSettings::settings()->uniqueDeviceId());
    // A current profile that is not a Session, such as an AnonymousProfile, sends no client_type.
    if (const auto session = std::dynamic_pointer_cast<Session>(Session::currentSession()))
        params.insert(QStringLiteral("client_type"), session->clientType());
    settings->findWithParams(
        params,
        [success = std::move(success)](const ModelPtr& object, const ModelList&) {
            // The request is made by a settings record, yet the answer is read as a profile. Just
            // three values are taken from it; the rest of the current profile stays untouched.
            const auto answer = std::dynamic_pointer_cast<Profile>(object);
            const std::shared_ptr<Profile> current = Session::currentSession();
            if (answer && current) {
                current->setManualAvailability(answer->manualAvailability());
                current->setProfileSettings(answer->profileSettings());
                current->setClientWhitelistToken(answer->clientWhitelistToken());
            }
            // Called even when the answer was no profile or there is no current one, so it does
            // not prove that anything was updated.
            if (success)
                success();
        },
        nullptr);
}

void Profile::saveProfileSettings(const std::shared_ptr<ProfileSettings>& settings, std::function<void()> success,
                                  FailureBlock failure)
{
    // With null settings neither callback is called.
    if (!settings)
        return;
    settings->setProfileId(profileId());
    // The callback keeps this profile alive until it has run.
    const auto self = std::static_pointer_cast<Profile>(weak_from_this().lock());
    settings->saveWithSuccess(
        [self, settings, success = std::move(success)](const ModelPtr&, const ModelList&) {
            // Stored only after the save succeeded, so a failed save leaves the old settings in
            // place. The profile then shares the caller's object; it is not a copy.
            if (self)
                self->setProfileSettings(settings);
            if (success)
                success();
        },
        std::move(failure));
}

void Profile::enableScheduledMeetingsWithSuccess(std::function<void(const std::shared_ptr<Profile>& profile)> success,
                                                 FailureBlock failure)
{
    const auto self = std::static_pointer_cast<Profile>(weak_from_this().lock());
    auto action = std::make_shared<Profile_Private_EnableScheduledCalls>();
    action->setProfile(self);
    action->saveWithSuccess(
        [self, success = std::move(success)](const ModelPtr& object, const ModelList&) {
            // The flag is copied to this profile before success runs, so the callback already sees
            // the new value. It receives the answer, not this profile, and must expect null when
            // the answer is not a profile.
            const auto answer = std::dynamic_pointer_cast<Profile>(object);
            if (answer && self)
                self->setScheduledMeetingsEnabled(answer->scheduledMeetingsEnabled());
            if (success)
                success(answer);
        },
        std::move(failure));
}

QDateTime Profile::validFreeAt() const
{
    const QDateTime at = freeAt();
    // A time that has passed counts as none: at 10:00, a free time of 10:30 is returned, while
    // 9:45 gives an invalid date.
    return at.isValid() && at > QDateTime::currentDateTimeUtc() ? at : QDateTime();
}

QDateTime Profile::validBusyAt() const
{
    const QDateTime at = busyAt();
    return at.isValid() && at > QDateTime::currentDateTimeUtc() ? at : QDateTime();
}

QString Profile::freeBusyDisplay() const
{
    const std::shared_ptr<ProfileManager> manager = ProfileManager::sharedInstance();
    // Status and times come from the manager's effective values, not from this record's own
    // fields. Status 1 shows nothing, a busy person shows when they become free, and any other
    // status shows when they become busy. Without a valid time the text is null.
    const qint32 status = manager->effectiveStatusForProfile(*this);
    if (status == 1)
        return {};
    if (status == kPresenceBusy) {
        const QDateTime freeAt = manager->effectiveFreeAtForProfile(*this);
        return freeAt.isValid() ? stringWithFormat(commonString("Free at %@"), {timeString(freeAt)}) : QString();
    }
    const QDateTime busyAt = manager->effectiveBusyAtForProfile(*this);
    return busyAt.isValid() ? stringWithFormat(commonString("Busy at %@"), {timeString(busyAt)}) : QString();
}

void Profile::initWithCoder(KeyedUnarchiver& coder)
{
    DravoModel::initWithCoder(coder);
    std::lock_guard lock(propertyMutex());
    // Done after the base class has restored the record. The empty string stops displayName from
    // falling back, so a profile restored without a display name returns "" instead of its full
    // name.
    if (m_displayName.isNull())
        m_displayName = QLatin1String("");
}

std::shared_ptr<Call> Profile::activeCall() const
{
    // The call does not depend on this profile: each profile returns the same one.
    return Call::activeCall();
}

void Profile::remoteMute()
{
    const std::shared_ptr<Call> active = Call::activeCall();
    if (!active)
        return;
    // One's own profile is muted directly, without a request. If its audio is already off, it
    // takes the remote path below like anyone else.
    if (isEqualTo(Session::currentProfile().get()) && active->isAudioEnabled()) {
        active->setMuted(true);
        return;
    }
    const std::optional<qint64> id = profileId();
    const std::shared_ptr<CallParticipation> participation = active->participationWithProfileId(id);
    // The participation is needed to send the request and the id for the status set afterwards, so
    // nothing is sent unless both exist.
    if (!participation || !id) {
        KLOG_WARNING("%s: no participation of profile %s in the active call", "remoteMute",
                     id ? qPrintable(QString::number(*id)) : "(null)");
        return;
    }
    participation->sendRemoteMute();
    active->setMutedStatusForSomeTimeOnProfileId(*id);
}

} // namespace kivo
