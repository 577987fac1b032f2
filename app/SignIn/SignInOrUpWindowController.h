#pragma once

// The window a signed-out user sees, with four content views switched in place: 0 create an
// account, 1 sign in with e-mail and password, 2 join a meeting as a guest by meeting ID and name,
// 3 join as a guest when a meeting link already gave the meeting ID. It opens on the sign-in view
// when an e-mail address is saved, else on create-account; each view has its title, its focus and
// the rule that enables its main button (validateRequiredTextFields, run on every edit).
//
// Signing in (typed or with the saved credentials) hides the controls behind a progress
// indicator until the login ends; success opens the main window through the delegate (and, when
// the e-mail changed, forgets the previous user's preferences first). Failures: 503 and every
// unexplained refusal get application-modal alerts; no network gets the "Waiting for Network"
// sheet, which signs in once by itself when the network comes back (state 2 or 3); a restricted
// device and a forced upgrade are the login manager's alerts. A sign-in the service refuses with
// 403 resets the application without answering the login; the window takes that refusal as the
// login's failure and shows the login manager's "Unauthorized to connect to Kivo." alert (once,
// whoever else announces it). An automatic sign-in with nothing saved starts nothing and leaves the
// window on its controls.
//
// Creating an account sends the sign-up (one at a time: the button stays disabled until a failure),
// saves the new credentials, signs in with them and hands on to the post-sign-up window, at its
// verify step when the service wants the address verified first, else at its invite step with the
// main window made but not shown. An address that has an account already gets one "Email Already
// Registered" sheet at a time, offering to sign in with it or to recover its password; other
// refusals are sheets on the window, and the typed fields stay. Single sign-on asks for the
// company's domain and opens its discovery page in the browser (http or https on the service's
// host only).
//
// The guest join hands the meeting to the delegate, and a sign-up that needs its e-mail verified
// hands on to the post-sign-up window; the window does not close itself for either: the delegate
// closes it once the next window shows, and until then it stays with its controls. Guest join
// failures show as a sheet on the window. While the delegate cannot take a meeting
// (canJoinMeetings), both Join buttons stay disabled, whatever the fields hold, with a tool tip
// that says why. Closing the window remembers the typed guest name ("JoinMeetingNameValue") and
// tells the delegate. The contents are loaded in the constructor. Main thread only. Passwords are
// never logged.

#include "app/UIKit/KivoAlert.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class SignInOrUpWindow;
}

namespace kivo {

class DravoModelError;
class Email;
class LoginManager;
class Meeting;
class NotificationObserver;
class SignUp;
class SignInOrUpWindowController;

inline constexpr const char* kJoinMeetingNameValueDefaultsKey = "JoinMeetingNameValue";
// What the user is told while no meeting can be joined.
inline constexpr const char* kJoiningMeetingsUnavailableText = "Joining meetings is not available in this version.";

// What the window asks of the application. Every method has an empty default.
class SignInOrUpWindowControllerDelegate {
public:
    virtual ~SignInOrUpWindowControllerDelegate() = default;
    // Closes the sign-in window and opens the main window.
    virtual void showMainWindow() { }
    // Makes the main window without showing it.
    virtual void createMainWindow() { }
    // The next steps after sign-up, or the verification of `email` (null: invite contacts).
    virtual void showPostSignUpWindow(const std::shared_ptr<Email>& email) { (void)email; }
    // A guest's meeting, joined at once.
    virtual void presentJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting) { (void)meeting; }
    // Whether a meeting can be joined now.
    virtual bool canJoinMeetings() const { return true; }
    // The feedback window of a user who is not signed in.
    virtual void showAnonymousFeedbackWindow() { }
    // Opens an http(s) page in the user's browser.
    virtual void openURL(const QString& url) { (void)url; }
    // The window was closed, by the user or by the program.
    virtual void signInWindowDidClose(SignInOrUpWindowController* window) { (void)window; }
};

class SignInOrUpWindowController : public QWidget {
    Q_OBJECT

public:
    enum ContentViewType : qint32 { CreateAccount = 0, SignIn = 1, JoinMeeting = 2, JoinMeetingNoPin = 3 };
    using SuccessHandler = std::function<void()>;
    using FailureHandler = std::function<void(const DravoModelError& error)>;

    SignInOrUpWindowController(std::shared_ptr<LoginManager> loginManager, SignInOrUpWindowControllerDelegate* delegate,
                               QWidget* parent = nullptr);
    ~SignInOrUpWindowController() override;

    void showContentView(qint32 type);
    // Signs in with the saved session token or credentials. Answers whether a sign-in started;
    // with nothing saved (or a login already under way) no handler runs.
    bool autoLoginWithSuccessHandler(SuccessHandler success, FailureHandler failure);
    void makeTextFieldFirstResponder(QLineEdit* field);
    void validateRequiredTextFields();
    void goToNextCreateAccountScreenWithVerifyEmail(const std::shared_ptr<Email>& email);
    // A sheet on this window: the title as message text and `message` below it, or `message` alone.
    void displayErrorMessage(const QString& message, const QString& title);

