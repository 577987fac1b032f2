#pragma once

// Channel operations of the TLS library that the DTLS listener and peer use, and our own
// datagram channel: it behaves as the library's datagram channel and also notes when the
// kernel received the last datagram. Datagrams can be queued on the channel, to be received
// before the socket's; and a connected channel can hand the datagrams that come from another
// source than its peer to a box of strays instead of to its reader.

#include <openssl/bio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <vector>

// Channel controls that return the receive time of the last datagram (see
// ssl_bio_dgram_receive_time) and the count of reads that found nothing waiting (see
// ssl_bio_dgram_empty_reads).
enum {
    SSL_BIO_CTRL_DGRAM_GET_RECEIVE_TIME = 4000,
    SSL_BIO_CTRL_DGRAM_GET_EMPTY_READS = 4001,
};

// A datagram channel on a UDP socket; with close_flag (BIO_CLOSE) freeing the channel closes
// the socket. None when memory is short.
//
// Each receive also collects the kernel's receive time stamp of the datagram when the socket
// has stamps switched on (ssl_bio_enable_receive_stamps). A datagram without payload is dropped
// (the read asks to be retried); a read of a socket that was shut down returns 0.
BIO* ssl_bio_new_dgram(int fd, int close_flag);
// Switches the kernel's receive time stamps on for the socket: 0, or the system's error number.
int ssl_bio_enable_receive_stamps(int fd);
// Monotonic host time in nanoseconds (the scale of qsys_time_nsec) at which the kernel received
// the last datagram read through the channel; 0 when that datagram came without a stamp or
// the channel is not one of ours.
uint64_t ssl_bio_dgram_receive_time(BIO* bio);
// How many receives through the channel found no datagram waiting (the socket would have
// blocked); 0 for a channel that is not one of ours.
uint64_t ssl_bio_dgram_empty_reads(BIO* bio);

// A datagram read off a socket: its payload, its source, and the monotonic host time in
// nanoseconds at which the kernel received it (0 when unknown).
struct ssl_bio_datagram {
    std::vector<unsigned char> bytes;
    sockaddr_storage source{};
    uint64_t receive_time = 0;
};

enum {
    SSL_BIO_STRAYS_MAX = 256,
    SSL_BIO_STRAYS_MAX_BYTES = 1 << 20,
};

// Datagrams that connected channels received from other sources than their peers, in the order
// handed, for one reader. A socket sharing a port with others may be given any datagram of the
// port until it is connected, and keeps them after. Any thread may hand; at most
// SSL_BIO_STRAYS_MAX datagrams and SSL_BIO_STRAYS_MAX_BYTES bytes wait, more are counted and
// dropped, and so are datagrams without payload. Each datagram handed makes wake (an eventfd the
// box owns) readable.
struct ssl_bio_strays {
    std::mutex mutex;
    std::deque<ssl_bio_datagram> datagrams;
    size_t bytes = 0;
    uint64_t dropped = 0;
    int wake = -1;
    ~ssl_bio_strays();
};
// A new box, or none when its eventfd cannot be made or memory is short.
std::shared_ptr<ssl_bio_strays> ssl_bio_strays_create();
// Hands the box a copy of the datagram (its bytes, source and receive time), or counts it dropped.
void ssl_bio_strays_hand(ssl_bio_strays* strays, const void* bytes, size_t length, const sockaddr_storage& source,
                         uint64_t receive_time);
// Moves the datagrams handed so far to the end of out (while it holds fewer than limit datagrams
// and limit_bytes bytes; the others are dropped) and empties wake: the count dropped since the
// last take.
uint64_t ssl_bio_strays_take(ssl_bio_strays* strays, std::deque<ssl_bio_datagram>* out, size_t limit,
                             size_t limit_bytes);
// From now on our connected channel hands the datagrams it receives from other sources than its
// peer to the box (it holds a reference); its reader never sees them. 1, or 0 when the channel
// is not one of ours.
int ssl_bio_dgram_hand_strays(BIO* bio, std::shared_ptr<ssl_bio_strays> strays);
// For a channel with a box of strays about to close: reads, without waiting, what waits on its
// socket, handing the datagrams of other sources to the box and dropping the others.
void ssl_bio_dgram_hand_waiting(BIO* bio);
// Moves the datagrams to the end of our channel's queue: its receives return the queued ones, in
// order, before any of the socket's, each as if it had just come (its source becomes the
// channel's peer address, its receive time the channel's; a short buffer gets the first bytes).
// Datagrams without payload are dropped. While the queue holds any, the channel has pending
// bytes. 1, or 0 when the channel is not one of ours (the datagrams are left where they are).
int ssl_bio_dgram_queue(BIO* bio, std::deque<ssl_bio_datagram>* datagrams);
// Moves the datagrams still queued on our channel, in order, to the end of out.
void ssl_bio_dgram_take_queued(BIO* bio, std::deque<ssl_bio_datagram>* out);

// Whether the socket addresses are of one IPv4 or IPv6 address and port.
bool ssl_bio_same_address(const sockaddr_storage& one, const sockaddr_storage& other);

// The datagram channel's peer address as a socket address (IPv4 or IPv6): its length, or 0
// when the channel has none.
socklen_t ssl_bio_dgram_get_peer(BIO* bio, struct sockaddr_storage* address);

// Thin wrappers over the library's channel layer, in one table.
struct ssl_bio_ops {
    // Marks the datagram channel connected to that peer (IPv4 or IPv6): 1 done, 0 failure.
    int (*dgram_set_connected)(BIO* bio, const struct sockaddr* peer);
    BIO* (*new_dgram)(int fd, int close_flag);
    // The channel's socket, or -1.
    int (*get_fd)(BIO* bio);
    int (*set_fd)(BIO* bio, int fd, int close_flag);
    // Sets the datagram peer address: 1 done, 0 failure.
    int (*dgram_set_peer)(BIO* bio, const struct sockaddr* peer);
    // Receive time-out in whole seconds (0: a receive blocks until a datagram comes).
    int (*dgram_set_recv_timeout)(BIO* bio, long seconds);
    int (*dgram_set_send_timeout)(BIO* bio, long usec);
    // 1 when the last receive ran out of time.
    int (*dgram_recv_timedout)(BIO* bio);
    uint64_t (*dgram_receive_time)(BIO* bio);
    int (*set_nbio)(BIO* bio, int non_blocking);
    // Prepares the library's socket layer; always 0.
    int (*sock_init)();
    int (*read)(BIO* bio, void* buffer, int length);
    int (*write)(BIO* bio, const void* bytes, int length);
    // Whether the last call should be retried.
    int (*should_retry)(BIO* bio);
    int (*free)(BIO* bio);
};

const ssl_bio_ops& ssl_get_bio_ops();
