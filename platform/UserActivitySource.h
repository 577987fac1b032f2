#pragma once

// Where the desktop device learns what the user is doing on this computer: how long the input
// has been idle, when the screen locks and unlocks, when the application becomes active, and
// every input event the application itself receives.
//
// Main thread only: every handler is called on the main thread. The application installs what
// makes its desktop's source at launch; until then, and on a desktop without one, there is none.

#include <QtGlobal>

#include <functional>
#include <memory>

namespace kivo {

class UserActivitySource {
public:
    // Makes this desktop's source.
    using Maker = std::function<std::shared_ptr<UserActivitySource>()>;

    virtual ~UserActivitySource() = default;

    // Whole seconds since the last input on this computer; -1 when it cannot be read.
    virtual qint64 systemIdleSeconds() = 0;

    // Calls `event` for each input event delivered to the application, until stopped. Starting
    // again replaces the handler.
    virtual void startLocalEventMonitoring(std::function<void()> event) = 0;
    virtual void stopLocalEventMonitoring() = 0;

    // Calls `locked` when the screen locks, `unlocked` when it unlocks and `activated` when the
    // application is about to become active, until stopped. Starting again replaces the handlers.
    virtual void startScreenLockMonitoring(std::function<void()> locked, std::function<void()> unlocked,
                                           std::function<void()> activated) = 0;
    virtual void stopScreenLockMonitoring() = 0;

    // A new source of this desktop, made by the installed maker; null when none is installed.
    static std::shared_ptr<UserActivitySource> makeInstalled();
    // Installs `maker` (null: none) for the whole process.
    static void installMaker(Maker maker);
};

} // namespace kivo
