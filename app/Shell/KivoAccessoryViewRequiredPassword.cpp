/*
 * Builds a small form with a read-only e-mail field and a masked password field, and ties the
 * password field to a button of the alert that shows it. Each text change and each setAlert run
 * controlTextDidChange, which reads the field afresh and keeps no state of its own.
 */
#include "app/Shell/KivoAccessoryViewRequiredPassword.h"

#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/Localization.h"
#include "common/Utilities/DravoSettings.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kivo {

KivoAccessoryViewRequiredPassword::KivoAccessoryViewRequiredPassword(QWidget* parent)
    : QWidget(parent), m_emailAddressLabel(new QLabel(applicationString("Email address:"), this)),
      m_emailAddressTextField(new QLineEdit(this)), m_passwordLabel(new QLabel(applicationString("Password:"), this)),
      m_passwordTextField(new QLineEdit(this))
{
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    m_emailAddressTextField->setText(settings ? settings->email() : QString());
    m_emailAddressTextField->setReadOnly(true);
    m_passwordTextField->setEchoMode(QLineEdit::Password);
    auto* layout = new QFormLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addRow(m_emailAddressLabel, m_emailAddressTextField);
    layout->addRow(m_passwordLabel, m_passwordTextField);
    connect(m_passwordTextField, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
}

void KivoAccessoryViewRequiredPassword::setAlert(KivoAlert* alert)
{
    // The alert needs its buttons before this call, since the update below acts on the first one
    // it finds.
    m_alert = alert;
    controlTextDidChange();
}

void KivoAccessoryViewRequiredPassword::controlTextDidChange()
{
    // The QPointer is null before setAlert and after the alert is destroyed; first() must not be
    // called on an empty list.
    if (!m_alert || m_alert->buttons().isEmpty())
        return;
    m_alert->buttons().first()->setEnabled(!m_passwordTextField->text().isEmpty());
}

} // namespace kivo
