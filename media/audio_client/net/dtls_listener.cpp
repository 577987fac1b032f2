/*
 * Runs the accepting side of DTLS on one UDP socket. Creation prepares a server context with
 * certificate, key and cookie callbacks; the run loop then waits for datagrams, lets OpenSSL do
 * the cookie exchange and, for a client that returns its cookie, makes a peer and gives it to the
 * owner's handler. Peers share the port, so datagrams of other clients that reach a peer come back
 * through a shared stray queue into a backlog, which is served with the socket. A mutex, the
 * running and stop flags and a condition let another thread stop the run and wait for its end.
 */
#include "media/audio_client/net/dtls_listener.h"

#include "media/audio_client/base/qlog_file.h"
#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/dtls_cookie.h"

#include <openssl/err.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// Peers made last whose clients' stale datagrams are recognised (see dropStale).
constexpr size_t kRecentPeers = 256;

void listenerLog(dtls_listener* listener, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The logger is preferred, with the level translated to its own scale; the file gets the line only
// when there is no logger. With neither, the line is dropped.
void listenerLog(dtls_listener* listener, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (listener->logger)
        listener->logger->vlog(listener->logger, qlog_file_logger_level(level), format, args);
    else if (listener->file)
        listener->file->vlog(listener->file, level, format, args);
    va_end(args);
}

// Finds the listener from inside an OpenSSL callback, which is given only the SSL. It relies on
// createListener having stored the listener as the context's app data.
dtls_listener* listenerOf(SSL* ssl)
{
    SSL_CTX* context = SSL_get_SSL_CTX(ssl);
    return context ? static_cast<dtls_listener*>(SSL_CTX_get_app_data(context)) : nullptr;
}

socklen_t clientAddress(SSL* ssl, sockaddr_storage* address)
{
    return ssl_bio_dgram_get_peer(SSL_get_rbio(ssl), address);
}

uint64_t secondsNow()
{
    return static_cast<uint64_t>(time(nullptr));
}

// OpenSSL expects 1 for success and 0 for failure, the reverse of what dtls_cookie_make returns,
// hence the translation.
int generateCookie(SSL* ssl, unsigned char* cookie, unsigned int* length)
{
    sockaddr_storage client{};
    if (clientAddress(ssl, &client) == 0)
        return 0;
    return dtls_cookie_make(reinterpret_cast<sockaddr*>(&client), secondsNow(), cookie, length) == 0 ? 1 : 0;
}

// Checks against the address the datagram came from, so a cookie returned from another address or
// port than it was made for is refused.
int verifyCookie(SSL* ssl, const unsigned char* cookie, unsigned int length)
{
    sockaddr_storage client{};
    if (clientAddress(ssl, &client) == 0)
        return 0;
    return dtls_cookie_check(reinterpret_cast<sockaddr*>(&client), cookie, length, secondsNow()) ? 1 : 0;
}

// Takes the place of verifyCookie when a run starts with DTLS_LISTENER_FLAG_UNCHECKED_COOKIES. The
// address is decoded for the log line alone; the answer is 1 even when the length fits neither
// family.
int acceptAnyCookie(SSL* ssl, const unsigned char* cookie, unsigned int length)
{
    sockaddr_storage client{};
    if (dtls_cookie_address(cookie, length, &client) != 0) {
        if (dtls_listener* listener = listenerOf(ssl))
            listenerLog(listener, QLOG_FILE_DEBUG, "%s: cookie accepted unchecked",
                        dtls_peer_address_text(reinterpret_cast<sockaddr*>(&client)).c_str());
    }
    return 1;
}

// Only logs the name. It answers OK with or without one, so the handshake goes on with the
// certificate of the one context.
int serverNameCallback(SSL* ssl, int*, void*)
{
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    dtls_listener* listener = listenerOf(ssl);
    if (name && listener)
        listenerLog(listener, QLOG_FILE_DEBUG, "hostname in TLS extension: %s", name);
    return SSL_TLSEXT_ERR_OK;
}

const char* listenerErrorText(int code)
{
    switch (code) {
    case DTLS_LISTENER_OK: return "success";
    case DTLS_LISTENER_NO_MEMORY: return "memory allocation error";
    case DTLS_LISTENER_NULL_POINTER: return "null pointer error";
    case DTLS_LISTENER_SSL_ERROR: return "underlying SSL error";
    case DTLS_LISTENER_X509_CERTIFICATE_ERROR: return "X.509 certificate error";
    case DTLS_LISTENER_X509_KEY_ERROR: return "X.509 private key error";
    case DTLS_LISTENER_X509_ERROR: return "X.509 error";
    case DTLS_LISTENER_SSL_NOT_INITIALIZED: return "SSL not initialized";
    case DTLS_LISTENER_APR_ERROR: return "APR error";
    default: return "general error";
    }
}

// The address for host (a name, an IPv4 or IPv6 address; none or empty: every local IPv4
// address) and port: the resolver's first, of either family.
bool resolveHost(const char* host, int port, sockaddr_storage* address, socklen_t* length)
{
    *address = {};
    if (!host || !*host) {
        auto* in = reinterpret_cast<sockaddr_in*>(address);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        in->sin_addr.s_addr = htonl(INADDR_ANY);
        *length = sizeof *in;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // Passing the port as a decimal service string makes the resolver fill it into the address it
    // returns, so it need not be set for each family.
    if (getaddrinfo(host, service.c_str(), &hints, &found) != 0 || !found)
        return false;
    // Checked before the copy, which would otherwise write past the storage for a longer address.
    bool usable = found->ai_addrlen <= sizeof *address;
    if (usable) {
        memcpy(address, found->ai_addr, found->ai_addrlen);
        *length = found->ai_addrlen;
    }
    freeaddrinfo(found);
    return usable;
}

// Leaves the descriptor open on failure; closing it is up to the caller.
bool allowReuse(dtls_listener* listener, int fd)
{
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        listenerLog(listener, QLOG_FILE_ERROR, "unable to set SO_REUSEADDR; err=%i", errno);
        return false;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
        listenerLog(listener, QLOG_FILE_ERROR, "unable to set SO_REUSEPORT; err=%i", errno);
        return false;
    }
    return true;
}

// On success the listener holds the descriptor in server_socket. Each failure closes whatever was
// opened and leaves server_socket as it was.
bool openServerSocket(dtls_listener* listener)
{
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    if (!resolveHost(listener->host.c_str(), listener->port, &address, &addressLength)) {
        listenerLog(listener, QLOG_FILE_ERROR, "unable to resolve %s", listener->host.c_str());
        return false;
    }
    // Not blocking: the run waits for the socket and for the datagrams that peers hand back at
    // once, and then reads what has come.
    int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        listenerLog(listener, QLOG_FILE_ERROR, "unable to create socket; err=%i", errno);
        return false;
    }
    // Each client's peer binds the listener's port too, so the port allows reuse. But a socket
    // that allows reuse may be given a port that another such socket holds, of this program or
    // another, and the datagrams would then be shared out between the two: on a port of the
    // system's choosing, the listener takes its port first and allows reuse once it is its own.
    const bool portOfItsOwn = listener->port == 0;
    // On a fixed port reuse has to be on before the bind, which could otherwise fail while peers
    // of an earlier run still hold that port.
    if (!portOfItsOwn && !allowReuse(listener, fd)) {
        ::close(fd);
        return false;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), addressLength) != 0) {
        listenerLog(listener, QLOG_FILE_ERROR, "unable to bind socket; err=%i", errno);
        ::close(fd);
        return false;
    }
    if (portOfItsOwn && !allowReuse(listener, fd)) {
        ::close(fd);
        return false;
    }
    // Read back rather than copied from the request: with port 0 only the system knows the port it
    // chose, and new peers are created with this address.
    socklen_t length = sizeof listener->bound_address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&listener->bound_address), &length) != 0) {
        listenerLog(listener, QLOG_FILE_ERROR, "unable to read the bound address; err=%i", errno);
        ::close(fd);
        return false;
    }
    listener->server_socket = fd;
    listenerLog(listener, QLOG_FILE_INFO, "listening for connections %s",
                dtls_peer_address_text(reinterpret_cast<sockaddr*>(&listener->bound_address)).c_str());
    return true;
}

