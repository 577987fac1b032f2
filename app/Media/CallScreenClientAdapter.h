#pragma once

// CallScreenClientAdapter: a ScreenClient as the screen-sharing client that a call opens and
// closes. The records cannot reach the media libraries, so the application installs its library
// at launch (install()); the call then makes one adapter per call through it, and the meeting
// window reaches the ScreenClient behind the call's client through screenClient().
//
// Events: the adapter is the ScreenClient's delegate through a forwarder it owns, which hands
// every event to the delegate given through the call's seam (held weakly) as the ScreenClient
// delivers it: on the main thread, in the order the client reported. A frame's bytes (width ×
// height pixels of R, G, B and an unused byte) pass on shared, never copied. The presenter's
// start, switch and end of a presentation have no call of the seam and reach nobody.
//
// Remote control: the mouse and key functions handed over on acceptance forward to the
// ScreenClient's blocks unchanged (the X key code and modifier word as given) until control
// ends: the presenter ends it, the request is refused, the connection closes or fails, or the
// viewer leaves or closes. From then on they do nothing, even when called later.
//
// Main thread only, like the ScreenClient's requests. Nothing throws.

#include "common/Models/Calls/CallScreenClient.h"

#include <memory>

namespace kivo {

class ScreenClient;

class CallScreenClientAdapter : public CallScreenClient {
public:
    explicit CallScreenClientAdapter(std::shared_ptr<ScreenClient> client);
    ~CallScreenClientAdapter() override;

    // The calls' screen-sharing library over ScreenClient.
    class Library : public CallScreenClient::Library {
    public:
        bool globalInitialize() override;
        void globalTerminate() override;
        std::shared_ptr<CallScreenClient> initWithURL(const QString& url, const QString& token, quint64 profileId,
                                                      const QString& displayName, const proxy_param_s* proxy) override;
    };

    // Installs the library as the calls' screen-sharing library.
    static void install();

    bool open() override;
    bool close() override;
    void setDelegate(std::weak_ptr<CallScreenClientDelegate> delegate) override;
    bool selectDefault() override;
    bool selectVirtualDesktop() override;
    bool selectDesktop() override;
    bool selectWindow() override;
    // `source` is a screen_client_source_s of the client's own selection.
    void startSharingWithSource(const void* source) override;
    bool unshare() override;
    bool view() override;
    bool unview() override;
    bool joinRemoteControl() override;
    bool leaveRemoteControl() override;
    bool endRemoteControl() override;

    const std::shared_ptr<ScreenClient>& screenClient() const { return m_client; }

private:
    class Forwarder;

    const std::shared_ptr<ScreenClient> m_client;
    const std::shared_ptr<Forwarder> m_forwarder;
};

} // namespace kivo
