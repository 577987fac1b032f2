#pragma once

// The client program's start: the keyring reached ahead, its command line, then the launch steps in
// order (the one running instance, the shell window with the host, the delegate and the menu bar,
// the launch itself, the launcher entry once the first window is up), the event loop, the
// delegate's quit steps as the loop ends, and the archive closed and the log flushed after it.
// SIGTERM and SIGINT quit the client through the same steps as its Quit (exit code 0).
// One client runs per user: a later start hands its URL (a "kivo" URL given by the desktop) to the
// running one and exits 0; a later start without a URL brings the main window to the front.
//
//   kivo [kivo-URL] [--api-url URL] [--email E-MAIL] [--screenshots FOLDER] [--media-ca FILE] [--after-update]
//
// --api-url points the client at another service than the configured one (the local demo
// service, for example). With --email the password is read as one line from standard input and,
// once launch has completed, typed with the e-mail into the sign-in window, which signs in and
// opens the main window. --screenshots (with --email) saves a picture of the filled-in sign-in
// window and then of the signed-in windows into FOLDER, printing their paths, and quits: exit code
// 0 when every picture was written; 1 when the sign-in failed or a picture did not come or could
// not be written (a line names it and says why); 2 when launch, the sign-in or the main window's
// settling (push channel connected) did not come within its own bound (a line says which). Each
// step and each picture waits for its own condition; there is no deadline for the whole walk.
// --media-ca adds the certificate authority of the media servers for this run (the demo service's
// own audio server, for example). --after-update (given by a client restarting into an update) first
// waits, up to 30 s, for the running client to quit.
//
// Threads: the main thread only. Failures: a refused command line is one line on standard error
// and exit code 64; a start that can neither become the running instance nor hand over to it, one
// line and exit code 1. The password is never logged or printed.

class QApplication;

namespace kivo {

// Starts what the launch will wait for and needs no application object, on threads of its own:
// reaching the keyring, whose answer decides on the sign-in. Called first thing in `main`.
void prepareLaunch();

// Runs the client in `application` until it quits; answers the process's exit code.
int runClient(QApplication& application);

} // namespace kivo
