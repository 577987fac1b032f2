/*
 * Keeps one current status and posts a notification when it changes. startMonitoring chooses the
 * source: the reachability signal of Qt's network information where a back end loads, otherwise a
 * repeating timer that looks at the interfaces. Both end in setStatus, which drops repeats. The
 * existence of m_context marks monitoring as on, and the mutex guards it together with the timer.
 */
#include "platform/desktop/NetworkReachability.h"

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QThread>

#include <chrono>

namespace kivo {
namespace {

// How often the interfaces are looked at where the system reports no changes.
constexpr std::chrono::seconds pollInterval{10};

// Local and Site count as reachable too: the status says that there is a network, not that the
// internet answers.
int statusFromReachability(QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Disconnected: return NetworkReachability::StatusNotReachable;
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online: return NetworkReachability::StatusReachable;
    case QNetworkInformation::Reachability::Unknown: break;
    }
    return NetworkReachability::StatusUnknown;
}

} // namespace

NetworkReachability& NetworkReachability::shared()
{
    static NetworkReachability instance;
    return instance;
}

NetworkReachability::NetworkReachability() = default;

NetworkReachability::~NetworkReachability()
{
    stopMonitoring();
}

// The lock is held through the post, so notifications go out in the order in which the statuses
// were stored. It is recursive, so an observer called during the post can call back in on the same
// thread without a deadlock. status() reads the atomic without the lock.
void NetworkReachability::setStatus(int status)
{
    std::lock_guard lock(m_mutex);
    if (m_status.exchange(status) == status)
        return;
    NotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(NetworkReachabilityDidChangeNotification), nullptr,
        {{QString::fromLatin1(NetworkReachabilityNotificationStatusKey), status}});
}

void NetworkReachability::startMonitoring()
{
    // The system's network information lives on the main thread.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_context)
            return;
        // Set before a source is chosen, so a second call returns early and adds neither a
        // connection nor a timer.
        m_context = std::make_unique<QObject>();
    }
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)
        && QNetworkInformation::instance()) {
        QNetworkInformation* information = QNetworkInformation::instance();
        // With m_context as the receiver, destroying it in stopMonitoring is enough to end this
        // connection.
        QObject::connect(information, &QNetworkInformation::reachabilityChanged, m_context.get(),
                         [this](QNetworkInformation::Reachability reachability) {
                             setStatus(statusFromReachability(reachability));
                         });
        // The signal reports changes only, so the present state has to be taken once by hand.
        setStatus(statusFromReachability(information->reachability()));
        return;
    }
    KLOG_INFO("network reachability is not reported on this system; checking the interfaces every %d seconds",
              int(pollInterval.count()));
    // Looks at once, or the status would stay unknown until the first tick after 10 seconds.
    setStatus(statusFromInterfaces());
    std::shared_ptr<Timer> timer =
        Clock::system()->repeating(pollInterval, DispatchQueue::main(), [this] { setStatus(statusFromInterfaces()); });
    std::lock_guard lock(m_mutex);
    m_pollTimer = std::move(timer);
}

// Can be called when nothing is being monitored. The last status is kept, so a later start posts
// only if its first report differs.
void NetworkReachability::stopMonitoring()
{
    std::lock_guard lock(m_mutex);
    if (m_pollTimer)
        m_pollTimer->cancel();
    m_pollTimer.reset();
    m_context.reset();
}

bool NetworkReachability::isMonitoring() const
{
    std::lock_guard lock(m_mutex);
    return m_context != nullptr;
}

int NetworkReachability::statusFromInterfaces()
{
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        // An address on the loopback or link-local range is skipped, since a machine can give
        // itself one without any network answering. One other address on a running interface is
        // enough.
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (!address.isLoopback() && !address.isLinkLocal())
                return StatusReachable;
        }
    }
    return StatusNotReachable;
}

} // namespace kivo
