#pragma once

// trn_dtls: the audio transport of mode dtls. Each audio packet travels as one DTLS record over
// UDP to the audio server on the base port plus 200 (a DTLS client on the DTLS peer). The host's
// addresses of either family (IPv4, IPv6) are taken in the resolver's order: the first one a
// socket can be made and connected for carries the handshake. The server's
// certificate must chain to the media servers' certificate authority and name the host; in poly
// mode 3 (a poly client of the local poly brain) the poly server certificate is trusted as well
// and the name is not checked. The transport also keeps the host-clock time at which the last
// delivered packet arrived.

#include "media/audio_client/net/ssl.h"
#include "media/audio_client/net/trn_transport.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

struct dtls_peer;
struct qlog_file;
struct qlog_logger;
struct qlog_s;

struct trn_dtls_state {
    qlog_s* engine_log; // "trn_dtls", used without a logger
    qlog_logger* logger;
    dtls_peer* peer; // while open
    trn_callback callback;
    void* user_data;
    SSL_CTX* context;
    ssl_ops ssl;
    // The address in use (IPv4 or IPv6) and this side's any-address of its family.
    sockaddr_storage remote_address;
    sockaddr_storage local_address;
    char* expected_host;
    uint64_t last_receive_time; // nanoseconds, monotonic; 0 before a delivered packet
    int32_t poly_mode;
    bool runtime_initialised;
    qlog_file* file; // "trn_dtls" on standard error
    SSL* connection;
};

extern const trn_transport trn_dtls;

// The host-clock time (monotonic nanoseconds) at which the packet delivered by the last service
// call arrived; 0 when that call delivered nothing, before any packet and for no state.
uint64_t trn_dtls_get_receive_time(const void* state);
// How many socket receives of the open connection found nothing waiting; 0 without a connection.
uint64_t trn_dtls_get_empty_reads(const void* state);

// Counted global set-up (takes and gives back the TLS library); the caller serialises the calls.
// 0, or 1 when the first call fails.
int trn_dtls_initialize();
void trn_dtls_terminate();

// The poly server certificate (DER) that a poly client trusts; kept for the process. Without one,
// opening in poly mode 3 fails. 0, or 1 when the bytes are no certificate.
int trn_dtls_set_poly_certificate(const unsigned char* der, size_t length);
