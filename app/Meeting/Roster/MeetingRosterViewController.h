#pragma once

// The meeting window's attendee pane: the pane base titled "Attendees" with its close button
// hidden, holding the RosterViewController (host buttons over the attendee list) in its content
// view, sized with it. The window creates it with the call, feeds it the call, its volumes and
// signals, and finalizes it before it lets it go. The set-up runs in initializeUIElements, in
// place of the base's.
//
// Main thread only. The host it is given is not owned and outlives the pane; without one the pane
// makes and owns the program's. Logs nothing.

#include "app/Meeting/Roster/RosterViewController.h"
#include "app/Meeting/Window/MeetingWindowPanes.h"

#include <QPointer>

#include <memory>

namespace kivo {

class Call;
class RosterHost;

class MeetingRosterViewController : public MeetingRosterPane {
    Q_OBJECT

public:
    explicit MeetingRosterViewController(std::shared_ptr<Call> call, RosterHost* host = nullptr,
                                         QWidget* parent = nullptr);
    // A pane that owns its host (a meeting window's: the host reads that window's call manager).
    MeetingRosterViewController(std::shared_ptr<Call> call, std::unique_ptr<RosterHost> ownHost,
                                QWidget* parent = nullptr);
    ~MeetingRosterViewController() override;

    const std::shared_ptr<Call>& call() const { return m_call; }
    RosterViewController* rosterViewController() const { return m_rosterViewController.data(); }

    // MeetingViewController
    void initializeUIElements() override;
    void refreshContentContainerViewFrame() override;
    // MeetingRosterPane
    void updateUIWithCall(const std::shared_ptr<Call>& call) override;
    void updateVolumeWithCallVolumeStatus(const AudioLevels& states) override;
    void updateSignalWithCallSignalStrengths(const AudioLevels& states) override;
    void finalizeViewController() override;

private:
    std::unique_ptr<RosterHost> m_ownHost;
    RosterHost* m_host;
    std::shared_ptr<Call> m_call;
    QPointer<RosterViewController> m_rosterViewController;
};

} // namespace kivo
