#include "app/Media/CallScreenClientAdapter.h"

#include "media/screen_client/client/ScreenClient.h"

namespace kivo {

CallScreenClientAdapter::CallScreenClientAdapter(std::shared_ptr<ScreenClient> client) : m_client(std::move(client)) { }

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
    return m_client->close();
}

void CallScreenClientAdapter::setDelegate(std::weak_ptr<CallScreenClientDelegate> delegate)
{
    m_client->setDelegate(std::dynamic_pointer_cast<ScreenClientDelegate>(delegate.lock()));
}

} // namespace kivo
