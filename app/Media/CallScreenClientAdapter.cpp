/*
 * Translates between the call's screen-sharing interface and a ScreenClient. Requests go from the
 * adapter to m_client and its results come back as they are; events rise through the Forwarder,
 * which replaces the ScreenClient argument with the adapter and looks up the weakly held target
 * for each event. Adapter and forwarder also manage a shared flag, m_control, that switches off
 * mouse and key functions already handed out. Events flow only after setDelegate() has been given
 * a live delegate.
 */
#include "app/Media/CallScreenClientAdapter.h"

#include "media/screen_client/client/ScreenClient.h"

namespace kivo {

// The ScreenClient's delegate: every event to the seam's delegate of the moment, as the adapter.
class CallScreenClientAdapter::Forwarder final : public ScreenClientDelegate {
public:
    // The adapter passes itself while it is still being constructed, so the pointer may only be
    // stored here, not used.
    explicit Forwarder(CallScreenClient* adapter) : m_adapter(adapter) { }

    void setTarget(std::weak_ptr<CallScreenClientDelegate> target) { m_target = std::move(target); }
    // The functions handed over on acceptance do nothing from here on.
    void endControl()
    {
        // The handed-out functions hold their own references to the flag, so dropping m_control
        // alone would leave them working; the value has to be cleared first. With no control
        // granted the pointer is null, which makes repeated calls harmless.
        if (m_control)
            *m_control = false;
        m_control.reset();
    }

