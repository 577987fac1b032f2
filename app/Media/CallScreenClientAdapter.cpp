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
    return m_client->joinRemoteControl();
}

bool CallScreenClientAdapter::leaveRemoteControl()
{
    return m_client->leaveRemoteControl();
}

bool CallScreenClientAdapter::endRemoteControl()
{
    return m_client->endRemoteControl();
}

} // namespace kivo
