// The menu bar on a window: its items follow the delegate's validation each time a menu opens,
// and the items of the shell run the delegate's actions.

#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/KivoMenuBar.h"
#include "app/Shell/MenuValidation.h"
#include "tests/app/Shell/RecordingHost.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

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

TEST(MenuBarTest, ItemsFollowTheValidationWhenTheirMenuOpensAndRunTheirActions)
{
    QMainWindow window;
    RecordingHost host;
    host.session = true;
    host.guest = true;
    KivoAppDelegate delegate(host);
    installMenuBar(window, delegate);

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
    host.session = false;
    quit->trigger();
    EXPECT_EQ(host.steps, (QStringList{"showPreferencesWindow", "stopConnectivityManager", "terminate"}));
}

} // namespace menu_bar_test
} // namespace kivo::test
