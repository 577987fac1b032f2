#pragma once

// The window that asks how the user wants to hear and speak in a meeting: with the computer's mic
// and speakers, or by dialling in. Two tab headers over a stacked widget: the computer-audio tab
// (the question, the warning, "Use Mic & Speakers", "Disable Mic & Speakers" and the always-use
// check box) and the dial-in tab (the meeting's dial-in number for the user, the toll-free number,
// the user's PIN grouped in fours, the international dial-ins link). It answers once, YES only for
// "Use Mic & Speakers" and NO for the other button and "Next »", to the callback its opener gave,
// then clears the call manager's reference to it. The check box writes "UserAlwaysUseAudioValue"
// (1 or 0) at once.
//
// The call manager owns the one instance (ConferenceCallManager::showChooseMeetingAudioWindowForMeeting)
// and drops it after the answer; the window stays above normal windows. While it has a meeting and
// its call it subscribes both and hears their pushed copies: the user turning up present by phone
// answers NO (unless already so when the call was set), the meeting ending or being ended drops the
// callback and closes. Closing with the close box (or Escape) answers nothing; a guest with no
// meeting window then goes back to the sign-in window and the guest session ends. The subscriptions
// are left for the push layer, which keeps one subscriber per record and channel.
//
// Main thread only. Layout in ChooseMeetingAudioWindow.ui, set up in the constructor; what depends
// on the meeting is filled in by showWindow(). Logs the channel it subscribes, never the PIN.

#include "common/Models/Base/DravoModelDelegate.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace Ui {
class ChooseMeetingAudioWindow;
}

namespace kivo {

class Button;
class Call;
class ConferenceCallManager;
class HoverButton;
class HyperLinkButton;
class Meeting;

// The window's background: the grey 250/255 with square top corners and bottom corners of radius 5.
class ChooseMeetingAudioContainerView : public QWidget {
    Q_OBJECT

public:
    explicit ChooseMeetingAudioContainerView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ChooseMeetingAudioWindowController : public QDialog {
    Q_OBJECT

public:
    explicit ChooseMeetingAudioWindowController(ConferenceCallManager& manager, QWidget* parent = nullptr);
    ~ChooseMeetingAudioWindowController() override;

    // The meeting being joined: the same meeting again is merged into the one held; another one
    // replaces it (subscribed and observed). Either way its call is then set.
    std::shared_ptr<Meeting> meeting() const { return m_meeting; }
    void setMeeting(const std::shared_ptr<Meeting>& meeting);
    std::shared_ptr<Call> call() const { return m_call; }
    void setCall(const std::shared_ptr<Call>& call);
    // YES: the dial-in tab is shown; NO: the computer-audio tab. Takes effect at the next refreshTabs.
    bool isPotsSelected() const { return m_isPotsSelected; }
    void setIsPotsSelected(bool potsSelected) { m_isPotsSelected = potsSelected; }
    // Called at most once with the answer (computer audio on), then cleared.
    void setCallback(std::function<void(bool audioEnabled)> callback) { m_callback = std::move(callback); }
    bool hasCallback() const { return bool(m_callback); }

    // Shows the window above normal windows and fills in the numbers, the PIN and the tabs.
    void showWindow();
    // Closes the window without answering.
    void closeWindow();

    void setPasscode();
    void refreshTabs();
    // Closes and answers (when a callback is set), stops observing and leaves the call manager.
    void closeWindowWithAudioEnabled(bool audioEnabled);

    // The window's actions.
    void userClickedVoipTabButton();
    void userClickedPotsTabButton();
    void userClickedInternationalLinkButton();
    void userClickedAlwaysUseAudioButton();
    void userClickedEnableAudioButton();
    void userClickedDisableAudioButton();
    void userClickedCloseButton();
    // A pushed copy of the meeting or its call.
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object);

    // The controls, for the opener (the close button may be retitled) and for tests.
    QPushButton* closeButton() const;
    QPushButton* enableAudioButton() const;
    QPushButton* disableAudioButton() const;
    QCheckBox* alwaysUseAudioButton() const;
    HoverButton* voipButton() const;
    HoverButton* potsButton() const;
    Button* micAndSpeakersButton() const;
    Button* dialInButton() const;
    QStackedWidget* tabView() const;
    QLabel* tollDialInLabel() const;
    QLabel* tollDialInTextField() const;
    QLabel* tollFreeDialInLabel() const;
    QLabel* tollFreeDialInTextField() const;
    QLabel* internationalLabel() const;
    HyperLinkButton* internationalHyperLink() const;
    QLabel* pinLabel() const;
    QLabel* pinTextField() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    class PushDelegate;

    void initializedAutomationIdentifiers();
    // Whether the current profile's participation in the call is present by phone.
    bool isPresentWithPOTS() const;
    void stopObserving();
    // The close box: the manager lets go; a guest without a meeting window goes back to sign-in.
    void windowShouldClose();

    ConferenceCallManager& m_manager;
    std::unique_ptr<Ui::ChooseMeetingAudioWindow> m_ui;
    std::shared_ptr<PushDelegate> m_pushDelegate;
    std::shared_ptr<Meeting> m_meeting;
    std::shared_ptr<Call> m_call;
    bool m_isPotsSelected = false;
    std::function<void(bool)> m_callback;
    bool m_presentPOTSWhenSettingCall = false;
    // Set while the program closes the window, so that closeEvent tells the close box apart.
    bool m_closingInCode = false;
};

} // namespace kivo
