#pragma once

// The user's launcher entry of the program, which also declares it the handler of the "kivo"
// URL scheme (MIME type "x-scheme-handler/kivo"), so that the desktop hands such URLs to it.

#include <QString>

namespace kivo {

// The entry's text for the program at `executablePath` (quoted as the desktop-entry format asks).
QString desktopEntryText(const QString& executablePath);
// "<user data folder>/applications/kivo.desktop" (XDG_DATA_HOME or ~/.local/share).
QString desktopEntryPath();
// Writes the entry when it is missing or differs, atomically. False (logged) when it cannot.
bool installDesktopEntry(const QString& executablePath, const QString& path = desktopEntryPath());

} // namespace kivo
