#pragma once

// The accessory of the password prompt of conference-room mode: the account's e-mail address
// (the settings store's, shown only) and a password field. The alert's first button is enabled
// exactly while the password field holds text.

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace kivo {

class KivoAlert;

class KivoAccessoryViewRequiredPassword : public QWidget {
    Q_OBJECT

public:
    explicit KivoAccessoryViewRequiredPassword(QWidget* parent = nullptr);

    KivoAlert* alert() const { return m_alert.data(); }
    // Also brings the alert's first button in line with the password field.
    void setAlert(KivoAlert* alert);

    QLabel* emailAddressLabel() const { return m_emailAddressLabel; }
    QLineEdit* emailAddressTextField() const { return m_emailAddressTextField; }
    QLabel* passwordLabel() const { return m_passwordLabel; }
    QLineEdit* passwordTextField() const { return m_passwordTextField; }

private:
    void controlTextDidChange();

    QPointer<KivoAlert> m_alert;
    QLabel* m_emailAddressLabel = nullptr;
    QLineEdit* m_emailAddressTextField = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_passwordTextField = nullptr;
};

} // namespace kivo
