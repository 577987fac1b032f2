#pragma once

// Installs this desktop's services for the whole process, in place of none: network reachability,
// autostart entries, the system's proxy settings and the user's activity. The application calls it
// once at launch, before anything reads them; calling it again changes nothing.
//
// Main thread. It only installs; nothing talks to the desktop session until a service is used.

namespace kivo {

void installSystemDesktopServices();

} // namespace kivo
