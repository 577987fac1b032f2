#pragma once

// Registers the join-meeting, start-meeting, scheduling and enable-scheduling sheets with the main
// window's sheet factory: each opening makes a new sheet for that main window; the join and start
// sheets hand their meetings to the shared call manager. Registering turns the window's Join, Start
// and Schedule actions on. Main thread only.

namespace kivo {

void registerMeetingSheets();

} // namespace kivo
