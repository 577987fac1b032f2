#pragma once

// Folders and files that only their owner may read: the local archive, the log files. Folders are
// made 0700 and files 0600 when they are created; what exists already keeps its mode.
//
// Safe from any thread. Failures answer false (or -1) with the reason in `error`; nothing is
// logged here, since the log itself uses these.

#include <QString>

namespace kivo {

// Makes every missing folder of `path`, each 0700. True when the folder exists afterwards.
bool makePrivateDirectoryPath(const QString& path, QString* error = nullptr);

// Opens `path` for appending, creating it 0600 when it does not exist; with `exclusive` an
// existing file is an error. Answers the file descriptor (close-on-exec) or -1.
int openPrivateFileForAppending(const QString& path, bool exclusive, QString* error = nullptr);

// Creates `path` empty with mode 0600 unless it exists. True when the file exists afterwards.
bool createPrivateFileIfMissing(const QString& path, QString* error = nullptr);

} // namespace kivo