// Takes the datagrams that peers handed back into the backlog; a log line at most once a second
// counts those dropped.
void takeStrays(dtls_listener* listener)
{
    listener->strays_dropped +=
        ssl_bio_strays_take(listener->strays.get(), &listener->backlog, SSL_BIO_STRAYS_MAX, SSL_BIO_STRAYS_MAX_BYTES);
    const uint64_t now = qsys_time_usec();
    // Drops that come too early for a line stay in the count. After a line at 0 s, 5 drops at 0.4
    // s and 3 at 1.1 s are logged together as 8.
    if (listener->strays_dropped > 0 && now - listener->strays_logged >= 1000000) {
        listenerLog(listener, QLOG_FILE_WARNING,
                    "dropped %llu datagrams of new clients that came to other clients' peers; too many waiting",
                    static_cast<unsigned long long>(listener->strays_dropped));
        listener->strays_dropped = 0;
        listener->strays_logged = now;
    }
}

// Drops the datagrams handed back that came before their client got a peer (see dtls_listener.h).
void dropStale(dtls_listener* listener)
{
    if (listener->recent_peers.empty())
        return;
    auto stale = [listener](const ssl_bio_datagram& datagram) {
        // A peer made at 500 makes its client's datagram received at 400 stale, while one received
        // at 600 stays and can start a new connection. The two times must come from the same
        // clock, in nanoseconds.
        for (const auto& [client, made] : listener->recent_peers)
            if (made > datagram.receive_time && ssl_bio_same_address(client, datagram.source))
                return true;
        return false;
    };
    listener->backlog.erase(std::remove_if(listener->backlog.begin(), listener->backlog.end(), stale),
                            listener->backlog.end());
}

