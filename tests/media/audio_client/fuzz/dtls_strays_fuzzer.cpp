// libFuzzer target: the datagram channel that a server's DTLS peer and its listener read through
// (media/audio_client/net/ssl_bio.h), over loopback UDP sockets of the fuzzer's own. The peer's
// socket is bound first and connected to its client later, as a server's peer is, so that three
// strangers' datagrams can wait on it. Each step of the script read from the input is one of: a
// datagram of any bytes (none too) from the client or a stranger to the peer's socket; the socket
// connected to the client, its channel made and given a box of strays; a read through the channel
// into a buffer of any size; datagrams of any bytes, source (IPv4, IPv6 or neither) and receive
// time queued on the channel; those still queued taken back; the box emptied into a list of any
// room that may already hold some; the channel about to close, handing on what waits.
//
// The fuzzer keeps its own account of the socket's queue, the channel's queue and the box, and
// aborts when the channel departs from it: a read gives other bytes than the next queued datagram
// or the client's next one (each cut to the buffer), or gives its reader a stranger's datagram;
// the box holds other datagrams than the strangers' that reads passed on (cut to the reader's
// buffer) or the close passed on (whole), in order, or counts other drops; its eventfd is not
// readable while it holds any; the channel's peer address, receive time or pending bytes are not
// those of the datagram it gave last and of its queue; what is taken back is not what was queued.

#include "media/audio_client/net/ssl_bio.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <openssl/bio.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

constexpr int kStrangers = 3;
constexpr int kClient = 0; // senders: the client, then the strangers 1..3
constexpr size_t kMaxDatagram = 1400;
constexpr int kMaxSends = 72;
// Strays one read passes on at most before it gives its reader a turn (ssl_bio.cpp).
constexpr int kStraysPerRead = 64;

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "dtls_strays_fuzzer: %s\n", what);
    abort();
}

void check(bool holds, const char* what)
{
    if (!holds)
        fail(what);
}

// Whether the eventfd is readable now (libFuzzer's timer signal may interrupt the look).
bool readable(int fd)
{
    pollfd look{fd, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&look, 1, 0)) < 0 && errno == EINTR) { }
    return ready == 1 && (look.revents & POLLIN);
}

sockaddr_storage storageOf(const sockaddr_in& in)
{
    sockaddr_storage storage{};
    memcpy(&storage, &in, sizeof in);
    return storage;
}

bool sameSource(const sockaddr_storage& one, const sockaddr_storage& other)
{
    if (one.ss_family != other.ss_family)
        return false;
    if (one.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(one);
        const auto& b = reinterpret_cast<const sockaddr_in&>(other);
        return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    }
    const auto& a = reinterpret_cast<const sockaddr_in6&>(one);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(other);
    return one.ss_family == AF_INET6 && a.sin6_port == b.sin6_port
        && memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
}

// A UDP socket on 127.0.0.1 (a port of the system's choosing), its address in *bound.
int loopbackSocket(sockaddr_in* bound)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    *bound = {};
    bound->sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &bound->sin_addr);
    socklen_t length = sizeof *bound;
    if (fd >= 0
        && (bind(fd, reinterpret_cast<sockaddr*>(bound), sizeof *bound) != 0
            || getsockname(fd, reinterpret_cast<sockaddr*>(bound), &length) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The bytes the socket's receive queue takes up.
uint32_t receiveMemory(int fd)
{
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    return getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) == 0 ? info[SK_MEMINFO_RMEM_ALLOC] : 0;
}

struct Datagram {
    int from = kClient;
    std::vector<uint8_t> bytes;
};

struct Sockets {
    Sockets()
    {
        peer = loopbackSocket(&peerAddress);
        client = loopbackSocket(&clientAddress);
        for (int i = 0; i < kStrangers; ++i)
            strangers[i] = loopbackSocket(&strangerAddresses[i]);
        // Room for every datagram a script sends.
        const int room = 1 << 20;
        ok = peer >= 0 && client >= 0 && std::all_of(strangers, strangers + kStrangers, [](int fd) { return fd >= 0; })
            && ssl_bio_enable_receive_stamps(peer) == 0
            && setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &room, sizeof room) == 0;
    }
    ~Sockets()
    {
        for (int fd : {peer, client, strangers[0], strangers[1], strangers[2]})
            if (fd >= 0)
                close(fd);
    }
    int sender(int from) const { return from == kClient ? client : strangers[from - 1]; }
    sockaddr_storage source(int from) const
    {
        return storageOf(from == kClient ? clientAddress : strangerAddresses[from - 1]);
    }

    int peer = -1;
    int client = -1;
    int strangers[kStrangers] = {-1, -1, -1};
    sockaddr_in peerAddress{};
    sockaddr_in clientAddress{};
    sockaddr_in strangerAddresses[kStrangers]{};
    bool ok = false;
};

