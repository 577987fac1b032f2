/*
 * Wraps OpenSSL's datagram BIO in a custom BIO whose reads call recvmsg themselves, so that a
 * datagram's kernel time stamp and source arrive with its bytes. Writes, and controls not answered
 * here, go to the inner BIO. A read serves the datagrams queued in StampedDgram first and the
 * socket after; once the channel is connected and has a box of strays, datagrams of other sources
 * go into that box instead. The box has its own mutex and an eventfd to wake its reader, while
 * StampedDgram has no lock, so calls on one channel must not overlap.
 */
#include "media/audio_client/net/ssl_bio.h"

#include "media/audio_client/base/qsys.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netinet/in.h>
#include <new>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace {

// Room for the control messages that come with a datagram.
constexpr size_t kControlBufferSize = 1536;

// The channel's state: the library's datagram channel does everything but the receive, which
// we do ourselves to read the kernel's time stamp, and to hand out the queued datagrams first.
struct StampedDgram {
    // Owned, and freed by stampedDestroy. It is still null between BIO_new and the assignment in
    // ssl_bio_new_dgram, which is why the callbacks test it.
    BIO* inner = nullptr;
    // One address object reused for every receive, so that reading a datagram does not allocate
    // one.
    BIO_ADDR* peer = nullptr;
    // 0 until a datagram with a stamp is read, and again after one without.
    uint64_t lastReceiveTime = 0;
    // True only after a receive that would have blocked; the next receive clears it, and so does
    // asking for it.
    bool timedOut = false;
    uint64_t emptyReads = 0;
    std::deque<ssl_bio_datagram> queued;
    // Sum of the payload sizes in queued. Each push and pop must adjust it, because
    // BIO_CTRL_PENDING answers from it alone.
    size_t queuedBytes = 0;
    // The peer of a connected channel, and where datagrams of other sources go (may be none).
    bool connected = false;
    // Meaningful only while connected is true.
    sockaddr_storage connectedTo{};
    std::shared_ptr<ssl_bio_strays> strays;
};

// Datagrams of other sources that one receive hands on at most before it gives its reader a turn.
constexpr int kStraysPerRead = 64;

// Valid only for a BIO of our own type; functions that accept any BIO must ask isStamped first.
StampedDgram* stateOf(BIO* bio)
{
    return static_cast<StampedDgram*>(BIO_get_data(bio));
}

// A BIO_ADDR for an IPv4 or IPv6 socket address.
bool makeBioAddress(BIO_ADDR* out, const sockaddr* address)
{
    if (!out || !address)
        return false;
    if (address->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(address);
        // The port is passed on in network byte order, as BIO_ADDR_rawmake expects; converting it
        // would swap its bytes.
        return BIO_ADDR_rawmake(out, AF_INET, &in->sin_addr, sizeof in->sin_addr, in->sin_port) == 1;
    }
    if (address->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return BIO_ADDR_rawmake(out, AF_INET6, &in6->sin6_addr, sizeof in6->sin6_addr, in6->sin6_port) == 1;
    }
    return false;
}

// The socket address of a BIO_ADDR (IPv4 or IPv6): its length, or 0.
socklen_t socketAddressOf(const BIO_ADDR* from, sockaddr_storage* address)
{
    memset(address, 0, sizeof *address);
    const int family = BIO_ADDR_family(from);
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(address);
        size_t size = sizeof in->sin_addr;
        // size comes back as the length of the address; anything but the full size counts as
        // failure.
        if (BIO_ADDR_rawaddress(from, &in->sin_addr, &size) && size == sizeof in->sin_addr) {
            in->sin_family = AF_INET;
            in->sin_port = BIO_ADDR_rawport(from);
            return sizeof *in;
        }
    } else if (family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
        size_t size = sizeof in6->sin6_addr;
        if (BIO_ADDR_rawaddress(from, &in6->sin6_addr, &size) && size == sizeof in6->sin6_addr) {
            in6->sin6_family = AF_INET6;
            in6->sin6_port = BIO_ADDR_rawport(from);
            return sizeof *in6;
        }
    }
    // A failed attempt may have written part of an address, so clear it again: a length of 0 goes
    // with an all-zero address.
    memset(address, 0, sizeof *address);
    return 0;
}

