/*
 * Gives the tests one QMainWindow to attach sheets to and collects what comes back from them: end
 * codes in `ended`, presenter calls in `presented`. SetUp signs a profile in and exposes the
 * window before a test begins any sheet. The free functions only build JSON bodies and answers; a
 * test registers them as routes on the fake service before the sheet sends its request. TearDown
 * ends the sheets first, then the alerts, then clears the session, and leaves the base fixture,
 * which SetUp started first, for last.
 */
#pragma once

// What the join-meeting and start-meeting sheets' tests share: a signed-in user, a window the
// sheets are begun on, the fake service's upcoming meetings and meeting-ID joins, a presenter that
// records what the sheets hand over ("present <id> force=<0|1> skip=<0|1>"), and the alerts the
// sheets put up (free ones and queued ones).

#include "app/Calls/Sheets/MeetingPresenter.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Categories/DateUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/UserDefaults.h"
#include "tests/common/Models/ModelTestSupport.h"

#include <QApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

namespace kivo::test::meeting_sheets_test_support {

// Also the default organizer in upcoming(), so a listed meeting is the signed-in user's own unless
// a test passes another ID such as kOtherId.
inline constexpr qint64 kUserId = 42;
inline constexpr qint64 kOtherId = 7;

// An upcoming meeting as the service lists it, starting `minutesAhead` from now.
inline QJsonObject upcoming(qint64 id, const QString& summary, int minutesAhead, qint64 organizer = kUserId,
                            bool started = false)
{
    // A negative minutesAhead puts the start in the past. Qt::ISODate writes whole seconds, so the
    // time read back can be up to a second earlier than this one.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(minutesAhead * 60);
    QJsonObject meeting{{"id", id},
                        {"klass", "Meeting"},
                        {"summary", summary},
                        {"start_at", start.toString(Qt::ISODate)},
                        {"organizer", QJsonObject{{"id", organizer}}},
                        {"attendance", QJsonObject{{"profile_id", kUserId}, {"passcode", QString("555%1").arg(id)}}}};
    // The key is left out unless asked for. It repeats the planned start: with minutesAhead -10
    // the meeting reads as started ten minutes ago.
    if (started)
        meeting.insert("started_at", start.toString(Qt::ISODate));
    return meeting;
}

// The answer of a join by meeting ID.
inline FakeRestService::Response pinJoinAnswer(qint64 id, bool joinable)
{
    return FakeRestService::Response::json(
        QJsonObject{{"meeting", QJsonObject{{"id", id}, {"klass", "Meeting"}, {"joinable?", joinable}}}}, 201);
}

// The service's refusal: {"errors": {key: [{"code": code}]}}.
inline QJsonObject refusal(const char* key, int code)
{
    return {{"errors", QJsonObject{{key, QJsonArray{QJsonObject{{"code", code}}}}}}};
}

class MeetingSheetsTest : public FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        // An ASSERT in the base SetUp only returns from that function, so without this check the
        // rest would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        signIn(QStringLiteral("5550001111"), QStringLiteral("wren.hale"));
        UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("IsAdHocMeetingUseOneTimeMeetingId"));
        window.resize(900, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        // Asks for the attached sheet anew each round, as another may be there once one has ended.
        // If endSheet leaves the same sheet attached, the break keeps the loop from running for
        // ever.
        for (QWidget* sheet = WindowSheets::attachedSheet(&window); sheet;
             sheet = WindowSheets::attachedSheet(&window)) {
            WindowSheets::endSheet(sheet);
            if (WindowSheets::attachedSheet(&window) == sheet)
                break;
        }
        closeAlerts();
        Session::setCurrentSession(nullptr);
        UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("IsAdHocMeetingUseOneTimeMeetingId"));
        FakeServiceTest::TearDown();
    }

    // Makes a new Profile each time, so whatever a test set on the former one does not carry over.
    // A sheet should be opened after this call to see the new user.
    void signIn(const QString& bridgePasscode, const QString& vanityName)
    {
        user = std::make_shared<Profile>();
        user->setModelId(kUserId);
        user->setRegistered(true);
        user->setBridgePasscode(bridgePasscode);
        user->setVanityName(vanityName);
        Session::setCurrentSession(user);
    }

    bool routeUpcoming(const QJsonArray& meetings)
    {
        return service().addRoute("GET", "/upcoming_meetings", FakeRestService::Response::json(meetings));
    }

    // Begins `sheet` on the window; its end code goes to `ended`.
    template <class Sheet>
    Sheet* begin(Sheet* sheet)
    {
        // The handler can run while the sheet's own click code is still on the stack, so the sheet
        // is deleted later and not at once. A test can therefore read `ended` straight after a
        // click.
        WindowSheets::beginSheet(sheet, &window, [this, sheet](int code) {
            ended << code;
            sheet->deleteLater();
        });
        return sheet;
    }

    MeetingPresenter presenter()
    {
        // Writes -1 for a null meeting as well as for one without an ID. The lambda holds `this`,
        // so it must not be called after the fixture is gone.
        return [this](const std::shared_ptr<Meeting>& meeting, bool force, bool skip) {
            presented << QStringLiteral("present %1 force=%2 skip=%3")
                             .arg(meeting && meeting->modelId() ? *meeting->modelId() : -1)
                             .arg(force)
                             .arg(skip);
        };
    }

    QList<FakeRestService::Request> pinJoins()
    {
        QList<FakeRestService::Request> found;
        for (const FakeRestService::Request& request : service().requests())
            if (request.method == "POST" && request.path == "/pin_joins")
                found << request;
        return found;
    }

    // The alerts shown on their own, as "title | text".
    static QStringList freeAlerts()
    {
        QStringList texts;
        // Alerts that were closed but not yet deleted are still top-level widgets, hence the
        // visibility check.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* alert = qobject_cast<KivoAlert*>(widget); alert && alert->isVisible())
                texts << alert->messageText() + " | " + alert->informativeText();
        return texts;
    }
    static KivoAlert* firstFreeAlert()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* alert = qobject_cast<KivoAlert*>(widget); alert && alert->isVisible())
                return alert;
        return nullptr;
    }
    static QStringList queuedAlerts()
    {
        QStringList texts;
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            texts << item.alertView->messageText();
        return texts;
    }
    static void closeAlerts()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* alert = qobject_cast<KivoAlert*>(widget); alert && alert->isVisible())
                WindowSheets::endSheet(alert);
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            ErrorMessageCoodinator::closeAlert(item.alertView);
        // Runs the pending deleteLater calls now; otherwise closed sheets and alerts could live on
        // into the next test's list of top-level widgets.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::shared_ptr<Profile> user;
    QMainWindow window;
    QList<int> ended;
    QStringList presented;
};

} // namespace kivo::test::meeting_sheets_test_support