    void didReceiveFrame(ScreenClient*, int width, int height, const QByteArray& pixels) override
    {
        // Capturing by reference works because forward() runs the lambda before it returns; an
        // event that was queued would need copies.
        forward([&](CallScreenClientDelegate& d, CallScreenClient* c) { d.didReceiveFrame(c, width, height, pixels); });
    }
    void screenClientDidOpen(ScreenClient*) override { forward(&CallScreenClientDelegate::screenClientDidOpen); }
    void screenClientIsReconnecting(ScreenClient*) override
    {
        forward(&CallScreenClientDelegate::screenClientIsReconnecting);
    }
    void screenClientDidClose(ScreenClient*) override
    {
        // Control ends before the delegate hears of it, so a mouse or key function called from
        // inside the delegate's handler already does nothing.
        endControl();
        forward(&CallScreenClientDelegate::screenClientDidClose);
    }
    void screenClientDidStartSharing(ScreenClient*) override
    {
        forward(&CallScreenClientDelegate::screenClientDidStartSharing);
    }
    void screenClientDidStopSharing(ScreenClient*) override
    {
        forward(&CallScreenClientDelegate::screenClientDidStopSharing);
    }
    void screenClientDidCancelSelection(ScreenClient*) override
    {
        forward(&CallScreenClientDelegate::screenClientDidCancelSelection);
    }
    void screenClientDidFail(ScreenClient*) override
    {
        // A failure revokes control by itself, without waiting for a close event.
        endControl();
        forward(&CallScreenClientDelegate::screenClientDidFail);
    }
    void screenClientDidTransmitHeartbeatRequest(ScreenClient*) override
    {
        forward(&CallScreenClientDelegate::screenClientDidTransmitHeartbeatRequest);
    }
    void screenClientDidTransmitHeartbeatResponse(ScreenClient*) override
    {
        forward(&CallScreenClientDelegate::screenClientDidTransmitHeartbeatResponse);
    }
    void screenClientDidReceiveHeartbeatRequest(ScreenClient*) override
    {
        forward(&CallScreenClientDelegate::screenClientDidReceiveHeartbeatRequest);
    }
    void screenClientDidReceiveHeartbeatResponse(ScreenClient*) override
    {
        forward(&CallScreenClientDelegate::screenClientDidReceiveHeartbeatResponse);
    }
    void screenClientDidTimeoutHeartbeatRequest(ScreenClient*) override
    {
        forward(&CallScreenClientDelegate::screenClientDidTimeoutHeartbeatRequest);
    }
    void screenClientDidProxyAuth(ScreenClient*) override
    {
        forward(&CallScreenClientDelegate::screenClientDidProxyAuth);
    }
    void screenClientDidAcceptRemoteControl(ScreenClient*, ScreenClientMouseBlock mouse,
                                            ScreenClientKeyBlock key) override
    {
        // A second acceptance first switches off the functions of the one before, then makes a new
        // flag. Setting the old flag back to true would bring those earlier functions to life
        // again.
        endControl();
        m_control = std::make_shared<bool>(true);
        // Each function owns a share of the flag, so it can be called even after the adapter is
        // gone. For example, acceptance sets the flag to true and mouse(type, 10, 20, 0) reaches
        // the block; after leaveRemoteControl() the same call reads false and returns.
        CallScreenClientMouseFunction mouseFunction = [held = m_control, mouse = std::move(mouse)](int type, int x,
                                                                                                   int y, int delta) {
            // The flag is a plain bool without a lock, so the functions belong on the same thread
            // as endControl(). An empty block is skipped, as calling it would throw.
            if (*held && mouse)
                mouse(type, x, y, delta);
        };
        // Shares the mouse function's flag, so a single endControl() stops both.
        CallScreenClientKeyFunction keyFunction = [held = m_control, key = std::move(key)](int type, quint64 keyCode,
                                                                                           quint64 modifierFlags) {
            if (*held && key)
                key(type, keyCode, modifierFlags);
        };
        // Moving the functions out of the captures is fine because forward() runs the lambda at
        // most once.
        forward([&](CallScreenClientDelegate& d, CallScreenClient* c) {
            d.screenClientDidAcceptRemoteControl(c, std::move(mouseFunction), std::move(keyFunction));
        });
    }
    void screenClientDidRejectRemoteControl(ScreenClient*) override
    {
        endControl();
        forward(&CallScreenClientDelegate::screenClientDidRejectRemoteControl);
    }
    void screenClientRemoteControlEnded(ScreenClient*) override
    {
        endControl();
        forward(&CallScreenClientDelegate::screenClientRemoteControlEnded);
    }
    void screenClientDidStartRemoteControlled(ScreenClient*) override
    {
        forward(&CallScreenClientDelegate::screenClientDidStartRemoteControlled);
    }
    void screenClientDidEndRemoteControlled(ScreenClient*) override
    {
        // The flag is left alone here: it covers only control granted through
        // screenClientDidAcceptRemoteControl().
        forward(&CallScreenClientDelegate::screenClientDidEndRemoteControlled);
    }
    void screenClientShowJoinRequestDialog(ScreenClient*, quint32 profileId, const QString& name,
                                           std::function<void(bool)> done) override
    {
        // The delegate gets done itself, so its answer goes straight to the ScreenClient's
        // function and does not come back through the forwarder.
        forward([&](CallScreenClientDelegate& d, CallScreenClient* c) {
            d.screenClientShowJoinRequestDialog(c, profileId, name, std::move(done));
        });
    }
    void screenClientShowAppShareFailureDialog(ScreenClient*, quint32 profileId, const QString& name,
                                               std::function<void()> done) override
    {
        forward([&](CallScreenClientDelegate& d, CallScreenClient* c) {
            d.screenClientShowAppShareFailureDialog(c, profileId, name, std::move(done));
        });
    }

private:
    // Takes the events that carry nothing but the client. A member pointer matches this overload
    // ahead of the template, and the lambda made from it matches only the template, so the call
    // does not recurse.
    void forward(void (CallScreenClientDelegate::*event)(CallScreenClient*))
    {
        forward([event](CallScreenClientDelegate& d, CallScreenClient* c) { (d.*event)(c); });
    }
    template <typename Event>
    void forward(Event event)
    {
        // The lock keeps the delegate alive for the whole event, even if its handler releases the
        // last other reference. When the delegate is gone, the event is dropped.
        if (const std::shared_ptr<CallScreenClientDelegate> target = m_target.lock())
            event(*target, m_adapter);
    }

