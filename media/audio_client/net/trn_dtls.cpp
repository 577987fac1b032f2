/*
 * Implements the DTLS operations behind the trn_dtls table, all working on one trn_dtls_state.
 * Init builds the TLS context and connection, open resolves the host, makes a peer on that
 * connection and runs the handshake, and write and service then go through the peer. Received
 * messages leave through the callback, on the thread that calls service. A logger has to be set
 * before init, because init decides there where the connection is traced. The poly certificate and
 * the set-up count are shared by the whole process; the rest belongs to the state.
 */
#include "media/audio_client/net/trn_dtls.h"

#include "media/audio_client/base/qlog.h"
#include "media/audio_client/base/qlog_file.h"
#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/dtls_peer.h"
#include "media/audio_client/net/ssl_cert.h"
#include "media/audio_client/net/trn_conn_rec.h"

#include <openssl/x509.h>

#include <netdb.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// The room offered to the peer for one read, and so the most that one service call can deliver.
constexpr size_t kReadBufferSize = 4096;
constexpr int32_t kPolyClient = 3;

// Not locked here: trn_initialize and trn_terminate change it while holding their own lock.
int dtlsInitCount = 0;

// Guards polyCertificate, which one thread may replace while another opens a poly client.
std::mutex polyMutex;
std::vector<unsigned char> polyCertificate;

trn_dtls_state* dtlsState(void* state)
{
    return static_cast<trn_dtls_state*>(state);
}

