#pragma once

// DTLS peer: one DTLS connection on a UDP socket bound to a local address and connected to
// the remote one. It runs the handshake in either role with retransmissions, reads and writes
// records (each read can report when the kernel received its datagram), waits for the socket,
// can be woken from another thread while it waits, and closes with a close notification.
//
// A server's peer shares its listener's port, and its socket may be given datagrams of other
// clients in the moment before it is connected. The listener has its channel hand those to the
// listener (ssl_bio_dgram_hand_strays): the peer's reads pass them on as they come, and its close
// passes on those still waiting, so that none is lost.
//
// A peer is used by one thread; wake may be called from any thread.

#include "media/audio_client/net/ssl.h"
#include "media/audio_client/net/ssl_bio.h"

#include <openssl/ssl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>

struct qlog_file;
struct qlog_logger;

// Directions of wait.
enum {
    DTLS_PEER_WAIT_READ = 1 << 0,
    DTLS_PEER_WAIT_WRITE = 1 << 1,
};

// Results of the peer's operations are the I/O results of ssl.h: SSL_IO_DONE (0), SSL_IO_ERROR
// (1), SSL_IO_CLOSED (3), SSL_IO_WANT_WRITE (4), SSL_IO_WANT_READ (5), SSL_IO_TIMEOUT (8).
// Time-outs are in microseconds.
struct dtls_peer {
    // Log lines go to the logger from now on instead of the file sink.
    void (*set_logger)(dtls_peer* peer, qlog_logger* logger);
    // Server handshake.
    int (*accept)(dtls_peer* peer, int64_t timeout);
    // One step of the server handshake that never waits, for a caller that polls the socket
    // itself: 0 done; 5 (or 4) while the handshake waits for the client, with *retransmit_in the
    // microseconds until the step must run again to retransmit (-1: only when the socket is
    // readable); or an I/O result. Call it when the socket is readable or *retransmit_in passed.
    int (*accept_step)(dtls_peer* peer, int64_t* retransmit_in);
    // Waits until the socket is ready for one of the wanted directions (in) and reports the
    // ready ones (out): 0 ready, 8 time-out or woken, 1 failure. Unread bytes that the connection
    // already holds count as readable at once.
    int (*wait)(dtls_peer* peer, int* directions, int64_t timeout);
    // 0 when the connection holds unread bytes, else 8.
    int (*pending)(dtls_peer* peer);
    // read_timed without the receive time.
    int (*read)(dtls_peer* peer, void* buffer, size_t* length, int64_t timeout);
    // Reads one record into the buffer (length: its size in, the record's size out). With a
    // time-out the peer waits for a record, else a read that must wait returns 5 (or 4) at once.
    // receive_time (when given) gets the monotonic host time in nanoseconds at which the kernel
    // received the record's datagram (0 when unknown).
    int (*read_timed)(dtls_peer* peer, void* buffer, size_t* length, int64_t timeout, uint64_t* receive_time);
    // Writes the bytes as one record (length: the count in, the written count out), then, unless
    // read_after_write is off, reads nothing so that protocol records that arrived meanwhile are
    // handled. A wait that runs out returns the want result (4 or 5).
    int (*write)(dtls_peer* peer, const void* bytes, size_t* length, int64_t timeout);
    // Client handshake. When nothing at all came from the server it gives up at 60% of the
    // time-out.
    int (*connect)(dtls_peer* peer, int64_t timeout);
    // 1 when the other side's close notification was received, else 0.
    int (*is_shutdown_received)(dtls_peer* peer);
    // Sends the close notification and closes the connection and the socket; 0.
    int (*close)(dtls_peer* peer);
    // Makes a wait in another thread return 8 (or the next wait, when none runs): 0, or 1.
    int (*wake)(dtls_peer* peer);
    // Makes the remote address text anew: 0, or 1.
    int (*remote_address_text_rebuild)(dtls_peer* peer);
    // "address:port" of the remote side.
    const char* (*remote_address_text)(dtls_peer* peer);
    // Closes and frees the peer.
    void (*destroy)(dtls_peer* peer);

    const ssl_ops* ssl;
    const ssl_bio_ops* bio;
    int socket = -1;
    sockaddr_storage local_address{};
    sockaddr_storage remote_address{};
    int wake_fd = -1;
    std::atomic<bool> wake_flag{false};
    SSL* connection = nullptr; // one reference held by the peer
    // Off for an owner that reads the peer often anyway: a write then costs no receive.
    bool read_after_write = true;
    qlog_logger* logger = nullptr;
    qlog_file* file = nullptr;
    std::string remote_text;
};

// A peer for the connection (the peer takes one more reference on it) on a new UDP socket bound
// to local and connected to remote (IPv4 or IPv6, both of one family). With qos the socket's
// packets are marked with class selector 6. Log lines go to the file sink (may be none).
// 0 with the peer in *out, or 1.
int dtls_peer_create(dtls_peer** out, qlog_file* file, const struct sockaddr* local, const struct sockaddr* remote,
                     SSL* connection, int qos);

// The "address:port" text of an IPv4 or IPv6 socket address ("?" for another family).
std::string dtls_peer_address_text(const struct sockaddr* address);
