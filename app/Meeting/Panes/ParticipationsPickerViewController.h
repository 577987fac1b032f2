#pragma once

// The people picker of the meeting's "Add Presenters" sheet: it lists the active call's
// participants who are not presenters (GET "/calls/:id/non_speakers"; the spinner turns while the
// answer is awaited and stops on a failure, which leaves the list as it was), lets people without
// an account be marked too, and on confirmation hands the delegate the participations of the
// marked people, in the order the service listed them (a marked person matching none adds
// nothing). The inherited selection handler is not called.
//
// Main thread only; owned by its parent (the sheet). Logs nothing.

#include "app/Contacts/ProfilesPickerViewController.h"

#include <QList>

#include <memory>

namespace kivo {

class CallParticipation;
class ParticipationsPickerViewController;

class ParticipationsPickerViewControllerDelegate {
public:
    virtual ~ParticipationsPickerViewControllerDelegate() = default;
    virtual void didSelectParticipations(ParticipationsPickerViewController* picker,
                                         const QList<std::shared_ptr<CallParticipation>>& participations)
    {
        (void)picker;
        (void)participations;
    }
};

class ParticipationsPickerViewController : public ProfilesPickerViewController {
    Q_OBJECT

public:
    explicit ParticipationsPickerViewController(const QString& buttonTitle, bool shouldExcludeUnregistedProfile = false,
                                                QWidget* parent = nullptr);
    ~ParticipationsPickerViewController() override;

    ParticipationsPickerViewControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(ParticipationsPickerViewControllerDelegate* delegate) { m_delegate = delegate; }
    const QList<std::shared_ptr<CallParticipation>>& nonSpeakingParticipations() const
    {
        return m_nonSpeakingParticipations;
    }

    void loadContactsFromServer() override;
    bool canSelectUnregisteredProfiles() const override { return true; }

protected:
    void didSelectProfiles(const QList<Entry>& marked) override;

private:
    QList<std::shared_ptr<CallParticipation>> m_nonSpeakingParticipations;
    ParticipationsPickerViewControllerDelegate* m_delegate = nullptr;
};

} // namespace kivo
