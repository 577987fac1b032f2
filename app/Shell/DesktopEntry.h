#pragma once

// The user's launcher entry of the program, which also declares it the handler of the "kivo"
// URL scheme (MIME type "x-scheme-handler/kivo"), so that the desktop hands such URLs to it, and
// the user's default-applications list naming the entry as the scheme's handler unless the user
// already chose one.

#include <QString>

namespace kivo {

// The entry's text for the program at `executablePath` (quoted as the desktop-entry format asks).
QString desktopEntryText(const QString& executablePath);
// "<user data folder>/applications/kivo.desktop" (XDG_DATA_HOME or ~/.local/share).
QString desktopEntryPath();
// Writes the entry when it is missing or differs, atomically. False (logged) when it cannot.
bool installDesktopEntry(const QString& executablePath, const QString& path = desktopEntryPath());

// "<user config folder>/mimeapps.list" (XDG_CONFIG_HOME or ~/.config).
QString mimeAppsListPath();
// Names "kivo.desktop" the default handler of "x-scheme-handler/kivo" in the list's
// "[Default Applications]" group, keeping every other line and a choice the user already made.
// False (logged) when the list cannot be read or written.
bool registerDefaultSchemeHandler(const QString& path = mimeAppsListPath());

} // namespace kivo
