/*
 * Builds the menus from short tables of titles and action names and connects each menu to the
 * application delegate. A table row becomes a QAction that carries its action name and tag as
 * properties; choosing an item or opening a menu reads these back and asks the delegate to run or
 * validate them. Because the connections are made on the menu and not on single items, the tables
 * hold no code.
 */
#include "app/Shell/KivoMenuBar.h"

#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/MenuValidation.h"
#include "app/UIKit/Localization.h"

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace kivo {

namespace {

// A null action marks a separator, and the other fields are then ignored. The title is the
// untranslated key; addMenu passes it through applicationString.
struct Item {
    const char* title;
    const char* action;
    QKeySequence shortcut = {};
    int tag = 0;
};

QMenu* addMenu(QMenuBar* bar, const QString& title, std::initializer_list<Item> items, KivoAppDelegate& delegate)
{
    QMenu* menu = bar->addMenu(title);
    // The handlers live as long as the menu, which may be longer than the delegate; the guarded
    // pointer turns them into no-ops once it is gone.
    QPointer<KivoAppDelegate> target(&delegate);
    for (const Item& item : items) {
        if (!item.action) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(applicationString(item.title));
        // An item added elsewhere must set this property too, since the name is all that ties it
        // to a handler. Without it the delegate receives an empty name.
        action->setProperty("action", QString::fromLatin1(item.action));
        action->setProperty("tag", item.tag);
        // A standard key can have no binding on a platform, in which case the sequence is empty
        // and the item goes without a shortcut.
        if (!item.shortcut.isEmpty())
            action->setShortcut(item.shortcut);
    }
    // Every item of the menu, those added later included (the recent rooms), runs the delegate's
    // handler of its action.
    QObject::connect(menu, &QMenu::triggered, menu, [target](QAction* action) {
        if (target)
            target->performMenuAction(action->property("action").toString(), action);
    });
    // The action list is read again at each opening, so the state is fresh and later items are
    // included. Separators carry no action name and are skipped.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, target] {
        if (!target)
            return;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                action->setEnabled(
                    target->validateMenuItem(action->property("action").toString(), action->property("tag").toInt()));
        }
    });
    return menu;
}

} // namespace

void installMenuBar(QMainWindow& window, KivoAppDelegate& delegate)
{
    QMenuBar* bar = window.menuBar();
    addMenu(bar, applicationString("Kivo"),
            {{"About Kivo", "userSelectedAbout"},
             {"Preferences…", "userSelectedPreferences", QKeySequence::Preferences},
             {nullptr, nullptr},
             {"Sign Out", "userSelectedSignOut"},
             {"Quit Kivo", "userSelectedQuit", QKeySequence::Quit}},
            delegate);
    addMenu(bar, applicationString("File"),
            {{"New Message", "newGroupMessageMenuItemTouched", QKeySequence::New},
             {"New Contact", "newContactMenuItemTouched"},
             {"Join Meeting…", "showJoinMeetingWindowMenuItemTouched"},
             {"Schedule Meeting…", "showScheduleWindowMenuItemTouched"},
             {nullptr, nullptr},
             {"Close", "userCloseActiveConversationOrWindow", QKeySequence::Close}},
            delegate);
    // The header row passes an empty shortcut only to reach the tag, the last field of Item.
    addMenu(bar, applicationString("Room"),
            {{"Create Room…", "createChatRoom"},
             {"Open Room…", "openChatRoom"},
             {nullptr, nullptr},
             {"Recent Rooms", "showRoomsWindow", {}, RecentRoomsHeaderTag}},
            delegate);
    // The chat's text size, for the chat pane of the active window. The keys themselves belong to
    // the chat pane that holds the focus (its own zoom actions); the items only show them, so that
    // one key never has two owners.
    QMenu* view = addMenu(bar, applicationString("View"),
                          {{"Bigger", "zoomIn", QKeySequence::ZoomIn},
                           {"Smaller", "zoomOut", QKeySequence::ZoomOut},
                           {"Actual Size", "actualSize", QKeySequence(Qt::CTRL | Qt::Key_0)}},
                          delegate);
    // With the default window context these shortcuts would compete with the chat pane's own. The
    // widget context limits them to focus on a widget the action belongs to, and the menu still
    // displays the keys.
    for (QAction* action : view->actions())
        action->setShortcutContext(Qt::WidgetShortcut);
    addMenu(bar, applicationString("Window"),
            {{"Messages", "showMessageWindowMenuItemTouched"},
             {"Calls", "showCallWindowMenuItemTouched"},
             {"Meetings", "showMeetingWindowMenuItemTouched"},
             {nullptr, nullptr},
             {"Network Diagnostic", "runNetworkDiagnostic"}},
            delegate);
    addMenu(bar, applicationString("Help"), {{"Kivo Help", "showHelp"}, {"Send Feedback…", "showFeedback"}}, delegate);
}

} // namespace kivo
