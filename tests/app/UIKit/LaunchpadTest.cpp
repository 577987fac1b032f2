#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoButton.h"
#include "app/UIKit/KivoLaunchpadWindow.h"
#include "app/UIKit/LaunchpadDecorator.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Calls/Call.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/UserDefaults.h"

#include "tests/app/UIKit/AlertTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace launchpad_test {

using namespace kivo;

// A frame as the design gives it: from the bottom left of the window.
QRect designFrame(const QWidget* view, const KivoLaunchpadWindow& window)
{
    const QRect frame = view->geometry();
    return QRect(frame.x(), window.height() - frame.y() - frame.height(), frame.width(), frame.height());
}

QWidget* pane(QSize size = QSize(400, 300))
{
    auto* content = new QWidget;
    content->resize(size);
    return content;
}

struct Parent {
    Parent()
    {
        window.setGeometry(100, 100, 640, 520);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
};

TEST(LaunchpadDecoratorTest, SheetGeometry)
{
    struct Case {
        const char* name;
        bool cancel;
        std::vector<double> extraWidths;
        QSize window;
        QRect content, title;
        std::vector<QRect> buttons;
    };
    const Case cases[] = {
        {"with Cancel", true, {}, {436, 420}, {18, 55, 400, 300}, {18, 355, 400, 20}, {{300, 18, 100, 25}}},
        {"without Cancel", false, {}, {436, 365}, {18, 0, 400, 300}, {18, 300, 400, 20}, {}},
        {"Cancel and two extra buttons; a third is ignored",
         true,
         {100, 120, 90},
         {436, 420},
         {18, 55, 400, 300},
         {18, 355, 400, 20},
         {{300, 18, 100, 25}, {36, 18, 100, 25}, {138, 18, 120, 25}}},
        {"an extra button of width 0 is 100 wide",
         true,
         {0},
         {436, 420},
         {18, 55, 400, 300},
         {18, 355, 400, 20},
         {{300, 18, 100, 25}, {36, 18, 100, 25}}},
        {"an extra button without Cancel adds the footer below the pane",
         false,
         {130},
         {436, 420},
         {18, 55, 400, 300},
         {18, 355, 400, 20},
         {{36, 18, 130, 25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<LaunchpadDecorator::ButtonDescription> extras;
        for (double width : c.extraWidths)
            extras.append({"Group Message", [] {}, width, QString()});
        QWidget* content = pane();
        std::unique_ptr<KivoLaunchpadWindow> window(
            LaunchpadDecorator::sheetWithContent(content, "Message Contact", c.cancel, extras));
        EXPECT_EQ(window->size(), c.window);
        EXPECT_EQ(window->contentController(), content);
        EXPECT_EQ(designFrame(content, *window), c.content);
        ASSERT_NE(window->titleView(), nullptr);
        EXPECT_EQ(designFrame(window->titleView(), *window), c.title);
        EXPECT_EQ(window->titleView()->text(), "Message Contact");
        EXPECT_EQ(window->titleView()->font().bold(), true);
        EXPECT_EQ(window->titleView()->font().pixelSize(), 15);
        const QList<KivoButton*> buttons = window->buttonArray();
        ASSERT_EQ(buttons.size(), qsizetype(c.buttons.size()));
        for (size_t i = 0; i < c.buttons.size(); ++i)
            EXPECT_EQ(designFrame(buttons[qsizetype(i)], *window), c.buttons[i]) << "button " << i;
        if (c.cancel) {
            EXPECT_EQ(buttons[0]->title(), "Cancel");
        }
    }
}

TEST(LaunchpadDecoratorTest, CancelEscapeAndExtraButtonsEndTheSheet)
{
    Parent parent;
    std::vector<int> codes;
    int groupMessages = 0;
    QPointer<KivoLaunchpadWindow> window =
        LaunchpadDecorator::sheetWithContent(pane(), "Message Contact", true,
                                             {{"Group Message",
                                               [&] {
                                                   ++groupMessages;
                                                   WindowSheets::endSheet(window, 1);
                                               },
                                               130, "button_groupMessage_messageContactSheet"}});
    auto begin = [&] { WindowSheets::beginSheet(window, &parent.window, [&](int code) { codes.push_back(code); }); };

    begin();
    window->buttonArray()[0]->click(); // Cancel
    begin();
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(codes, (std::vector<int>{ModalResponseCancel, ModalResponseStop}));

    // An extra button runs its completion, then the sheet is emptied.
    begin();
    window->buttonArray()[1]->click();
    EXPECT_EQ(groupMessages, 1);
    EXPECT_EQ(codes.back(), 1);
    EXPECT_EQ(window->contentView(), nullptr);
    delete window.data();
}

TEST(KivoLaunchpadWindowTest, ClosingLeavesTheContentViewEmpty)
{
    std::unique_ptr<KivoLaunchpadWindow> window(LaunchpadDecorator::sheetWithContent(pane(), "Open Chat Room"));
    QPointer<QWidget> content = window->contentController();
    QWidget* view = window->contentView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 3); // pane, title, Cancel
    window->show();
    window->close();
    EXPECT_TRUE(view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
    EXPECT_TRUE(content); // still kept by the window
    EXPECT_EQ(window->contentController(), content.data());
    window.reset();
    EXPECT_FALSE(content);
}

class LaunchpadAlertTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        Call::setActiveCall(nullptr);
        UserDefaults::standardUserDefaults().removeObjectForKey(kEnableAutomationKey);
    }

    static void setCallInProgress(bool inProgress)
    {
        if (!inProgress) {
            Call::setActiveCall(nullptr);
            return;
        }
        std::shared_ptr<Call> call = Call::initWithCallId(77);
        call->setState(kCallStateJoined);
        Call::setActiveCall(call);
    }

    static QPushButton* button(KivoAlert* alert, const QString& title) { return kivo::test::alertButton(alert, title); }

    Parent parent;
};

TEST_F(LaunchpadAlertTest, EachButtonRunsItsOwnCompletion)
{
    UserDefaults::standardUserDefaults().setBool(true, kEnableAutomationKey);
    std::vector<QString> ran;
    auto entries = [&] {
        return QList<LaunchpadDecorator::AlertButton>{
            {"Call Contact", [&] { ran.push_back("call"); }},
            {"Start Meeting", [&] { ran.push_back("meeting"); }},
            {"Cancel", [&] { ran.push_back("cancel"); }},
        };
    };
    KivoAlert* alert = LaunchpadDecorator::alertWindow(&parent.window, "Start New Call?", QString(), entries());
    EXPECT_EQ(WindowSheets::attachedSheet(&parent.window), alert);
    EXPECT_EQ(alert->messageText(), "Start New Call?");
    EXPECT_EQ(alert->informativeText(), "");
    EXPECT_EQ(button(alert, "Start Meeting")->objectName(), "button_startNewCall_startNewCallSheet");
    EXPECT_EQ(button(alert, "Cancel")->objectName(), "button_cancel");
    button(alert, "Start Meeting")->click();
    EXPECT_EQ(ran, std::vector<QString>{"meeting"});
    EXPECT_EQ(WindowSheets::attachedSheet(&parent.window), nullptr);

    // Escape chooses "Cancel", wherever it stands.
    alert = LaunchpadDecorator::alertWindow(&parent.window, "Start New Call?", "Choose one.", entries());
    EXPECT_EQ(alert->informativeText(), "Choose one.");
    QTest::keyClick(alert, Qt::Key_Escape);
    EXPECT_EQ(ran, (std::vector<QString>{"meeting", "cancel"}));

    // A code that names no entry is logged and runs nothing.
    test::LogCapture log;
    alert = LaunchpadDecorator::alertWindow(&parent.window, "Start New Call?", QString(), entries());
    WindowSheets::endSheet(alert);
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(log.count(log::Level::Error, "button processing error: returned -1000 for alert"), 1);
    EXPECT_EQ(log.count(log::Level::Error, "\"Start Meeting\""), 1);
}

TEST_F(LaunchpadAlertTest, LeavingAnOngoingCallIsConfirmedFirst)
{
    int started = 0;
    const QList<LaunchpadDecorator::AlertButton> entries{
        {"Start Meeting", "Leave and Start Meeting", [&] { ++started; }},
        {"Cancel", [] {}},
    };

    // No call in progress: the completion runs at once.
    setCallInProgress(false);
    KivoAlert* alert = LaunchpadDecorator::alertWindow(&parent.window, "Start New Call?", QString(), entries);
    button(alert, "Start Meeting")->click();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(WindowSheets::attachedSheet(&parent.window), nullptr);

    // During a call: "Leave Ongoing Call?" first, and only its first button goes on.
    setCallInProgress(true);
    for (const char* choice : {"Cancel", "Leave and Start Meeting"}) {
        SCOPED_TRACE(choice);
        alert = LaunchpadDecorator::alertWindow(&parent.window, "Start New Call?", QString(), entries);
        button(alert, "Start Meeting")->click();
        auto* confirmation = qobject_cast<KivoAlert*>(WindowSheets::attachedSheet(&parent.window));
        ASSERT_NE(confirmation, nullptr);
        EXPECT_NE(confirmation, alert);
        EXPECT_EQ(confirmation->messageText(), "Leave Ongoing Call?");
        EXPECT_EQ(confirmation->informativeText(),
                  "You are currently participating in an ongoing call, are you sure you want to leave it?");
        ASSERT_EQ(confirmation->buttons().size(), 2);
        EXPECT_EQ(confirmation->buttons()[0]->text(), "Leave and Start Meeting");
        EXPECT_EQ(confirmation->buttons()[1]->text(), "Cancel");
        EXPECT_EQ(started, 1);
        button(confirmation, choice)->click();
    }
    EXPECT_EQ(started, 2);

    // The same question on its own.
    LaunchpadDecorator::confirmIfCallActive(&parent.window, "Leave and make new call", [&] { ++started; });
    auto* confirmation = qobject_cast<KivoAlert*>(WindowSheets::attachedSheet(&parent.window));
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->buttons()[0]->text(), "Leave and make new call");
    confirmation->buttons()[0]->click();
    EXPECT_EQ(started, 3);
    setCallInProgress(false);
    LaunchpadDecorator::confirmIfCallActive(&parent.window, "Leave and make new call", [&] { ++started; });
    EXPECT_EQ(started, 4);
    EXPECT_EQ(WindowSheets::attachedSheet(&parent.window), nullptr);
}

} // namespace launchpad_test
