#pragma once

// What the sign-in tests share: the fake REST service with the account's sign-in routes and a
// fake push relay, the application's login manager with a recorded reset, a window delegate that
// writes down what the window asks of the application, and the alerts on screen.

#include "app/SignIn/LoginManager.h"
#include "app/SignIn/SignInOrUpWindowController.h"
#include "app/UIKit/KivoAlert.h"
#include "common/Models/Account/Email.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "platform/desktop/NetworkReachability.h"
#include "push/Juggernaut/Juggernaut.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/FakePushRelay.h"

#include <QApplication>
#include <QJsonArray>
#include <QPushButton>

namespace kivo::test {

inline const QString kSignInPassword = QStringLiteral("pw-Heron-4410!");

// The alerts shown now, oldest first.
inline QList<KivoAlert*> shownAlerts()
{
    QList<KivoAlert*> alerts;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* alert = qobject_cast<KivoAlert*>(widget); alert && alert->isVisible())
            alerts << alert;
    return alerts;
}

// "message / informative" of every alert shown now.
inline QStringList shownAlertTexts()
{
    QStringList texts;
    for (const KivoAlert* alert : shownAlerts())
        texts << alert->messageText() + " / " + alert->informativeText();
    return texts;
}

// Ends every alert shown with its first button.
inline void dismissAlerts()
{
    for (KivoAlert* alert : shownAlerts())
        alert->buttons().first()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The service's refusal of a request: {"errors": {"base": [{"code": code, ...extra}]}}.
inline QJsonObject baseErrorBody(int code, QJsonObject extra = {})
{
    extra.insert("code", code);
    return {{"errors", QJsonObject{{"base", QJsonArray{extra}}}}};
}

class RecordingWindowDelegate : public SignInOrUpWindowControllerDelegate {
public:
    QStringList steps;
    std::shared_ptr<Email> verifyEmail;

    void showMainWindow() override { steps << "showMainWindow"; }
    void createMainWindow() override { steps << "createMainWindow"; }
    void showPostSignUpWindow(const std::shared_ptr<Email>& email) override
    {
        verifyEmail = email;
        steps << "showPostSignUpWindow";
    }
    void presentJoinPanelForMeeting(const std::shared_ptr<Meeting>&) override { steps << "presentJoinPanel"; }
    void openURL(const QString& url) override { steps << "openURL " + url; }
};

class SignInTest : public SignInAccountTest {
protected:
    void SetUp() override
    {
        SignInAccountTest::SetUp();
        if (HasFatalFailure())
            return;
        loginManager = std::make_shared<LoginManager>();
        loginManager->setShowSignInWindowHandler([this] { resets << "showSignInWindow"; });
    }

    void TearDown() override
    {
        dismissAlerts();
        NetworkReachability::shared().setStatus(NetworkReachability::StatusReachable);
        SignInAccountTest::TearDown();
    }
    void releaseClients() override { loginManager.reset(); }

    std::shared_ptr<LoginManager> loginManager;
    QStringList resets;
};

} // namespace kivo::test
