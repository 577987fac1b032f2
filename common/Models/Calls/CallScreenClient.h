#pragma once

// What a call needs of the screen-sharing client: the library's global set-up and termination,
// and one client per call that connects to the call's relay when opened and leaves it when
// closed. The records cannot reach the media libraries themselves, so the application installs
// the library here at launch (CallScreenClient::setLibrary); without one no client is made and the
// global set-up fails.
//
// Main thread only. A client holds its delegate weakly. A client without a worker (it could not
// be made) answers false to open and close.

#include "media/media_types/proxy_param.h"

#include <QString>
#include <QtGlobal>

#include <memory>

namespace kivo {

// The receiver of a screen-sharing client's events (the shared-screen viewer of the meeting window).
class CallScreenClientDelegate {
public:
    virtual ~CallScreenClientDelegate() = default;
};

class CallScreenClient {
public:
    // Makes clients and runs the library's global operations.
    class Library {
    public:
        virtual ~Library() = default;
        // Once per process; true on success.
        virtual bool globalInitialize() = 0;
        virtual void globalTerminate() = 0;
        // A client for the relay at `url`, with the relay session cookie as token; `proxy` is read
        // only during the call.
        virtual std::shared_ptr<CallScreenClient> initWithURL(const QString& url, const QString& token,
                                                              quint64 profileId, const QString& displayName,
                                                              const proxy_param_s* proxy) = 0;
    };

    virtual ~CallScreenClient() = default;

    static std::shared_ptr<Library> library();
    static void setLibrary(std::shared_ptr<Library> library);
    // The installed library's operations: false, and none, without one.
    static bool globalInitialize();
    static void globalTerminate();
    static std::shared_ptr<CallScreenClient> initWithURL(const QString& url, const QString& token, quint64 profileId,
                                                         const QString& displayName, const proxy_param_s* proxy);

    // Asks the worker to connect to the relay (asynchronously) and keeps the system from
    // sleeping while sharing; false without a worker or when the request failed.
    virtual bool open() = 0;
    // Asks the worker to close the connection and lets the system sleep again.
    virtual bool close() = 0;
    virtual void setDelegate(std::weak_ptr<CallScreenClientDelegate> delegate) = 0;
};

} // namespace kivo