// Whether a datagram from that source is a stray of the channel's (see ssl_bio_dgram_hand_strays).
bool isStray(const StampedDgram* state, const sockaddr_storage& from)
{
    // Before the channel is connected there is no peer to compare with, so everything goes to its
    // reader.
    return state->strays && state->connected && !ssl_bio_same_address(from, state->connectedTo);
}

// Kernel stamps are taken on the real-time clock; the monotonic time of the same moment is now
// on the monotonic clock less the age of the stamp.
uint64_t monotonicFromRealtime(const timespec& stamp)
{
    timespec realNow{};
    clock_gettime(CLOCK_REALTIME, &realNow);
    uint64_t monotonicNow = qsys_time_nsec();
    int64_t stampNsec = static_cast<int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
    int64_t realNsec = static_cast<int64_t>(realNow.tv_sec) * 1000000000 + realNow.tv_nsec;
    // For example, a stamp of 50.0 s read at 50.2 s real time, with the monotonic clock at 100.0
    // s, has an age of 0.2 s and becomes 99.8 s.
    int64_t age = realNsec - stampNsec;
    // The real-time clock can be set back after the stamp was taken; an age of 0 then keeps the
    // result from lying in the future.
    if (age < 0)
        age = 0;
    // The subtraction is unsigned and would wrap if the age exceeded the monotonic time; the
    // answer is then 0, the same as for no stamp.
    return static_cast<uint64_t>(age) < monotonicNow ? monotonicNow - static_cast<uint64_t>(age) : 0;
}

// Expects a message that recvmsg has filled in. Without a stamp among its control messages the
// result is 0.
uint64_t receiveStampOf(msghdr* message)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(message); c; c = CMSG_NXTHDR(message, c)) {
        // The length test keeps the copy below from reading past a control message that was cut
        // short.
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS
            && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec stamp{};
            // Copied rather than cast, since the data of a control message need not be aligned for
            // a timespec.
            memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            return monotonicFromRealtime(stamp);
        }
    }
    return 0;
}

// Run by BIO_new. The channel is not usable yet: ssl_bio_new_dgram still has to set the inner BIO
// and mark the channel initialised.
int stampedCreate(BIO* bio)
{
    auto* state = new (std::nothrow) StampedDgram;
    if (!state)
        return 0;
    state->peer = BIO_ADDR_new();
    if (!state->peer) {
        delete state;
        return 0;
    }
    BIO_set_data(bio, state);
    return 1;
}

