#pragma once

// The application's menu bar, on the window given: Kivo (about, preferences, check for updates,
// sign out, quit), File, Room (with the recent-rooms header, tag 1000), Window and Help. Each item
// runs the delegate's action of its name; each time a menu opens its items are enabled as the
// delegate's validateMenuItem answers. Items carry their action's name in the property "action"
// and their tag in "tag".

class QMainWindow;

namespace kivo {

class KivoAppDelegate;

void installMenuBar(QMainWindow& window, KivoAppDelegate& delegate);

} // namespace kivo
