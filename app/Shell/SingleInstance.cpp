/*
 * Both ends of the one-instance protocol meet here at socketPath(). forwardToRunningInstance sends
 * one line and waits for the receiver to close the connection, which serves as the
 * acknowledgement; listen, acceptConnections and readFrom are the receiving end and emit
 * messageReceived. waitForRunningInstanceToEnd only knocks on the socket and sends nothing. listen
 * may move m_folder to the fallback folder, so a socketPath() read before it can be out of date
 * afterwards.
 */
#include "app/Shell/SingleInstance.h"

#include "platform/Log.h"
#include "platform/PrivateFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kivo {

namespace {

// Counted from the moment a connection is accepted and not restarted by arriving bytes, so a
// sender that trickles its message is cut off too.
constexpr int receiveTimeoutMs = 5000;

// A folder that is not there yet (it is made private), or a private folder of the user's own.
bool isUsableFolder(const QString& folder)
{
    struct stat status { };
    // Only "does not exist" counts as usable; another lstat error, such as a forbidden parent
    // folder, falls through to no.
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0)
        return errno == ENOENT;
    return SingleInstance::isPrivateFolder(folder);
}

} // namespace

// m_folderIsDefault records that the caller gave no folder, which is the one case in which
// listen() may move elsewhere.
SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), m_folderIsDefault(folder.isEmpty()), m_folder(folder.isEmpty() ? defaultFolder() : folder)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && isUsableFolder(runtime + "/kivo"))
        return runtime + "/kivo";
    // User 1000 with /tmp as temporary folder gets /tmp/kivo-1000.
    const QString temporary = QDir::tempPath() + QStringLiteral("/kivo-%1").arg(::getuid());
    if (isUsableFolder(temporary))
        return temporary;
    return fallbackFolder();
}

QString SingleInstance::fallbackFolder()
{
    // Named after the machine: a home folder shared between machines holds one socket for each.
    QString host = QSysInfo::machineHostName();
    // A slash in the host name would otherwise add a level to the path.
    host.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/kivo/instance-"
        + (host.isEmpty() ? QStringLiteral("local") : host);
}

bool SingleInstance::isPrivateFolder(const QString& folder)
{
    struct stat status { };
    // The mask 077 covers the rights of group and others: mode 0700 leaves 0 and passes, 0750
    // leaves 050 and fails. lstat does not follow links, so a link to a private folder fails at
    // S_ISDIR.
    return ::lstat(QFile::encodeName(folder).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

QString SingleInstance::socketPath() const
{
    return m_folder + "/instance";
}

bool SingleInstance::forwardToRunningInstance(const QString& url, int timeoutMs) const
{
    struct stat status { };
    if (::lstat(QFile::encodeName(socketPath()).constData(), &status) != 0)
        return false; // nobody runs
    // Whoever made the folder or the socket would receive the URL.
    if (!isPrivateFolder(m_folder) || !S_ISSOCK(status.st_mode) || status.st_uid != ::getuid()) {
        KLOG_WARNING("the instance socket is not private to this user; nothing forwarded");
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray message = url.toUtf8();
    // The line feed ends the message, so one inside the URL is escaped first. The size test below
    // counts the final line feed too, which leaves 8191 bytes for the URL.
    message.replace('\n', "%0A");
    message += '\n';
    if (message.size() > maximumMessageBytes)
        return false;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The receiver closes the connection once it has the whole line.
    if (socket.state() != QLocalSocket::UnconnectedState && !socket.waitForDisconnected(timeoutMs))
        return false;
    // Also reached when the receiver closed while the bytes were still being written; that is why
    // the state is looked at before waiting for the disconnect.
    return true;
}

bool SingleInstance::waitForRunningInstanceToEnd(int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        // waitForConnected takes a negative time as no limit, so the remainder is held at 0 or
        // above.
        const bool answered = socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
        if (!answered)
            return socket.error() != QLocalSocket::SocketTimeoutError;
        // Dropped without a byte sent, so the running instance emits no message for this knock.
        socket.abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
}

bool SingleInstance::listen()
{
    if (m_server)
        return true;
    QString error;
    if (!makePrivateDirectoryPath(m_folder, &error)) {
        KLOG_ERROR("cannot make the instance folder: %s", qPrintable(error));
        return false;
    }
    // A folder that is already there must be the user's own and closed to everyone else; the
    // default one, taken by someone else in the meantime, gives way to the fallback.
    if (!isPrivateFolder(m_folder)) {
        // The recursion runs once at most: the second pass has m_folderIsDefault cleared and ends
        // at the error below if the fallback is not private either.
        if (m_folderIsDefault && m_folder != fallbackFolder()) {
            KLOG_WARNING("the instance folder is not private to this user; using the fallback folder");
            m_folder = fallbackFolder();
            m_folderIsDefault = false;
            return listen();
        }
        KLOG_ERROR("the instance folder is not private to this user");
        return false;
    }
    {
        // Has to come before removeServer, which would delete the socket file of an instance that
        // still answers.
        QLocalSocket probe;
        probe.connectToServer(socketPath());
        if (probe.waitForConnected(1000)) {
            KLOG_ERROR("another instance is already running");
            return false;
        }
    }
    // Nobody answers: what is left is the socket of an instance that ended without removing it.
    QLocalServer::removeServer(socketPath());
    auto* server = new QLocalServer(this);
    // Has to be set before listen, which creates the socket with these rights.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath())) {
        KLOG_ERROR("cannot listen on the instance socket: %s", qPrintable(server->errorString()));
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::acceptConnections()
{
    // One newConnection signal can stand for several waiting connections, hence the loop.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // A child of the socket, so the timer goes when the connection does.
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
        timer->start(receiveTimeoutMs);
        // Bytes that arrived before readyRead was connected raise no signal of their own, so they
        // are looked at once here.
        readFrom(socket);
    }
}

// Runs for each batch of bytes. Without a line feed they stay buffered for the next call, unless
// there are already too many.
void SingleInstance::readFrom(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maximumMessageBytes) {
            KLOG_WARNING("dropped an over-long message from another instance");
            socket->abort();
        }
        return;
    }
    // Asks for one byte more than is allowed: 8192 bytes with the line feed pass, while a longer
    // line shows by its size.
    QByteArray line = socket->readLine(maximumMessageBytes + 1);
    // The sender waits for this close, so it comes before the receivers of messageReceived run.
    socket->disconnectFromServer();
    if (line.size() > maximumMessageBytes || !line.endsWith('\n')) {
        KLOG_WARNING("dropped an over-long message from another instance");
        return;
    }
    line.chop(1);
    emit messageReceived(QString::fromUtf8(line));
}

} // namespace kivo