// Run when the last reference to the BIO is freed. The inner BIO closes the socket if it was made
// with BIO_CLOSE. Datagrams still queued are lost with the state, so ssl_bio_dgram_take_queued has
// to come before.
int stampedDestroy(BIO* bio)
{
    StampedDgram* state = stateOf(bio);
    if (!state)
        return 0;
    BIO_free(state->inner);
    BIO_ADDR_free(state->peer);
    delete state;
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

// The next queued datagram, as a receive gives it: its first bytes that fit.
int readQueued(StampedDgram* state, char* buffer, int length)
{
    // Moved out before pop_front destroys the element; the sizes below are taken from this local
    // copy.
    ssl_bio_datagram datagram = std::move(state->queued.front());
    state->queued.pop_front();
    state->queuedBytes -= datagram.bytes.size();
    state->timedOut = false;
    state->lastReceiveTime = datagram.receive_time;
    // The inner BIO holds the peer address, so setting it there makes an unconnected channel's
    // next write go to this sender, just as after a socket receive.
    if (makeBioAddress(state->peer, reinterpret_cast<const sockaddr*>(&datagram.source)))
        BIO_ctrl(state->inner, BIO_CTRL_DGRAM_SET_PEER, 0, state->peer);
    // What does not fit is lost, as with a UDP receive: 1200 queued bytes read with a length of
    // 1000 give 1000, and the other 200 are gone.
    const size_t n = std::min(datagram.bytes.size(), static_cast<size_t>(length));
    memcpy(buffer, datagram.bytes.data(), n);
    return static_cast<int>(n);
}

// Returns the payload's length, 0 for a socket that was shut down, or -1. With -1 the retry flag
// tells a passing condition from a real failure.
int stampedRead(BIO* bio, char* buffer, int length)
{
    StampedDgram* state = stateOf(bio);
    // A flag left from an earlier call would make a hard failure look like one to retry.
    BIO_clear_retry_flags(bio);
    if (!state || !state->inner || !buffer || length < 0)
        return -1;
    if (!state->queued.empty())
        return readQueued(state, buffer, length);
    int fd = static_cast<int>(BIO_get_fd(state->inner, nullptr));
    sockaddr_storage from{};
    iovec io{buffer, static_cast<size_t>(length)};
    alignas(cmsghdr) char control[kControlBufferSize];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;

    state->timedOut = false;
    ssize_t n = 0;
    // Each turn takes one datagram off the socket. Strays go to the box, which copies them, so the
    // same buffer serves the next turn.
    for (int handed = 0;; ++handed) {
        // recvmsg overwrites both lengths with what it filled in; without the reset the next turn
        // would offer only that much room.
        message.msg_namelen = sizeof from;
        message.msg_controllen = sizeof control;
        n = recvmsg(fd, &message, 0);
        // With a name length of 0 the kernel gave no source, and from could still hold the one of
        // the previous turn.
        if (n < 0 || message.msg_namelen == 0 || !isStray(state, from))
            break;
        ssl_bio_strays_hand(state->strays.get(), buffer, static_cast<size_t>(n), from, receiveStampOf(&message));
        // The 64th stray in a row (handed is 63) ends the read. The retry flag is set but neither
        // timedOut nor emptyReads changes, because the socket may well hold more.
        if (handed + 1 == kStraysPerRead) {
            BIO_set_retry_read(bio);
            return -1;
        }
    }
    if (n < 0) {
        // Saved at once, before another call can change errno.
        int error = errno;
        if (BIO_dgram_non_fatal_error(error)) {
            BIO_set_retry_read(bio);
            // An expired receive time-out also shows up as EAGAIN. Other passing errors, such as
            // EINTR, ask for a retry without counting as an empty read.
            state->timedOut = error == EAGAIN || error == EWOULDBLOCK;
            state->emptyReads += state->timedOut;
        }
        return -1;
    }
    // An empty datagram also gives 0 bytes, but it comes with a source address; a shutdown does
    // not.
    if (n == 0 && message.msg_namelen == 0)
        return 0; // the socket was shut down: nothing more will come
    // Stamp and peer are taken before the test for an empty payload, so a datagram dropped below
    // updates them too.
    state->lastReceiveTime = receiveStampOf(&message);
    if (makeBioAddress(state->peer, reinterpret_cast<sockaddr*>(&from)))
        BIO_ctrl(state->inner, BIO_CTRL_DGRAM_SET_PEER, 0, state->peer);
    if (n == 0) {
        // A datagram without payload carries no record: drop it and let the caller read again.
        BIO_set_retry_read(bio);
        return -1;
    }
    return static_cast<int>(n);
}

int stampedWrite(BIO* bio, const char* bytes, int length)
{
    StampedDgram* state = stateOf(bio);
    BIO_clear_retry_flags(bio);
    if (!state || !state->inner)
        return -1;
    int n = BIO_write(state->inner, bytes, length);
    // Callers look at the flags of the outer BIO, so a write that would block has to show its
    // retry flag there.
    BIO_set_flags(bio, BIO_get_retry_flags(state->inner));
    return n;
}

long stampedCtrl(BIO* bio, int command, long number, void* pointer)
{
    StampedDgram* state = stateOf(bio);
    if (!state || !state->inner)
        return 0;
    switch (command) {
    case SSL_BIO_CTRL_DGRAM_GET_RECEIVE_TIME:
        // The pointer receives all 64 bits, whereas the returned long can be narrower on some
        // platforms.
        if (pointer)
            *static_cast<uint64_t*>(pointer) = state->lastReceiveTime;
        return static_cast<long>(state->lastReceiveTime);
    case SSL_BIO_CTRL_DGRAM_GET_EMPTY_READS:
        if (pointer)
            *static_cast<uint64_t*>(pointer) = state->emptyReads;
        return 1;
    // Answered here because the inner BIO did not do the receive and knows nothing of its
    // time-out. Asking clears the flag, so each time-out is reported once.
    case BIO_CTRL_DGRAM_GET_RECV_TIMER_EXP: {
        bool timedOut = state->timedOut;
        state->timedOut = false;
        return timedOut ? 1 : 0;
    }
    // Counts only the queue; bytes waiting in the socket are not included.
    case BIO_CTRL_PENDING: return static_cast<long>(state->queuedBytes);
    // Noted here for isStray and passed on for the inner BIO's sends. A null pointer, or an
    // address that is neither IPv4 nor IPv6, ends the comparison with a peer.
    case BIO_CTRL_DGRAM_SET_CONNECTED:
        state->connected = pointer && socketAddressOf(static_cast<const BIO_ADDR*>(pointer), &state->connectedTo) != 0;
        return BIO_ctrl(state->inner, command, number, pointer);
    case BIO_CTRL_DUP: return 0; // a copy would share the inner channel
    // Descriptor, time-out and peer address controls end up here, so their state lives in the
    // inner BIO alone.
    default: return BIO_ctrl(state->inner, command, number, pointer);
    }
}

int stampedPuts(BIO* bio, const char* text)
{
    return stampedWrite(bio, text, static_cast<int>(strlen(text)));
}

// The index is drawn once and then kept: isStamped recognises our channels by this value, so it
// must not change between calls.
int stampedType()
{
    static const int type = BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR;
    return type;
}

const BIO_METHOD* stampedMethod()
{
    // Built on the first call, which C++ makes safe between threads, and kept for the life of the
    // process since the BIOs refer to it.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(stampedType(), "stamped datagram socket");
        if (!m)
            return m;
        BIO_meth_set_create(m, stampedCreate);
        BIO_meth_set_destroy(m, stampedDestroy);
        BIO_meth_set_read(m, stampedRead);
        BIO_meth_set_write(m, stampedWrite);
        BIO_meth_set_puts(m, stampedPuts);
        BIO_meth_set_ctrl(m, stampedCtrl);
        return m;
    }();
    return method;
}

