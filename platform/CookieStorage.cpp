#include "platform/CookieStorage.h"

#include <QNetworkCookieJar>

namespace kivo {

// Qt's jar holds the cookies and applies the cookie rules; the store only adds the lock and opens
// up the full list.
class CookieStorage::Store : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::allCookies;
};

namespace {

// The jar a QNetworkAccessManager owns. A manager only reads cookies for its requests and stores
// the ones its responses set; both go to the store.
class ForwardingJar final : public QNetworkCookieJar {
public:
    explicit ForwardingJar(CookieStorage& storage) : m_storage(storage) { }

    QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const override { return m_storage.cookiesForUrl(url); }

    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) override
    {
        return m_storage.setCookies(cookies, url);
    }

    bool deleteCookie(const QNetworkCookie& cookie) override { return m_storage.deleteCookie(cookie); }

private:
    CookieStorage& m_storage;
};

} // namespace

CookieStorage::CookieStorage() : m_store(std::make_unique<Store>()) { }

CookieStorage::~CookieStorage() = default;

CookieStorage& CookieStorage::shared()
{
    // Never destroyed: jars of managers that are torn down late at exit may still call in.
    static CookieStorage* storage = new CookieStorage;
    return *storage;
}

QList<QNetworkCookie> CookieStorage::cookiesForUrl(const QUrl& url) const
{
    std::lock_guard lock(m_mutex);
    return m_store->cookiesForUrl(url);
}

QList<QNetworkCookie> CookieStorage::cookies() const
{
    std::lock_guard lock(m_mutex);
    return m_store->allCookies();
}

bool CookieStorage::setCookies(const QList<QNetworkCookie>& cookies, const QUrl& url)
{
    std::lock_guard lock(m_mutex);
    return m_store->setCookiesFromUrl(cookies, url);
}

bool CookieStorage::deleteCookie(const QNetworkCookie& cookie)
{
    std::lock_guard lock(m_mutex);
    return m_store->deleteCookie(cookie);
}

QNetworkCookieJar* CookieStorage::createJar()
{
    return new ForwardingJar(*this);
}

} // namespace kivo
