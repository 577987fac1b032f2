#pragma once

// What the call manager asks of a meeting's join panel (the ringing or joining window of one
// meeting): its meeting, its window, whether the user opened it, bringing it forward, closing it,
// and the calling view of a new outgoing one-to-one call. The join panel's own code installs a
// factory on the call manager (ConferenceCallManager::setJoinPanelFactory); the manager keeps the
// panels it made until each one tells it that its window closed (removeWindowController).
//
// Main thread only.

#include <functional>
#include <memory>

class QWidget;

namespace kivo {

class ConferenceCallManager;
class Meeting;

class JoinPanel {
public:
    virtual ~JoinPanel() = default;

    virtual std::shared_ptr<Meeting> meeting() const = 0;
    // The panel's window, or null before it is loaded.
    virtual QWidget* window() const = 0;
    virtual bool isVisible() const = 0;
    // Set before the window first loads: whether the user asked for the panel (no ringing then).
    virtual void setWasOpenedByUser(bool openedByUser) = 0;
    // Loads the window the first time and brings it to the front.
    virtual void orderFront() = 0;
    // Closes the window as its close button does; the panel then calls removeWindowController.
    virtual void performClose() = 0;
    // Closes the window without asking anything.
    virtual void close() = 0;
    // One of the panel's buttons was used (closing then leaves the meeting window alone).
    virtual void setButtonWasTouched(bool touched) = 0;
    // The calling view of a new outgoing call, and its missed state after a decline.
    virtual void setCallingViewEnabled() = 0;
    virtual void setCallingViewDeclined() = 0;

    // Makes a panel for `meeting` (not loaded yet).
    using Factory = std::function<std::shared_ptr<JoinPanel>(ConferenceCallManager& manager,
                                                             const std::shared_ptr<Meeting>& meeting)>;
};

} // namespace kivo
