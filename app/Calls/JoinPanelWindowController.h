#pragma once

// The join panel: the small floating window of one meeting or call that is not joined yet. For an
// incoming call or an invitation it shows the answer view and rings until the join timer ends (60 s
// for a one-to-one call, 25 s otherwise; the panel stays open, silent). For a one-to-one call the
// user starts it shows the calling view with the ring-back tone, hands the call to the call manager
// and waits: the manager closes it when the other person answers; a decline, or nobody answering
// within 60 s (the call is then hung up), turns it into "No Answer". A meeting the user opened
// from the navigator's list neither rings nor times out; its full record is loaded first.
//
// The call manager makes the panels through the factory that install() gives it (one per meeting
// model id) and keeps each until it closes. The panel is the delegate of its meeting and of the
// meeting's call and follows their pushed copies: the user's participation answered or declined
// elsewhere, the meeting no longer joinable, a declining instant call or an ended meeting close
// it; a load refused with HTTP 403 closes it with the error's alert. Every close tears down in one
// order: silence, the timer, the delegates and channels (each unsubscribe logged once), a guest
// who used no button back to the sign-in window, the manager's list. Closing with the close box
// hangs up an outgoing call the user has not used a button on; a meeting window that is showing is
// never touched.
//
// The window stays above other windows and never takes a place of its own when it is the only
// panel; a later panel cascades from the newest one, and incoming calls and meetings are centred
// (animated) over the main window. Its layout is JoinPanelWindow.ui (the two answer views and the
// calling view); it loads on the first orderFront().
//
// Main thread only: the join timer runs on the clock it is given, on the main queue. Logs channels
// and ids, never a name.

#include "app/Calls/ConferenceCallRinger.h"
#include "app/Calls/JoinPanel.h"
#include "common/Models/Base/DravoModelDelegate.h"
#include "platform/NotificationCenter.h"

#include <QList>
#include <QRect>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class JoinPanelWindow;
}