// The fuzzer's account of the box: the strays it holds and the drops it counted.
struct Box {
    std::deque<Datagram> held;
    size_t bytes = 0;
    uint64_t dropped = 0;

    void hand(int from, std::vector<uint8_t> bytes)
    {
        if (bytes.empty() || held.size() >= SSL_BIO_STRAYS_MAX
            || this->bytes + bytes.size() > SSL_BIO_STRAYS_MAX_BYTES) {
            ++dropped;
            return;
        }
        this->bytes += bytes.size();
        held.push_back({from, std::move(bytes)});
    }
};

// One datagram to the peer's socket; one the socket takes is waited for, so that the account
// holds the socket's order.
void send(Sockets& s, FuzzedDataProvider& in, bool connected, std::deque<Datagram>* socketQueue)
{
    Datagram d;
    d.from = in.ConsumeIntegralInRange<int>(kClient, kStrangers);
    d.bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kMaxDatagram));
    // Once the socket is connected, no other socket has the port: a stranger's datagram is lost.
    const bool arrives = d.from == kClient || !connected;
    const uint32_t before = receiveMemory(s.peer);
    const ssize_t sent = sendto(s.sender(d.from), d.bytes.data(), d.bytes.size(), 0,
                                reinterpret_cast<const sockaddr*>(&s.peerAddress), sizeof s.peerAddress);
    check(sent == static_cast<ssize_t>(d.bytes.size()), "a loopback datagram was not sent");
    if (!arrives)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (receiveMemory(s.peer) == before && std::chrono::steady_clock::now() < deadline)
        sched_yield();
    check(receiveMemory(s.peer) != before, "a loopback datagram did not arrive");
    socketQueue->push_back(std::move(d));
}

// A queued datagram: any bytes, a source of IPv4, IPv6 or neither, any receive time.
ssl_bio_datagram madeUp(FuzzedDataProvider& in, const Sockets& s)
{
    ssl_bio_datagram d;
    d.bytes = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(0, kMaxDatagram));
    d.receive_time = in.ConsumeIntegral<uint64_t>();
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: d.source = s.source(in.ConsumeIntegralInRange<int>(kClient, kStrangers)); break;
    case 1: {
        sockaddr_in in4{};
        in4.sin_family = AF_INET;
        in4.sin_port = in.ConsumeIntegral<uint16_t>();
        in4.sin_addr.s_addr = in.ConsumeIntegral<uint32_t>();
        d.source = storageOf(in4);
        break;
    }
    case 2: {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&d.source);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = in.ConsumeIntegral<uint16_t>();
        std::vector<uint8_t> address = in.ConsumeBytes<uint8_t>(sizeof in6->sin6_addr);
        if (!address.empty())
            memcpy(&in6->sin6_addr, address.data(), address.size());
        break;
    }
    default: d.source.ss_family = AF_UNIX; break;
    }
    return d;
}

