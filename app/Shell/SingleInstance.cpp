#include "app/Shell/SingleInstance.h"

#include "platform/Log.h"
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include <utility>

namespace kivo {

namespace {

constexpr int receiveTimeoutMs = 5000;

} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), m_folder(folder.isEmpty() ? defaultFolder() : std::move(folder))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + "/kivo";
    return QDir::tempPath() + QStringLiteral("/kivo-%1").arg(::getuid());
}

QString SingleInstance::socketPath() const
{
    return m_folder + "/instance";
}

bool SingleInstance::forwardToRunningInstance(const QString& url, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray message = url.toUtf8();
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
    return true;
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
    // A folder that is already there must be the user's own and closed to everyone else.
    struct stat folder { };
    if (::lstat(QFile::encodeName(m_folder).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode)
        || folder.st_uid != ::getuid() || (folder.st_mode & 077) != 0) {
        KLOG_ERROR("the instance folder is not private to this user");
        return false;
    }
    {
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
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
        timer->start(receiveTimeoutMs);
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maximumMessageBytes) {
            KLOG_WARNING("dropped an over-long message from another instance");
            socket->abort();
        }
        return;
    }
    QByteArray line = socket->readLine(maximumMessageBytes + 1);
    socket->disconnectFromServer();
    if (line.size() > maximumMessageBytes || !line.endsWith('\n')) {
        KLOG_WARNING("dropped an over-long message from another instance");
        return;
    }
    line.chop(1);
    emit messageReceived(QString::fromUtf8(line));
}

} // namespace kivo
