/*
 * Leads a new user through two pages in one fixed-size window: confirming the e-mail address, then
 * inviting contacts. The pages report through signals, and this window answers by changing the
 * page and the progress picture together, or by leaving. Both ways out go through the delegate,
 * which supplies the sign-in or the main window, and both set a flag before closing. The close
 * handler reads that flag to tell the window's own exits from other closes, and reports only the
 * latter.
 */
#include "app/SignIn/PostSignUpWindowController.h"

#include "ui_PostSignUpWindow.h"

#include "app/Contacts/OnboardingTaskManager.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/SignIn/InviteContactsViewController.h"
#include "app/SignIn/SignUpProgressImage.h"
#include "app/SignIn/VerifyEmailViewController.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/Session.h"
#include "common/Models/People/Invite.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/NotificationCenter.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>

namespace kivo {

PostSignUpWindowController::PostSignUpWindowController(std::shared_ptr<LoginManager> loginManager,
                                                       PostSignUpWindowControllerDelegate* delegate, QWidget* parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::PostSignUpWindow>()), m_delegate(delegate)
{
    m_ui->setupUi(this);
    setWindowTitle(applicationString("Welcome to Kivo"));
    // Both pages are created without a parent; adding them to the stacked widget makes it their
    // owner. The order of adding fixes the indexes 0 and 1 used for switching and returned by
    // currentStep.
    m_verify = new VerifyEmailViewController(std::move(loginManager));
    m_invite = new InviteContactsViewController;
    m_ui->tabView->addWidget(m_verify);
    m_ui->tabView->addWidget(m_invite);
    setFixedSize(460, 400);
    connect(m_verify, &VerifyEmailViewController::verified, this,
            &PostSignUpWindowController::switchToInviteContactsView);
    connect(m_verify, &VerifyEmailViewController::previousRequested, this, &PostSignUpWindowController::goBackToSignIn);
    connect(m_invite, &InviteContactsViewController::errorOccurred, this,
            &PostSignUpWindowController::displayErrorMessage);
    connect(m_invite, &InviteContactsViewController::finished, this,
            &PostSignUpWindowController::dismissTheWindowAndGoToMain);
    // Coming back to the application (from the e-mail, say) checks again, silently.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_verify->verifyEmailWithAlert(false);
    });
    // The window opens on the verify page with no address record; a caller that has one calls
    // switchToVerifyEmail again.
    switchToVerifyEmail(nullptr);
}

PostSignUpWindowController::~PostSignUpWindowController() = default;

void PostSignUpWindowController::switchToVerifyEmail(const std::shared_ptr<Email>& email)
{
    m_verify->setEmail(email);
    m_ui->progressImageView->setPixmap(signUpProgressImage(1));
    m_ui->tabView->setCurrentIndex(0);
}

void PostSignUpWindowController::switchToInviteContactsView()
{
    m_ui->progressImageView->setPixmap(signUpProgressImage(2));
    // Brings the page's fields into a validated state before the page becomes visible.
    m_invite->validateRequiredTextFields();
    m_ui->tabView->setCurrentIndex(1);
}

int PostSignUpWindowController::currentStep() const
{
    return m_ui->tabView->currentIndex();
}

QLabel* PostSignUpWindowController::progressImageView() const
{
    return m_ui->progressImageView;
}

void PostSignUpWindowController::displayErrorMessage(const QString& message, const QString& title)
{
    KivoAlert::showErrorSheet(this, message, title);
}

void PostSignUpWindowController::goBackToSignIn()
{
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    // The cleared credentials are saved before the delegate is asked for a sign-in window, so that
    // window cannot start from the old ones in the settings.
    settings->setPassword(QString());
    settings->setEmail(QString());
    settings->save();
    if (m_delegate)
        m_delegate->showSignInWindowOnContentView(m_delegate->lastSignInContentViewType());
    // Must be set before close(), which runs closeEvent before it returns; otherwise the delegate
    // would be told of a close by the user.
    m_closingItself = true;
    close();
}

void PostSignUpWindowController::dismissTheWindowAndGoToMain()
{
    // Comes first because the conversations below need a current main window to open in.
    if (m_delegate)
        m_delegate->createMainWindow();
    MainWindowController* main = MainWindowController::currentMainWindowController();
    const std::shared_ptr<Profile> me = Session::currentProfile();
    // An invitation without a profile is skipped. If there is no main window or no signed-in
    // profile, no conversation opens, but the window still closes and the notification is still
    // posted.
    for (const std::shared_ptr<Invite>& invite : m_invite->takeSuccessfulInvitations())
        if (main && me && invite->profile())
            main->showConversationWithProfiles({me, invite->profile()});
    m_closingItself = true;
    close();
    // The main window is shown only after this one has closed, with the conversations already
    // opened in it.
    if (m_delegate)
        m_delegate->showMainWindow();
    NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(kFinishedSignUpProcessNotification));
}

void PostSignUpWindowController::closeEvent(QCloseEvent* event)
{
    // The base class handles the event first, so that isAccepted tells whether the close really
    // goes ahead.
    QWidget::closeEvent(event);
    if (event->isAccepted() && !m_closingItself && m_delegate)
        m_delegate->postSignUpWindowDidClose(this);
}

} // namespace kivo
