/*
 * Collects the user name and password for the system's HTTPS proxy and passes them to
 * saveProxyPassword(). Showing the window fills in the explanation and, when the settings have
 * one, the user name; each later edit decides whether Sign In can be clicked. Both buttons only
 * hide the window, so its fields are as they were left when it is shown again.
 */
#include "app/SignIn/ProxyWindowController.h"

#include "ui_ProxyWindow.h"

#include "app/UIKit/Localization.h"
#include "common/Utilities/SystemProxy.h"
#include "platform/Log.h"
#include "platform/ProxySettingsSource.h"

namespace kivo {

ProxyWindowController::ProxyWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::ProxyWindow>())
{
    m_ui->setupUi(this);
    setWindowTitle(applicationString("Proxy Authentication"));
    m_ui->usernameLabel->setText(applicationString("User Name:"));
    m_ui->passwordLabel->setText(applicationString("Password:"));
    m_ui->signIn->setText(applicationString("Sign In"));
    m_ui->cancel->setText(applicationString("Cancel"));
    connect(m_ui->username, &QLineEdit::textChanged, this, &ProxyWindowController::controlTextDidChange);
    connect(m_ui->password, &QLineEdit::textChanged, this, &ProxyWindowController::controlTextDidChange);
    connect(m_ui->signIn, &QPushButton::clicked, this, &ProxyWindowController::signIn);
    connect(m_ui->cancel, &QPushButton::clicked, this, &ProxyWindowController::cancel);
}

// Defaulted here, where Ui::ProxyWindow is a complete type, which the unique_ptr needs to delete
// it.
ProxyWindowController::~ProxyWindowController() = default;

void ProxyWindowController::showWindow()
{
    showWindow(ProxySettingsSource::currentSettings());
}

void ProxyWindowController::showWindow(const SystemProxySettings& settings)
{
    // The explanation names the HTTPS proxy, also when only another kind is set.
    const QString port = settings.https.port ? QString::number(*settings.https.port) : QString();
    // One arg() call fills both markers, so a percent sign in the host is not taken for a marker.
    m_ui->explanationText->setText(applicationString("Kivo detected that you are using a proxy to connect to the "
                                                     "internet. Sign in to the proxy server %1:%2 to use Kivo.")
                                       .arg(settings.https.host, port));
    // Without a user in the settings, a name typed earlier stays.
    if (!settings.https.user.isEmpty())
        m_ui->username->setText(settings.https.user);
    // Comes after setText(), whose textChanged signal can turn the button on while a password is
    // still in its field.
    m_ui->signIn->setEnabled(false);
    show();
    raise();
    activateWindow();
}

void ProxyWindowController::controlTextDidChange()
{
    m_ui->signIn->setEnabled(!m_ui->username->text().isEmpty() && !m_ui->password->text().isEmpty());
}

void ProxyWindowController::signIn()
{
    const QString account = m_ui->username->text();
    // The window hides without waiting for the result. The callback captures nothing, so it can
    // run after the window has gone; a failure is only logged.
    saveProxyPassword(account, m_ui->password->text(), [](bool ok) {
        if (!ok)
            KLOG_ERROR("the proxy password could not be stored");
    });
    hide();
}

void ProxyWindowController::cancel()
{
    hide();
}

QLabel* ProxyWindowController::explanationText() const
{
    return m_ui->explanationText;
}
QLineEdit* ProxyWindowController::username() const
{
    return m_ui->username;
}
QLineEdit* ProxyWindowController::password() const
{
    return m_ui->password;
}
QPushButton* ProxyWindowController::signInButton() const
{
    return m_ui->signIn;
}
QPushButton* ProxyWindowController::cancelButton() const
{
    return m_ui->cancel;
}

} // namespace kivo