// Guards stateOf: the data pointer of another kind of BIO is not a StampedDgram, and casting it
// would read foreign memory.
bool isStamped(BIO* bio)
{
    return bio && BIO_method_type(bio) == stampedType();
}

// A value our channel keeps, asked for with its control; 0 for another channel.
uint64_t stampedValue(BIO* bio, int command)
{
    if (!isStamped(bio))
        return 0;
    // Stays 0 if the control returns without storing a value.
    uint64_t value = 0;
    BIO_ctrl(bio, command, 0, &value);
    return value;
}

// Only marks the BIO; no connect() is made on the socket here. A failed allocation needs no test
// of its own, as makeBioAddress refuses null and BIO_ADDR_free accepts it.
int dgramSetConnected(BIO* bio, const sockaddr* peer)
{
    BIO_ADDR* address = BIO_ADDR_new();
    int result = 0;
    if (makeBioAddress(address, peer))
        result = BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, address) > 0 ? 1 : 0;
    BIO_ADDR_free(address);
    return result;
}

// Sets where an unconnected channel sends next; on our channel the next datagram received replaces
// it with its own source.
int dgramSetPeer(BIO* bio, const sockaddr* peer)
{
    BIO_ADDR* address = BIO_ADDR_new();
    int result = 0;
    if (makeBioAddress(address, peer))
        result = BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_PEER, 0, address) > 0 ? 1 : 0;
    BIO_ADDR_free(address);
    return result;
}

