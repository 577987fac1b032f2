#pragma once

// The about box: the application's version (the text that heads collected logs), the copyright
// line and, for an account that restricts sign-in to approved devices
// ("device_login_restriction_feature"), this device's identifier for the administrator. Its
// "Third party notices" button opens the notices page: our own "third_party_notices.html" from the
// program's data folder, shown read-only with links to the web opening in the browser; a missing
// or unreadable file shows an empty page.
//
// The about box keeps one notices window, made on first use and forgotten when it closes or when
// the about box closes; whoever holds the about box hears `closed` and drops it. Each opening while
// signed in asks the service for the profile's settings again and shows the answer. Main thread
// only; an answer after the window is gone is dropped.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;

namespace Ui {
class AboutWindow;
class ThirdPartyNoticesWindow;
} // namespace Ui

namespace kivo {

class Profile;

class ThirdPartyNoticesWindowController : public QWidget {
    Q_OBJECT

public:
    // Loads the page from `resourcesFolder`.
    explicit ThirdPartyNoticesWindowController(const QString& resourcesFolder, QWidget* parent = nullptr);
    ~ThirdPartyNoticesWindowController() override;
    QTextBrowser* webView() const;

    // The installed data folder beside the program, else the build tree's.
    static QString defaultResourcesFolder();

private:
    std::unique_ptr<Ui::ThirdPartyNoticesWindow> m_ui;
};

class AboutWindowController : public QWidget {
    Q_OBJECT

public:
    // `currentProfile` answers the signed-in user's profile, null while nobody is signed in.
    explicit AboutWindowController(
        std::function<std::shared_ptr<Profile>()> currentProfile,
        QString resourcesFolder = ThirdPartyNoticesWindowController::defaultResourcesFolder(),
        QWidget* parent = nullptr);
    ~AboutWindowController() override;

    void refreshUI();
    void userClickedThirdPartyNotices();
    ThirdPartyNoticesWindowController* thirdPartyNoticesWindowController() const { return m_notices; }

    QLabel* versionTextField() const;
    QLabel* clientWhitelistTokenLabel() const;
    QLineEdit* clientWhitelistTokenField() const;
    QPushButton* thirdPartyNoticesButton() const;

signals:
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::AboutWindow> m_ui;
    std::function<std::shared_ptr<Profile>()> m_currentProfile;
    QString m_resourcesFolder;
    QPointer<ThirdPartyNoticesWindowController> m_notices;
    bool m_loaded = false;
};

} // namespace kivo
