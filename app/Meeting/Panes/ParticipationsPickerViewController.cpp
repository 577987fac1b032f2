/*
 * Fills the picker from the active call and turns marked profiles back into participations. A load
 * keeps the fetched participations and passes their profiles to the inherited list. On
 * confirmation the marked entries are matched against those kept participations, so a selection
 * yields nothing until a load has succeeded.
 */
#include "app/Meeting/Panes/ParticipationsPickerViewController.h"

#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/People/Profile.h"

#include <QPointer>

namespace kivo {

ParticipationsPickerViewController::ParticipationsPickerViewController(const QString& buttonTitle,
                                                                       bool shouldExcludeUnregistedProfile,
                                                                       QWidget* parent)
    : ProfilesPickerViewController(buttonTitle, shouldExcludeUnregistedProfile, parent)
{
}

ParticipationsPickerViewController::~ParticipationsPickerViewController()
{
    m_delegate = nullptr;
}

void ParticipationsPickerViewController::loadContactsFromServer()
{
    startLoading();
    const std::shared_ptr<Call> call = Call::activeCall();
    if (!call) {
        stopLoading();
        return;
    }
    // Guards both callbacks: if the picker is destroyed before the answer comes, the pointer is
    // null and they do nothing.
    QPointer<ParticipationsPickerViewController> self(this);
    call->findNonSpeakerParticipationsWithSuccess(
        [self](const ModelPtr&, const ModelList& objects) {
            if (!self)
                return;
            QList<std::shared_ptr<CallParticipation>> participations;
            QList<std::shared_ptr<Profile>> profiles;
            for (const ModelPtr& object : objects) {
                if (auto participation = std::dynamic_pointer_cast<CallParticipation>(object)) {
                    // Kept even without a profile, so the lists can differ in length: three
                    // participations, one lacking a profile, give two profiles.
                    participations << participation;
                    if (const std::shared_ptr<Profile> profile = participation->profile())
                        profiles << profile;
                }
            }
            self->m_nonSpeakingParticipations = participations;
            self->loadProfiles(profiles);
            self->stopLoading();
        },
        [self](const DravoModelError&) {
            if (self)
                self->stopLoading();
        });
}

void ParticipationsPickerViewController::didSelectProfiles(const QList<Entry>& marked)
{
    QList<std::shared_ptr<CallParticipation>> chosen;
    for (const Entry& entry : marked) {
        // The search does not stop at the first match: a marked person with two participations in
        // the call adds both.
        for (const std::shared_ptr<CallParticipation>& participation : std::as_const(m_nonSpeakingParticipations)) {
            const std::shared_ptr<Profile> profile = participation->profile();
            if (profile && entry->profile && profile->isEqualTo(entry->profile.get()))
                chosen << participation;
        }
    }
    // The delegate is told even when nothing matched, and then gets an empty list.
    if (m_delegate)
        m_delegate->didSelectParticipations(this, chosen);
}

} // namespace kivo
