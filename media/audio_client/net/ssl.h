#pragma once

// TLS library glue of the media libraries: the counted library initialisation, the
// certificate authority that the media servers' certificates must chain to, the common
// context set-up and one table of the library operations that the DTLS components call.

#include "media/audio_client/net/ssl_cert.h"

#include <openssl/ssl.h>

#include <cstddef>

struct qlog_file;
struct qlog_logger;

// Counted: 0 on success, 1 when the first call fails (the count then stays 0). Each success
// is matched by one ssl_terminate.
int ssl_initialize();
// Gives one count back; the last one releases the runtime reference taken by the first call and
// the calling thread's error queue. The library itself stays usable for a later ssl_initialize.
void ssl_terminate();
// The count.
int ssl_is_initialized();

// The certificate authority of the media servers: a file with one certificate (DER or PEM).
// It is the only trust anchor of the contexts set up by ssl_ctx_setup; without one that set-up
// fails. 0, or 1 when the file cannot be read or holds no certificate (the previous one stays).
int ssl_set_ca_file(const char* path);

// Adds the certificate (DER) to the context's trust store: 0, or 1 on any failure.
int ssl_ctx_add_trusted_der(SSL_CTX* context, const unsigned char* der, size_t length);

// Common set-up of a client context: the certificate authority as trust anchor, cipher list
// "HIGH", the peer's certificate verified, read-ahead on, no session cache. 0, or 1 when the
// certificate authority or the cipher list could not be set.
int ssl_ctx_setup(SSL_CTX* context);

// I/O results of a TLS call (ssl_ops::get_error classifies with the library).
enum {
    SSL_IO_DONE = 0,
    SSL_IO_ERROR = 1,
    SSL_IO_CLOSED = 3,
    SSL_IO_WANT_WRITE = 4,
    SSL_IO_WANT_READ = 5,
    SSL_IO_TIMEOUT = 8,
};

// The library's operations, in one table. The DTLS components copy it and call only through it.
struct ssl_ops {
    int (*ctx_check_private_key)(const SSL_CTX* context);
    void (*ctx_free)(SSL_CTX* context);
    X509_STORE* (*ctx_get_cert_store)(const SSL_CTX* context);
    SSL_CTX* (*ctx_new)(const SSL_METHOD* method);
    int (*ctx_setup)(SSL_CTX* context);
    int (*ctx_set_cipher_list)(SSL_CTX* context, const char* list);
    long (*ctx_set_mode)(SSL_CTX* context, long mode);
    long (*ctx_set_read_ahead)(SSL_CTX* context, long on);
    long (*ctx_set_session_cache_mode)(SSL_CTX* context, long mode);
    void (*ctx_set_verify)(SSL_CTX* context, int mode, SSL_verify_cb callback);
    int (*ctx_use_certificate_file)(SSL_CTX* context, const char* path, int type);
    int (*ctx_use_certificate_der)(SSL_CTX* context, int length, const unsigned char* der);
    int (*ctx_use_private_key_file)(SSL_CTX* context, const char* path, int type);
    // An RSA private key in DER (PKCS#1): 1 done.
    int (*ctx_use_rsa_private_key_der)(SSL_CTX* context, const unsigned char* der, long length);
    int (*ctx_add_trusted_der)(SSL_CTX* context, const unsigned char* der, size_t length);
    X509* (*x509_from_der)(const unsigned char* der, long length);
    int (*store_add_cert)(X509_STORE* store, X509* certificate);
    SSL* (*ssl_new)(SSL_CTX* context);
    // New connection whose protocol messages are traced to the file sink or to the logger.
    SSL* (*ssl_new_traced_to_file)(SSL_CTX* context, qlog_file* sink);
    SSL* (*ssl_new_traced_to_logger)(SSL_CTX* context, qlog_logger* logger);
    int (*connect)(SSL* ssl);
    int (*shutdown)(SSL* ssl);
    int (*get_shutdown)(const SSL* ssl);
    int (*get_error)(const SSL* ssl, int result);
    void (*set_bio)(SSL* ssl, BIO* read, BIO* write);
    BIO* (*get_rbio)(const SSL* ssl);
    int (*read)(SSL* ssl, void* buffer, int length);
    int (*write)(SSL* ssl, const void* bytes, int length);
    int (*accept)(SSL* ssl);
    int (*up_ref)(SSL* ssl);
    void (*ssl_free)(SSL* ssl);
    int (*cert_get_common_name)(ssl_cert* cert, char* buffer, size_t size);
    int (*cert_verify_all)(ssl_cert* cert);
    int (*cert_verify)(ssl_cert* cert, int flags);
    void (*cert_destroy)(ssl_cert* cert);
};

const ssl_ops& ssl_get_ops();
