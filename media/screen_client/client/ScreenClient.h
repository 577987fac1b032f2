#pragma once

// ScreenClient: the application-facing screen-sharing client, one per call's screen-sharing
// connection. Every request is handed to the worker and carried out on its thread; what happens
// comes back as calls of the ScreenClientDelegate on the main thread, in the order the core
// reported it. A decoded frame reaches the delegate as its width, height and a copy of its pixels
// (4 bytes a pixel: red, green, blue and an unused byte; rows of exactly 4 × width).
//
// Threads: the methods are called on the main thread; the reachability probes block their caller
// (the network diagnostics call them off the main thread). The viewer's input blocks handed over
// on acceptance are called on the main thread and forward to the worker only while this viewer
// controls the presenter.
//
// Ownership: made through create(), held by a std::shared_ptr; the delegate is held weakly. The
// client's destruction stops its worker (the connection closes) before it returns. Work queued
// for the main thread holds the client weakly.
//
// Process-wide set-up: globalInitialize() (once) sets up the relay connection layer and the
// display the presenter captures ($DISPLAY through XCB; a display that cannot be used is logged
// once, and selecting a source then fails as a failed request). The application installs the
// process activity (an inhibitor of the screen saver) with setActivitySource. The session token
// and the pixels are never logged.

#include "media/media_types/proxy_param.h"
#include "media/screen_client/source/screen_client_source.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

struct screen_client_worker_s;
struct screen_client_input_event_s;
class SelectionWindows;

namespace kivo {

class ScreenClient;

// The viewer's input while it controls a presenter. Mouse: action (0 down, 1 up, 2 move, 3 double
// click, 4 horizontal and 5 vertical scroll with the amount in `extra`, 6 right down, 7 right
// up), x, y, extra. Key: up (0 down, 1 up), key code, modifier flags.
using ScreenClientMouseBlock = std::function<void(int action, int x, int y, int extra)>;
using ScreenClientKeyBlock = std::function<void(int up, quint64 keyCode, quint64 modifierFlags)>;

class ScreenClientDelegate {
public:
    virtual ~ScreenClientDelegate() = default;
    // A decoded frame: width × height pixels of 4 bytes (red, green, blue, unused).
    virtual void didReceiveFrame(ScreenClient* client, int width, int height, const QByteArray& pixels) = 0;
    virtual void screenClientDidOpen(ScreenClient*) { }
    virtual void screenClientIsReconnecting(ScreenClient*) { }
    virtual void screenClientDidClose(ScreenClient*) { }
    virtual void screenClientDidStartSharing(ScreenClient*) { }
    virtual void screenClientDidStopSharing(ScreenClient*) { }
    virtual void screenClientDidCancelSelection(ScreenClient*) { }
    virtual void screenClientDidFail(ScreenClient*) { }
    virtual void screenClientDidStartPresentation(ScreenClient*) { }
    virtual void screenClientDidSwitchPresentation(ScreenClient*) { }
    virtual void screenClientDidEndPresentation(ScreenClient*) { }
    virtual void screenClientDidTransmitHeartbeatRequest(ScreenClient*) { }
    virtual void screenClientDidTransmitHeartbeatResponse(ScreenClient*) { }
    virtual void screenClientDidReceiveHeartbeatRequest(ScreenClient*) { }
    virtual void screenClientDidReceiveHeartbeatResponse(ScreenClient*) { }
    virtual void screenClientDidTimeoutHeartbeatRequest(ScreenClient*) { }
    virtual void screenClientDidProxyAuth(ScreenClient*) { }
    virtual void screenClientDidAcceptRemoteControl(ScreenClient*, ScreenClientMouseBlock, ScreenClientKeyBlock) { }
    virtual void screenClientDidRejectRemoteControl(ScreenClient*) { }
    virtual void screenClientRemoteControlEnded(ScreenClient*) { }
    virtual void screenClientDidStartRemoteControlled(ScreenClient*) { }
    virtual void screenClientDidEndRemoteControlled(ScreenClient*) { }
    // A viewer asks for control: the profile id its request names (0 when none; the viewer's own
    // claim, not vouched for by the relay) and its name made one line.
    virtual void screenClientShowJoinRequestDialog(ScreenClient*, quint32 profileId, const QString& name,
                                                   std::function<void(bool)> done)
    {
        (void)profileId;
        (void)name;
        (void)done;
    }
    virtual void screenClientShowAppShareFailureDialog(ScreenClient*, quint32 profileId, const QString& name,
                                                       std::function<void()> done)
    {
        (void)profileId;
        (void)name;
        (void)done;
    }
};

class ScreenClient : public std::enable_shared_from_this<ScreenClient> {
public:
    // An activity held while the client is open or sharing; released when the last reference goes.
    using Activity = std::shared_ptr<void>;
    using ActivitySource = std::function<Activity(const QString& reason)>;

