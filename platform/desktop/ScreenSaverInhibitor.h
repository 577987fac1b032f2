#pragma once

// Keeps the session from blanking the screen or sleeping while an inhibition is held, through the
// session's org.freedesktop.ScreenSaver service (Inhibit, then UnInhibit with its cookie). The
// handle that inhibit() answers holds the inhibition until its last reference goes; a handle
// released before the service answered gives the inhibition back as soon as the answer comes.
//
// Main thread only: the calls never block it, and their answers arrive on its event loop. A bus
// without the service is logged once per run and holds nothing.

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace kivo {

class ScreenSaverInhibitor {
public:
    static std::shared_ptr<void> inhibit(const QString& applicationName, const QString& reason,
                                         QDBusConnection connection = QDBusConnection::sessionBus());
};

} // namespace kivo
