/*
 * Checks the address by signing in through the login manager with the e-mail and password held in
 * DravoSettings, while the address set by setEmail serves only the display and the resend request.
 * The answers arrive through callbacks that may outlive the view, so those that touch it go
 * through a QPointer. A refusal for an unverified address can lead to the sheet, whose return code
 * 1 leads on to the same resend path as the view's own button. The view only emits signals for
 * success and for going back; moving between steps is left to whoever listens.
 */
#include "app/SignIn/VerifyEmailViewController.h"

#include "ui_VerifyEmailViewController.h"

#include "app/SignIn/EmailNotVerifiedWindowController.h"
#include "app/SignIn/LoginManager.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/Email.h"
#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Services/ModelErrorAlert.h"
#include "common/Utilities/DravoSettings.h"

namespace kivo {

VerifyEmailViewController::VerifyEmailViewController(std::shared_ptr<LoginManager> loginManager, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::VerifyEmailViewController>()), m_loginManager(std::move(loginManager))
{
    m_ui->setupUi(this);
    m_ui->verifyEmailText->setText(applicationString("Verify Your Email Address"));
    m_ui->verifyEmailText->setFont(KivoFonts::helveticaNeueMedium(20));
    m_ui->anEmailHasBeenSentLabel->setText(applicationString("An email has been sent to"));
    m_ui->instructionsLabel->setText(
        applicationString("Click on the \"Verify\" button in the email  to finish creating your account."));
    m_ui->instructions2Label->setText(applicationString("If you didn't receive an email,\n check your spam folder or"));
    m_ui->resendEmailLabel->setText(applicationString("resend email"));
    // Despite its name this widget is a push button, so its text colour is the ButtonText role.
    // The palette is copied, changed and set back, since palette() gives only a const reference.
    QPalette link = m_ui->resendEmailLabel->palette();
    link.setColor(QPalette::ButtonText, KivoColors::linkColor());
    m_ui->resendEmailLabel->setPalette(link);
    m_ui->resendEmailLabel->setCursor(Qt::PointingHandCursor);
    m_ui->nextButton->setText(applicationString("Next"));
    m_ui->previousButton->setText(applicationString("Previous"));
    setAutomationIdentifier(m_ui->verifyEmailText, QStringLiteral("text_verifyYourEmailAddress_createAccountScreen"));
    setAutomationIdentifier(m_ui->previousButton, QStringLiteral("button_previous_createAccountScreen"));
    setAutomationIdentifier(m_ui->nextButton, QStringLiteral("button_next_createAccountScreen"));
    connect(m_ui->nextButton, &QPushButton::clicked, this, &VerifyEmailViewController::userTouchedNextButton);
    connect(m_ui->previousButton, &QPushButton::clicked, this, &VerifyEmailViewController::previousRequested);
    connect(m_ui->resendEmailLabel, &QPushButton::clicked, this,
            &VerifyEmailViewController::userTouchedResendEmailButton);
}

// Defined here because destroying the unique_ptr member needs the complete generated Ui class,
// which the header only declares.
VerifyEmailViewController::~VerifyEmailViewController()
{
    // The sheet is created without a parent, so the view deletes it. If it has already been
    // destroyed the QPointer is null and the delete does nothing.
    delete m_sheet.data();
}

EmailNotVerifiedWindowController* VerifyEmailViewController::emailNotVerifiedWindowController() const
{
    return m_sheet.data();
}

void VerifyEmailViewController::setEmail(const std::shared_ptr<Email>& email)
{
    // A null e-mail leaves both the earlier model and the address on screen as they were.
    if (!email)
        return;
    m_email = email;
    m_ui->emailTextField->setText(email->address());
}

void VerifyEmailViewController::userTouchedNextButton()
{
    if (EmailNotVerifiedWindowController* sheet = m_sheet.data()) {
        // deleteLater() destroys the sheet only once control is back in the event loop, and until
        // then the QPointer would still be set. Clearing it first lets a new refusal open a new
        // sheet.
        m_sheet = nullptr;
        sheet->deleteLater();
    }
    verifyEmailWithAlert(true);
}

void VerifyEmailViewController::verifyEmailWithAlert(bool alert)
{
    m_shouldAlertOnVerifyFailure = alert;
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    // The view may be destroyed before the sign-in is answered; both callbacks test this pointer
    // before touching a member.
    QPointer<VerifyEmailViewController> self(this);
    m_loginManager->loginWithEmail(
        settings->email(), settings->password(),
        [self] {
            // Comes before the test of self, so the defaults are cleared after a successful
            // sign-in even when the view is gone.
            LoginManager::clearUserDefaults();
            if (!self)
                return;
            self->m_shouldAlertOnVerifyFailure = false;
            // Emitted last, as a slot may destroy the view and nothing after this line uses self.
            emit self->verified();
        },
        [self](const DravoModelError& error) {
            // Also done ahead of the test of self, so a refusal resets the user name with or
            // without a view.
            DravoModel::setUsername(QString(), QString());
            if (!self)
                return;
            // The alert flag governs only the unverified case: with it false that refusal passes
            // silently, while other errors, except the restricted device, are shown even by a
            // silent check.
            if (error.isEmailNeedsVerificationError()) {
                if (self->m_shouldAlertOnVerifyFailure)
                    self->showEmailNotVerifiedSheet();
            } else if (!error.isProfileRestrictedOnDeviceError()) {
                showModelErrorAlert(error);
            }
            self->m_shouldAlertOnVerifyFailure = false;
        });
}

void VerifyEmailViewController::showEmailNotVerifiedSheet()
{
    // The QPointer turns null when the sheet is destroyed, so a second sheet is held back only
    // while the first object exists.
    if (m_sheet)
        return;
    auto* sheet = new EmailNotVerifiedWindowController;
    m_sheet = sheet;
    QPointer<VerifyEmailViewController> self(this);
    // Return code 1 asks for the message to be sent again; other codes need no action here.
    WindowSheets::beginSheet(sheet, window(), [self, sheet](int returnCode) {
        if (self && returnCode == 1)
            self->userTouchedResendEmailButton();
        (void)sheet;
    });
}

void VerifyEmailViewController::userTouchedResendEmailButton()
{
    // Runs before the test for an e-mail, so the user name is reset even when there is nothing to
    // resend.
    DravoModel::setUsername(QString(), QString());
    if (!m_email)
        return;
    // Copied so that the success callback can name the address without holding the view, which may
    // be gone by then.
    const QString address = m_email->address();
    m_email->resendEmailVerificationWithSuccess(
        [address](const ModelPtr&) {
            auto* alert = new KivoAlert;
            alert->setMessageText(applicationString("Success!"));
            alert->setInformativeText(applicationString("We have resent your verification email to %1").arg(address));
            alert->addButtonWithTitle(applicationString("OK"));
            // The alert has no owner, so its end callback disposes of it; deleteLater() is used
            // because the alert is still running that callback.
            alert->beginSheetModalForWindow(nullptr, [alert](int) { alert->deleteLater(); });
        },
        [](const DravoModelError& error) { showModelErrorAlert(error); });
}

QLineEdit* VerifyEmailViewController::emailTextField() const
{
    return m_ui->emailTextField;
}
QPushButton* VerifyEmailViewController::nextButton() const
{
    return m_ui->nextButton;
}
QPushButton* VerifyEmailViewController::previousButton() const
{
    return m_ui->previousButton;
}
QPushButton* VerifyEmailViewController::resendEmailButton() const
{
    return m_ui->resendEmailLabel;
}

} // namespace kivo
