/*
 * Runs one DTLS connection over a UDP socket of its own, for a server's client or for a client.
 * dtls_peer_create fills a table of function pointers, opens and connects the socket, attaches it
 * to the SSL connection and makes it non-blocking. Handshake, read and write then share one
 * pattern: call the library, let classify turn the outcome into an SSL_IO code, and on a want code
 * wait in peerWait until the socket is ready or a deadline passes. An eventfd beside the socket
 * lets peerWake end such a wait early. Times are in microseconds.
 */
#include "media/audio_client/net/dtls_peer.h"

#include "media/audio_client/base/qlog_file.h"
#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"

#include <openssl/err.h>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Gives 0 for a family other than IPv4 or IPv6. dtls_peer_create refuses an address on that
// result, so the later copies, bind and connect get a real length.
socklen_t addressLength(const sockaddr* address)
{
    if (address->sa_family == AF_INET)
        return sizeof(sockaddr_in);
    if (address->sa_family == AF_INET6)
        return sizeof(sockaddr_in6);
    return 0;
}

const sockaddr* asAddress(const sockaddr_storage& storage)
{
    return reinterpret_cast<const sockaddr*>(&storage);
}

// Whatever is not IPv4 is read as IPv6, which relies on the family check in dtls_peer_create.
uint16_t localPort(const sockaddr* address)
{
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
}

