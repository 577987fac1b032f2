#pragma once

// The one place through which the program rings, presents, answers, joins, hangs up and leaves
// meetings and calls. It decides whether a meeting that arrives rings the user (an invitation rings
// once, and once more for each running-late action the user's participation gains; the user's own
// instant meetings never ring), keeps one join panel per meeting, remembers across launches which
// calls have rung, chooses how a meeting is joined (computer audio, none, or the choose-audio window
// asks), owns the single meeting window (every join leaves the active call first) and closes
// everything at quit (closeEverything) and at sign-out (reset). It also keeps the own-video preview
// setting and validates the meeting menu items.
//
// The join panels and the meeting window are made by the factories their own code installs (see
// JoinPanel and MeetingWindow); without a factory no panel shows and no meeting is joined (a
// warning in the log each time). The rung list is kept in the user defaults as a JSON array of
// {"callId", "runningLateActionCount"}; anything else stored there reads as an empty list.
//
// One shared instance per process (sharedInstance(), made once); tests make their own over a
// settings file of their own and an Environment of doubles. Main thread only; no locks. Shows no
// alerts of its own; messages to a missing window, panel or call do nothing. Logs what it joins and
// closes by model id, never a passcode or a name.

#include "app/Calls/JoinPanel.h"
#include "app/Calls/MeetingWindow.h"
#include "app/MainWindow/CallManager.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;

namespace kivo {

class Call;
class ChooseMeetingAudioWindowController;
class JoinableMeeting;
class KivoDesktopHost;
class UserDefaults;

inline constexpr const char* kPreviouslyRungCallKey = "NS_USER_DEFAULTS_PREVIOUSLY_RUNG_CALL_KEY";
inline constexpr const char* kDisablePreviewForMyOwnVideoKey = "kDisablePreviewForMyOwnVideo";
inline constexpr const char* kUserAlwaysUseAudioValueKey = "UserAlwaysUseAudioValue";
inline constexpr const char* kVideoAlwaysInFrontKey = "NS_USER_DEFAULTS_VIDEO_ALWAYS_IN_FRONT";
inline constexpr const char* kShowPreviewForMyOwnVideoChangedNotification =
    "kKivoNotificationShowPreviewForMyOwnVideoChanged";

// One call that has rung, and how many running-late actions the user's participation had then.
struct RungCallArchive {
    std::optional<qint64> callId;
    qint64 runningLateActionCount = 0;

    // From the call's id and the current profile's participation in it (0 without one).
    static RungCallArchive initWithCall(const std::shared_ptr<Call>& call);
    // Equal only with a call id on both sides, and the same one.
    bool isEqual(const RungCallArchive& other) const { return callId && other.callId && *callId == *other.callId; }
};

class ConferenceCallManager : public CallManager {
public:
    // What the manager reaches outside itself; every empty hook takes the program's own.
    struct Environment {
        // The main window's ongoing-meeting pane for the meeting (presenting the meeting window's
        // meeting, and showing the meeting window).
        std::function<void(const std::shared_ptr<Meeting>&)> showMeetingOngoingView;
        // The navigator selects the meeting that was answered.
        std::function<void(const std::shared_ptr<Meeting>&)> didAnswerCallWithMeeting;
        // What the choose-audio window centres on: the main window's frame, else the primary screen's.
        std::function<QRect()> referenceFrame;
        // A guest who closed the choose-audio window with no meeting window: the sign-in window,
        // then the guest session ended.
        std::function<void()> showSignInWindow;
        std::function<void()> logoutAnonymousSession;
    };

    ConferenceCallManager(UserDefaults& defaults, Environment environment = {});
    ~ConferenceCallManager() override;
    ConferenceCallManager(const ConferenceCallManager&) = delete;
    ConferenceCallManager& operator=(const ConferenceCallManager&) = delete;

    // The process's manager over the standard user defaults, made on first use.
    static std::shared_ptr<ConferenceCallManager> sharedInstance();
    // Registers the shared manager with the program: the main window's calls (which turns joining
    // on), the host's joins (a meeting link joins at once; a guest's join is forced), its quit step
    // (closeEverything) and the guest's way back to the sign-in window. Sign-out reaches reset()
    // through the registered call manager.
    static void install(KivoDesktopHost& host);

    // The settings the manager and its choose-audio window read and write.
    UserDefaults& userDefaults() const { return m_defaults; }

    void setMeetingWindowFactory(MeetingWindow::Factory factory) { m_meetingWindowFactory = std::move(factory); }
    void setJoinPanelFactory(JoinPanel::Factory factory) { m_joinPanelFactory = std::move(factory); }

