#include "media/audio_client/net/ssl_bio.h"

#include "media/audio_client/base/qsys.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netinet/in.h>
#include <sys/time.h>

namespace {

// Room for the control messages that come with a datagram.
constexpr size_t kControlBufferSize = 1536;

// The channel's state: the library's datagram channel does everything but the receive, which
// we do ourselves to read the kernel's time stamp.
struct StampedDgram {
    BIO* inner = nullptr;
    BIO_ADDR* peer = nullptr;
    uint64_t lastReceiveTime = 0;
    bool timedOut = false;
    uint64_t emptyReads = 0;
};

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
        return BIO_ADDR_rawmake(out, AF_INET, &in->sin_addr, sizeof in->sin_addr, in->sin_port) == 1;
    }
    if (address->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return BIO_ADDR_rawmake(out, AF_INET6, &in6->sin6_addr, sizeof in6->sin6_addr, in6->sin6_port) == 1;
    }
    return false;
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
    int64_t age = realNsec - stampNsec;
    if (age < 0)
        age = 0;
    return static_cast<uint64_t>(age) < monotonicNow ? monotonicNow - static_cast<uint64_t>(age) : 0;
}

uint64_t receiveStampOf(msghdr* message)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(message); c; c = CMSG_NXTHDR(message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS
            && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec stamp{};
            memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            return monotonicFromRealtime(stamp);
        }
    }
    return 0;
}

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

int stampedRead(BIO* bio, char* buffer, int length)
{
    StampedDgram* state = stateOf(bio);
    BIO_clear_retry_flags(bio);
    if (!state || !state->inner || !buffer || length < 0)
        return -1;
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
    ssize_t n = recvmsg(fd, &message, 0);
    if (n < 0) {
        int error = errno;
        if (BIO_dgram_non_fatal_error(error)) {
            BIO_set_retry_read(bio);
            state->timedOut = error == EAGAIN || error == EWOULDBLOCK;
            state->emptyReads += state->timedOut;
        }
        return -1;
    }
    if (n == 0 && message.msg_namelen == 0)
        return 0; // the socket was shut down: nothing more will come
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
        if (pointer)
            *static_cast<uint64_t*>(pointer) = state->lastReceiveTime;
        return static_cast<long>(state->lastReceiveTime);
    case SSL_BIO_CTRL_DGRAM_GET_EMPTY_READS:
        if (pointer)
            *static_cast<uint64_t*>(pointer) = state->emptyReads;
        return 1;
    case BIO_CTRL_DGRAM_GET_RECV_TIMER_EXP: {
        bool timedOut = state->timedOut;
        state->timedOut = false;
        return timedOut ? 1 : 0;
    }
    case BIO_CTRL_DUP: return 0; // a copy would share the inner channel
    default: return BIO_ctrl(state->inner, command, number, pointer);
    }
}

int stampedPuts(BIO* bio, const char* text)
{
    return stampedWrite(bio, text, static_cast<int>(strlen(text)));
}

int stampedType()
{
    static const int type = BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR;
    return type;
}

const BIO_METHOD* stampedMethod()
{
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

bool isStamped(BIO* bio)
{
    return bio && BIO_method_type(bio) == stampedType();
}

// A value our channel keeps, asked for with its control; 0 for another channel.
uint64_t stampedValue(BIO* bio, int command)
{
    if (!isStamped(bio))
        return 0;
    uint64_t value = 0;
    BIO_ctrl(bio, command, 0, &value);
    return value;
}

int dgramSetConnected(BIO* bio, const sockaddr* peer)
{
    BIO_ADDR* address = BIO_ADDR_new();
    int result = 0;
    if (makeBioAddress(address, peer))
        result = BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, address) > 0 ? 1 : 0;
    BIO_ADDR_free(address);
    return result;
}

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
    timeval timeout{usec / 1000000, usec % 1000000};
    return static_cast<int>(BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_SEND_TIMEOUT, 0, &timeout));
}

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
    stateOf(bio)->inner = inner;
    BIO_set_init(bio, 1);
    return bio;
}

int ssl_bio_enable_receive_stamps(int fd)
{
    int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0 ? 0 : errno;
}

uint64_t ssl_bio_dgram_receive_time(BIO* bio)
{
    return stampedValue(bio, SSL_BIO_CTRL_DGRAM_GET_RECEIVE_TIME);
}

uint64_t ssl_bio_dgram_empty_reads(BIO* bio)
{
    return stampedValue(bio, SSL_BIO_CTRL_DGRAM_GET_EMPTY_READS);
}

socklen_t ssl_bio_dgram_get_peer(BIO* bio, sockaddr_storage* address)
{
    if (!bio || !address)
        return 0;
    BIO_ADDR* peer = BIO_ADDR_new();
    socklen_t length = 0;
    if (peer && BIO_dgram_get_peer(bio, peer) > 0) {
        memset(address, 0, sizeof *address);
        int family = BIO_ADDR_family(peer);
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(address);
            size_t size = sizeof in->sin_addr;
            if (BIO_ADDR_rawaddress(peer, &in->sin_addr, &size) && size == sizeof in->sin_addr) {
                in->sin_family = AF_INET;
                in->sin_port = BIO_ADDR_rawport(peer);
                length = sizeof *in;
            }
        } else if (family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
            size_t size = sizeof in6->sin6_addr;
            if (BIO_ADDR_rawaddress(peer, &in6->sin6_addr, &size) && size == sizeof in6->sin6_addr) {
                in6->sin6_family = AF_INET6;
                in6->sin6_port = BIO_ADDR_rawport(peer);
                length = sizeof *in6;
            }
        }
    }
    BIO_ADDR_free(peer);
    return length;
}

const ssl_bio_ops& ssl_get_bio_ops()
{
    return kBioOps;
}
