#pragma once

// The window after an account was created, or after a sign-in was refused for an unverified
// address: the verify step (tab 0, progress picture "reg_progress01") and the invite step (tab 1,
// "reg_progress02"). Whenever the application becomes active the verify step checks silently. A
// verified address moves on to the invite step; "Previous" forgets the saved e-mail and password
// and asks the delegate for a new sign-in window on the view the last one showed, then closes.
// When the invitations end (or are skipped) the delegate makes the main window, a conversation
// opens with each person invited, this window closes, the main window shows and
// "kFinishedSignUpProcess" is posted. A close the window does not make itself (the user's, or the
// delegate's) is reported to the delegate, which tells the two apart.
//
// Contents loaded in the constructor. Main thread only. Nothing here logs an address or password.

#include <QWidget>

#include <memory>

class QLabel;
class QStackedWidget;

namespace Ui {
class PostSignUpWindow;
}

namespace kivo {

class Email;
class InviteContactsViewController;
class LoginManager;
class PostSignUpWindowController;
class VerifyEmailViewController;

class PostSignUpWindowControllerDelegate {
public:
    virtual ~PostSignUpWindowControllerDelegate() = default;
    // Makes the main window without showing it; shows it.
    virtual void createMainWindow() { }
    virtual void showMainWindow() { }
    // A new sign-in window on content view `type`.
    virtual void showSignInWindowOnContentView(qint32 type) { (void)type; }
    // The content view the last sign-in window showed (0 without one).
    virtual qint32 lastSignInContentViewType() const { return 0; }
    // The window was closed other than by its own steps ("Previous", the end of the invitations).
    virtual void postSignUpWindowDidClose(PostSignUpWindowController* window) { (void)window; }
};

class PostSignUpWindowController : public QWidget {
    Q_OBJECT

public:
    PostSignUpWindowController(std::shared_ptr<LoginManager> loginManager, PostSignUpWindowControllerDelegate* delegate,
                               QWidget* parent = nullptr);
    ~PostSignUpWindowController() override;

    void switchToVerifyEmail(const std::shared_ptr<Email>& email);
    void switchToInviteContactsView();
    // A sheet on this window: the title as message text and `message` below it, or `message` alone.
    void displayErrorMessage(const QString& message, const QString& title);

    VerifyEmailViewController* verifyEmailViewController() const { return m_verify; }
    InviteContactsViewController* inviteContactsViewController() const { return m_invite; }
    // 0 verify, 1 invite.
    int currentStep() const;
    QLabel* progressImageView() const;
    // The end of the sign-up: the main window made, a conversation opened with each person invited,
    // this window closed, the main window shown and "kFinishedSignUpProcess" posted.
    void dismissTheWindowAndGoToMain();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void goBackToSignIn();

    std::unique_ptr<Ui::PostSignUpWindow> m_ui;
    PostSignUpWindowControllerDelegate* m_delegate = nullptr;
    VerifyEmailViewController* m_verify = nullptr;
    InviteContactsViewController* m_invite = nullptr;
    // Set once the window closes through its own steps.
    bool m_closingItself = false;
};

} // namespace kivo
