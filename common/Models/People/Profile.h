#pragma once

// One person: the signed-in user, a contact, an attendee, a participant, the author of a message.
// Every record that refers to a person embeds a Profile through its response mapping; the current
// session and the contact classes are profiles too.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Conversations/TextConversationSettings.h"
#include "common/Models/People/ProfileSettings.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace kivo {

class Call;

// Presence values of `presenceStatus`; any other value means offline.
enum : qint32 {
    kPresenceAvailable = 2,
    kPresenceIdle = 3,
    kPresenceBusy = 4,
    kPresenceMobile = 5,
    kPresencePrivate = 6,
};

// Values of `manualAvailability`.
enum : qint32 {
    kManualAvailabilityAutomatic = 0,
    kManualAvailabilityAvailable = 1,
    kManualAvailabilityBusy = 2,
};

class Profile : public DravoModel {
    KIVO_MODEL(Profile, DravoModel)

public:
    KIVO_PROPERTY(QString, email, setEmail)
    KIVO_PROPERTY(int, privacyMask, setPrivacyMask)
    KIVO_PROPERTY(QStringList, features, setFeatures)
    KIVO_PROPERTY(QString, jid, setJid)
    // Permission name to whether it is granted; no value when the answer carried none.
    KIVO_PROPERTY(std::optional<QVariantMap>, permissions, setPermissions)
    KIVO_PROPERTY(QString, firstName, setFirstName)
    KIVO_PROPERTY(QString, lastName, setLastName)
    // The full name while no display name is set.
    QString displayName() const;
    void setDisplayName(const QString& displayName);
    KIVO_PROPERTY_STORAGE(QString, displayName, displayName, setDisplayName)
    KIVO_PROPERTY(QString, fullName, setFullName)
    KIVO_PROPERTY(QDateTime, freeAt, setFreeAt)
    KIVO_PROPERTY(QDateTime, busyAt, setBusyAt)
    bool isKivo() const;
    KIVO_PROPERTY_ACCESSORS(bool, registered, isRegistered, setRegistered)
    KIVO_PROPERTY(int, presenceStatus, setPresenceStatus)
    KIVO_PROPERTY(bool, scheduledMeetingsEnabled, setScheduledMeetingsEnabled)
    KIVO_PROPERTY(QString, bridgePasscode, setBridgePasscode)
    KIVO_PROPERTY(QString, internationalDialinInfoUrl, setInternationalDialinInfoUrl)
    KIVO_PROPERTY(QString, bridgeScreenShareUrl, setBridgeScreenShareUrl)
    KIVO_PROPERTY(QString, tollFreeDialin, setTollFreeDialin)
    KIVO_PROPERTY(QString, tollDialin, setTollDialin)
    KIVO_PROPERTY(int, manualAvailability, setManualAvailability)
    KIVO_PROPERTY(QString, clientWhitelistToken, setClientWhitelistToken)
    KIVO_PROPERTY(QString, meetingJoinUrl, setMeetingJoinUrl)
    KIVO_PROPERTY(QString, vanityUrl, setVanityUrl)
    KIVO_PROPERTY(QString, vanityName, setVanityName)
    KIVO_PROPERTY(QString, displayVanityUrl, setDisplayVanityUrl)
    KIVO_PROPERTY(QString, displayVanityUrlPrefix, setDisplayVanityUrlPrefix)
    KIVO_PROPERTY(QString, presenceChannel, setPresenceChannel)
    // The account settings, from the answer's "settings" object.
    KIVO_PROPERTY(std::shared_ptr<ProfileSettings>, profileSettings, setProfileSettings)
    // The account's limits on text conversations, from "text_conversation_settings".
    KIVO_PROPERTY(std::shared_ptr<TextConversationSettings>, textConversationSettings, setTextConversationSettings)

private:
    // Received only: callers read it.
    void setKivo(const bool& kivo);
    KIVO_PROPERTY_STORAGE(bool, kivo, isKivo, setKivo)

public:
    QString resourcePath() const override { return QStringLiteral("/profiles"); }
    // Requests carry the base keys, "email" and "privacy_mask".
    ObjectMapping objectMapping() const override;
    // Every key of the record.
    ObjectMapping responseMapping() const override;

    // Identity and names.
    std::optional<qint64> profileId() const { return modelId(); }
    bool hasEmail() const;
    // The full name in double quotes; empty without a full name.
    QString quotedFullName() const;
    // The e-mail, unless it is the full name itself (blanks aside): then nothing.
    QString fullNameDetail() const;
    // The same object, or a profile with the same id.
    bool isEqualTo(const Profile* other) const;
    // The base rule, or any kind of profile with the same id: a contact, the session's profile and
    // an attendee's profile of one person are the same record.
    bool isSameModel(const DravoModel* other, bool sameClass = false) const override;

    // Permissions: every test passes when the answer carried no permissions; a name missing from
    // the permissions that came fails.
    bool hasPermission(const QString& name) const;
    bool hasAttachmentsPermission() const;
    bool hasMessagingPermission() const;
    bool hasContactsPermission() const;
    bool hasHyperlinksPermission() const;
    bool hasStartMeetingPermission() const;
    bool hasScreenSharingPermission() const;
    bool hasVideoSharingPermission() const;

    // Whether the account has the feature ("rostering_feature", "webinar_feature",
    // "vqe_audio_feature", "device_login_restriction_feature", "alpha").
    bool hasFeature(const QString& name) const;
    // Toll-free dial-in and international dial-in information both present.
    bool hasPremiumPotsEnabled() const;

    // Fetches this profile's settings (GET "/profile_settings/:profileId" with this device's static
    // id and client type). The answer is the user's profile: the current session's profile takes its
    // manual availability, settings and client whitelist token; then `success` is called. A failure
    // reaches no callback.
    void refreshSettingsWithSuccess(std::function<void()> success);
    // Saves `settings` for this profile (a PUT); on success this profile keeps `settings` itself.
    void saveProfileSettings(const std::shared_ptr<ProfileSettings>& settings, std::function<void()> success,
                             FailureBlock failure);
    // Turns scheduled meetings on for this profile (POST
    // "/profiles/:profile.modelId/enable_scheduled_meetings"). When the answer is a profile, this
    // profile takes its `scheduledMeetingsEnabled` and `success` receives it; otherwise `success`
    // receives nothing.
    void enableScheduledMeetingsWithSuccess(std::function<void(const std::shared_ptr<Profile>& profile)> success,
                                            FailureBlock failure);

    // Free and busy times that still lie ahead; none once they have passed.
    QDateTime validFreeAt() const;
    QDateTime validBusyAt() const;
    // By the profile manager's effective presence and times: "Free at 3:00 PM" for a busy person
    // with a free time ahead, "Busy at 3:00 PM" for someone neither busy nor offline (1) with a
    // busy time ahead; nothing otherwise.
    QString freeBusyDisplay() const;

    // Keyed archiving keeps the stored display name: read back, a profile archived without one
    // has the empty display name and no longer shows its full name in its place.
    void initWithCoder(KeyedUnarchiver& coder) override;

    // The call the user is in, if any.
    std::shared_ptr<Call> activeCall() const;
    // Mutes this person in the active call: the signed-in user on computer audio by the local
    // microphone; anyone else (or the user by telephone) by asking the service to mute their
    // participation, which then shows as muted for a few seconds until the service confirms it.
    // Nothing without an active call; a warning when the person has no participation in it.
    void remoteMute();
};

} // namespace kivo
