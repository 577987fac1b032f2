/*
 * A handler in signal context writes one byte to a socket pair, and the event loop reads it at the
 * other end and emits an ordinary Qt signal. g_writeEnd links the two: it is set before the
 * handlers are installed and cleared after the former ones are back.
 */
#include "app/Shell/TerminationSignals.h"

#include "platform/Log.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace kivo {

namespace {

// The write end the handlers use; -1 while no instance is installed. Lock-free, so a handler may
// read it.
std::atomic<int> g_writeEnd{-1};
// A lock inside a handler could wait on the very code it interrupted.
static_assert(std::atomic<int>::is_always_lock_free);

void writeSignal(int signalNumber)
{
    // The interrupted code may be about to read errno from a call of its own.
    const int savedErrno = errno;
    const int descriptor = g_writeEnd.load(std::memory_order_acquire);
    if (descriptor >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        // A full pair already holds a request; this one may be dropped.
        [[maybe_unused]] const ssize_t written = ::write(descriptor, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    int pair[2];
    // Non-blocking at both ends: the handler cannot stall on a full pair, and readSignals stops
    // once it is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        KLOG_ERROR("no quit on SIGTERM and SIGINT: cannot make the signal pipe (%s)", std::strerror(errno));
        return;
    }
    m_readEnd = pair[0];
    m_writeEnd = pair[1];
    g_writeEnd.store(m_writeEnd, std::memory_order_release);
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readSignals);

    struct sigaction action { };
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    // Lets interrupted system calls resume where they can instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &m_previousTerminate);
    ::sigaction(SIGINT, &action, &m_previousInterrupt);
}

TerminationSignals::~TerminationSignals()
{
    // No notifier means that the constructor stopped before it changed any handler.
    if (!m_notifier)
        return;
    ::sigaction(SIGTERM, &m_previousTerminate, nullptr);
    ::sigaction(SIGINT, &m_previousInterrupt, nullptr);
    g_writeEnd.store(-1, std::memory_order_release);
    m_notifier.reset();
    ::close(m_writeEnd);
    ::close(m_readEnd);
}

void TerminationSignals::readSignals()
{
    unsigned char received[16];
    for (;;) {
        const ssize_t count = ::read(m_readEnd, received, sizeof received);
        if (count > 0) {
            for (ssize_t i = 0; i < count; ++i)
                emit terminationRequested(received[i]);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        return;
    }
}

} // namespace kivo