int getFd(BIO* bio)
{
    return static_cast<int>(BIO_get_fd(bio, nullptr));
}

int setFd(BIO* bio, int fd, int closeFlag)
{
    return static_cast<int>(BIO_set_fd(bio, fd, closeFlag));
}

int setRecvTimeout(BIO* bio, long seconds)
{
    timeval timeout{seconds, 0};
    return static_cast<int>(BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_RECV_TIMEOUT, 0, &timeout));
}

int setSendTimeout(BIO* bio, long usec)
{
    // Split because tv_usec has to stay below one million: 1500000 becomes 1 s and 500000
    // microseconds.
    timeval timeout{usec / 1000000, usec % 1000000};
    return static_cast<int>(BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_SEND_TIMEOUT, 0, &timeout));
}

// On our channel this also clears the flag, so a second call gives 0 until another receive finds
// nothing.
int recvTimedout(BIO* bio)
{
    return static_cast<int>(BIO_dgram_recv_timedout(bio));
}

int setNbio(BIO* bio, int nonBlocking)
{
    return static_cast<int>(BIO_set_nbio(bio, nonBlocking));
}

int sockInit()
{
    return 0;
}

int shouldRetry(BIO* bio)
{
    return BIO_should_retry(bio) ? 1 : 0;
}

// Filled by position, so the order must follow the fields of ssl_bio_ops. The two time-out setters
// have the same type, and the compiler would not notice them swapped.
const ssl_bio_ops kBioOps = {
    dgramSetConnected, ssl_bio_new_dgram,          getFd,   setFd,    dgramSetPeer, setRecvTimeout, setSendTimeout,
    recvTimedout,      ssl_bio_dgram_receive_time, setNbio, sockInit, BIO_read,     BIO_write,      shouldRetry,
    BIO_free,
};

} // namespace

BIO* ssl_bio_new_dgram(int fd, int close_flag)
{
    const BIO_METHOD* method = stampedMethod();
    if (!method)
        return nullptr;
    BIO* inner = BIO_new_dgram(fd, close_flag);
    if (!inner)
        return nullptr;
    BIO* bio = BIO_new(method);
    if (!bio) {
        BIO_free(inner);
        return nullptr;
    }
    // From here on the outer BIO owns the inner one, and freeing the outer frees both.
    stateOf(bio)->inner = inner;
    // Comes last because BIO_read and BIO_write refuse a BIO that is not marked initialised.
    BIO_set_init(bio, 1);
    return bio;
}

ssl_bio_strays::~ssl_bio_strays()
{
    // wake is still -1 in a box whose eventfd could not be made.
    if (wake >= 0)
        close(wake);
}

void ssl_bio_strays_hand(ssl_bio_strays* strays, const void* bytes, size_t length, const sockaddr_storage& source,
                         uint64_t receive_time)
{
    std::lock_guard<std::mutex> lock(strays->mutex);
    // With 1048000 bytes waiting, a datagram of 500 fits under the limit of 1048576, while one of
    // 1000 would make 1049000 and is dropped.
    if (length == 0 || strays->datagrams.size() >= SSL_BIO_STRAYS_MAX
        || strays->bytes + length > SSL_BIO_STRAYS_MAX_BYTES) {
        ++strays->dropped;
        return;
    }
    try {
        const auto* first = static_cast<const unsigned char*>(bytes);
        strays->datagrams.push_back({std::vector<unsigned char>(first, first + length), source, receive_time});
    } catch (const std::bad_alloc&) {
        ++strays->dropped;
        return;
    }
    // Raised only after push_back has succeeded, so that bytes matches the datagrams actually
    // held.
    strays->bytes += length;
    // Written while the lock is held, so ssl_bio_strays_take cannot empty the box between the push
    // and the wake. A dropped datagram wakes nobody; its count waits for the next take.
    eventfd_write(strays->wake, 1);
}

