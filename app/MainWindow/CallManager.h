#pragma once

// What the main window hands meetings and calls to: the call manager, which owns the join panels
// and the one meeting window. The call manager itself comes with its own window code; until one is
// registered (MainWindowController::registerCallManager) the main window's call and meeting
// actions stay disabled. The main window never opens a panel or a meeting window itself.
//
// The call manager lives for the whole process once registered; the main window only calls it.
// Main thread only.

#include <memory>

class QObject;
class QWidget;

namespace kivo {

class Meeting;

class CallManager {
public:
    virtual ~CallManager() = default;

    // Shows the join panel of `meeting` (the open one of that meeting, or a new one), which carries
    // the call on from there; `sender` is the main window controller.
    virtual void showJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting, QObject* sender) = 0;
    // Joins the call of a saved meeting the user started.
    virtual void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting) = 0;
    virtual void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting, QWidget* joinWindow, bool withAudio) = 0;
    virtual void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting, QWidget* joinWindow, bool withAudio,
                                    bool withAddCaller) = 0;
};

} // namespace kivo