// Waits until the socket has a datagram or a peer handed one back (or the run is stopped): true,
// or false when the wait fails.
bool waitForDatagrams(dtls_listener* listener)
{
    // Waiting datagrams are served without polling, as neither descriptor need be readable on
    // their account and the poll has no time limit.
    takeStrays(listener);
    if (!listener->backlog.empty())
        return true;
    pollfd fds[2] = {{listener->server_socket, POLLIN, 0}, {listener->strays->wake, POLLIN, 0}};
    // Waits without limit, and starts again when a signal interrupts it. A stop ends the wait by
    // shutting the socket down, which makes it readable.
    while (poll(fds, 2, -1) < 0) {
        if (errno != EINTR) {
            listenerLog(listener, QLOG_FILE_ERROR, "unable to poll the socket; err=%i", errno);
            return false;
        }
    }
    // Which descriptor woke the poll does not matter: strays are fetched in either case, and a
    // read of the non-blocking socket returns at once when it has nothing.
    takeStrays(listener);
    return true;
}

// Serves what has come: a cookie exchange on the server socket (datagrams handed back first),
// then a peer for the client that returned its cookie. 0 to go on (also when the datagram was not
// a valid ClientHello or nothing more has come), or a result code.
int serveOne(dtls_listener* listener)
{
    // BIO_NOCLOSE keeps the server socket open when the channel is freed; a new channel is made in
    // each round over the same socket.
    BIO* channel = listener->bio.new_dgram(listener->server_socket, BIO_NOCLOSE);
    if (!channel) {
        listenerLog(listener, QLOG_FILE_ERROR, "unable to create dgram BIO instance");
        listenerLog(listener, QLOG_FILE_ERROR, "memory allocation error");
        return DTLS_LISTENER_NO_MEMORY;
    }
    if (listener->bio.dgram_set_recv_timeout(channel, 0) <= 0) {
        listenerLog(listener, QLOG_FILE_ERROR, "unable to set BIO receive timeout");
        listener->bio.free(channel);
        return 1;
    }
    SSL* ssl = listener->logger ? listener->ssl.ssl_new_traced_to_logger(listener->context, listener->logger)
                                : listener->ssl.ssl_new_traced_to_file(listener->context, listener->file);
    if (!ssl) {
        listenerLog(listener, QLOG_FILE_ERROR, "unable to create SSL instance");
        // The SSL that would own the channel does not exist, so the channel is freed by hand here.
        listener->bio.free(channel);
        return DTLS_LISTENER_NO_MEMORY;
    }
    // From here on the SSL owns the channel, which serves as both its read and its write side; the
    // later paths free only the SSL.
    listener->ssl.set_bio(ssl, channel, channel);
    // Those the listen leaves unread are taken back before the channel goes to a peer.
    dropStale(listener);
    ssl_bio_dgram_queue(channel, &listener->backlog);

    BIO_ADDR* client = BIO_ADDR_new();
    int result = 0;
    // OpenSSL keeps its error queue per thread, and entries left by earlier calls could be
    // mistaken for errors of this listen.
    ERR_clear_error();
    // Above 0 means that a client returned an accepted cookie, 0 that the listen ended without
    // one, below 0 that it failed. Running out of memory for the address is treated as a failure
    // too.
    int listened = client ? DTLSv1_listen(ssl, client) : -1;
    ssl_bio_dgram_take_queued(channel, &listener->backlog);
    if (listened > 0) {
        sockaddr_storage remote{};
        // The remote address is taken from the channel, as in the cookie callbacks; client only
        // gives DTLSv1_listen a place to write to. Failures from here to the peer's creation are
        // logged and leave result at 0, so that one client cannot end the run for the others.
        if (clientAddress(ssl, &remote) == 0) {
            listenerLog(listener, QLOG_FILE_ERROR, "unable to create new DTLS peer instance; continuing");
        } else {
            dtls_peer* peer = nullptr;
            if (dtls_peer_create(&peer, listener->file, reinterpret_cast<sockaddr*>(&listener->bound_address),
                                 reinterpret_cast<sockaddr*>(&remote), ssl, 0)
                != 0) {
                listenerLog(listener, QLOG_FILE_ERROR, "unable to create new DTLS peer instance; continuing");
            } else {
                // Anyone on the network may get this far: the line is for debugging, or a flood of
                // strangers would flood the log.
                listenerLog(listener, QLOG_FILE_DEBUG, "%s: new connection from peer",
                            dtls_peer_address_text(reinterpret_cast<sockaddr*>(&remote)).c_str());
                if (listener->logger)
                    peer->set_logger(peer, listener->logger);
                // Done before the handler gets the peer, so that datagrams of other clients have
                // somewhere to go from the peer's first read.
                ssl_bio_dgram_hand_strays(peer->ssl->get_rbio(peer->connection), listener->strays);
                try {
                    // Newest last: the 257th entry pushes out the oldest, after which late
                    // datagrams of that client count as new again.
                    listener->recent_peers.emplace_back(remote, qsys_time_nsec());
                    if (listener->recent_peers.size() > kRecentPeers)
                        listener->recent_peers.pop_front();
                } catch (const std::bad_alloc&) {
                    // Its stale datagrams, should any come, are read as new.
                }
                // The handler takes over the peer; with none set, the peer is destroyed here. It
                // is called on the run's thread without the mutex, and no other client is served
                // until it returns. It must not call stop, which waits for this very run to end.
                if (listener->peer_handler)
                    listener->peer_handler(listener, peer, listener->peer_handler_data);
                else
                    peer->destroy(peer);
            }
        }
    } else if (listened < 0 && !listener->stop_requested.load()) {
        // A listen that fails after a stop request is the expected effect of the shut-down socket,
        // so it is neither logged nor made an error. Any other failure ends the run.
        listenerLog(listener, QLOG_FILE_ERROR, "%s", listenerErrorText(DTLS_LISTENER_SSL_ERROR));
        result = DTLS_LISTENER_NO_MEMORY;
    }
    // A listen that found no valid ClientHello (listened == 0) just goes on with the next datagram.
    ERR_clear_error();
    BIO_ADDR_free(client);
    // Reached whether or not a peer was made; neither ssl nor channel may be used in this function
    // afterwards.
    listener->ssl.ssl_free(ssl);
    return result;
}

