#pragma once

// What the interface shows for a person's presence: an image and a tooltip, from the effective
// status the profile manager knows at the moment of asking (so a decorator made once stays
// current), plus the address of the service's page where a forgotten password is reset.
//
// Statuses: 0 and 1 offline, 2 available, 3 idle, 4 busy, 5 mobile, 6 private; anything else has no
// image and an empty tooltip. Main thread only (images need the application).

#include <QPixmap>
#include <QString>

#include <memory>

namespace kivo {

class Profile;

class ProfileDecorator {
public:
    explicit ProfileDecorator(std::shared_ptr<Profile> profile);
    // A profile known only by its id: the status is whatever the profile manager knows of it.
    static ProfileDecorator withProfileId(qint64 profileId);

    std::shared_ptr<Profile> profile() const { return m_profile; }

    // The image's resource name ("presence_Online"), empty for an unknown status.
    QString statusImageName() const;
    // Null for an unknown status.
    QPixmap statusImage() const;
    // The status text, followed by " - " and the free/busy text when the profile has one.
    QString statusImageToolTip() const;

    // The web application's password-reset page.
    static QString passwordRecoveryURLString();

private:
    qint32 effectiveStatus() const;

    std::shared_ptr<Profile> m_profile;
};

} // namespace kivo
