// The navigator's painted rows named for automated tests: the parts each row shows, by their
// automation identifiers, with places in the view that the view itself answers to (the close
// button drawn there from its picture); nothing while automation is off.

#include "app/Navigator/NavigatorTableView.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Utilities/DravoSettings.h"
#include "tests/app/Navigator/NavigatorTestSupport.h"

#include <QImage>
#include <QScopeGuard>
#include <QTest>

#include <cstdlib>

namespace kivo::test {
namespace navigator_automation_test {

using NavigatorAutomationTest = NavigatorTest;

TEST_F(NavigatorAutomationTest, PaintedRowsNameThePartsTheyShow)
{
    const QString automation = QString::fromLatin1(kEnableAutomationKey);
    UserDefaults::standardUserDefaults().setBool(true, automation);
    const auto automationOff =
        qScopeGuard([&] { UserDefaults::standardUserDefaults().removeObjectForKey(automation); });
    QJsonObject bo = entryJson(30, 202, "Bo");
    bo.insert("unread_missed_call_count", 1);
    serve({roomJson(5, "Design", 2), roomJson(6, "Ops")}, {}, {bo}, {meetingJson(900, "Call 900")});
    makeNavigator();
    ASSERT_TRUE(waitUntil([&] { return log.contains("select 6"); })) << log.join(", ").toStdString();
    // The meeting's window is open: its row shows the phone.
    calls->windowMeeting = navigator->joinableMeetings().value(0);
    navigator->reload();
    QWidget* view = navigator->view();
    view->resize(260, 400);
    view->show();
    NavigatorTableView* table = navigator->tableView();
    NavigatorModel* model = navigator->model();
    // Rows: 0 "Calls and Meetings", 1 Call 900, 2 "Chat Rooms", 3 Ops (open), 4 Design, 5 "Recent
    // Messages", 6 Bo.
    ASSERT_EQ(model->rowCount(), 7);
    const auto parts = [&](int row) { return model->index(row, 0).data(NavigatorModel::AutomationPartsRole).toMap(); };
    const QString title = "staticText_messageTabName_messageTabOnLeftNav";
    const struct {
        int row;
        QStringList identifiers;
    } cases[] = {
        {0, {"staticText_sectionTabName_messageTabOnLeftNav"}},
        {1, {"image_callImage_meetingCell"}},
        {3, {title}},
        {4, {title, "image_atIcon_roomTab"}},               // two unread mentions
        {6, {title, "image_callIcon_messageTabOnLeftNav"}}, // a missed call
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const QVariantMap shown = parts(c.row);
        QStringList names = shown.keys();
        names.sort();
        QStringList expected = c.identifiers;
        expected.sort();
        EXPECT_EQ(names, expected);
        const QRect row = table->visualRect(model->index(c.row, 0));
        for (const QVariant& place : shown)
            EXPECT_TRUE(row.contains(place.toRect())) << "part outside its row";
    }
    EXPECT_EQ(model->index(2, 0).data(Qt::AccessibleTextRole).toString(), "Chat Rooms");
    EXPECT_EQ(model->index(4, 0).data(Qt::AccessibleTextRole).toString(), "Design");

    // Under the pointer Bo's row shows its close button where the view takes the click.
    const QRect boRow = table->visualRect(model->index(6, 0));
    table->hoverAt(boRow.center());
    const QVariantMap hovered = parts(6);
    ASSERT_TRUE(hovered.contains("button_hide_messageTabOnLeftNav")) << hovered.keys().join(", ").toStdString();
    // There the button's picture is drawn: its light grey disc, not the row's hover colour.
    const QRect button = hovered.value("button_hide_messageTabOnLeftNav").toRect();
    const QColor disc = table->viewport()->grab().toImage().pixelColor(button.left() + 3, button.center().y());
    EXPECT_LT(std::abs(disc.red() - 190) + std::abs(disc.green() - 196) + std::abs(disc.blue() - 204), 30)
        << disc.name().toStdString();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      hovered.value("button_hide_messageTabOnLeftNav").toRect().center());
    EXPECT_TRUE(navigator->visibleRecentTextConversationTabs().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return requested("POST", "/text_conversations/30/hide").size() == 1; }));

    // Automation off: no names.
    UserDefaults::standardUserDefaults().removeObjectForKey(automation);
    EXPECT_FALSE(model->index(0, 0).data(NavigatorModel::AutomationPartsRole).isValid());
}

} // namespace navigator_automation_test
} // namespace kivo::test