// Blocks its caller until a stop or a failure. The mutex is held while the run is set up and
// cleaned up but not during the loop, as stop and set_peer_handler need it then.
int listenerRun(dtls_listener* listener, const char* host, int port)
{
    if (!listener)
        return DTLS_LISTENER_NULL_POINTER;
    // Chosen once per run: flags set while the loop is running count from the next run on.
    SSL_CTX_set_cookie_verify_cb(listener->context,
                                 (listener->flags.load() & DTLS_LISTENER_FLAG_UNCHECKED_COOKIES) ? acceptAnyCookie
                                                                                                 : verifyCookie);
    std::unique_lock<std::recursive_mutex> lock(listener->mutex);
    listener->host = host ? host : "";
    listener->port = port;
    int result = 0;
    if (listener->server_socket < 0 && !openServerSocket(listener)) {
        listenerLog(listener, QLOG_FILE_ERROR, "unable to create server socket");
        result = 1;
    } else if (!listener->stop_requested.load()) {
        // What peers of an earlier run handed back since is of no use to this one.
        std::deque<ssl_bio_datagram> earlier;
        ssl_bio_strays_take(listener->strays.get(), &earlier, 0, 0);
        // Set before the mutex is released, so that a stop which takes the mutex next sees a run
        // to wait for instead of returning at once.
        listener->running.store(true);
        lock.unlock();
        // The request is looked at between rounds only. One that arrives during the wait still
        // leads to one serveOne on the shut-down socket before the loop ends.
        while (!listener->stop_requested.load()) {
            if (!waitForDatagrams(listener)) {
                result = 1;
                break;
            }
            result = serveOne(listener);
            if (result != 0)
                break;
        }
        // Cleaning up under the mutex keeps a stop from shutting down a descriptor that has just
        // been closed, and perhaps given out again: it finds either the open socket or -1.
        lock.lock();
    }
    // Reached after a failed set-up as well as after the loop. Clearing both flags and closing the
    // socket lets the same listener run again, on another host or port if wanted.
    listener->running.store(false);
    listener->stop_requested.store(false);
    listener->backlog.clear();
    listener->recent_peers.clear();
    if (listener->server_socket >= 0) {
        ::close(listener->server_socket);
        listener->server_socket = -1;
    }
    listener->stopped.notify_all();
    return result;
}

