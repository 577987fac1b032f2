#pragma once

// The verify step of the post-sign-up window: tells the user where the verification message went
// and checks by signing in again with the saved e-mail and password (the service refuses the
// sign-in until the address is verified). "Next" checks and, refused as not verified, shows the
// "Email Not Verified" sheet (one at a time); a silent check (the application became active)
// shows nothing for that refusal. Other refusals show the error's own alert, except a restricted
// device, which the login manager has shown. A check that succeeds forgets the previous user's
// preferences and emits verified(). "resend email" asks the service to send the message again
// ("Success!" or the error's alert); "Previous" emits previousRequested().
//
// Contents loaded in the constructor. Main thread only. The password is never logged.

#include <QPointer>
#include <QWidget>

#include <memory>

class QLineEdit;
class QPushButton;

namespace Ui {
class VerifyEmailViewController;
}

namespace kivo {

class Email;
class EmailNotVerifiedWindowController;
class LoginManager;

class VerifyEmailViewController : public QWidget {
    Q_OBJECT

public:
    explicit VerifyEmailViewController(std::shared_ptr<LoginManager> loginManager, QWidget* parent = nullptr);
    ~VerifyEmailViewController() override;

    // Null is ignored.
    void setEmail(const std::shared_ptr<Email>& email);
    std::shared_ptr<Email> email() const { return m_email; }
    void verifyEmailWithAlert(bool alert);
    void showEmailNotVerifiedSheet();
    EmailNotVerifiedWindowController* emailNotVerifiedWindowController() const;

    QLineEdit* emailTextField() const;
    QPushButton* nextButton() const;
    QPushButton* previousButton() const;
    QPushButton* resendEmailButton() const;

public slots:
    void userTouchedNextButton();
    void userTouchedResendEmailButton();

signals:
    void verified();
    void previousRequested();

private:
    std::unique_ptr<Ui::VerifyEmailViewController> m_ui;
    std::shared_ptr<LoginManager> m_loginManager;
    std::shared_ptr<Email> m_email;
    QPointer<EmailNotVerifiedWindowController> m_sheet;
    bool m_shouldAlertOnVerifyFailure = false;
};

} // namespace kivo