void checkPeer(BIO* bio, const sockaddr_storage& expected)
{
    sockaddr_storage peer{};
    check(ssl_bio_dgram_get_peer(bio, &peer) != 0 && sameSource(peer, expected),
          "the channel's peer address is not the source of the datagram it gave last");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // One processor: loopback datagrams then reach the socket in the order they were sent.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof one, &one);
                break;
            }
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    Sockets s;
    check(s.ok, "loopback sockets could not be made");

    std::deque<Datagram> socketQueue;          // waiting on the peer's socket, in order
    std::deque<ssl_bio_datagram> channelQueue; // queued on the channel
    Box box;
    BIO* bio = nullptr;
    std::shared_ptr<ssl_bio_strays> strays;
    sockaddr_storage lastSource{};
    int sends = 0;

    for (int step = 0; step < 96 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange<int>(0, 6)) {
        case 0:
            if (sends++ < kMaxSends)
                send(s, in, bio != nullptr, &socketQueue);
            break;
        case 1: {
            if (bio)
                break;
            check(connect(s.peer, reinterpret_cast<const sockaddr*>(&s.clientAddress), sizeof s.clientAddress) == 0,
                  "the peer's socket could not be connected");
            check(fcntl(s.peer, F_SETFL, fcntl(s.peer, F_GETFL) | O_NONBLOCK) == 0, "no non-blocking socket");
            bio = ssl_bio_new_dgram(s.peer, BIO_NOCLOSE);
            strays = ssl_bio_strays_create();
            check(bio && strays, "no channel or box");
            check(ssl_get_bio_ops().dgram_set_connected(bio, reinterpret_cast<const sockaddr*>(&s.clientAddress)) == 1,
                  "the channel could not be connected");
            check(ssl_bio_dgram_hand_strays(bio, strays) == 1, "the box was refused");
            lastSource = s.source(kClient);
            break;
        }
        case 2: {
            if (!bio)
                break;
            const size_t length = in.ConsumeIntegralInRange<size_t>(1, kMaxDatagram + 16);
            std::vector<uint8_t> buffer(length);
            const int n = BIO_read(bio, buffer.data(), static_cast<int>(length));
            if (!channelQueue.empty()) {
                ssl_bio_datagram expected = std::move(channelQueue.front());
                channelQueue.pop_front();
                const size_t cut = std::min(expected.bytes.size(), length);
                check(n == static_cast<int>(cut)
                          && std::equal(buffer.begin(), buffer.begin() + n, expected.bytes.begin()),
                      "a read did not give the next queued datagram");
                check(ssl_bio_dgram_receive_time(bio) == expected.receive_time,
                      "the receive time is not the queued datagram's");
                if (expected.source.ss_family == AF_INET || expected.source.ss_family == AF_INET6)
                    lastSource = expected.source;
                checkPeer(bio, lastSource);
                break;
            }
            // The strangers' datagrams before the client's next one are passed on, cut to the
            // buffer; then the client's is given, or a datagram without payload dropped.
            int handed = 0;
            int expectedResult = -1;
            std::vector<uint8_t> expectedBytes;
            while (!socketQueue.empty()) {
                Datagram d = std::move(socketQueue.front());
                socketQueue.pop_front();
                if (d.from != kClient) {
                    d.bytes.resize(std::min(d.bytes.size(), length));
                    box.hand(d.from, std::move(d.bytes));
                    if (++handed == kStraysPerRead)
                        break;
                    continue;
                }
                if (!d.bytes.empty()) {
                    expectedBytes.assign(d.bytes.begin(), d.bytes.begin() + std::min(d.bytes.size(), length));
                    expectedResult = static_cast<int>(expectedBytes.size());
                }
                lastSource = s.source(kClient);
                break;
            }
            check(n == expectedResult, "a read gave what it should not have");
            if (n > 0) {
                check(std::equal(expectedBytes.begin(), expectedBytes.end(), buffer.begin()),
                      "a read did not give the client's next datagram");
                check(ssl_bio_dgram_receive_time(bio) != 0, "a datagram of the socket came without its time");
                checkPeer(bio, lastSource);
            } else {
                check(BIO_should_retry(bio), "a read that found nothing to give does not ask to be retried");
            }
            break;
        }
        case 3: {
            if (!bio)
                break;
            std::deque<ssl_bio_datagram> made;
            for (int count = in.ConsumeIntegralInRange<int>(0, 4); count > 0; --count)
                made.push_back(madeUp(in, s));
            for (const ssl_bio_datagram& d : made)
                if (!d.bytes.empty())
                    channelQueue.push_back(d);
            check(ssl_bio_dgram_queue(bio, &made) == 1 && made.empty(), "datagrams were not queued");
            break;
        }
        case 4: {
            if (!bio)
                break;
            std::deque<ssl_bio_datagram> taken;
            ssl_bio_dgram_take_queued(bio, &taken);
            check(taken.size() == channelQueue.size(), "not every queued datagram was taken back");
            for (size_t i = 0; i < taken.size(); ++i)
                check(taken[i].bytes == channelQueue[i].bytes
                          && memcmp(&taken[i].source, &channelQueue[i].source, sizeof taken[i].source) == 0
                          && taken[i].receive_time == channelQueue[i].receive_time,
                      "a datagram taken back is not the one queued");
            channelQueue.clear();
            break;
        }
        case 5: {
            if (!strays)
                break;
            check(readable(strays->wake) == !box.held.empty(), "the box's eventfd does not tell that it holds any");
            // A list of any room, which may already hold some of its own.
            const size_t limit = in.ConsumeIntegralInRange<size_t>(0, 8);
            const size_t limitBytes = in.ConsumeIntegralInRange<size_t>(0, 4 * kMaxDatagram);
            std::deque<ssl_bio_datagram> out(in.ConsumeIntegralInRange<size_t>(0, 3));
            size_t outBytes = 0;
            for (ssl_bio_datagram& d : out) {
                d.bytes.assign(in.ConsumeIntegralInRange<size_t>(0, 200), 0x5a);
                outBytes += d.bytes.size();
            }
            const size_t before = out.size();
            std::deque<Datagram> kept;
            uint64_t dropped = box.dropped;
            for (Datagram& d : box.held) {
                if (before + kept.size() >= limit || outBytes + d.bytes.size() > limitBytes) {
                    ++dropped;
                    continue;
                }
                outBytes += d.bytes.size();
                kept.push_back(std::move(d));
            }
            check(ssl_bio_strays_take(strays.get(), &out, limit, limitBytes) == dropped, "the box counted other drops");
            check(out.size() == before + kept.size(), "the box held other strays");
            for (size_t i = 0; i < kept.size(); ++i)
                check(out[before + i].bytes == kept[i].bytes
                          && sameSource(out[before + i].source, s.source(kept[i].from)),
                      "a stray is not the stranger's datagram");
            check(!readable(strays->wake), "the box's eventfd stays readable once emptied");
            box = Box{};
            break;
        }
        case 6:
            if (!bio)
                break;
            // What waits on the socket: the strangers' datagrams are passed on whole.
            ssl_bio_dgram_hand_waiting(bio);
            for (Datagram& d : socketQueue)
                if (d.from != kClient)
                    box.hand(d.from, std::move(d.bytes));
            socketQueue.clear();
            break;
        }
        if (bio)
            check(
                BIO_ctrl_pending(bio) ==
                    [&] {
                        size_t bytes = 0;
                        for (const ssl_bio_datagram& d : channelQueue)
                            bytes += d.bytes.size();
                        return bytes;
                    }(),
                "the channel's pending bytes are not its queue's");
    }
    if (strays) {
        std::deque<ssl_bio_datagram> out;
        check(ssl_bio_strays_take(strays.get(), &out, SSL_BIO_STRAYS_MAX, SSL_BIO_STRAYS_MAX_BYTES) == box.dropped
                  && out.size() == box.held.size(),
              "the box held other strays at the end");
    }
    BIO_free(bio);
    return 0;
}