    // Presenting: rings or shows the meeting's join panel, or joins at once (with force and skip,
    // or with force in a guest session).
    void presentJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting, bool forceShow, bool shouldSkipAnswerView);
    void presentJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting, bool forceShow) override
    {
        presentJoinPanelForMeeting(meeting, forceShow, false);
    }
    bool shouldAutoRingMeeting(const std::shared_ptr<Meeting>& meeting);

    // The rung list, read from the user defaults the first time it is asked for.
    const std::vector<RungCallArchive>& callsThatHaveRung();
    void setCallsThatHaveRung(std::vector<RungCallArchive> calls);
    void archiveCallsThatHaveRung();
    // Keeps only the entries whose call is among the meetings' calls; an empty list empties it.
    void updateCallsThatHaveRungWithJoinableMeetings(const QList<std::shared_ptr<JoinableMeeting>>& meetings) override;

    // Join panels: at most one per meeting id; a meeting without id gets a new one each time, an
    // ended meeting none.
    std::shared_ptr<JoinPanel> existingWindowControllerForMeeting(const std::shared_ptr<Meeting>& meeting) const;
    std::shared_ptr<JoinPanel> windowControllerForMeeting(const std::shared_ptr<Meeting>& meeting);
    // A panel whose window closed.
    void removeWindowController(const JoinPanel* panel);
    const std::vector<std::shared_ptr<JoinPanel>>& windowControllers() const { return m_windowControllers; }

    // Joining: leaves the active call first; a new outgoing one-to-one call from a panel gets its
    // meeting window made but not shown until the call connects; otherwise the panel closes and the
    // meeting is joined with computer audio (one-to-one, or "UserAlwaysUseAudioValue"), without it
    // (already present by phone), or as the choose-audio window answers.
    void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting, const std::shared_ptr<JoinPanel>& joinWindow,
                            bool withAudio, bool withAddCaller);
    void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting, const std::shared_ptr<JoinPanel>& joinWindow);
    void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting) override;
    // The main window's joins name no panel window, or a panel's window.
    void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting, QWidget* joinWindow, bool withAudio) override;
    void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting, QWidget* joinWindow, bool withAudio,
                            bool withAddCaller) override;
    void showJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting, QObject* sender) override;

    // Shows the meeting window (full screen in conference-room mode), the main window's
    // ongoing-meeting pane and the navigator's selection of its meeting.
    void showMeetingWindow() override;
    std::shared_ptr<MeetingWindow> meetingWindowController() const { return m_meetingWindow; }
    void setMeetingWindowController(std::shared_ptr<MeetingWindow> window) { m_meetingWindow = std::move(window); }

    // The choose-audio window: made on first use, given the callback, the first tab and the
    // meeting, centred on the reference frame and shown.
    void showChooseMeetingAudioWindowForMeeting(const std::shared_ptr<Meeting>& meeting,
                                                std::function<void(bool audioEnabled)> callback, bool potsIsDefault);
    void closeChooseMeetingAudioWindow();
    ChooseMeetingAudioWindowController* chooseMeetingAudioWindowController() const;
    // Drops the manager's window (it is deleted later); null only forgets it.
    void setChooseMeetingAudioWindowController(ChooseMeetingAudioWindowController* controller);

    void hangupActiveCall();
    void leaveActiveCall();
    void closeEverything() override;
    // Sign-out: closeEverything, then the preview and always-in-front settings are removed.
    void reset() override;

    // The meeting menu items, by action name ("muteCall", "addCaller", "userClickedRecordButton",
    // "userTouchedLockUnlockMeetingMenuItem", any other): sets the item's state, title or
    // visibility and answers whether it is enabled.
    bool validateMenuItem(QAction& item, const QString& action) const;
    void addCaller(QObject* sender);
    void addPresenters(QObject* sender);

    // A guest who closed the choose-audio window with no meeting window: the sign-in window shows
    // and the guest session ends.
    void returnGuestToSignIn();

    bool isShowPreviewForMyOwnVideoEnabled() const;
    // Flips the stored setting and posts "kKivoNotificationShowPreviewForMyOwnVideoChanged".
    void toggleIsShowPreviewForMyOwnVideoEnabled();

    // What the navigator and the chat views ask.
    bool hasJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting) override;
    bool isJoinPanelVisibleForMeeting(const std::shared_ptr<Meeting>& meeting) override;
    std::shared_ptr<Meeting> meetingWindowMeeting() const override;
    std::optional<qint64> activeCallMeetingId() const override;
    bool isMeetingWindow(const QWidget* window) const override;

private:
    // Makes the meeting window, stores and shows it; adds callers when asked.
    void joinWithAudio(const std::shared_ptr<Meeting>& meeting, bool audio, bool withAddCaller);
    std::shared_ptr<JoinPanel> panelWithWindow(const QWidget* window) const;
    void recordRing(const std::shared_ptr<Meeting>& meeting);

    UserDefaults& m_defaults;
    Environment m_environment;
    MeetingWindow::Factory m_meetingWindowFactory;
    JoinPanel::Factory m_joinPanelFactory;
    std::vector<std::shared_ptr<JoinPanel>> m_windowControllers;
    std::optional<std::vector<RungCallArchive>> m_callsThatHaveRung;
    std::shared_ptr<MeetingWindow> m_meetingWindow;
    QPointer<ChooseMeetingAudioWindowController> m_chooseAudio;
};

} // namespace kivo
