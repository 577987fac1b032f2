#pragma once

// The application's menu bar, on the window given: Kivo (about, preferences, sign out, quit), File,
// Room (with the recent-rooms header, tag 1000), View (the chat's text size), Window and Help. There is no item to check for
// updates: the system's package manager updates Kivo. Every item, also one added to a menu later,
// runs the delegate's handler of its action (KivoAppDelegate::performMenuAction); each time a menu
// opens its items are enabled as the delegate's validateMenuItem answers. Items carry their
// action's name in the property "action" and their tag in "tag".

class QMainWindow;

namespace kivo {

class KivoAppDelegate;

void installMenuBar(QMainWindow& window, KivoAppDelegate& delegate);

} // namespace kivo
