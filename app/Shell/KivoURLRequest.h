#pragma once

// What a URL handed to the application asks for. Only URLs of the application's own scheme
// "kivo" are read, and of those only the two forms the application knows: "kivo://sso_session?…"
// (the return of single sign-on from the browser) and "kivo://meeting?pin=<meeting ID>" (join a
// meeting). Scheme and host are compared exactly; a path other than none or "/" and anything in
// the user, password, port or fragment parts makes a URL unknown. Every URL that is not acted on
// leaves one log line with the URL's scheme and host only (percent-encoded, so it cannot forge log
// lines; the rest may carry a sign-on code or a password); nothing is shown.

#include <QString>
#include <QUrl>

namespace kivo {

struct KivoURLRequest {
    enum class Kind {
        Ignored,      // not a "kivo" URL, or not a URL at all
        UnknownHost,  // a "kivo" URL of a form the application does not know
        MissingPin,   // a meeting URL without a meeting ID
        SingleSignOn, // the whole URL goes to the login manager
        JoinMeeting,  // `meetingId` holds the meeting ID
    };
    Kind kind = Kind::Ignored;
    QUrl url;
    QString meetingId;

    bool isActionable() const { return kind == Kind::SingleSignOn || kind == Kind::JoinMeeting; }
};

// Reads `text` as above and logs what is not acted on: "received unknown URL request %@" (info),
// "no PIN in kivo url %@" (warning), both with "<scheme>://<host>" only, and "ignored a URL that is
// not a kivo URL" (info, without it).
// A meeting URL whose query carries "pin" more than once takes the last one.
KivoURLRequest parseKivoURL(const QString& text);

} // namespace kivo