// Waits until the run has cleaned up, so it has to come from another thread than the run's. With
// no run active it returns without waiting, but the request stays set: the next run skips its
// loop, clears the request and returns 0.
int listenerStop(dtls_listener* listener)
{
    if (!listener)
        return DTLS_LISTENER_NULL_POINTER;
    std::unique_lock<std::recursive_mutex> lock(listener->mutex);
    std::string where = dtls_peer_address_text(reinterpret_cast<sockaddr*>(&listener->bound_address));
    listenerLog(listener, QLOG_FILE_INFO, "stopping listener %s", where.c_str());
    // A run that has not begun its loop yet ends at once when it sees the request.
    listener->stop_requested.store(true);
    // Wakes the blocked receive: it returns as for a closed socket.
    if (listener->server_socket >= 0)
        shutdown(listener->server_socket, SHUT_RDWR);
    // The wait releases the mutex, which the run needs for its clean-up. It releases one level
    // only, so the calling thread must not hold this recursive mutex already.
    listener->stopped.wait(lock, [listener] { return !listener->running.load(); });
    listenerLog(listener, QLOG_FILE_INFO, "listener %s stopped", where.c_str());
    return DTLS_LISTENER_OK;
}

// Best set before the run, since a peer made while there is no handler is destroyed.
void listenerSetPeerHandler(dtls_listener* listener, dtls_listener_peer_handler handler, void* userData)
{
    if (!listener)
        return;
    std::lock_guard<std::recursive_mutex> lock(listener->mutex);
    listener->peer_handler = handler;
    listener->peer_handler_data = userData;
}

