#pragma once

// Installs the windows of screen sharing at the application's start: the capture registry of the
// display layer behind the kit's WindowCaptureRegistry (our windows hide from the shared picture),
// a capture-visibility follower for every top-level window the application shows, the toaster of
// the screen-sharing core (ScreenClientToaster), the selection windows' controller
// (ScreenClientSource) that each share-source selector takes, and the remote-control session's
// pointer overlays (MouseCursorOverlays). Main thread, once; later calls do nothing.

namespace kivo {

void installScreenSharingWindows();

} // namespace kivo