void dtlsLog(trn_dtls_state* s, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Engine levels QLOG_INFO, QLOG_WARNING, QLOG_ERROR; through the logger when one is set.
void dtlsLog(trn_dtls_state* s, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Only one branch may run, since a va_list can be walked once. With neither a logger nor an
    // engine log the message is dropped.
    if (s->logger)
        s->logger->vlog(s->logger, qlog_logger_level(level), format, args);
    else if (s->engine_log)
        qlog_vlog(s->engine_log, level, format, args);
    va_end(args);
}

// Can be called at any time: the pointer is cleared, so a second call finds nothing to do. Open,
// close and release all rely on that.
void destroyPeer(trn_dtls_state* s)
{
    if (!s->peer)
        return;
    s->peer->close(s->peer);
    s->peer->destroy(s->peer);
    s->peer = nullptr;
}

// Frees everything init made; the state stays.
void release(trn_dtls_state* s)
{
    // The order follows use: the peer works on the connection, the connection was made from the
    // context, and both may write to the file, so each goes before what it depends on.
    destroyPeer(s);
    if (s->connection) {
        s->ssl.ssl_free(s->connection);
        s->connection = nullptr;
    }
    if (s->context) {
        s->ssl.ctx_free(s->context);
        s->context = nullptr;
    }
    if (s->file) {
        s->file->destroy(s->file);
        s->file = nullptr;
    }
    qlog_free(s->engine_log);
    s->engine_log = nullptr;
    free(s->expected_host);
    s->expected_host = nullptr;
    // The flag pairs each successful initialize with one terminate, even when release runs after a
    // failed init and again from destroy.
    if (s->runtime_initialised) {
        qsys_apr_terminate();
        s->runtime_initialised = false;
    }
}

// The server's certificate, checked inside the handshake: it must chain to a trust anchor of the
// context and, except for a poly client, name the host.
int verifyCertificate(X509_STORE_CTX* store, void* argument)
{
    // The argument is the state that dtlsInit registered with the context. Returning 1 accepts the
    // certificate, 0 rejects it.
    trn_dtls_state* s = dtlsState(argument);
    ssl_cert* cert = nullptr;
    // expected_host was stored by dtlsOpen just before connect, because this runs inside that
    // call.
    if (ssl_cert_create(&cert, store, s->expected_host) != 0) {
        dtlsLog(s, QLOG_ERROR, "failed to create ssl certificate instance");
        return 0;
    }
    char commonName[SSL_CERT_COMMON_NAME_SIZE];
    if (s->ssl.cert_get_common_name(cert, commonName, sizeof commonName) != 0) {
        dtlsLog(s, QLOG_ERROR, "failed to get common name from SSL certificate");
        s->ssl.cert_destroy(cert);
        return 0;
    }
    const char* host = s->expected_host ? s->expected_host : "";
    dtlsLog(s, QLOG_INFO, "validating SSL certificate; hostname=%s CN=%s", host, commonName);
    // Mode 3 checks the chain alone, so a poly server may present a name other than the host.
    // Every other mode checks chain and name.
    int flags = s->poly_mode == kPolyClient ? SSL_CERT_VERIFY_CHAIN : SSL_CERT_VERIFY_ALL;
    int result = s->ssl.cert_verify(cert, flags);
    // Freed before the switch, so that no outcome has to do it; only the result code is needed
    // from here on.
    s->ssl.cert_destroy(cert);
    switch (result) {
    case SSL_CERT_OK: dtlsLog(s, QLOG_INFO, "SSL certificate OK"); return 1;
    case SSL_CERT_NAME_MISMATCH:
        dtlsLog(s, QLOG_WARNING, "SSL certificate validation error; %s did not match common name", host);
        return 0;
    default: dtlsLog(s, QLOG_WARNING, "SSL certificate validation error; certificate chain"); return 0;
    }
}

void* dtlsAlloc()
{
    // The braces zero every field, and release depends on it: a null pointer there means never
    // made. Gives null when memory runs out.
    return new (std::nothrow) trn_dtls_state{};
}

// Returns 0, or 1 after undoing its own steps. The state itself survives a failure and still has
// to go through dtlsDestroy.
int dtlsInit(void* state)
{
    trn_dtls_state* s = dtlsState(state);
    if (!s)
        return 1;
    s->ssl = ssl_get_ops();
    // Nothing has been made yet at this point, so a failure returns without release.
    if (qsys_apr_initialize() != 0) {
        fprintf(stderr, "failed to initialize apr; err=%d\n", 1);
        return 1;
    }
    s->runtime_initialised = true;
    s->engine_log = qlog_alloc();
    qlog_file_params params{"trn_dtls", 0, nullptr};
    if (!s->engine_log || qlog_file_create(&s->file, &params) != 0) {
        fprintf(stderr, "unable to create qlog instance\n");
        release(s);
        return 1;
    }
    qlog_init(s->engine_log, nullptr, "trn_dtls", QLOG_INFO);
    // Holds the first reason for failing. Later steps are skipped once it is set, and one exit
    // below logs it and cleans up.
    const char* failure = nullptr;
    if (!ssl_is_initialized())
        failure = "SSL not initialized";
    else if (!(s->context = s->ssl.ctx_new(DTLS_client_method())))
        failure = "unable to create SSL context instance";
    else if (s->ssl.ctx_setup(s->context) != 0)
        failure = "failed to initilize SSL context";
    if (!failure) {
        // The context keeps a bare pointer to the state, so it must not outlive it; dtlsDestroy
        // frees the context before the state.
        SSL_CTX_set_cert_verify_callback(s->context, verifyCertificate, s);
        // A datagram that is read only in part loses its rest, so the library is told to read
        // ahead and take it whole.
        s->ssl.ctx_set_read_ahead(s->context, 1);
        s->ssl.ctx_set_mode(s->context, SSL_MODE_AUTO_RETRY);
        // The trace target is fixed here. A logger set after init still receives dtlsLog messages,
        // but this connection goes on tracing to the file.
        s->connection = s->logger ? s->ssl.ssl_new_traced_to_logger(s->context, s->logger)
                                  : s->ssl.ssl_new_traced_to_file(s->context, s->file);
        if (!s->connection)
            failure = "unable to create SSL instance";
    }
    if (failure) {
        // Logged before release, which frees the engine log this may be written to.
        dtlsLog(s, QLOG_ERROR, "%s", failure);
        release(s);
        return 1;
    }
    return 0;
}

// Stores the pointer without taking ownership: release leaves the logger alone, so it must stay
// valid for as long as the state uses it.
int dtlsSetLogger(void* state, qlog_logger* logger)
{
    trn_dtls_state* s = dtlsState(state);
    if (!s)
        return 1;
    s->logger = logger;
    return 0;
}

// dtlsService refuses to run without a callback, while open and close merely skip their events.
int dtlsSetCallback(void* state, trn_callback callback, void* user_data)
{
    trn_dtls_state* s = dtlsState(state);
    if (!s)
        return 1;
    s->callback = callback;
    s->user_data = user_data;
    return 0;
}

// The any-address of the family, port 0: the local end of a peer towards an address of it.
void anyAddressOf(int family, sockaddr_storage* out)
{
    *out = {};
    out->ss_family = static_cast<sa_family_t>(family);
    // createPeer lets only the two IP families through, so whatever is not IPv4 here is IPv6.
    if (family == AF_INET)
        reinterpret_cast<sockaddr_in*>(out)->sin_addr.s_addr = htonl(INADDR_ANY);
    else
        reinterpret_cast<sockaddr_in6*>(out)->sin6_addr = in6addr_any;
}

// Steps of open that make the peer: false after logging the reason.
bool createPeer(trn_dtls_state* s, const trn_conn_rec* record)
{
    const char* host = trn_conn_rec_get_host(record);
    std::string port = std::to_string(trn_conn_rec_get_port(record));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int error = getaddrinfo(host, port.c_str(), &hints, &found);
    if (error != 0 || !found) {
        dtlsLog(s, QLOG_ERROR, "apr_sockaddr_info_get err=%s", gai_strerror(error));
        dtlsLog(s, QLOG_ERROR, "unable to create remote addr instance");
        return false;
    }
    // The name travels in the first handshake message, so it has to be set before connect. It is
    // the same for every address tried below.
    if (SSL_set_tlsext_host_name(s->connection, host) != 1) {
        freeaddrinfo(found);
        dtlsLog(s, QLOG_ERROR, "unable to set tlsext hostname");
        return false;
    }
    // An address whose socket cannot be made or connected (no route to it, no IPv6 here) gives
    // way to the next.
    for (const addrinfo* address = found; address && !s->peer; address = address->ai_next) {
        // Skipping addresses longer than the storage keeps the copy below within bounds.
        if ((address->ai_family != AF_INET && address->ai_family != AF_INET6)
            || address->ai_addrlen > sizeof s->remote_address)
            continue;
        // Cleared on each pass, so a short IPv4 address leaves no bytes of an IPv6 address tried
        // before it.
        s->remote_address = {};
        memcpy(&s->remote_address, address->ai_addr, address->ai_addrlen);
        anyAddressOf(address->ai_family, &s->local_address);
        if (dtls_peer_create(&s->peer, s->file, reinterpret_cast<const sockaddr*>(&s->local_address),
                             reinterpret_cast<const sockaddr*>(&s->remote_address), s->connection,
                             trn_conn_rec_get_network_qos(record))
            != 0) {
            // The loop runs on only while there is no peer, so a failed attempt must leave the
            // pointer null. Once a peer exists the remaining addresses are not tried, even if its
            // handshake fails later.
            s->peer = nullptr;
            dtlsLog(s, QLOG_WARNING, "unable to create DTLS peer instance for %s",
                    dtls_peer_address_text(reinterpret_cast<const sockaddr*>(&s->remote_address)).c_str());
        }
    }
    // The peer was given the copies held in the state, so the resolver's list can go.
    freeaddrinfo(found);
    if (!s->peer) {
        dtlsLog(s, QLOG_ERROR, "unable to create DTLS peer instance");
        return false;
    }
    if (s->logger)
        s->peer->set_logger(s->peer, s->logger);
    // The media loop reads the transport every pass, which handles any protocol record; a read
    // after each write would only find nothing waiting.
    s->peer->read_after_write = false;
    return true;
}

// Blocks until the handshake ends or the time-out, in microseconds, runs out. Only the open event
// is sent from here: replacing an earlier peer or failing sends no closed event.
int dtlsOpen(void* state, const trn_conn_rec* record, int64_t timeout)
{
    trn_dtls_state* s = dtlsState(state);
    if (!s || !record || !s->context || !s->connection || !trn_conn_rec_get_host(record))
        return 1;
    destroyPeer(s);
    s->poly_mode = trn_conn_rec_get_poly_mode(record);
    if (s->poly_mode == kPolyClient) {
        // Held across the add, because the library reads the bytes straight from the shared
        // vector.
        std::lock_guard<std::mutex> lock(polyMutex);
        if (polyCertificate.empty()
            || s->ssl.ctx_add_trusted_der(s->context, polyCertificate.data(), polyCertificate.size()) != 0) {
            dtlsLog(s, QLOG_ERROR, "failed to add trusted poly cert");
            return 1;
        }
    }
    if (!createPeer(s, record)) {
        dtlsLog(s, QLOG_ERROR, "unable to create DTLS peer");
        return 1;
    }
    // Replaces the name from an earlier open. This has to happen before connect, since
    // verifyCertificate compares against it during the handshake, and the copy frees the caller to
    // drop the record.
    free(s->expected_host);
    s->expected_host = strdup(trn_conn_rec_get_host(record));
    uint64_t start = qsys_time_usec();
    int result = s->peer->connect(s->peer, timeout);
    if (result != SSL_IO_DONE) {
        dtlsLog(s, QLOG_ERROR, "dtls peer connect failed err=%d", result);
        destroyPeer(s);
        // A time-out keeps its own code so that the caller can tell it from a refused handshake.
        // With the peer gone, write and service fail until the next open.
        return result == SSL_IO_TIMEOUT ? TRN_TIMEOUT : TRN_FAILED;
    }
    // The clock counts microseconds: 12500 is logged as 12.50 msec.
    dtlsLog(s, QLOG_INFO, "dtls peer connect duration %.2f msec.",
            static_cast<double>(qsys_time_usec() - start) / 1000.0);
    if (s->callback)
        s->callback(TRN_EVENT_OPEN, s->user_data, nullptr, 0);
    return TRN_OK;
}

// Makes a single attempt. A write that the peer could not finish now also counts as TRN_OK and is
// not repeated here; TRN_FAILED means bad arguments, no open peer, a shutdown by the server or a
// hard error.
int dtlsWrite(void* state, const uint8_t* bytes, size_t length)
{
    trn_dtls_state* s = dtlsState(state);
    if (!s || !s->peer || !bytes)
        return TRN_FAILED;
    if (s->peer->is_shutdown_received(s->peer))
        return TRN_FAILED;
    size_t written = length;
    switch (s->peer->write(s->peer, bytes, &written, 0)) {
    case SSL_IO_DONE:
    case SSL_IO_WANT_WRITE:
    case SSL_IO_WANT_READ:
    case SSL_IO_TIMEOUT: return TRN_OK;
    default: return TRN_FAILED;
    }
}

// Delivers at most one message per call, so a caller with several waiting has to call again. The
// buffer lives on this stack frame, which is why the bytes end with the callback.
int dtlsService(void* state, int64_t timeout)
{
    trn_dtls_state* s = dtlsState(state);
    if (!s || !s->callback || !s->peer)
        return TRN_FAILED;
    // Cleared first, so that a read which delivers nothing does not leave the time of an earlier
    // packet behind.
    s->last_receive_time = 0;
    uint8_t buffer[kReadBufferSize];
    size_t length = sizeof buffer;
    uint64_t receiveTime = 0;
    int result = s->peer->read_timed(s->peer, buffer, &length, timeout, &receiveTime);
    if (result == SSL_IO_DONE) {
        // Set before the callback, which may ask for the time of the packet it is handling.
        s->last_receive_time = receiveTime;
        s->callback(TRN_EVENT_RECEIVE, s->user_data, buffer, length);
        return TRN_OK;
    }
    // Finding nothing is normal for a poll: with time-out 0 the result is TRN_OK, while a wait of
    // 20000 microseconds that brings nothing gives TRN_TIMEOUT.
    if (result == SSL_IO_WANT_READ || result == SSL_IO_TIMEOUT)
        return timeout <= 0 ? TRN_OK : TRN_TIMEOUT;
    dtlsLog(s, QLOG_ERROR, "in service, peer read err=%d", result);
    return TRN_FAILED;
}

// The peer is gone before the event is sent, so a callback that tries to write gets TRN_FAILED.
// The event is sent even if nothing was open. Context and connection stay until release.
void dtlsClose(void* state)
{
    trn_dtls_state* s = dtlsState(state);
    if (!s)
        return;
    destroyPeer(s);
    if (s->callback)
        s->callback(TRN_EVENT_CLOSED, s->user_data, nullptr, 0);
}

// Works after a failed init too, since release skips what it has already cleared. Sends no closed
// event; that is left to dtlsClose.
void dtlsDestroy(void* state)
{
    trn_dtls_state* s = dtlsState(state);
    if (!s)
        return;
    release(s);
    delete s;
}

} // namespace