void listenerSetFlags(dtls_listener* listener, int flags)
{
    if (listener)
        listener->flags.store(flags);
}

// Serves half-made listeners too, hence the check for a context. It does not wait for a run, so
// stop has to have returned first.
void listenerDestroy(dtls_listener* listener)
{
    if (!listener)
        return;
    // Freed before the listener, whose operation table is needed for the call and to which the
    // context's app data points.
    if (listener->context)
        listener->ssl.ctx_free(listener->context);
    delete listener;
    qsys_apr_terminate();
}

// Makes the listener and its server context; the certificate and key come from the copies or
// from the files.
int createListener(dtls_listener** out, qlog_logger* logger, qlog_file* file, bool fromFiles,
                   const unsigned char* certificate, size_t certificateLength, const unsigned char* key,
                   size_t keyLength, const char* certificatePath, const char* keyPath)
{
    if (!out)
        return DTLS_LISTENER_NULL_POINTER;
    *out = nullptr;
    // Counted, so each way out has to give it back: the next two failures do so themselves, later
    // ones through destroy.
    if (qsys_apr_initialize() != 0)
        return DTLS_LISTENER_APR_ERROR;
    if (!ssl_is_initialized()) {
        qsys_apr_terminate();
        return DTLS_LISTENER_SSL_NOT_INITIALIZED;
    }
    auto* listener = new (std::nothrow) dtls_listener;
    if (!listener) {
        qsys_apr_terminate();
        return DTLS_LISTENER_NO_MEMORY;
    }
    // The operations are filled in before anything else can fail, because the fail helper below
    // calls destroy through them.
    listener->error_text = listenerErrorText;
    listener->run = listenerRun;
    listener->stop = listenerStop;
    listener->set_peer_handler = listenerSetPeerHandler;
    listener->set_flags = listenerSetFlags;
    listener->destroy = listenerDestroy;
    listener->logger = logger;
    listener->file = file;
    listener->ssl = ssl_get_ops();
    listener->bio = ssl_get_bio_ops();
    // The bytes are copied, and the parsing below reads these copies instead of the caller's
    // buffers.
    if (certificate)
        listener->certificate.assign(certificate, certificate + certificateLength);
    if (key)
        listener->key.assign(key, key + keyLength);
    if (certificatePath)
        listener->certificate_path = certificatePath;
    if (keyPath)
        listener->key_path = keyPath;

    // Releases whatever has been made so far and passes the code on; *out is still null at that
    // point.
    auto fail = [listener](int code) {
        listener->destroy(listener);
        return code;
    };

    listener->strays = ssl_bio_strays_create();
    if (!listener->strays)
        return fail(DTLS_LISTENER_NO_MEMORY);
    listener->context = listener->ssl.ctx_new(DTLS_server_method());
    if (!listener->context)
        return fail(DTLS_LISTENER_NO_MEMORY);
    SSL_CTX_set_app_data(listener->context, listener);
    SSL_CTX_set_tlsext_servername_callback(listener->context, serverNameCallback);

    // The secret belongs to the process: a second listener finds it made and uses the same one.
    if (dtls_cookie_secret_init() != 0) {
        listenerLog(listener, QLOG_FILE_ERROR, "unable to initialize cookie secret");
        return fail(1);
    }
    // Together with SSL_OP_NO_TICKET below, this rules out session resumption, so a returning
    // client goes through a full handshake.
    listener->ssl.ctx_set_session_cache_mode(listener->context, SSL_SESS_CACHE_OFF);
    if (listener->ssl.ctx_set_cipher_list(listener->context, "HIGH") != 1) {
        listenerLog(listener, QLOG_FILE_ERROR, "unable to initialize cipher list");
        return fail(1);
    }
    // DTLSv1_listen needs both callbacks. The verifying one set here is a default that listenerRun
    // replaces or confirms at each start.
    SSL_CTX_set_cookie_generate_cb(listener->context, generateCookie);
    SSL_CTX_set_cookie_verify_cb(listener->context, verifyCookie);
    SSL_CTX_set_options(listener->context, SSL_OP_NO_TICKET);

    if (fromFiles) {
        if (listener->ssl.ctx_use_certificate_file(listener->context, certificatePath, SSL_FILETYPE_PEM) != 1) {
            listenerLog(listener, QLOG_FILE_ERROR, "unable to open X.509 certificate %s", certificatePath);
            return fail(DTLS_LISTENER_X509_CERTIFICATE_ERROR);
        }
        if (listener->ssl.ctx_use_private_key_file(listener->context, keyPath, SSL_FILETYPE_PEM) != 1) {
            listenerLog(listener, QLOG_FILE_ERROR, "unable to open X.509 private key %s", keyPath);
            return fail(DTLS_LISTENER_X509_KEY_ERROR);
        }
        // Certificate and key can each be well formed without belonging together, which shows only
        // once both are loaded.
        if (listener->ssl.ctx_check_private_key(listener->context) != 1) {
            listenerLog(listener, QLOG_FILE_ERROR, "invalid X.509 private key %s", keyPath);
            return fail(DTLS_LISTENER_X509_KEY_ERROR);
        }
    } else {
        // A non-null pointer with length 0 passes the creator's check and is refused here, before
        // the parser sees it.
        if (listener->certificate.empty()
            || listener->ssl.ctx_use_certificate_der(listener->context, static_cast<int>(listener->certificate.size()),
                                                     listener->certificate.data())
                != 1) {
            listenerLog(listener, QLOG_FILE_ERROR, "Unable to parse X.509 certificate buf.\n");
            return fail(DTLS_LISTENER_X509_CERTIFICATE_ERROR);
        }
        if (listener->key.empty()
            || listener->ssl.ctx_use_rsa_private_key_der(listener->context, listener->key.data(),
                                                         static_cast<long>(listener->key.size()))
                != 1) {
            listenerLog(listener, QLOG_FILE_ERROR, "Unable to parse rsa private key buf.\n");
            return fail(DTLS_LISTENER_X509_KEY_ERROR);
        }
        if (listener->ssl.ctx_check_private_key(listener->context) != 1) {
            listenerLog(listener, QLOG_FILE_ERROR, "Invalid rsa private key.\n");
            return fail(DTLS_LISTENER_X509_KEY_ERROR);
        }
    }
    ERR_clear_error();
    // A read that takes only part of a datagram loses the rest, so records have to be read ahead
    // into a buffer that holds it whole.
    listener->ssl.ctx_set_read_ahead(listener->context, 1);
    *out = listener;
    return DTLS_LISTENER_OK;
}

} // namespace

int dtls_listener_create(dtls_listener** out, qlog_logger* logger, const unsigned char* certificate,
                         size_t certificate_length, const unsigned char* key, size_t key_length)
{
    if (!certificate || !key) {
        // createListener is not reached on this path, so *out is cleared here for callers that
        // test the handle rather than the code.
        if (out)
            *out = nullptr;
        return DTLS_LISTENER_NULL_POINTER;
    }
    return createListener(out, logger, nullptr, false, certificate, certificate_length, key, key_length, nullptr,
                          nullptr);
}

// Differs from the in-memory creator in its log target, a file with no logger, and in its answer
// to a missing input, which is the general X.509 error and not the null pointer one.
int dtls_listener_create_from_files(dtls_listener** out, qlog_file* file, const char* certificate_path,
                                    const char* key_path)
{
    if (!certificate_path || !key_path) {
        if (out)
            *out = nullptr;
        return DTLS_LISTENER_X509_ERROR;
    }
    return createListener(out, nullptr, file, true, nullptr, 0, nullptr, 0, certificate_path, key_path);
}