    CallScreenClient* const m_adapter;
    std::weak_ptr<CallScreenClientDelegate> m_target;
    std::shared_ptr<bool> m_control; // while the viewer holds control
};

// The ScreenClient does not learn of the forwarder here; setDelegate() connects the two.
CallScreenClientAdapter::CallScreenClientAdapter(std::shared_ptr<ScreenClient> client)
    : m_client(std::move(client)), m_forwarder(std::make_shared<Forwarder>(this))
{
}

CallScreenClientAdapter::~CallScreenClientAdapter()
{
    // Handed-out functions can outlive the adapter; without this their flag would stay true and
    // they would go on calling the ScreenClient's blocks.
    m_forwarder->endControl();
}

bool CallScreenClientAdapter::Library::globalInitialize()
{
    return ScreenClient::globalInitialize();
}

void CallScreenClientAdapter::Library::globalTerminate()
{
    ScreenClient::globalTerminate();
}

std::shared_ptr<CallScreenClient> CallScreenClientAdapter::Library::initWithURL(const QString& url,
                                                                                const QString& token, quint64 profileId,
                                                                                const QString& displayName,
                                                                                const proxy_param_s* proxy)
{
    // The new adapter has no delegate yet, so a caller that wants the events of opening calls
    // setDelegate() before open().
    return std::make_shared<CallScreenClientAdapter>(ScreenClient::create(url, token, profileId, displayName, proxy));
}

void CallScreenClientAdapter::install()
{
    CallScreenClient::setLibrary(std::make_shared<Library>());
}

bool CallScreenClientAdapter::open()
{
    return m_client->open();
}

bool CallScreenClientAdapter::close()
{
    // Revoked before the request, so no input goes through during the close; control stays revoked
    // even if close() returns false.
    m_forwarder->endControl();
    return m_client->close();
}

void CallScreenClientAdapter::setDelegate(std::weak_ptr<CallScreenClientDelegate> delegate)
{
    // Without a delegate the client keeps none either, and copies no frames for nobody.
    const bool none = delegate.expired();
    // The expiry test has to come before this move, which empties the parameter. The target is set
    // before the client gets the forwarder, so the first event already finds it. A delegate that
    // expires later leaves the forwarder connected, and forward() then drops the events.
    m_forwarder->setTarget(std::move(delegate));
    m_client->setDelegate(none ? std::weak_ptr<ScreenClientDelegate>()
                               : std::weak_ptr<ScreenClientDelegate>(m_forwarder));
}

bool CallScreenClientAdapter::selectDefault()
{
    return m_client->selectDefault();
}

bool CallScreenClientAdapter::selectVirtualDesktop()
{
    return m_client->selectVirtualDesktop();
}

bool CallScreenClientAdapter::selectDesktop()
{
    return m_client->selectDesktop();
}

bool CallScreenClientAdapter::selectWindow()
{
    return m_client->selectWindow();
}

void CallScreenClientAdapter::startSharingWithSource(const void* source)
{
    // The cast cannot check the type, so a pointer to any other kind of object is undefined
    // behaviour.
    m_client->startSharingWithSource(static_cast<const screen_client_source_s*>(source));
}

bool CallScreenClientAdapter::unshare()
{
    return m_client->unshare();
}

bool CallScreenClientAdapter::view()
{
    return m_client->view();
}

bool CallScreenClientAdapter::unview()
{
    return m_client->unview();
}

bool CallScreenClientAdapter::joinRemoteControl()
{
    // This does not grant control yet: the mouse and key functions arrive with
    // screenClientDidAcceptRemoteControl().
    return m_client->joinRemoteControl();
}

bool CallScreenClientAdapter::leaveRemoteControl()
{
    // The viewer's input stops at once, whatever the client answers to the request.
    m_forwarder->endControl();
    return m_client->leaveRemoteControl();
}

bool CallScreenClientAdapter::endRemoteControl()
{
    // Unlike leaveRemoteControl(), this leaves m_control as it is; the flag falls when the client
    // reports an end of control.
    return m_client->endRemoteControl();
}

} // namespace kivo
