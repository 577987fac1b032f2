/*
 * Aborts a network reply that stalls, runs too long or grows too large. watch() connects to the
 * reply's signals and starts two timers; progress re-arms the idle one, and crossing a limit leads
 * to abort(), which records the reason, tells the owner and only then aborts the reply. stop()
 * undoes what watch() set up. The guard must be owned by a shared_ptr, because its callbacks reach
 * it through weak pointers and do nothing otherwise.
 */
#include "common/Models/Rest/ReplyGuard.h"

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Timer.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace kivo {

namespace {

Clock::Duration toClockDuration(std::chrono::duration<double> seconds)
{
    return std::chrono::duration_cast<Clock::Duration>(seconds);
}

} // namespace

ReplyGuard::ReplyGuard(std::shared_ptr<Clock> clock, Limits limits, std::function<void(Reason)> onAbort)
    : m_clock(clock ? std::move(clock) : Clock::system()), m_limits(limits), m_onAbort(std::move(onAbort))
{
}

ReplyGuard::~ReplyGuard()
{
    stop();
}

void ReplyGuard::watch(QNetworkReply* reply)
{
    stop();
    m_reply = reply;
    if (!reply)
        return;
    const std::weak_ptr<ReplyGuard> weakSelf = weak_from_this();
    // Qt gives a total of -1 while the length is unknown; the bytes done then decide alone.
    const auto progressed = [weakSelf](qint64 done, qint64 total, bool download) {
        const auto self = weakSelf.lock();
        if (!self || self->m_reason != Reason::None)
            return;
        // A body announced or grown beyond the limit is not read any further.
        if (download && (done > self->m_limits.maxBodyBytes || total > self->m_limits.maxBodyBytes)) {
            self->abort(Reason::TooLarge);
            return;
        }
        self->armIdle();
    };
    m_connections.append(QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                                          [progressed](qint64 done, qint64 total) { progressed(done, total, true); }));
    m_connections.append(QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                                          [progressed](qint64 done, qint64 total) { progressed(done, total, false); }));
    // The head arrives before the body, so an announced length beyond the limit ends the reply
    // without waiting for download progress.
    m_connections.append(QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weakSelf] {
        const auto self = weakSelf.lock();
        if (!self || !self->m_reply || self->m_reason != Reason::None)
            return;
        const QVariant length = self->m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > self->m_limits.maxBodyBytes)
            self->abort(Reason::TooLarge);
    }));
    armIdle();
    m_wholeTimer = m_clock->singleShot(toClockDuration(m_limits.whole), DispatchQueue::main(), [weakSelf] {
        if (const auto self = weakSelf.lock())
            self->abort(Reason::TimedOut);
    });
}

void ReplyGuard::stop()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    m_connections.clear();
    if (m_idleTimer)
        m_idleTimer->cancel();
    if (m_wholeTimer)
        m_wholeTimer->cancel();
    m_idleTimer.reset();
    m_wholeTimer.reset();
    m_reply.clear();
}

void ReplyGuard::armIdle()
{
    // With a 60-second limit, progress at second 50 moves the deadline to second 110.
    if (m_idleTimer)
        m_idleTimer->cancel();
    const std::weak_ptr<ReplyGuard> weakSelf = weak_from_this();
    m_idleTimer = m_clock->singleShot(toClockDuration(m_limits.idle), DispatchQueue::main(), [weakSelf] {
        if (const auto self = weakSelf.lock())
            self->abort(Reason::TimedOut);
    });
}

void ReplyGuard::abort(Reason reason)
{
    if (m_reason != Reason::None || !m_reply || m_reply->isFinished())
        return;
    m_reason = reason;
    // Kept in a local because m_onAbort or a finished handler may call stop(), which clears
    // m_reply. The reason is passed on before the abort, since Qt can emit finished inside
    // abort().
    QNetworkReply* reply = m_reply;
    if (m_onAbort)
        m_onAbort(reason);
    reply->abort();
}

} // namespace kivo
