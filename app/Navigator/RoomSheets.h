#pragma once

// Registers the room windows with the main window's sheet factory: the rooms list of its "Open
// Chat Room" sheet, the create-room sheet and the room-settings sheet. Each factory makes its
// window for that main window and wires what it reports back to the main window's operations
// (roomsViewControllerDidSelectRoom, createRoomWindowControllerDidCreateRoom). Registering turns
// the window's Rooms actions on. Main thread only.

namespace kivo {

void registerRoomSheets();

} // namespace kivo
