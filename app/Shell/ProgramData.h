#pragma once

// Where the program's data files are: share/kivo beside an installed program, else the build
// tree's share/kivo (where the build puts them). Main thread or any thread; no logging.

#include <QString>

namespace kivo {

// The folder under which `relativeFile` ("third_party_notices.html", "sounds/newMessage.wav") is
// found: the installed folder when it holds the file, else the build tree's.
QString programDataFolder(const QString& relativeFile);

} // namespace kivo
