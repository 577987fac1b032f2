#include "push/SocketIO/SocketIOReachability.h"

#include "platform/Log.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrlQuery>

namespace kivo {

namespace {

// The "reachability_token" of an entry's query: pieces split at "&", each at "="; only pieces of
// exactly two parts count, a later key replaces an earlier one, nothing is percent-decoded.
QString tokenOf(const QString& entry)
{
    const qsizetype queryStart = entry.indexOf(u'?');
    if (queryStart < 0)
        return {};
    QString query = entry.mid(queryStart + 1);
    query.truncate(query.indexOf(u'#') < 0 ? query.size() : query.indexOf(u'#'));
    QString token;
    for (const QString& piece : query.split(u'&')) {
        const QStringList parts = piece.split(u'=');
        if (parts.size() == 2 && parts.at(0) == QStringLiteral("reachability_token"))
            token = parts.at(1);
    }
    return token;
}

} // namespace

std::shared_ptr<SocketIOReachability> SocketIOReachability::create(const QUrl& urlComponents, const QString& token)
{
    std::shared_ptr<SocketIOReachability> probe(new SocketIOReachability);
    probe->m_io = SocketIO::create(urlComponents, QString(), {}, probe);
    if (!token.isEmpty())
        probe->m_io->setHeaders({{QStringLiteral("X-Reachability-Token"), token}});
    return probe;
}

bool SocketIOReachability::open()
{
    m_io->connect();
    return m_finished;
}

void SocketIOReachability::close()
{
    m_io->disconnect();
}

void SocketIOReachability::didConnect(const std::shared_ptr<SocketIO>&)
{
    m_reachable = true;
    close();
}

void SocketIOReachability::didDisconnectWithError(const std::shared_ptr<SocketIO>&, const std::optional<Error>&)
{
    m_finished = true;
}

void SocketIOReachability::didReceiveError(const std::shared_ptr<SocketIO>&, const std::optional<Error>& error)
{
    if (error)
        KLOG_INFO("received error %s", qUtf8Printable(error->description()));
}

bool SocketIOReachability::reachabilityForHosts(const QStringList& hosts, const QUrl& urlComponents,
                                                const std::shared_ptr<Clock>& clock)
{
    // Made first: it gives a worker thread the event dispatcher that the probes' sockets need.
    QEventLoop loop;
    for (const QString& entry : hosts) {
        const std::shared_ptr<SocketIOReachability> probe = create(urlComponents, tokenOf(entry));
        if (!probe->open()) {
            const Clock::TimePoint start = clock->now();
            while (!probe->isFinished()) {
                if (clock->now() - start > TimeLimit)
                    break;
                QTimer::singleShot(Turn, &loop, &QEventLoop::quit);
                loop.exec();
            }
        }
        if (!probe->isFinished()) {
            // Given up on: the attempt is ended, not left running.
            probe->close();
        }
        if (!probe->isReachable()) {
            KLOG_INFO("%s is unreachable", qUtf8Printable(entry));
            return false;
        }
    }
    return true;
}

} // namespace kivo