    // A client for the relay at `url` with the relay session cookie as token (frame rate 3). A
    // client whose worker could not be made (logged "failed to initialize screen client
    // instance") answers false to every request.
    static std::shared_ptr<ScreenClient> create(const QString& url, const QString& token, quint64 profileId,
                                                const QString& displayName, const proxy_param_s* proxy);
    ~ScreenClient();
    ScreenClient(const ScreenClient&) = delete;
    ScreenClient& operator=(const ScreenClient&) = delete;

    // Once per process: the relay connection layer and the display; always true.
    static bool globalInitialize();
    static void globalTerminate();
    // Replaces the display the presenter captures (an X display name; empty: $DISPLAY).
    static void installDisplay(const QString& display);
    // What makes the selection windows' controller when a share-source selector needs one (the
    // application's windows; none: the selector works without windows). Kept across installDisplay.
    static void installSelectionWindows(std::function<std::shared_ptr<SelectionWindows>()> make);
    // Blocks the caller: up to 3 attempts of up to 15 s each.
    static bool reachabilityForURL(const QString& url, const proxy_param_s* proxy);
    // Every URL in order, stopping at the first that is not reachable; true for none.
    static bool reachabilityForURLs(const QStringList& urls, const proxy_param_s* proxy);
    // What begins the process activities (none: no activity is held).
    static void setActivitySource(ActivitySource source);
    // Whether a client of this process shares a source now (any thread).
    static bool isSharingScreen();

    bool open();
    bool close();
    // Shares `source` (copied); none cancels, and the delegate hears screenClientDidCancelSelection.
    void startSharingWithSource(const screen_client_source_s* source);
    bool selectDefault();
    bool selectDesktop();
    bool selectVirtualDesktop();
    bool selectWindow();
    bool unshare();
    bool view();
    bool unview();
    bool joinRemoteControl();
    bool cancelJoinRemoteControl();
    bool leaveRemoteControl();
    bool endRemoteControl();
    bool setBitrate(quint32 kbps);
    // Frames per second, at least 1 (a lower rate is refused).
    bool setFramerate(qint32 fps);
    QString description() const;

    std::shared_ptr<ScreenClientDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ScreenClientDelegate> delegate);
    QSizeF size() const;
    Activity activity() const;
    bool hasWorker() const { return m_worker != nullptr; }
    // Whether this client shares a source now (any thread).
    bool isSharing() const;

private:
    ScreenClient() = default;
    struct Bridge;

    void beginActivity(const QString& reason);
    void endActivity();
    bool selectWith(int kind);

    screen_client_worker_s* m_worker = nullptr;
    QString m_url;
    mutable std::mutex m_lock; // the delegate, the activity and the input poster
    std::weak_ptr<ScreenClientDelegate> m_delegate;
    Activity m_activity;
    void (*m_remoteControlEventCallback)(const screen_client_input_event_s*, void*) = nullptr;
    void* m_remoteControlEventCallbackContext = nullptr;
};

} // namespace kivo
