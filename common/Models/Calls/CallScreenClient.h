#pragma once

// What a call needs of the screen-sharing client: the library's global set-up and termination,
// and one client per call that connects to the call's relay when opened and leaves it when
// closed. The records cannot reach the media libraries themselves, so the application installs
// the library here at launch (CallScreenClient::setLibrary); without one no client is made and the
// global set-up fails.
//
// Main thread only. A client holds its delegate weakly. A client without a worker (it could not
// be made) answers false to open and close and to every request below. A request answers true
// when the worker took it; what comes of it reaches the delegate later, on the main thread.

#include "media/media_types/proxy_param.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace kivo {

class CallScreenClient;

// The viewer's remote-control input, handed over when a presenter accepts the viewer's request.
// Mouse: type (0 press, 1 release, 2 move, 3 double click, 4 horizontal and 5 vertical scroll of
// `delta`, 6 right press, 7 right release), x and y in the picture's pixels from its top-left
// corner. Key: type (0 down, 1 up), the X key code and the modifier word.
using CallScreenClientMouseFunction = std::function<void(int type, int x, int y, int delta)>;
using CallScreenClientKeyFunction = std::function<void(int type, quint64 keyCode, quint64 modifierFlags)>;

// The receiver of a screen-sharing client's events (the meeting window), every one on the main
// thread. A frame is width × height pixels of 4 bytes (red, green, blue, unused), rows of exactly
// 4 × width bytes; the bytes are shared, not copied, so an image can be made over them as they are.
class CallScreenClientDelegate {
public:
    virtual ~CallScreenClientDelegate() = default;
    virtual void didReceiveFrame(CallScreenClient*, int width, int height, const QByteArray& pixels)
    {
        (void)width, (void)height, (void)pixels;
    }
    virtual void screenClientDidOpen(CallScreenClient*) { }
    virtual void screenClientIsReconnecting(CallScreenClient*) { }
    virtual void screenClientDidClose(CallScreenClient*) { }
    virtual void screenClientDidStartSharing(CallScreenClient*) { }
    virtual void screenClientDidStopSharing(CallScreenClient*) { }
    virtual void screenClientDidCancelSelection(CallScreenClient*) { }
    virtual void screenClientDidFail(CallScreenClient*) { }
    virtual void screenClientDidTransmitHeartbeatRequest(CallScreenClient*) { }
    virtual void screenClientDidTransmitHeartbeatResponse(CallScreenClient*) { }
    virtual void screenClientDidReceiveHeartbeatRequest(CallScreenClient*) { }
    virtual void screenClientDidReceiveHeartbeatResponse(CallScreenClient*) { }
    virtual void screenClientDidTimeoutHeartbeatRequest(CallScreenClient*) { }
    virtual void screenClientDidProxyAuth(CallScreenClient*) { }
    virtual void screenClientDidAcceptRemoteControl(CallScreenClient*, CallScreenClientMouseFunction mouse,
                                                    CallScreenClientKeyFunction key)
    {
        (void)mouse, (void)key;
    }
    virtual void screenClientDidRejectRemoteControl(CallScreenClient*) { }
    virtual void screenClientRemoteControlEnded(CallScreenClient*) { }
    virtual void screenClientDidStartRemoteControlled(CallScreenClient*) { }
    virtual void screenClientDidEndRemoteControlled(CallScreenClient*) { }
    // Another participant asks for control of the user's shared desktop: true lets them. The
    // request names a profile id (0 when none) and a name (one line), both of the requester's
    // choosing: the name to show is the one the call's roster has for that profile.
    virtual void screenClientShowJoinRequestDialog(CallScreenClient*, quint32 profileId, const QString& name,
                                                   std::function<void(bool allow)> completion)
    {
        (void)profileId, (void)name, (void)completion;
    }
    // Control asked while the user does not share the whole desktop: the completion refuses it.
    virtual void screenClientShowAppShareFailureDialog(CallScreenClient*, quint32 profileId, const QString& name,
                                                       std::function<void()> completion)
    {
        (void)profileId, (void)name, (void)completion;
    }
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

    // Choosing what to share: the screen under the pointer (shared at once, a running share ended
    // first), all screens, a screen or a window the user picks in the client's selection windows.
    virtual bool selectDefault() = 0;
    virtual bool selectVirtualDesktop() = 0;
    virtual bool selectDesktop() = 0;
    virtual bool selectWindow() = 0;
    // Shares a source the client described (opaque here); none cancels the selection.
    virtual void startSharingWithSource(const void* source) = 0;
    virtual bool unshare() = 0;
    // Receiving the presenter's frames, and no more.
    virtual bool view() = 0;
    virtual bool unview() = 0;
    // Asking the presenter for control, giving it up, and ending another's control of our desktop.
    virtual bool joinRemoteControl() = 0;
    virtual bool leaveRemoteControl() = 0;
    virtual bool endRemoteControl() = 0;
};

} // namespace kivo
