/*
 * Wraps a RosterViewController as a pane and forwards the window's call, volume and signal updates
 * to it. The roster exists only between initializeUIElements and finalizeViewController; outside
 * that span the QPointer is null and the forwarding methods leave the roster out. The call is kept
 * here as well, so one that arrives before the set-up is the one the roster is made with.
 */
#include "app/Meeting/Roster/MeetingRosterViewController.h"

#include "app/Meeting/Roster/RosterHost.h"
#include "app/Meeting/Roster/RosterViewController.h"
#include "common/Categories/CommonStrings.h"

#include <QVBoxLayout>

namespace kivo {

// m_host is taken from m_ownHost when no host is given, which works because m_ownHost is declared,
// and so initialized, first.
MeetingRosterViewController::MeetingRosterViewController(std::shared_ptr<Call> call, RosterHost* host, QWidget* parent)
    : MeetingRosterPane(parent), m_ownHost(host ? nullptr : std::make_unique<RosterHost>()),
      m_host(host ? host : m_ownHost.get()), m_call(std::move(call))
{
}

MeetingRosterViewController::MeetingRosterViewController(std::shared_ptr<Call> call,
                                                         std::unique_ptr<RosterHost> ownHost, QWidget* parent)
    : MeetingRosterPane(parent), m_ownHost(ownHost ? std::move(ownHost) : std::make_unique<RosterHost>()),
      m_host(m_ownHost.get()), m_call(std::move(call))
{
}

// Left to the base class, the roster would be deleted as a child widget only after m_ownHost is
// gone. After finalizeViewController the pointer is null and the delete does nothing.
MeetingRosterViewController::~MeetingRosterViewController()
{
    // The roster goes before the host it refers to.
    delete m_rosterViewController.data();
}

void MeetingRosterViewController::initializeUIElements()
{
    setViewTitle(applicationString("Attendees"));
    showCloseButton(false);
    // Made without a parent; addWidget below makes it a child of the content view.
    auto* roster = new RosterViewController(m_call, m_host);
    m_rosterViewController = roster;
    auto* layout = new QVBoxLayout(contentView());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(roster);
}

void MeetingRosterViewController::refreshContentContainerViewFrame()
{
    MeetingRosterPane::refreshContentContainerViewFrame();
    if (RosterViewController* roster = m_rosterViewController.data())
        roster->refreshLayout();
}

void MeetingRosterViewController::updateUIWithCall(const std::shared_ptr<Call>& call)
{
    if (call != m_call)
        m_call = call;
    if (RosterViewController* roster = m_rosterViewController.data())
        roster->updateUIWithCall(call);
}

void MeetingRosterViewController::updateVolumeWithCallVolumeStatus(const AudioLevels& states)
{
    if (RosterViewController* roster = m_rosterViewController.data())
        roster->updateVolumeWithCallVolumeStatus(states);
}

void MeetingRosterViewController::updateSignalWithCallSignalStrengths(const AudioLevels& states)
{
    if (RosterViewController* roster = m_rosterViewController.data())
        roster->updateSignalWithCallSignalStrengths(states);
}

void MeetingRosterViewController::finalizeViewController()
{
    RosterViewController* roster = m_rosterViewController.data();
    if (!roster)
        return;
    // Taken out of the pane first, so the widget is no longer part of it while it is wound down. A
    // second call finds no roster and returns above.
    roster->setParent(nullptr);
    roster->finalizeViewController();
    m_rosterViewController.clear();
    delete roster;
}

} // namespace kivo
