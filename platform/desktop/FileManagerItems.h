#pragma once

// Showing files selected in the desktop's file manager through
// org.freedesktop.FileManager1.ShowItems on the session bus. Main thread; the call waits at most
// `timeoutMs` for the answer. Logs nothing (the caller decides what to do when nobody answers).

#include <QString>

namespace kivo {

// True when a file manager took the request.
bool showItemInFileManager(const QString& path, int timeoutMs = 3000);

} // namespace kivo
