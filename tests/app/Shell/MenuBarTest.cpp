// The menu bar on a window, as the program installs it: every item is enabled by the delegate's
// validation each time its menu opens, never without a registered handler, and runs the handler
// registered under its action.

#include "app/Chat/ChatTableScaling.h"
#include "app/Chat/ChatTableViewController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/KivoMenuBar.h"
#include "app/Shell/MenuValidation.h"
#include "app/UIKit/WindowSheets.h"
#include "platform/UserDefaults.h"
#include "tests/app/Shell/RecordingHost.h"

#include <gtest/gtest.h>

#include <QTest>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <map>

namespace kivo::test {
namespace menu_bar_test {

QAction* findAction(QMainWindow& window, const QString& name, QMenu** owner = nullptr)
{
    for (QMenu* menu : window.menuBar()->findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            if (action->property("action").toString() == name) {
                if (owner)
                    *owner = menu;
                return action;
            }
        }
    }
    return nullptr;
}

// Every item of the bar (separators aside), by its action's name.
std::map<QString, QAction*> installedItems(QMainWindow& window)
{
    std::map<QString, QAction*> items;
    for (QMenu* menu : window.menuBar()->findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                items[action->property("action").toString()] = action;
    return items;
}

// Opens every menu of the bar, as the user would, so that its items are validated.
void openEveryMenu(QMainWindow& window)
{
    for (QMenu* menu : window.menuBar()->findChildren<QMenu*>())
        emit menu->aboutToShow();
}

TEST(MenuBarTest, ItemsFollowTheValidationWhenTheirMenuOpensAndRunTheirActions)
{
    QMainWindow window;
    RecordingHost host;
    host.session = true;
    host.guest = true;
    KivoAppDelegate delegate(host);
    installMenuBar(window, delegate);
    // Creating rooms comes with its own window; here a stand-in handler takes its place.
    delegate.registerMenuHandler("createChatRoom", [&host](QAction*) { host.steps << "createChatRoom"; });

    QMenu* menu = nullptr;
    QAction* preferences = findAction(window, "userSelectedPreferences", &menu);
    QAction* newRoom = findAction(window, "createChatRoom");
    QAction* header = findAction(window, "showRoomsWindow");
    QAction* quit = findAction(window, "userSelectedQuit");
    ASSERT_TRUE(preferences && newRoom && header && quit && menu);
    EXPECT_EQ(header->property("tag").toInt(), RecentRoomsHeaderTag);

    // A guest: no preferences, no rooms.
    emit menu->aboutToShow();
    EXPECT_FALSE(preferences->isEnabled());
    EXPECT_TRUE(quit->isEnabled());
    QMenu* roomMenu = nullptr;
    findAction(window, "createChatRoom", &roomMenu);
    emit roomMenu->aboutToShow();
    EXPECT_FALSE(newRoom->isEnabled());
    EXPECT_FALSE(header->isEnabled());

    // Signed in as a user: both come back when the menus open again.
    host.guest = false;
    emit menu->aboutToShow();
    emit roomMenu->aboutToShow();
    EXPECT_TRUE(preferences->isEnabled());
    EXPECT_TRUE(newRoom->isEnabled());
    EXPECT_FALSE(header->isEnabled());

    preferences->trigger();
    newRoom->trigger();
    host.session = false;
    quit->trigger();
    EXPECT_EQ(host.steps,
              (QStringList{"showPreferencesWindow", "createChatRoom", "stopConnectivityManager", "terminate"}));
}

// Every item in each state, with every action handled, with the program's own handlers, and with
// none: whether it is enabled, and what triggering it runs. Each case installs the bar on a window
// of its own, shown, with automation identifiers on.
class MenuBarStatesTest : public ::testing::Test {
protected:
    enum State { SignedOut, SignedIn, Guest, CoachMarks };
    enum Handlers { All, Own, None };

    void SetUp() override
    {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.setString(QStringLiteral("https://help.kivo.example/desktop"), QStringLiteral("KivoHelpSiteURL"));
        defaults.setBool(true, QStringLiteral("KivoSettingEnableAutomation"));
    }
    void TearDown() override
    {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.removeObjectForKey(QStringLiteral("KivoHelpSiteURL"));
        defaults.removeObjectForKey(QStringLiteral("KivoSettingEnableAutomation"));
    }

    static void enter(RecordingHost& host, QMainWindow& window, State state)
    {
        host.session = state != SignedOut;
        host.signInWindow = state == SignedOut;
        host.logoutAllowed = state != SignedOut;
        host.guest = state == Guest;
        host.coachMarks = state == CoachMarks;
        host.window = &window;
        window.resize(800, 500);
        window.show();
    }

    // What a trigger left behind: the host's steps (the recording handlers' calls among them) and
    // the sheet it put on the window, which is then cancelled.
    static QString ran(RecordingHost& host, QWidget& window)
    {
        QStringList what = host.steps;
        host.steps.clear();
        if (QWidget* sheet = WindowSheets::attachedSheet(&window)) {
            what << "sheet " + sheet->objectName();
            WindowSheets::endSheet(sheet, 0);
        }
        return what.join(", ");
    }
};

TEST_F(MenuBarStatesTest, EveryItemByStateAndHandlerNoneEnabledWithoutAHandler)
{
    // Enabled with a handler registered, signed out / signed in / as a guest (with coach marks
    // showing, every item is disabled); and what the program's own handler runs, signed out and
    // signed in ("-": the program has no handler for it). The main window's actions first make sure
    // the main window is there (none here, so they go no further).
    const struct {
        const char* action;
        bool signedOut, signedIn, guest;
        const char* ownSignedOut;
        const char* ownSignedIn;
    } table[] = {
        {"userSelectedAbout", true, true, true, "-", "-"},
        {"userSelectedPreferences", false, true, false, "", "showPreferencesWindow"},
        {"userSelectedSignOut", false, true, true, "", "sheet sheet_signOut_mainWindow"},
        {"userSelectedQuit", true, true, true, "stopConnectivityManager, terminate", "sheet sheet_quit_mainWindow"},
        {"newGroupMessageMenuItemTouched", false, true, false, "", "showMainWindow"},
        {"newContactMenuItemTouched", false, true, false, "", "showMainWindow"},
        {"showJoinMeetingWindowMenuItemTouched", false, true, false, "", "showMainWindow"},
        {"showScheduleWindowMenuItemTouched", false, true, false, "", "showMainWindow"},
        // No main window here: nothing to close.
        {"userCloseActiveConversationOrWindow", true, true, true, "", ""},
        {"createChatRoom", false, true, false, "", "showMainWindow"},
        {"openChatRoom", false, true, false, "", "showMainWindow"},
        {"showRoomsWindow", false, false, false, "-", "-"},
        {"showMessageWindowMenuItemTouched", false, true, false, "", "showMainWindow"},
        {"showCallWindowMenuItemTouched", false, true, false, "", "showMainWindow"},
        {"showMeetingWindowMenuItemTouched", false, true, false, "", "showMainWindow"},
        {"runNetworkDiagnostic", false, true, true, "-", "-"},
        {"showHelp", true, true, true, "openURL https://help.kivo.example/desktop",
         "openURL https://help.kivo.example/desktop"},
        {"showFeedback", true, true, true, "-", "-"},
        // No chat pane in these windows: nothing to zoom.
        {"zoomIn", false, false, false, "", ""},
        {"zoomOut", false, false, false, "", ""},
        {"actualSize", false, false, false, "", ""},
    };

    for (const Handlers handlers : {All, Own, None}) {
        for (const State state : {SignedOut, SignedIn, Guest, CoachMarks}) {
            SCOPED_TRACE(testing::Message() << "handlers " << handlers << ", state " << state);
            QMainWindow window;
            RecordingHost host;
            enter(host, window, state);
            KivoAppDelegate delegate(host);
            installMenuBar(window, delegate);
            std::map<QString, QAction*> items = installedItems(window);
            ASSERT_EQ(items.size(), std::size(table)) << "the table names every item of the bar";
            for (const auto& row : table) {
                const QString action = QString::fromLatin1(row.action);
                if (handlers == All)
                    delegate.registerMenuHandler(action, [&host, action](QAction*) { host.steps << "ran " + action; });
                if (handlers == None)
                    delegate.unregisterMenuHandler(action);
            }
            openEveryMenu(window);

            for (const auto& row : table) {
                SCOPED_TRACE(row.action);
                QAction* item = items[QString::fromLatin1(row.action)];
                ASSERT_NE(item, nullptr);
                const bool own = std::string(state == SignedOut ? row.ownSignedOut : row.ownSignedIn) != "-";
                const bool enabledWithHandler = state == SignedOut ? row.signedOut
                    : state == SignedIn                            ? row.signedIn
                    : state == Guest                               ? row.guest
                                                                   : false;
                const bool expected = handlers == All ? enabledWithHandler
                    : handlers == Own                 ? enabledWithHandler && own
                                                      : false;
                EXPECT_EQ(item->isEnabled(), expected);
                EXPECT_EQ(delegate.hasMenuHandler(item->property("action").toString()),
                          handlers == All || (handlers == Own && own));

                // A trigger runs the item's handler, and nothing for a disabled item.
                item->trigger();
                const QString what = ran(host, window);
                if (!expected)
                    EXPECT_EQ(what, "");
                else if (handlers == All)
                    EXPECT_EQ(what, "ran " + QString::fromLatin1(row.action));
                else
                    EXPECT_EQ(what, QString::fromLatin1(state == SignedOut ? row.ownSignedOut : row.ownSignedIn));
            }
        }
    }
}

TEST_F(MenuBarStatesTest, AHandlerRegisteredLaterEnablesItsItemAndRunsFromTheOneTable)
{
    QMainWindow window;
    RecordingHost host;
    enter(host, window, SignedIn);
    KivoAppDelegate delegate(host);
    installMenuBar(window, delegate);
    QMenu* menu = nullptr;
    QAction* about = findAction(window, "userSelectedAbout", &menu);
    ASSERT_TRUE(about && menu);

    emit menu->aboutToShow();
    EXPECT_FALSE(about->isEnabled());

    delegate.registerMenuHandler("userSelectedAbout",
                                 [&host](QAction* sender) { host.steps << "about from " + sender->text(); });
    emit menu->aboutToShow();
    ASSERT_TRUE(about->isEnabled());
    about->trigger();
    EXPECT_EQ(host.steps, QStringList{"about from About Kivo"});

    // An item shown enabled whose handler has gone since (a key shortcut, say) runs nothing.
    delegate.unregisterMenuHandler("userSelectedAbout");
    ASSERT_TRUE(about->isEnabled());
    about->trigger();
    EXPECT_EQ(host.steps, QStringList{"about from About Kivo"});
    EXPECT_FALSE(delegate.performMenuAction("userSelectedAbout", about));

    // A recent room while there is no main window: the main window is made first.
    QAction recent;
    recent.setProperty("action", QStringLiteral("openRecentRoom"));
    host.steps.clear();
    EXPECT_TRUE(delegate.performMenuAction("openRecentRoom", &recent));
    EXPECT_EQ(host.steps, QStringList{"showMainWindow"});

    // Nothing on the bar checks for updates: the package manager updates the program.
    EXPECT_EQ(findAction(window, "checkForUpdateMenuItemClicked"), nullptr);
}

TEST_F(MenuBarStatesTest, TheViewItemsZoomTheActiveWindowsChatPaneByItsSteps)
{
    UserDefaults::standardUserDefaults().removeObjectForKey(ChatTableScaling::kSavedFontSizeKey);
    QMainWindow window;
    RecordingHost host;
    enter(host, window, SignedIn);
    auto* pane = new ChatTableViewController;
    window.setCentralWidget(pane);
    KivoAppDelegate delegate(host);
    installMenuBar(window, delegate);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QMenu* view = nullptr;
    QAction* bigger = findAction(window, "zoomIn", &view);
    QAction* smaller = findAction(window, "zoomOut");
    QAction* actual = findAction(window, "actualSize");
    ASSERT_TRUE(bigger && smaller && actual && view);
    // The keys are the pane's own: the items only show them.
    EXPECT_EQ(bigger->shortcutContext(), Qt::WidgetShortcut);
    EXPECT_EQ(bigger->shortcut(), pane->zoomInAction()->shortcut());

    const auto enabled = [&] {
        emit view->aboutToShow();
        return std::tuple(bigger->isEnabled(), smaller->isEnabled(), actual->isEnabled());
    };
    EXPECT_EQ(enabled(), std::tuple(true, true, false)) << "at the actual size";
    const struct {
        QAction* item;
        double size;
        std::tuple<bool, bool, bool> enabled;
    } steps[] = {
        {bigger, 16, {true, true, true}},  {bigger, 18, {true, true, true}},  {bigger, 24, {false, true, true}},
        {actual, 12, {true, true, false}}, {smaller, 10, {true, true, true}}, {smaller, 9, {true, false, true}},
    };
    for (const auto& step : steps) {
        step.item->trigger();
        EXPECT_EQ(pane->fontSize(), step.size) << step.item->text().toStdString();
        EXPECT_EQ(enabled(), step.enabled) << step.size;
    }
    EXPECT_FALSE(delegate.performMenuAction("zoomOut", smaller)) << "a key on a disabled item does nothing";
    EXPECT_EQ(pane->fontSize(), 9);

    host.coachMarks = true;
    EXPECT_EQ(enabled(), std::tuple(false, false, false)) << "under the coach marks";
    UserDefaults::standardUserDefaults().removeObjectForKey(ChatTableScaling::kSavedFontSizeKey);
}

} // namespace menu_bar_test
} // namespace kivo::test
