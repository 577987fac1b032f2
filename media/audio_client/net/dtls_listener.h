#pragma once

// DTLS listener: the server side of a DTLS service on a UDP port. New clients first go
// through a stateless cookie exchange; each client that returns a valid cookie gets a DTLS
// peer of its own (a socket bound to the listener's address and connected to the client),
// handed to the new-peer handler, which runs the server handshake.
//
// Until a new peer's socket is connected, the system may give it datagrams of other clients
// writing to the port. The peer hands them back (dtls_peer.h) as its owner reads it or closes it,
// and the listener reads them, before its socket's next ones, as if they had come to it: up to
// SSL_BIO_STRAYS_MAX datagrams and SSL_BIO_STRAYS_MAX_BYTES bytes wait, more are dropped and
// counted in a log line at most once a second. One that came before its client got a peer is
// dropped too: the client sent it again, and that copy made the peer (a second peer for the
// client would take its datagrams from the first).

#include "media/audio_client/net/dtls_peer.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/net/ssl_bio.h"

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <utility>
#include <vector>

struct qlog_file;
struct qlog_logger;

// Result codes.
enum {
    DTLS_LISTENER_OK = 0,
    DTLS_LISTENER_NO_MEMORY = 3,
    DTLS_LISTENER_NULL_POINTER = 4,
    DTLS_LISTENER_SSL_ERROR = 5,
    DTLS_LISTENER_X509_CERTIFICATE_ERROR = 6,
    DTLS_LISTENER_X509_KEY_ERROR = 7,
    DTLS_LISTENER_X509_ERROR = 8,
    DTLS_LISTENER_SSL_NOT_INITIALIZED = 9,
    DTLS_LISTENER_APR_ERROR = 10,
};

// Flags.
enum {
    // Accept every cookie without checking it.
    DTLS_LISTENER_FLAG_UNCHECKED_COOKIES = 1 << 0,
};

struct dtls_listener;

// Called on the run's thread with each new peer, which it then owns.
using dtls_listener_peer_handler = void (*)(dtls_listener* listener, dtls_peer* peer, void* user_data);

struct dtls_listener {
    // The text of a result code.
    const char* (*error_text)(int code);
    // Binds a UDP socket to host (an IPv4 or IPv6 address or a name; none: every IPv4 address)
    // and port (port 0: any free port, see bound_address) and
    // serves clients until stop: 0, or 1 (or 3) when the socket cannot be made or serving
    // fails.
    int (*run)(dtls_listener* listener, const char* host, int port);
    // Ends a run from another thread and waits until it has left its loop; 0.
    int (*stop)(dtls_listener* listener);
    void (*set_peer_handler)(dtls_listener* listener, dtls_listener_peer_handler handler, void* user_data);
    void (*set_flags)(dtls_listener* listener, int flags);
    void (*destroy)(dtls_listener* listener);

    std::atomic<bool> running{false};
    std::atomic<bool> stop_requested{false};
    std::recursive_mutex mutex;
    std::condition_variable_any stopped;
    qlog_file* file = nullptr;
    qlog_logger* logger = nullptr;
    ssl_ops ssl{};
    ssl_bio_ops bio{};
    std::string host;
    int port = 0;
    std::atomic<int> flags{0};
    // Where the running listener is bound; valid while running is set.
    sockaddr_storage bound_address{};
    SSL_CTX* context = nullptr;
    std::string certificate_path;
    std::string key_path;
    std::vector<unsigned char> certificate;
    std::vector<unsigned char> key;
    dtls_listener_peer_handler peer_handler = nullptr;
    void* peer_handler_data = nullptr;
    int server_socket = -1;
    // Where new peers hand back datagrams of other clients, and (the run's) those taken from it
    // that wait to be read, the count dropped since the last log line and when that was (µs).
    std::shared_ptr<ssl_bio_strays> strays;
    std::deque<ssl_bio_datagram> backlog;
    // The clients the last peers were made for, and when (qsys_time_nsec), newest last.
    std::deque<std::pair<sockaddr_storage, uint64_t>> recent_peers;
    uint64_t strays_dropped = 0;
    uint64_t strays_logged = 0;
};

// A listener serving with the certificate (DER) and its RSA private key (DER, PKCS#1); log lines
// go to the logger (may be none). 0 with the listener in *out, or a result code.
int dtls_listener_create(dtls_listener** out, qlog_logger* logger, const unsigned char* certificate,
                         size_t certificate_length, const unsigned char* key, size_t key_length);
// The same with a PEM certificate file and a PEM private key file; log lines go to the file sink
// (may be none).
int dtls_listener_create_from_files(dtls_listener** out, qlog_file* file, const char* certificate_path,
                                    const char* key_path);
