#pragma once

// A session made from the answer of a single sign-on. The browser runs the sign-on from the
// discovery page and hands it back to the application through its URL scheme; that address's
// query is what creates the session.

#include "common/Models/Account/Session.h"

#include <QUrl>

#include <functional>
#include <memory>

namespace kivo {

class DravoModelError;

class SSOSession : public Session {
    KIVO_MODEL(SSOSession, Session)

public:
    using SaveSuccessBlock = std::function<void(const std::shared_ptr<SSOSession>& session)>;
    using SaveFailureBlock = std::function<void(const DravoModelError& error)>;

    // The address through which the browser handed the sign-on back.
    QUrl URL() const;
    void setURL(const QUrl& url);

    // Remembers `domain` as the suggested domain and answers the discovery page of its sign-on,
    // "<relay base URL>/sso_sessions/discovery?provider=pingidentity&idpid=<domain>", the domain
    // percent-encoded.
    static QUrl SSOURLForDomain(const QString& domain);
    // The domain last used, or the empty text.
    static QString suggestedDomain();

    // POST "/sso_sessions?<query of URL, as received>"; the answer goes into this record and its
    // session cookie becomes the saved session token. One attempt; a 403 reaches `failure` like
    // any other failure.
    void saveWithSuccess(SaveSuccessBlock success, SaveFailureBlock failure);

private:
    QUrl m_URL;
};

} // namespace kivo
