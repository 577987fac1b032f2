#pragma once

// The proxy sign-in dialog: asks for the user name and password of the system's authenticating
// HTTPS proxy and stores the password in the secret store (service "Kivo Proxy Settings", account
// the user name), where the proxy record of every media client finds it. The password never goes
// to the settings file or the log. Nothing is retried from here: the next media connection picks
// the credentials up, and wrong ones bring the dialog back.
//
// Made once and kept; hidden, never destroyed, between uses. Each showWindow reads the system's
// proxy settings again for the explanation and the user name and leaves the password field as it
// was. Main thread only.

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class ProxyWindow;
}

namespace kivo {

struct SystemProxySettings;

class ProxyWindowController : public QWidget {
    Q_OBJECT

public:
    explicit ProxyWindowController(QWidget* parent = nullptr);
    ~ProxyWindowController() override;

    // With the settings the environment gives.
    void showWindow();
    void showWindow(const SystemProxySettings& settings);

    QLabel* explanationText() const;
    QLineEdit* username() const;
    QLineEdit* password() const;
    QPushButton* signInButton() const;
    QPushButton* cancelButton() const;

public slots:
    void signIn();
    void cancel();

private:
    void controlTextDidChange();

    std::unique_ptr<Ui::ProxyWindow> m_ui;
};

} // namespace kivo