// Compares the fields, not the whole storage, whose unused bytes may differ. The IPv6 scope id is
// left out, and other address families never match, not even themselves.
bool ssl_bio_same_address(const sockaddr_storage& one, const sockaddr_storage& other)
{
    if (one.ss_family != other.ss_family)
        return false;
    if (one.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(one);
        const auto& b = reinterpret_cast<const sockaddr_in&>(other);
        return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    }
    if (one.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(one);
        const auto& b = reinterpret_cast<const sockaddr_in6&>(other);
        return a.sin6_port == b.sin6_port && memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
    }
    return false;
}

std::shared_ptr<ssl_bio_strays> ssl_bio_strays_create()
{
    std::shared_ptr<ssl_bio_strays> strays;
    try {
        strays = std::make_shared<ssl_bio_strays>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Non-blocking, because ssl_bio_strays_take reads it while holding the mutex, even when
    // nothing was handed.
    strays->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return strays->wake >= 0 ? strays : nullptr;
}

uint64_t ssl_bio_strays_take(ssl_bio_strays* strays, std::deque<ssl_bio_datagram>* out, size_t limit,
                             size_t limit_bytes)
{
    if (!strays || !out)
        return 0;
    std::lock_guard<std::mutex> lock(strays->mutex);
    eventfd_t ignored = 0;
    // One read resets the counter, however many datagrams were handed since the last take.
    eventfd_read(strays->wake, &ignored);
    // The limits cover what out already holds: with a limit of 10 and 8 datagrams in out, two more
    // are taken and the rest are counted as dropped.
    size_t outBytes = 0;
    for (const ssl_bio_datagram& datagram : *out)
        outBytes += datagram.bytes.size();
    uint64_t dropped = strays->dropped;
    for (ssl_bio_datagram& datagram : strays->datagrams) {
        const size_t size = datagram.bytes.size();
        // Goes on instead of stopping, since a smaller datagram further back may still fit the
        // byte limit.
        if (out->size() >= limit || outBytes + size > limit_bytes) {
            ++dropped;
            continue;
        }
        try {
            out->push_back(std::move(datagram));
        } catch (const std::bad_alloc&) {
            ++dropped;
            continue;
        }
        outBytes += size;
    }
    // Nothing stays for a later take: what was not moved has been counted, and the box starts
    // again from empty.
    strays->datagrams.clear();
    strays->bytes = 0;
    strays->dropped = 0;
    return dropped;
}

int ssl_bio_dgram_hand_strays(BIO* bio, std::shared_ptr<ssl_bio_strays> strays)
{
    StampedDgram* state = isStamped(bio) ? stateOf(bio) : nullptr;
    if (!state)
        return 0;
    // Replaces an earlier box and releases the reference to it; a null box turns the handing off.
    // It has no effect until the channel is connected.
    state->strays = std::move(strays);
    return 1;
}

// Looks at the socket only; datagrams queued on the channel stay there for
// ssl_bio_dgram_take_queued.
void ssl_bio_dgram_hand_waiting(BIO* bio)
{
    StampedDgram* state = isStamped(bio) ? stateOf(bio) : nullptr;
    if (!state || !state->inner || !state->strays)
        return;
    const int fd = static_cast<int>(BIO_get_fd(state->inner, nullptr));
    // At most what a socket's receive buffer holds of the smallest datagrams.
    for (int i = 0; fd >= 0 && i < 4096; ++i) {
        sockaddr_storage from{};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        // First the datagram's source and whole size, without taking it off the queue.
        const ssize_t size = recvmsg(fd, &message, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (size < 0 && errno == EINTR)
            continue;
        // Usually the queue is simply empty, which MSG_DONTWAIT reports as an error instead of
        // waiting.
        if (size < 0 || message.msg_namelen == 0)
            return;
        std::vector<unsigned char> bytes;
        const bool stray = isStray(state, from);
        if (stray && size > 0) {
            try {
                // Sized to the whole datagram, whose length MSG_TRUNC gave although the peek
                // offered no buffer. If memory is short, bytes stays empty and the datagram is
                // still taken off and counted as dropped.
                bytes.resize(static_cast<size_t>(size));
            } catch (const std::bad_alloc&) {
                bytes.clear();
            }
        }
        char none = 0;
        // One byte is enough to take a datagram off the queue when its payload is not wanted; the
        // kernel discards the rest.
        iovec io{bytes.empty() ? static_cast<void*>(&none) : bytes.data(), bytes.empty() ? size_t{1} : bytes.size()};
        alignas(cmsghdr) char control[kControlBufferSize];
        message = {};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Without MSG_PEEK this removes the datagram just peeked at, which requires that nobody
        // else reads the socket meanwhile.
        const ssize_t n = recvmsg(fd, &message, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        // A length of 0 makes ssl_bio_strays_hand count the datagram as dropped instead of storing
        // it.
        if (stray)
            ssl_bio_strays_hand(state->strays.get(), bytes.data(), bytes.empty() ? 0 : static_cast<size_t>(n), from,
                                receiveStampOf(&message));
    }
}

int ssl_bio_dgram_queue(BIO* bio, std::deque<ssl_bio_datagram>* datagrams)
{
    if (!isStamped(bio) || !datagrams)
        return 0;
    StampedDgram* state = stateOf(bio);
    if (!state)
        return 0;
    while (!datagrams->empty()) {
        // Reading an empty one from the queue would return 0, which a reader takes for a socket
        // that was shut down.
        if (datagrams->front().bytes.empty()) {
            datagrams->pop_front();
            continue;
        }
        try {
            state->queued.push_back(std::move(datagrams->front()));
        } catch (const std::bad_alloc&) {
            return 1; // the rest stays with the caller
        }
        // The size comes from the new element, since the caller's front has been moved from.
        state->queuedBytes += state->queued.back().bytes.size();
        datagrams->pop_front();
    }
    return 1;
}

void ssl_bio_dgram_take_queued(BIO* bio, std::deque<ssl_bio_datagram>* out)
{
    StampedDgram* state = isStamped(bio) ? stateOf(bio) : nullptr;
    if (!state || !out)
        return;
    // If memory runs out, the remaining datagrams stay queued and queuedBytes still matches them.
    while (!state->queued.empty()) {
        try {
            out->push_back(std::move(state->queued.front()));
        } catch (const std::bad_alloc&) {
            return;
        }
        state->queuedBytes -= out->back().bytes.size();
        state->queued.pop_front();
    }
}

int ssl_bio_enable_receive_stamps(int fd)
{
    int on = 1;
    // The stamps then arrive as the SCM_TIMESTAMPNS control messages that receiveStampOf looks
    // for.
    return setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0 ? 0 : errno;
}

uint64_t ssl_bio_dgram_receive_time(BIO* bio)
{
    return stampedValue(bio, SSL_BIO_CTRL_DGRAM_GET_RECEIVE_TIME);
}

// The count runs over the channel's whole life; reading it does not reset it.
uint64_t ssl_bio_dgram_empty_reads(BIO* bio)
{
    return stampedValue(bio, SSL_BIO_CTRL_DGRAM_GET_EMPTY_READS);
}

// Needs no isStamped test, because our channel passes the question to its inner BIO and a plain
// datagram BIO answers it itself.
socklen_t ssl_bio_dgram_get_peer(BIO* bio, sockaddr_storage* address)
{
    if (!bio || !address)
        return 0;
    BIO_ADDR* peer = BIO_ADDR_new();
    socklen_t length = 0;
    if (peer && BIO_dgram_get_peer(bio, peer) > 0)
        length = socketAddressOf(peer, address);
    BIO_ADDR_free(peer);
    return length;
}

const ssl_bio_ops& ssl_get_bio_ops()
{
    return kBioOps;
}
