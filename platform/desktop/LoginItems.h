#pragma once

// The programs the desktop session starts at login, this desktop's AutostartEntries: the XDG
// autostart folder ($XDG_CONFIG_HOME/autostart), one ".desktop" entry per program.
//
// An entry belongs to an application when the program of its Exec line is the application's
// executable. Entries marked Hidden=true are switched off and do not count.

#include "platform/AutostartEntries.h"

#include <QString>

#include <functional>
#include <memory>

class QFileSystemWatcher;

namespace kivo {

class LoginItems final : public AutostartEntries {
public:
    // The list over `directory` (the session's autostart folder when empty); null when the folder
    // can neither be found nor made.
    static std::unique_ptr<LoginItems> create(const QString& directory = QString());
    // The session's autostart folder.
    static QString defaultDirectory();

    ~LoginItems() override;
    LoginItems(const LoginItems&) = delete;
    LoginItems& operator=(const LoginItems&) = delete;

    QString directory() const { return m_directory; }

    bool containsItem(const QString& executable) const override;
    // Writes an entry "<name>.desktop".
    bool insertItem(const QString& executable, const QString& name) override;
    bool removeItem(const QString& executable) override;
    // Follows the folder's entries.
    void setChangeHandler(std::function<void()> handler) override;

    // The Exec value that starts `executable` with no arguments, quoted and escaped for a desktop
    // entry.
    static QString execValue(const QString& executable);
    // The program an Exec value starts (the first argument, unescaped and unquoted); null when
    // the value does not parse.
    static QString execProgram(const QString& value);

private:
    explicit LoginItems(QString directory);
    QStringList itemsStarting(const QString& executable) const;

    QString m_directory;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    std::function<void()> m_changeHandler;
};

} // namespace kivo