namespace kivo {

class Call;
class CallParticipation;
class ChatRoom;
class Clock;
class ConferenceCallManager;
class ConferenceCallingView;
class ConferenceJoinView;
class DravoModelError;
class KivoDesktopHost;
class Meeting;
class Profile;
class Timer;

class JoinPanelWindowController : public QWidget,
                                  public JoinPanel,
                                  public std::enable_shared_from_this<JoinPanelWindowController> {
    Q_OBJECT

public:
    // What the panel reaches outside itself; every empty hook takes the program's own.
    struct Environment {
        std::shared_ptr<Clock> clock;
        // The main window's frame; none without a main window controller.
        std::function<std::optional<QRect>()> mainWindowFrame;
        // The main window's window (the dial-in alert is its sheet), or null.
        std::function<QWidget*()> mainWindow;
        std::function<void()> activateApplication;
        std::function<void()> showMainWindow;
        std::function<void(const QList<std::shared_ptr<Profile>>&)> showConversationWithProfiles;
        std::function<void(const std::shared_ptr<ChatRoom>&)> showChatRoomWithRoom;
        std::function<void(const QString&)> showFeatureDisabledAlert;
        // A guest's way back: the sign-in window, then the guest session ends.
        std::function<void()> showSignInWindow;
        std::function<void()> logoutAnonymousSession;
        ConferenceCallRinger::ToneLoader toneLoader;
    };

    // The join timer's lengths.
    static constexpr std::chrono::seconds kOneToOneJoinTimeout{60};
    static constexpr std::chrono::seconds kGroupJoinTimeout{25};
    // How far a later panel is moved from the newest one.
    static constexpr int kCascadeOffset = 22;

    JoinPanelWindowController(ConferenceCallManager& manager, Environment environment = {});
    ~JoinPanelWindowController() override;

    // Gives the manager the factory of these panels (with the program's environment).
    static void install(ConferenceCallManager& manager, KivoDesktopHost& host);
    // Panels over `environment`, each given its meeting (tests give theirs).
    static Factory factory(Environment environment);

    // JoinPanel
    std::shared_ptr<Meeting> meeting() const override { return m_meeting; }
    QWidget* window() const override { return const_cast<JoinPanelWindowController*>(this); }
    bool isVisible() const override { return QWidget::isVisible(); }
    void setWasOpenedByUser(bool openedByUser) override { m_wasOpenedByUser = openedByUser; }
    void orderFront() override;
    void performClose() override;
    void close() override;
    void setButtonWasTouched(bool touched) override;
    void setCallingViewEnabled() override;
    void setCallingViewDeclined() override;

    // Stores or merges the meeting, subscribes, starts the join timer and refreshes the view.
    void setMeeting(const std::shared_ptr<Meeting>& meeting);
    bool wasOpenedByUser() const { return m_wasOpenedByUser; }
    bool buttonWasTouched() const { return m_buttonWasTouched; }
    bool shouldUseOneToOneView() const { return m_shouldUseOneToOneView; }
    bool isJoinable() const;
    bool shouldShowIncomingCallWindow() const;

    // Loads the window when needed; a visible panel sets its view up again; brings it forward.
    void showWindow();
    // Centres the panel over the main window (animated); false without a main window.
    bool centerWindow();
    void joinTimerEnded();
    void invalidateJoinTimer();
    const std::shared_ptr<Timer>& joinTimer() const { return m_joinTimer; }
    void updateJoinWithMeetingInfo(const std::shared_ptr<Meeting>& meeting);
    void hangupMeetingCall();
    void declineMeetingCall();

    // What the views ask of the panel.
    // Brings the program forward, stops the ringer and joins through the manager.
    void answer(bool withAudio);
    // A conversation with the meeting's other attendees on the main window.
    void messageAttendees();
    // The main window with the meeting's chat room, or "Feature Disabled" without the right.
    void messageAll();
    // The dial-in alert over the main window (closing the panel first); a guest's panel then
    // returns to the sign-in window when it closes.
    void dialIn();
    // Leaves the meeting's channel and tells the service when the user will join.
    void sendRunningLate(unsigned minutes);

    // The record callbacks.
    void didUpdateCurrentProfileCallParticipation(const std::shared_ptr<Call>& call,
                                                  const std::shared_ptr<CallParticipation>& participation);
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type);
    void didLoadObject(const ModelPtr& model, const ModelPtr& object);
    void didFailWithError(const ModelPtr& model, const DravoModelError& error);

    ConferenceCallRinger& ringer() { return m_ringer; }
    ConferenceCallManager& manager() const { return m_manager; }
    // The views, once the window has loaded (null before).
    ConferenceJoinView* peerToPeerJoinView() const;
    ConferenceJoinView* groupJoinView() const;
    ConferenceCallingView* callingView() const;
    ConferenceJoinView* currentJoinView() const { return m_currentJoinView; }
    // The view installed in the window now (null before the first set-up).
    QWidget* installedView() const;
    bool isLoaded() const { return m_ui != nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Receiver;

    void loadWindow();
    void setUpJoinView();
    void installView(QWidget* view);
    void cascade();
    void windowWillClose();
    void programEnvironment();
    void subscribe(const std::shared_ptr<class DravoModel>& record);
    void unsubscribe(const std::shared_ptr<class DravoModel>& record);

    ConferenceCallManager& m_manager;
    Environment m_environment;
    std::unique_ptr<Ui::JoinPanelWindow> m_ui;
    std::shared_ptr<Receiver> m_receiver;
    ConferenceCallRinger m_ringer;
    std::shared_ptr<Meeting> m_meeting;
    bool m_shouldUseOneToOneView = false;
    ConferenceJoinView* m_currentJoinView = nullptr;
    std::shared_ptr<Timer> m_joinTimer;
    ObserverToken m_meetingJoinedObserver;
    bool m_buttonWasTouched = false;
    bool m_wasOpenedByUser = false;
    bool m_tornDown = false;
    bool m_centred = false;
    // The records whose channel the panel has left (compared by address only).
    QSet<const void*> m_unsubscribed;
};

} // namespace kivo
