/*
 * Keeps the service's session cookie and the session token in the settings in step. Request
 * handlers call saveCurrentSessionCookie after a success; it reads the cookie from the shared
 * storage and writes it to the settings if it differs. A guest session, as told by a test
 * installed from outside, leaves the stored token alone.
 */
#include "common/Models/Base/DravoModel.h"

#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/CookieStorage.h"
#include "platform/Log.h"

namespace kivo {

namespace {

struct GuestSessionTest {
    std::mutex mutex;
    std::function<bool()> test;
};

GuestSessionTest& guestSessionTest()
{
    static auto* holder = new GuestSessionTest;
    return *holder;
}

bool isGuestSession()
{
    GuestSessionTest& holder = guestSessionTest();
    std::function<bool()> test;
    {
        // The test is copied under the lock and run after it is released, so a test that is slow
        // or calls setGuestSessionTest itself cannot block or deadlock on this mutex. Without a
        // test the session does not count as a guest's.
        std::lock_guard lock(holder.mutex);
        test = holder.test;
    }
    return test && test();
}

} // namespace

// Authorization and the session cookie

void DravoModel::setUsername(const QString& username, const QString& password)
{
    DravoModelObjectManager::sharedManager()->httpClient().setAuthorizationHeaderWithUsername(username, password);
}

void DravoModel::setGuestSessionTest(std::function<bool()> test)
{
    GuestSessionTest& holder = guestSessionTest();
    std::lock_guard lock(holder.mutex);
    holder.test = std::move(test);
}

std::optional<QNetworkCookie> DravoModel::currentSessionHTTPCookie()
{
    CookieStorage& cookies = CookieStorage::shared();
    const QString baseURL = DravoSettings::settings()->relayBaseURL();
    // A cookie that applies to the relay's base URL wins. The search over all stored cookies below
    // is the fallback when the URL is empty or invalid or has no such cookie.
    if (!baseURL.isEmpty()) {
        const QUrl url(baseURL);
        if (!url.isValid()) {
            KLOG_ERROR("ERROR: currentSessionCookie failed to create URL for \"%s\"", qPrintable(baseURL));
        } else {
            for (const QNetworkCookie& cookie : cookies.cookiesForUrl(url))
                if (cookie.name() == kRelaySessionCookieName)
                    return cookie;
        }
    }
    for (const QNetworkCookie& cookie : cookies.cookies())
        if (cookie.name() == kRelaySessionCookieName)
            return cookie;
    return std::nullopt;
}

QString DravoModel::currentSessionCookie()
{
    const std::optional<QNetworkCookie> cookie = currentSessionHTTPCookie();
    if (!cookie) {
        KLOG_ERROR("ERROR: currentSessionCookie failed to find a useful cookie");
        return {};
    }
    return QString::fromUtf8(cookie->value());
}

void DravoModel::setCurrentSessionCookie(const QString& value)
{
    QNetworkCookie cookie(kRelaySessionCookieName, value.toUtf8());
    cookie.setPath(QStringLiteral("/"));
    CookieStorage::shared().setCookies({cookie}, QUrl(DravoSettings::settings()->relayBaseURL()));
}

void DravoModel::saveCurrentSessionCookie()
{
    if (isGuestSession())
        return;
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    const QString cookie = currentSessionCookie();
    const QString token = settings->sessionToken();
    // Written only when the value changed: no cookie and no token (or an empty one) is no change,
    // so answers without a session do not write the settings every time.
    if (cookie == token)
        return;
    settings->setSessionToken(cookie);
    settings->save();
}

void DravoModel::deleteCurrentSessionCookie()
{
    KLOG_INFO("%s", __func__);
    if (const std::optional<QNetworkCookie> cookie = currentSessionHTTPCookie())
        CookieStorage::shared().deleteCookie(*cookie);
    // Must follow the deletion: with no cookie left, the empty value replaces the stored token. In
    // a guest session the token stays as it is.
    saveCurrentSessionCookie();
}

} // namespace kivo
