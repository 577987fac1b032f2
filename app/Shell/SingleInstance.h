#pragma once

// One running client per user. The first instance listens on a local socket in a folder that only
// the user may enter (0700, the user's own; the socket itself is the user's only); a later
// instance hands its URL (if any) to the first one and exits. The message is the URL in UTF-8
// followed by a line feed, at most `maximumMessageBytes`; anything longer, or a sender that stays
// silent past the time-out, is dropped. What arrives is passed on as it came: the receiver reads
// it strictly (parseKivoURL).
//
// The folder is "<runtime folder>/kivo" in a desktop session; without one it is "kivo-<uid>" in
// the temporary folder, unless something there that is not a private folder of the user's own
// holds that name (another local user may make it first): then, as also when listening finds it
// so, a private folder in the user's cache folder. Nothing is forwarded to a socket whose folder
// or socket is not the user's own and private: a URL may carry a sign-on code. Refusals are
// logged without the URL.

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace kivo {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 maximumMessageBytes = 8192;

    // `folder` holds the socket; empty means "<runtime folder>/kivo" (the runtime folder of the
    // desktop session, else a private folder of the temporary one).
    explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultFolder();
    // The private folder of the user's own used when the temporary one is not safe.
    static QString fallbackFolder();
    // Whether `folder` is a folder (not a link) of this user that nobody else may enter.
    static bool isPrivateFolder(const QString& folder);
    QString folder() const { return m_folder; }
    QString socketPath() const;

    // Hands `url` (may be empty: only "come to the front") to a running instance. True when one
    // took it within `timeoutMs`; false at once when the folder or the socket is not private.
    bool forwardToRunningInstance(const QString& url, int timeoutMs = 3000) const;
    // Waits until no instance answers on the socket any more (the one before an update quitting);
    // true when none answers within `timeoutMs`.
    bool waitForRunningInstanceToEnd(int timeoutMs) const;
    // Becomes the running instance. False (with the reason logged) when the folder cannot be made
    // private or another instance answers on the socket. The default folder found not private
    // gives way to the fallback folder.
    bool listen();
    bool isListening() const;

signals:
    // A later instance was started, with this URL (empty without one).
    void messageReceived(const QString& url);

private:
    void acceptConnections();
    void readFrom(QLocalSocket* socket);

    bool m_folderIsDefault = false;
    QString m_folder;
    QLocalServer* m_server = nullptr;
};

} // namespace kivo
