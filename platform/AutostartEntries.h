#pragma once

// The programs the desktop session starts at login, one entry per program. The application
// installs its desktop's way of opening them at launch; until then, and on a desktop without
// autostart, open() gives null and nothing starts at login.
//
// An entry belongs to an application when it starts the application's executable; entries the
// user switched off do not count. Main thread only.

#include <QString>

#include <functional>
#include <memory>

namespace kivo {

class AutostartEntries {
public:
    // Opens the entries over a folder (the session's own when empty); null when it cannot.
    using Opener = std::function<std::unique_ptr<AutostartEntries>(const QString& directory)>;

    virtual ~AutostartEntries() = default;

    // Whether an entry starts `executable`.
    virtual bool containsItem(const QString& executable) const = 0;
    // Writes an entry named `name` that starts `executable`. False when it could not be written.
    virtual bool insertItem(const QString& executable, const QString& name) = 0;
    // Deletes every entry that starts `executable`. False when one could not be deleted.
    virtual bool removeItem(const QString& executable) = 0;
    // Called on the main thread whenever the entries change.
    virtual void setChangeHandler(std::function<void()> handler) = 0;

    // The entries over `directory` (the session's own folder when empty) through the installed
    // opener; null when none is installed or the folder can neither be found nor made.
    static std::unique_ptr<AutostartEntries> open(const QString& directory = QString());
    // Installs `opener` (null: none) for the whole process.
    static void installOpener(Opener opener);
};

} // namespace kivo
