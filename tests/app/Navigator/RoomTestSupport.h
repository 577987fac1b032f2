#pragma once

// What the tests of the room windows share: the signed-in user (profile 1, "Me") and four people
// in the fake service's store, rooms seeded there and loaded as the service answers them, a
// signed-in main window whose navigator is a double writing into `log`, and readers for the alerts
// the windows raise (sheets, free-standing alerts, the alert queue). Tear-down ends every alert
// and sheet left and empties the queue before the window goes.

#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/UserDefaults.h"
#include "tests/app/MainWindow/ConversationDoubles.h"
#include "tests/app/Shell/RecordingHost.h"
#include "tests/app/UIKit/AlertTestSupport.h"
#include "tests/common/Models/Conversations/TextConversationTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QPushButton>
#include <QTest>

namespace kivo::test {

constexpr qint64 kAmy = 2;
constexpr qint64 kBob = 3;
constexpr qint64 kCy = 4;
constexpr qint64 kDee = 5;

class RoomWindowsTest : public ConversationServiceTest {
protected:
    void SetUp() override
    {
        ConversationServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        UserDefaults::standardUserDefaults().setBool(true, QString::fromLatin1(kShowedCoachMarkTutorialKey));
        me = signedInProfile(kMe, QStringLiteral("Me"), {});
        main = makeSignedInMainWindow(host, appDelegate, {}, me);
        auto doubled = std::make_unique<NavigatorDouble>(log);
        navigator = doubled.get();
        main->setNavigator(std::move(doubled));
        main->window()->resize(1000, 640);
        main->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main->window()));
    }
    void TearDown() override
    {
        closeAlerts();
        settle();
        if (main)
            for (QWidget* sheet = WindowSheets::attachedSheet(main->window()); sheet;
                 sheet = WindowSheets::attachedSheet(main->window())) {
                WindowSheets::endSheet(sheet);
                if (WindowSheets::attachedSheet(main->window()) == sheet)
                    break;
            }
        main.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kShowedCoachMarkTutorialKey));
        ConversationServiceTest::TearDown();
    }

    // The store with the five people and `rooms`, each {"id", "name", "subscriber_ids", ...}.
    static QJsonObject seed(const QJsonArray& rooms)
    {
        QJsonObject made = storeSeed({});
        made.insert("profiles",
                    QJsonArray{QJsonObject{{"id", kMe}, {"full_name", "Me"}, {"registered?", true}},
                               QJsonObject{{"id", kAmy}, {"full_name", "amy Able"}, {"registered?", true}},
                               QJsonObject{{"id", kBob}, {"full_name", "Bob Brown"}, {"registered?", true}},
                               QJsonObject{{"id", kCy}, {"full_name", "Cy Cole"}, {"registered?", false}},
                               QJsonObject{{"id", kDee}, {"full_name", "Dee Dunn"}, {"registered?", true}}});
        made.insert("rooms", rooms);
        return made;
    }
    // Room 7 "Design": Me (administrator), Bob and amy present, Cy not present.
    static QJsonObject designRoom(const QJsonObject& overrides = {})
    {
        QJsonObject room{{"id", 7},
                         {"name", "Design"},
                         {"owner_id", kMe},
                         {"subscriber_ids", QJsonArray{kMe, kBob, kAmy}},
                         {"non_subscriber_ids", QJsonArray{kCy}},
                         {"admin_ids", QJsonArray{kMe}}};
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            room.insert(it.key(), it.value());
        return room;
    }
    // The room as the service answers it now.
    std::shared_ptr<ChatRoom> loadRoom(qint64 id)
    {
        auto room = std::make_shared<ChatRoom>();
        room->setModelId(id);
        bool done = false;
        room->findWithSuccess([&done](const ModelPtr&, const ModelList&) { done = true; },
                              [&done](const DravoModelError&) { done = true; });
        EXPECT_TRUE(waitUntil([&done] { return done; }));
        return room;
    }
    // The room's record as the service sends it, for pushes.
    std::shared_ptr<ChatRoom> roomAsServiceHasIt(qint64 id)
    {
        const QJsonObject store = service().conversations();
        for (const QJsonValue& room : store.value("rooms").toArray())
            if (room.toObject().value("id").toInteger() == id)
                return std::static_pointer_cast<ChatRoom>(ChatRoom::modelWithDictionary(room.toObject()));
        return loadRoom(id);
    }

    QList<FakeRestService::Request> requestsOf(const QString& method, const QString& path)
    {
        QList<FakeRestService::Request> found;
        for (const FakeRestService::Request& request : service().requests())
            if (request.method == method && request.path == path)
                found << request;
        return found;
    }

    // The visible alerts shown on their own (begun without a window).
    static QList<KivoAlert*> freeAlerts()
    {
        QList<KivoAlert*> found;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* alert = qobject_cast<KivoAlert*>(widget);
                alert && alert->isVisible() && !WindowSheets::sheetParent(alert))
                found << alert;
        return found;
    }
    // "message | informative" of an alert.
    static QString texts(const KivoAlert* alert)
    {
        return alert ? alert->messageText() + " | " + alert->informativeText() : QStringLiteral("none");
    }
    // The queued alerts as "title | message | informative".
    static QStringList queuedAlerts()
    {
        QStringList found;
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            found << QStringLiteral("%1 | %2 | %3")
                         .arg(item.alertView->windowTitle(), item.alertView->messageText(),
                              item.alertView->informativeText());
        return found;
    }
    static void closeAlerts()
    {
        for (KivoAlert* alert : freeAlerts())
            WindowSheets::endSheet(alert);
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            ErrorMessageCoodinator::closeAlert(item.alertView);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Chooses the button titled `title` of `alert`.
    static void press(KivoAlert* alert, const QString& title)
    {
        ASSERT_NE(alert, nullptr);
        QPushButton* button = alertButton(alert, title);
        ASSERT_NE(button, nullptr) << "no button " << title.toStdString();
        button->click();
    }

    QStringList log;
    RecordingHost host;
    KivoAppDelegate appDelegate{host};
    std::shared_ptr<Session> me;
    std::unique_ptr<MainWindowController> main;
    NavigatorDouble* navigator = nullptr;
};

} // namespace kivo::test
