#pragma once

// Channel operations of the TLS library that the DTLS listener and peer use, and our own
// datagram channel: it behaves as the library's datagram channel and also notes when the
// kernel received the last datagram.

#include <openssl/bio.h>

#include <cstdint>
#include <sys/socket.h>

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