// Declared apart from the definition because GCC does not take an attribute after the declarator
// of a function definition. It lets the compiler check the arguments against the format.
void peerLog(dtls_peer* peer, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The logger wins over the file when both are set, and only its lines carry the "dtls_peer "
// prefix. The remote address text comes from the peer's cache, which the first call fills, so
// remote_address must be set before anything is logged.
void peerLog(dtls_peer* peer, int level, const char* format, ...)
{
    if (!peer->logger && !peer->file)
        return;
    // A longer message is cut at 511 characters and still terminated.
    char message[512];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    const char* prefix = peer->logger ? "dtls_peer " : "";
    const char* remote = peer->remote_address_text(peer);
    if (peer->logger)
        qlog_printf(peer->logger, qlog_file_logger_level(level), "%s%s: %s", prefix, remote, message);
    else
        qlog_printf(peer->file, level, "%s%s: %s", prefix, remote, message);
}

// The I/O result of a library call, logging failures.
int classify(dtls_peer* peer, int result)
{
    // Looks at the calling thread's error queue as well as the result. That is why callers clear
    // the queue before a library call and come here straight after it: a leftover error would be
    // taken for this call's.
    int error = peer->ssl->get_error(peer->connection, result);
    switch (error) {
    case SSL_ERROR_NONE: return SSL_IO_DONE;
    case SSL_ERROR_ZERO_RETURN: return SSL_IO_CLOSED;
    case SSL_ERROR_WANT_WRITE: return SSL_IO_WANT_WRITE;
    case SSL_ERROR_WANT_READ: return SSL_IO_WANT_READ;
    case SSL_ERROR_SSL: {
        peerLog(peer, QLOG_FILE_ERROR, "SSL error");
        unsigned long code;
        // Taking entries until the queue is empty logs the whole chain of causes and leaves
        // nothing behind for the next call.
        while ((code = ERR_get_error()) != 0) {
            char text[256];
            ERR_error_string_n(code, text, sizeof text);
            peerLog(peer, QLOG_FILE_ERROR, "%s (%lu)", text, code);
        }
        return SSL_IO_ERROR;
    }
    case SSL_ERROR_SYSCALL: {
        // Saved first, since clearing the queue and logging may change errno.
        int systemError = errno;
        ERR_clear_error();
        peerLog(peer, QLOG_FILE_ERROR, "dtls io error; %s", strerror(systemError));
        return SSL_IO_ERROR;
    }
    default:
        ERR_clear_error();
        peerLog(peer, QLOG_FILE_ERROR, "dtls unknown io error = %d", error);
        return SSL_IO_ERROR;
    }
}

// The zero-length read or write after a record: the library handles protocol records that
// arrived meanwhile. True unless it failed hard (a library or system error, which is logged).
bool processProtocolRecords(dtls_peer* peer, bool afterRead)
{
    ERR_clear_error();
    // Zeroed so that a system error reported below with errno still 0 can be told from a real
    // failure.
    errno = 0;
    char none = 0;
    // The opposite operation is used: a zero-length write after a read, a zero-length read after a
    // write. No application data moves either way.
    int result = afterRead ? peer->ssl->write(peer->connection, &none, 0) : peer->ssl->read(peer->connection, &none, 0);
    if (result >= 0) {
        ERR_clear_error();
        return true;
    }
    int error = peer->ssl->get_error(peer->connection, result);
    // Only these outcomes count as hard failures. classify logs them and returns SSL_IO_ERROR, so
    // the comparison yields false.
    if (error == SSL_ERROR_SSL || (error == SSL_ERROR_SYSCALL && errno != 0))
        return classify(peer, result) == SSL_IO_DONE;
    // The rest, such as a want-read because nothing had arrived, is normal and leaves the
    // connection usable.
    ERR_clear_error();
    return true;
}

// Clamped to 0 once the deadline has passed, because the unsigned subtraction would otherwise wrap
// to a huge wait.
int64_t remainingUntil(uint64_t deadline)
{
    uint64_t now = qsys_time_usec();
    return deadline > now ? static_cast<int64_t>(deadline - now) : 0;
}

// Meant for the two want codes; anything but want-write is treated as a wait for reading.
int directionFor(int want)
{
    return want == SSL_IO_WANT_WRITE ? DTLS_PEER_WAIT_WRITE : DTLS_PEER_WAIT_READ;
}

void peerSetLogger(dtls_peer* peer, qlog_logger* logger)
{
    if (peer)
        peer->logger = logger;
}

// *directions holds the wanted directions on entry and the ready ones on return, and is empty on a
// time-out or error. A wake from peerWake is reported as SSL_IO_TIMEOUT too, so callers cannot
// tell the two apart by the code and must look at the clock if it matters.
int peerWait(dtls_peer* peer, int* directions, int64_t timeout)
{
    if (!peer || !directions || peer->socket < 0 || peer->wake_fd < 0)
        return SSL_IO_ERROR;
    int wanted = *directions;
    *directions = 0;
    // Bytes the library has already decrypted no longer show on the socket. Polling for them could
    // sleep through the whole time-out with data at hand.
    if ((wanted & DTLS_PEER_WAIT_READ) && peer->connection) {
        int pending = SSL_pending(peer->connection);
        if (pending > 0) {
            peerLog(peer, QLOG_FILE_DEBUG, "SSL pending %d\n", pending);
            *directions = DTLS_PEER_WAIT_READ;
            return SSL_IO_DONE;
        }
    }
    short events = 0;
    if (wanted & DTLS_PEER_WAIT_READ)
        events |= POLLIN;
    if (wanted & DTLS_PEER_WAIT_WRITE)
        events |= POLLOUT;
    // A zero or negative time-out gives a deadline of now, so the socket is polled once without
    // sleeping.
    uint64_t deadline = qsys_time_usec() + static_cast<uint64_t>(timeout > 0 ? timeout : 0);
    for (;;) {
        pollfd fds[2] = {{peer->socket, events, 0}, {peer->wake_fd, POLLIN, 0}};
        int64_t left = remainingUntil(deadline);
        // For example, 1,500,000 µs left becomes 1 s and 500,000,000 ns.
        timespec wait{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
        int n = ppoll(fds, 2, &wait, nullptr);
        if (n < 0) {
            // A signal restarts the poll with the time left until the same deadline, so repeated
            // signals do not lengthen the wait.
            if (errno == EINTR)
                continue;
            peerLog(peer, QLOG_FILE_ERROR, "unable to poll socket; apr_err=%d", errno);
            return SSL_IO_ERROR;
        }
        // Looked at before the socket, so a wake wins even when data is ready too; that data stays
        // for the next wait. Reading the eventfd resets its count, without which each later poll
        // would return at once.
        if (fds[1].revents & POLLIN) {
            eventfd_t value;
            eventfd_read(peer->wake_fd, &value);
            // Several wakes before this point collapse into one. A count without the flag belongs
            // to a wake that an earlier wait already took, between the flag's store and the
            // eventfd write, so waiting goes on.
            if (peer->wake_flag.exchange(false))
                return SSL_IO_TIMEOUT;
            continue;
        }
        if (n == 0)
            return SSL_IO_TIMEOUT;
        short ready = fds[0].revents;
        if (ready & POLLNVAL) {
            peerLog(peer, QLOG_FILE_ERROR, "unable to poll socket; apr_err=%d", EBADF);
            return SSL_IO_ERROR;
        }
        // An error or hang-up is reported as ready, so that the next call sees it.
        if ((wanted & DTLS_PEER_WAIT_READ) && (ready & (POLLIN | POLLERR | POLLHUP)))
            *directions |= DTLS_PEER_WAIT_READ;
        if ((wanted & DTLS_PEER_WAIT_WRITE) && (ready & (POLLOUT | POLLERR | POLLHUP)))
            *directions |= DTLS_PEER_WAIT_WRITE;
        // Nothing is set here when the socket reports an error but no direction was asked for;
        // that ends as a time-out.
        return *directions ? SSL_IO_DONE : SSL_IO_TIMEOUT;
    }
}

// The handshake in either role. The client gives up at 60% of the time-out when the server
// has not answered at all, so that a dead server is noticed early.
int handshake(dtls_peer* peer, bool client, int64_t timeout)
{
    if (!peer || !peer->connection)
        return SSL_IO_ERROR;
    uint64_t start = qsys_time_usec();
    uint64_t deadline = start + static_cast<uint64_t>(timeout > 0 ? timeout : 0);
    // With a time-out of 10 s, the client stops after 6 s of silence.
    uint64_t earlyDeadline = start + static_cast<uint64_t>(timeout > 0 ? timeout : 0) * 6 / 10;
    // A server starts as if it had heard the other side, which switches the early limit off for
    // it.
    bool heard = !client;
    for (;;) {
        ERR_clear_error();
        int result = client ? peer->ssl->connect(peer->connection) : peer->ssl->accept(peer->connection);
        if (result == 1) {
            if (!client)
                peerLog(peer, QLOG_FILE_INFO, "accepted new peer; cipher=%s ssl=%p",
                        SSL_get_cipher_name(peer->connection), static_cast<void*>(peer->connection));
            return SSL_IO_DONE;
        }
        int io = classify(peer, result);
        if (io != SSL_IO_WANT_READ && io != SSL_IO_WANT_WRITE) {
            if (!client)
                peerLog(peer, QLOG_FILE_ERROR, "unable to accept new peer; err=%d", io);
            return io;
        }
        // Checked here too, so that a stream of datagrams that never completes the handshake
        // cannot keep it going past its time.
        if (remainingUntil(deadline) < 1000)
            return SSL_IO_TIMEOUT;
        // The wait becomes the shortest of the time left, the retransmission timer and, while the
        // server is silent, the early limit. With a 10 s time-out, 5.5 s gone and a retransmission
        // due in 1 s, that is min(4.5, 1, 0.5) = 0.5 s.
        int64_t wait = remainingUntil(deadline);
        timeval retransmit{};
        int64_t retransmitIn = -1;
        // Returns 1 only while the library has a handshake timer running; otherwise the timer puts
        // no bound on the wait.
        if (DTLSv1_get_timeout(peer->connection, &retransmit) == 1) {
            retransmitIn = static_cast<int64_t>(retransmit.tv_sec) * 1000000 + retransmit.tv_usec;
            if (retransmitIn < wait)
                wait = retransmitIn;
        }
        if (!heard) {
            int64_t early = remainingUntil(earlyDeadline);
            if (early < wait)
                wait = early;
        }
        int directions = directionFor(io);
        int waited = peer->wait(peer, &directions, wait);
        if (waited == SSL_IO_DONE) {
            // Anything readable counts as a sign of life, before the library has judged what it
            // is.
            if (directions & DTLS_PEER_WAIT_READ)
                heard = true;
            continue;
        }
        if (waited != SSL_IO_TIMEOUT)
            return SSL_IO_ERROR;
        // Reached by a wake as well as by a real time-out, so the clock decides. A wake alone
        // therefore does not end the handshake.
        uint64_t now = qsys_time_usec();
        if ((!heard && now >= earlyDeadline) || remainingUntil(deadline) < 1000)
            return SSL_IO_TIMEOUT;
        peerLog(peer, QLOG_FILE_DEBUG, "DTLSv1_handle_timeout %.2f msec",
                retransmitIn >= 0 ? static_cast<double>(retransmitIn) / 1000.0 : 0.0);
        // Resends the last flight if its timer has run out and does nothing if it has not. A
        // negative result, as after too many resends, ends the handshake as a time-out.
        if (DTLSv1_handle_timeout(peer->connection) < 0)
            return SSL_IO_TIMEOUT;
    }
}

int peerAccept(dtls_peer* peer, int64_t timeout)
{
    return handshake(peer, false, timeout);
}

// One step of the server handshake, without waiting, for an owner that does its own polling. On a
// want code the owner calls again when the socket is ready or *retransmitIn microseconds have
// passed, whichever is first; -1 means no timer is running.
int peerAcceptStep(dtls_peer* peer, int64_t* retransmitIn)
{
    if (!peer || !peer->connection || !retransmitIn)
        return SSL_IO_ERROR;
    *retransmitIn = -1;
    timeval due{};
    // A time of zero left means the timer has expired, so the lost flight is sent again before the
    // handshake goes on.
    if (DTLSv1_get_timeout(peer->connection, &due) == 1 && due.tv_sec == 0 && due.tv_usec == 0
        && DTLSv1_handle_timeout(peer->connection) < 0)
        return SSL_IO_TIMEOUT;
    ERR_clear_error();
    int result = peer->ssl->accept(peer->connection);
    if (result == 1) {
        peerLog(peer, QLOG_FILE_INFO, "accepted new peer; cipher=%s ssl=%p", SSL_get_cipher_name(peer->connection),
                static_cast<void*>(peer->connection));
        return SSL_IO_DONE;
    }
    int io = classify(peer, result);
    if (io != SSL_IO_WANT_READ && io != SSL_IO_WANT_WRITE) {
        peerLog(peer, QLOG_FILE_ERROR, "unable to accept new peer; err=%d", io);
        return io;
    }
    // Asked again because accept may have started, restarted or stopped the timer. 1 s and 500 µs
    // gives 1,000,500.
    if (DTLSv1_get_timeout(peer->connection, &due) == 1)
        *retransmitIn = static_cast<int64_t>(due.tv_sec) * 1000000 + due.tv_usec;
    return io;
}

int peerConnect(dtls_peer* peer, int64_t timeout)
{
    return handshake(peer, true, timeout);
}

// SSL_IO_DONE when decrypted bytes wait inside the library, SSL_IO_TIMEOUT when none do, also for
// a null or closed peer.
int peerPending(dtls_peer* peer)
{
    return peer && peer->connection && SSL_pending(peer->connection) > 0 ? SSL_IO_DONE : SSL_IO_TIMEOUT;
}

// *length is the room in the buffer on entry and the bytes read on success; it is untouched on
// failure. With a time-out of zero or less there is one attempt, and a want code tells the caller
// what to poll for. With a positive one, running out of time gives SSL_IO_TIMEOUT, and so does a
// wake during the wait.
int peerReadTimed(dtls_peer* peer, void* buffer, size_t* length, int64_t timeout, uint64_t* receiveTime)
{
    if (!peer || !peer->connection || !buffer || !length)
        return SSL_IO_ERROR;
    if (*length == 0)
        return SSL_IO_DONE;
    // The library takes an int, so a larger size is capped instead of turning negative.
    int request = *length > INT_MAX ? INT_MAX : static_cast<int>(*length);
    uint64_t deadline = qsys_time_usec() + static_cast<uint64_t>(timeout > 0 ? timeout : 0);
    for (;;) {
        ERR_clear_error();
        int n = peer->ssl->read(peer->connection, buffer, request);
        if (n > 0) {
            *length = static_cast<size_t>(n);
            // Asked straight after the read, before the zero-length call below can make the
            // library handle further records.
            if (receiveTime)
                *receiveTime = peer->bio->dgram_receive_time(peer->ssl->get_rbio(peer->connection));
            // The result is dropped on purpose: the bytes are already in the caller's buffer, and
            // a failure here has been logged.
            processProtocolRecords(peer, true);
            return SSL_IO_DONE;
        }
        int io = classify(peer, n);
        if ((io != SSL_IO_WANT_READ && io != SSL_IO_WANT_WRITE) || timeout <= 0)
            return io;
        int64_t left = remainingUntil(deadline);
        if (left <= 0)
            return SSL_IO_TIMEOUT;
        int directions = directionFor(io);
        int waited = peer->wait(peer, &directions, left);
        if (waited != SSL_IO_DONE)
            return waited == SSL_IO_TIMEOUT ? SSL_IO_TIMEOUT : SSL_IO_ERROR;
    }
}

int peerRead(dtls_peer* peer, void* buffer, size_t* length, int64_t timeout)
{
    return peerReadTimed(peer, buffer, length, timeout, nullptr);
}

// Works like peerReadTimed, except that running out of time or a wake returns the last want code,
// not SSL_IO_TIMEOUT, so the caller learns which direction held the write up.
int peerWrite(dtls_peer* peer, const void* bytes, size_t* length, int64_t timeout)
{
    if (!peer || !peer->connection || !bytes || !length)
        return SSL_IO_ERROR;
    int count = *length > INT_MAX ? INT_MAX : static_cast<int>(*length);
    uint64_t deadline = qsys_time_usec() + static_cast<uint64_t>(timeout > 0 ? timeout : 0);
    for (;;) {
        ERR_clear_error();
        int n = peer->ssl->write(peer->connection, bytes, count);
        if (n > 0) {
            *length = static_cast<size_t>(n);
            if (!peer->read_after_write)
                return SSL_IO_DONE;
            // The data has been written and *length set by now, so an error here concerns the
            // connection and not these bytes.
            return processProtocolRecords(peer, false) ? SSL_IO_DONE : SSL_IO_ERROR;
        }
        int io = classify(peer, n);
        if ((io != SSL_IO_WANT_READ && io != SSL_IO_WANT_WRITE) || timeout <= 0)
            return io;
        int64_t left = remainingUntil(deadline);
        if (left <= 0)
            return io;
        int directions = directionFor(io);
        int waited = peer->wait(peer, &directions, left);
        if (waited == SSL_IO_TIMEOUT)
            return io;
        if (waited != SSL_IO_DONE)
            return SSL_IO_ERROR;
    }
}

// Reports what earlier library calls have already processed; it does not read the socket. A close
// notify still waiting there shows only after a read.
int peerIsShutdownReceived(dtls_peer* peer)
{
    if (!peer || !peer->connection)
        return 0;
    if (peer->ssl->get_shutdown(peer->connection) & SSL_RECEIVED_SHUTDOWN) {
        peerLog(peer, QLOG_FILE_INFO, "received SSL shutdown");
        return 1;
    }
    return 0;
}

// Can be called again, since each resource is marked as gone once released; peerDestroy relies on
// this after an explicit close. The order matters: the shutdown and the handing back of datagrams
// need the socket open, so it is closed last.
int peerClose(dtls_peer* peer)
{
    if (!peer)
        return SSL_IO_ERROR;
    if (peer->wake_fd >= 0) {
        ::close(peer->wake_fd);
        // From here on peerWait and peerWake return SSL_IO_ERROR.
        peer->wake_fd = -1;
    }
    if (peer->connection) {
        if (peer->ssl->get_shutdown(peer->connection) & SSL_RECEIVED_SHUTDOWN)
            peerLog(peer, QLOG_FILE_INFO, "sending close notify");
        else
            peerLog(peer, QLOG_FILE_INFO, "sending shutdown");
        ERR_clear_error();
        // 0 means our close notify went out but the other side's has not been seen. The second
        // call looks for it once; the socket is non-blocking, so a silent client does not hold up
        // the close.
        if (peer->ssl->shutdown(peer->connection) == 0) {
            peerLog(peer, QLOG_FILE_INFO, "waiting for close notify");
            peer->ssl->shutdown(peer->connection);
        }
        ERR_clear_error();
        // Passes on datagrams of other clients still waiting in this socket. It must come before
        // ssl_free, which may free the BIO along with the connection.
        ssl_bio_dgram_hand_waiting(peer->ssl->get_rbio(peer->connection));
        // Drops only this peer's reference; the connection lives on while someone else holds one.
        peer->ssl->ssl_free(peer->connection);
        peer->connection = nullptr;
    }
    if (peer->socket >= 0) {
        peerLog(peer, QLOG_FILE_DEBUG, "closing connection");
        if (::close(peer->socket) != 0)
            peerLog(peer, QLOG_FILE_ERROR, "unable to close connection");
        peer->socket = -1;
    }
    return SSL_IO_DONE;
}

int peerWake(dtls_peer* peer)
{
    if (!peer || peer->wake_fd < 0)
        return SSL_IO_ERROR;
    // Set before the eventfd is written: the other way round, a waiter could read the count, find
    // no flag and go back to sleep. A wake with nobody waiting is kept and ends the next wait that
    // gets as far as polling.
    peer->wake_flag.store(true);
    if (eventfd_write(peer->wake_fd, 1) != 0) {
        peerLog(peer, QLOG_FILE_ERROR, "apr_pollset_wakeup failed; err=%d", errno);
        return SSL_IO_ERROR;
    }
    return SSL_IO_DONE;
}

// Needed after remote_address changes, as the cached text does not follow it. Pointers handed out
// earlier by peerRemoteAddressText may no longer be valid.
int peerRemoteAddressTextRebuild(dtls_peer* peer)
{
    if (!peer)
        return 1;
    peer->remote_text = dtls_peer_address_text(asAddress(peer->remote_address));
    return 0;
}

// The text belongs to the peer and lasts until the next rebuild or the peer's end.
const char* peerRemoteAddressText(dtls_peer* peer)
{
    if (!peer)
        return "";
    if (peer->remote_text.empty())
        peerRemoteAddressTextRebuild(peer);
    return peer->remote_text.c_str();
}

// Closes first, because closing still logs through the peer, and ends with the terminate call that
// pairs with the initialize in dtls_peer_create.
void peerDestroy(dtls_peer* peer)
{
    if (!peer)
        return;
    peerClose(peer);
    delete peer;
    qsys_apr_terminate();
}

// Class selector 6 in the type-of-service byte, the congestion bits kept.
void markNetworkControl(dtls_peer* peer)
{
    // The traffic class of an IPv6 socket is its type of service.
    const bool ipv6 = asAddress(peer->local_address)->sa_family == AF_INET6;
    const int level = ipv6 ? IPPROTO_IPV6 : IPPROTO_IP;
    const int option = ipv6 ? IPV6_TCLASS : IP_TOS;
    int tos = 0;
    socklen_t size = sizeof tos;
    // The present value is read first for its two low bits. A failure here or below is only
    // logged, and the peer goes on unmarked.
    if (getsockopt(peer->socket, level, option, &tos, &size) != 0) {
        peerLog(peer, QLOG_FILE_ERROR, "socket %d FAILED to get current IP_TOS, error %d", peer->socket, errno);
        return;
    }
    // For example, 0x02 becomes 0xC2 (194): the low two bits stay and the upper six are replaced.
    int marked = (tos & 0x03) | 0xC0;
    if (setsockopt(peer->socket, level, option, &marked, sizeof marked) != 0)
        peerLog(peer, QLOG_FILE_ERROR, "socket %d FAILED to set IP_TOS to %d (0x%x), error %d", peer->socket, marked,
                marked, errno);
    else
        peerLog(peer, QLOG_FILE_INFO, "socket %d IP_TOS set to %d (0x%x)", peer->socket, marked, marked);
}

// On failure the socket may be left open in peer->socket; dtls_peer_create closes it.
bool openSocket(dtls_peer* peer, int qos)
{
    const sockaddr* local = asAddress(peer->local_address);
    const sockaddr* remote = asAddress(peer->remote_address);
    peer->socket = ::socket(local->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (peer->socket < 0) {
        peerLog(peer, QLOG_FILE_ERROR, "unable to create new socket instance");
        return false;
    }
    if (qos)
        markNetworkControl(peer);
    // A server's peer shares its listener's port. A client's socket, on a port of the system's
    // choosing, allows no reuse: the system then gives it a port that no other socket holds.
    int on = 1;
    // Both options have to be set before bind, which is where the system checks whether the port
    // may be shared.
    if (localPort(local) != 0
        && (setsockopt(peer->socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0
            || setsockopt(peer->socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)) {
        peerLog(peer, QLOG_FILE_ERROR, "unable to set socket reuse; err=%d", errno);
        return false;
    }
    if (int error = ssl_bio_enable_receive_stamps(peer->socket); error != 0) {
        peerLog(peer, QLOG_FILE_ERROR, "unable to switch on receive time stamps; err=%d", error);
        return false;
    }
    if (bind(peer->socket, local, addressLength(local)) != 0) {
        peerLog(peer, QLOG_FILE_ERROR, "unable to bind socket to %s; err=%d", dtls_peer_address_text(local).c_str(),
                errno);
        return false;
    }
    // Sends nothing on UDP. From here the system delivers only the remote's datagrams to this
    // socket; those that came between bind and this call may be from others.
    if (::connect(peer->socket, remote, addressLength(remote)) != 0) {
        peerLog(peer, QLOG_FILE_ERROR, "unable to connect socket; err=%d", errno);
        return false;
    }
    return true;
}

// A connection that already has a BIO keeps it and is moved to the new socket; only its read BIO
// is looked at, so it has to serve both directions. BIO_NOCLOSE leaves the descriptor to the peer,
// which closes it itself.
bool attachChannel(dtls_peer* peer)
{
    BIO* channel = peer->ssl->get_rbio(peer->connection);
    if (channel) {
        peer->bio->set_fd(channel, peer->socket, BIO_NOCLOSE);
    } else {
        channel = peer->bio->new_dgram(peer->socket, BIO_NOCLOSE);
        if (!channel) {
            peerLog(peer, QLOG_FILE_ERROR, "unable to create dgram BIO instance");
            return false;
        }
        // One BIO serves reading and writing, and the connection takes over its single reference.
        peer->ssl->set_bio(peer->connection, channel, channel);
    }
    if (peer->bio->dgram_set_connected(channel, asAddress(peer->remote_address)) != 1) {
        peerLog(peer, QLOG_FILE_ERROR, "unable to connect dgram BIO instance");
        return false;
    }
    return true;
}

} // namespace

// A null address or another family gives "?:0". IPv6 addresses get no brackets, so ::1 with port
// 5000 reads "::1:5000".
std::string dtls_peer_address_text(const sockaddr* address)
{
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address && address->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
    } else if (address && address->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    }
    // The 8 extra bytes cover the colon and up to five digits of the port.
    char text[INET6_ADDRSTRLEN + 8];
    snprintf(text, sizeof text, "%s:%d", host, port);
    return text;
}

// Returns 0 with the peer in *out, or 1 with *out null. The addresses are copied and the peer
// takes its own reference to the connection, so the caller keeps, and still has to release, the
// one it holds.
int dtls_peer_create(dtls_peer** out, qlog_file* file, const sockaddr* local, const sockaddr* remote, SSL* connection,
                     int qos)
{
    if (!out)
        return 1;
    *out = nullptr;
    // Checking the local length and that both families match covers the remote address too.
    if (!local || !remote || !connection || addressLength(local) == 0 || local->sa_family != remote->sa_family)
        return 1;
    // Each exit after this has to call qsys_apr_terminate, or leave that to peerDestroy.
    if (qsys_apr_initialize() != 0)
        return 1;
    auto* peer = new (std::nothrow) dtls_peer;
    if (!peer) {
        qsys_apr_terminate();
        return 1;
    }
    peer->set_logger = peerSetLogger;
    peer->accept = peerAccept;
    peer->accept_step = peerAcceptStep;
    peer->wait = peerWait;
    peer->pending = peerPending;
    peer->read = peerRead;
    peer->read_timed = peerReadTimed;
    peer->write = peerWrite;
    peer->connect = peerConnect;
    peer->is_shutdown_received = peerIsShutdownReceived;
    peer->close = peerClose;
    peer->wake = peerWake;
    peer->remote_address_text_rebuild = peerRemoteAddressTextRebuild;
    peer->remote_address_text = peerRemoteAddressText;
    peer->destroy = peerDestroy;
    peer->ssl = &ssl_get_ops();
    peer->bio = &ssl_get_bio_ops();
    peer->file = file;
    memcpy(&peer->local_address, local, addressLength(local));
    memcpy(&peer->remote_address, remote, addressLength(remote));
    peer->ssl->up_ref(connection);
    peer->connection = connection;

    bool made = openSocket(peer, qos) && attachChannel(peer);
    if (made) {
        // Non-blocking, so that reading it in peerWait cannot hang.
        peer->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (peer->wake_fd < 0) {
            peerLog(peer, QLOG_FILE_ERROR, "unable to create pollset");
            made = false;
        }
    }
    if (made) {
        // With a non-blocking socket the library returns want codes instead of sleeping, which
        // leaves the waiting, with its deadlines and wakes, to peerWait.
        int flags = fcntl(peer->socket, F_GETFL);
        made = flags >= 0 && fcntl(peer->socket, F_SETFL, flags | O_NONBLOCK) == 0;
    }
    // Undone by hand and not through peerClose, which would send a shutdown over the connection.
    // ssl_free gives back only the reference taken above.
    if (!made) {
        if (peer->wake_fd >= 0)
            ::close(peer->wake_fd);
        if (peer->socket >= 0)
            ::close(peer->socket);
        peer->ssl->ssl_free(peer->connection);
        delete peer;
        qsys_apr_terminate();
        return 1;
    }
    *out = peer;
    return 0;
}
