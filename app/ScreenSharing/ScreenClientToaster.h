#pragma once

// The screen-sharing core's toaster on our toasts (ToastWindow): a toast at a point, over a share
// source (centred on it), on the main screen (the one holding the focused window, else the primary
// one) and on every screen. The core calls the operations on its worker thread; each copies its
// text (UTF-8; a name from a peer is shown as plain text, never read as a format) and hands the
// toast to the main thread. Durations arrive in milliseconds. Points and sources are root pixels.

struct screen_client_toaster_s;

namespace kivo {

screen_client_toaster_s* screen_client_toaster_create();

} // namespace kivo
