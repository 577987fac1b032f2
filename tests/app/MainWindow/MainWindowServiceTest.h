#pragma once

// What the tests of the main window's actions, the add-contact sheet and the profile item share: a
// signed-in user's main window shown offscreen against the fake service, with automation
// identifiers on and the first-run tour off. Tear-down ends the sheets left on the window, empties
// the alert queue and removes the registered pieces before the window goes.

#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/UserDefaults.h"
#include "tests/app/MainWindow/ActionDoubles.h"
#include "tests/app/MainWindow/ConversationDoubles.h"
#include "tests/app/Shell/RecordingHost.h"
#include "tests/common/Models/ModelTestSupport.h"
#include "tests/support/FakeAccount.h"

#include <gtest/gtest.h>

#include <QTest>

namespace kivo::test {

class MainWindowServiceTest : public FakeServiceTest {
protected:
    static constexpr const char* kAutomationKey = "KivoSettingEnableAutomation";

    void SetUp() override
    {
        FakeServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        UserDefaults::standardUserDefaults().setBool(true, QString::fromLatin1(kShowedCoachMarkTutorialKey));
        UserDefaults::standardUserDefaults().setBool(true, QString::fromLatin1(kAutomationKey));
    }
    void TearDown() override
    {
        closeMainWindow();
        Call::setActiveCall(nullptr);
        pieces.reset();
        Session::setCurrentSession(nullptr);
        UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kShowedCoachMarkTutorialKey));
        UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kAutomationKey));
        FakeServiceTest::TearDown();
    }

    // The window of `user`, or of the fake account's user, shown.
    void openMainWindow(std::shared_ptr<Profile> user = nullptr)
    {
        if (!user)
            user = std::static_pointer_cast<Profile>(Profile::modelWithDictionary(account.sessionJson()));
        main = makeSignedInMainWindow(host, delegate, {}, std::move(user));
        main->window()->resize(1200, 680);
        main->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main->window()));
    }
    void closeMainWindow()
    {
        for (QWidget* sheet = attached(); sheet; sheet = attached()) {
            WindowSheets::endSheet(sheet);
            if (attached() == sheet)
                break;
        }
        clearAlertQueue();
        main.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QWidget* attached() const { return main ? WindowSheets::attachedSheet(main->window()) : nullptr; }
    KivoAlert* attachedAlert() const { return qobject_cast<KivoAlert*>(attached()); }
    // The queued alerts as "window title | message | type n".
    static QStringList queuedAlerts()
    {
        QStringList texts;
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            texts << QStringLiteral("%1 | %2 | type %3")
                         .arg(item.alertView->windowTitle(), item.alertView->messageText())
                         .arg(item.errorMessageType);
        return texts;
    }
    static void clearAlertQueue()
    {
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            ErrorMessageCoodinator::closeAlert(item.alertView);
    }
    // The requests of `method` whose path begins with `pathStart`.
    QList<FakeRestService::Request> requests(const QString& method, const QString& pathStart = QStringLiteral("/"))
    {
        QList<FakeRestService::Request> found;
        for (const FakeRestService::Request& request : service().requests())
            if (request.method == method && request.path.startsWith(pathStart))
                found << request;
        return found;
    }

    FakeAccount account;
    QStringList log;
    RecordingHost host;
    KivoAppDelegate delegate{host};
    std::unique_ptr<MainWindowController> main;
    std::unique_ptr<ActionPieces> pieces;
};

} // namespace kivo::test