// Filled by position, so the entries must keep the order of the fields in trn_transport.
const trn_transport trn_dtls = {
    "trn_dtls", dtlsAlloc, dtlsInit,    dtlsSetLogger, dtlsSetCallback,
    dtlsOpen,   dtlsWrite, dtlsService, dtlsClose,     dtlsDestroy,
};

uint64_t trn_dtls_get_receive_time(const void* state)
{
    return state ? static_cast<const trn_dtls_state*>(state)->last_receive_time : 0;
}

uint64_t trn_dtls_get_empty_reads(const void* state)
{
    const auto* s = static_cast<const trn_dtls_state*>(state);
    // The count is read from the connection of the open peer, so it is 0 again once the peer is
    // closed.
    if (!s || !s->peer || !s->peer->connection)
        return 0;
    return ssl_bio_dgram_empty_reads(s->peer->ssl->get_rbio(s->peer->connection));
}

// The count rises only on success, so a failed call must not be paired with a terminate.
int trn_dtls_initialize()
{
    if (dtlsInitCount == 0 && ssl_initialize() != 0)
        return 1;
    ++dtlsInitCount;
    return 0;
}

// A call without a matching initialize is ignored. With a count of 2 the first call only lowers
// it, and the second gives the library back.
void trn_dtls_terminate()
{
    if (dtlsInitCount > 0 && --dtlsInitCount == 0)
        ssl_terminate();
}

int trn_dtls_set_poly_certificate(const unsigned char* der, size_t length)
{
    // d2i_X509 moves the pointer it is given past what it parsed, so a copy is passed and der
    // still marks the start for the assign below.
    const unsigned char* p = der;
    X509* certificate = der && length > 0 ? d2i_X509(nullptr, &p, static_cast<long>(length)) : nullptr;
    if (!certificate)
        return 1;
    // The parsed form only served to check the bytes. The raw bytes are kept, and each open in
    // poly mode 3 adds them to its own context.
    X509_free(certificate);
    std::lock_guard<std::mutex> lock(polyMutex);
    polyCertificate.assign(der, der + length);
    return 0;
}
