#pragma once

// Registers the join-meeting and start-meeting sheets with the main window's sheet factory: each
// opening makes a new sheet for that main window, which hands its meetings to the shared call
// manager. Registering turns the window's Join and Start actions on. Main thread only.

namespace kivo {

void registerMeetingSheets();

} // namespace kivo
