#pragma once

// CallScreenClientAdapter: a ScreenClient as the screen-sharing client that a call opens and
// closes. The records cannot reach the media libraries, so the application installs its library
// at launch (install()); the call then makes one adapter per call through it, and the meeting
// window reaches the ScreenClient behind the call's client through screenClient(). A delegate
// given through the call's seam that is also a ScreenClientDelegate becomes the ScreenClient's
// delegate; any other clears it.
//
// Main thread only, like the ScreenClient's requests. Nothing throws.

#include "common/Models/Calls/CallScreenClient.h"

#include <memory>

namespace kivo {

class ScreenClient;

class CallScreenClientAdapter : public CallScreenClient {
public:
    explicit CallScreenClientAdapter(std::shared_ptr<ScreenClient> client);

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
    const std::shared_ptr<ScreenClient> m_client;
};

} // namespace kivo