    // Sends the sign-up of the create-account view's fields.
    void createAccount();
    // The "Email Already Registered" sheet for `address`, unless it is shown already.
    void displayEmailAlreadyTakenAlert(const QString& address);
    KivoAlert* emailTakenAlert() const { return m_emailTakenAlert.data(); }
    bool isCreatingAccount() const { return m_isCreatingAccount; }
    // The terms of use on the service's public web site.
    static QString termsOfUseURLString();
    // Asks for the company's domain and opens its single-sign-on discovery page.
    void userClickedSingleSignOnButton();
    // The domain prompt while it is up.
    KivoAlert* singleSignOnPrompt() const { return m_singleSignOnPrompt.data(); }

    qint32 currentContentViewType() const { return m_currentContentViewType; }
    void setCurrentContentViewType(qint32 type) { m_currentContentViewType = type; }
    qint32 lastContentViewType() const { return m_lastContentViewType; }
    // The content view on screen now.
    qint32 currentSelectedViewType() const;
    bool isLoading() const { return m_isLoading; }
    // The "Waiting for Network" sheet while it is up.
    KivoAlert* waitingForNetworkAlert() const { return m_networkAlert.data(); }

    // Controls.
    QLineEdit* emailTextField() const;
    QLineEdit* passwordTextField() const;
    QLineEdit* meetingPINTextField() const;
    QLineEdit* meetingNameTextField() const;
    QLineEdit* meetingNameNoPinTextField() const;
    QLineEdit* firstNameTextField() const;
    QLineEdit* lastNameTextField() const;
    QLineEdit* companyNameTextField() const;
    QLineEdit* phoneNumberTextField() const;
    QLineEdit* primaryEmailTextField() const;
    QLineEdit* requestedPasswordTextField() const;
    QPushButton* signInButton() const;
    QPushButton* createAccountButton() const;
    QPushButton* joinButton() const;
    QPushButton* joinNoPinButton() const;
    QPushButton* cancelButton() const;
    QPushButton* cancelNoPinButton() const;
    QPushButton* jumpToCreateAccountButton() const;
    QPushButton* joinByPINSignInButton() const;
    QPushButton* joinByPINButton() const;
    QPushButton* switchContentButton() const;
    QPushButton* passwordAssistButton() const;
    QPushButton* termsOfUseButton() const;
    // The single-sign-on links of the create-account and sign-in views.
    QPushButton* createSingleSignOnButton() const;
    QPushButton* singleSignOnButton() const;
    QWidget* controlsView() const;
    QWidget* progressIndicator() const;

public slots:
    void userClickedButton(QObject* sender);
    void userClickedJumpToCreateAccount();
    void userClickedJoinUsingPINButton();
    void userClickedSwitchContentButton();
    void userClickedCancelButton();
    void feedbackButtonClicked();
    void termsOfUseButtonClicked();

protected:
    // The window's close: remembers the guest name, then tells the delegate.
    void closeEvent(QCloseEvent* event) override;

private:
    void loadTexts();
    void setAutomationIdentifiers(qint32 type);
    void fitToContentView();
    void startLoading();
    void stopLoading();
    SuccessHandler loginSuccessBlock();
    FailureHandler loginFailureBlock();
    // The two ends handed to the login manager for one login: only the first end to come runs,
    // and a 403 refusal posted while the login runs is its failure.
    std::pair<SuccessHandler, FailureHandler> loginEnds(SuccessHandler success, FailureHandler failure);
    void stopWatchingForRefusal();
    void showNotConnectedToInternetAlert();
    void showApplicationModalAlert(const QString& message, const QString& informative);
    void joinAsGuest(QPushButton* sender);
    void setGuestJoinControlsEnabled(bool enabled);
    bool canJoinMeetings() const;
    void signUpDidSucceed(const std::shared_ptr<SignUp>& signUp);
    void signUpDidFail(const std::shared_ptr<SignUp>& signUp, const DravoModelError& error);
    void emailTakenAlertDidEnd(int returnCode, const QString& address);
    void openSingleSignOnPage(const QString& domain);

    std::unique_ptr<Ui::SignInOrUpWindow> m_ui;
    std::shared_ptr<LoginManager> m_loginManager;
    SignInOrUpWindowControllerDelegate* m_delegate = nullptr;
    bool m_isLoading = false;
    bool m_isCreatingAccount = false;
    qint32 m_currentContentViewType = CreateAccount;
    qint32 m_lastContentViewType = CreateAccount;
    QPointer<KivoAlert> m_networkAlert;
    // The sign-up under way; the record library holds its delegate weakly.
    std::shared_ptr<SignUp> m_signUp;
    QPointer<KivoAlert> m_emailTakenAlert;
    QPointer<KivoAlert> m_singleSignOnPrompt;
    std::shared_ptr<NotificationObserver> m_networkObserver;
    std::shared_ptr<NotificationObserver> m_refusalObserver;
};

} // namespace kivo
