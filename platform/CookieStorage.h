#pragma once

// The process-wide cookie store. Every network client of the process (the REST layer, the push
// client) reads and writes the same cookies through it, from any thread. A QNetworkAccessManager
// takes part through a jar of its own made by createJar(); the jar holds no cookies itself.

#include <QList>
#include <QNetworkCookie>
#include <QUrl>

#include <memory>
#include <mutex>

class QNetworkCookieJar;

namespace kivo {

class CookieStorage {
public:
    CookieStorage();
    ~CookieStorage();
    CookieStorage(const CookieStorage&) = delete;
    CookieStorage& operator=(const CookieStorage&) = delete;

    // The store shared by the whole process; it lives until the process ends.
    static CookieStorage& shared();

    // The cookies that a request to `url` carries: domain, path, secure flag and expiry matched,
    // longer paths first.
    QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const;
    // Every cookie held, in no particular order.
    QList<QNetworkCookie> cookies() const;

    // Stores cookies as if `url` had set them: a cookie without a domain belongs to the URL's host
    // alone, one without a path gets the URL's, and a cookie for a domain the URL may not set is
    // refused. A cookie replaces the one of the same name, domain and path; an expired one removes
    // it. Answers whether at least one cookie was stored.
    bool setCookies(const QList<QNetworkCookie>& cookies, const QUrl& url);

    // Removes the cookie of the same name, domain and path. Answers whether there was one.
    bool deleteCookie(const QNetworkCookie& cookie);

    // A jar for one QNetworkAccessManager (which takes ownership of it); it stores into and reads
    // from this store. The store must outlive the jar.
    QNetworkCookieJar* createJar();

private:
    class Store;

    mutable std::mutex m_mutex;
    std::unique_ptr<Store> m_store;
};

} // namespace kivo
