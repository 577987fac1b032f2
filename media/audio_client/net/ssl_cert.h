#pragma once

// Certificate checks of the media clients' TLS and DTLS connections: the chain against the
// certificate authority of the context's trust store, and the server's name against the
// expected host.

#include <openssl/ssl.h>

#include <cstddef>

// Verify flags.
enum {
    SSL_CERT_VERIFY_CHAIN = 1 << 0,
    SSL_CERT_VERIFY_HOST = 1 << 1,
    SSL_CERT_VERIFY_ALL = SSL_CERT_VERIFY_CHAIN | SSL_CERT_VERIFY_HOST,
};

// Check results.
enum {
    SSL_CERT_OK = 0,
    SSL_CERT_CHAIN_FAILED = 1,
    SSL_CERT_NAME_MISMATCH = 2,
};

// Size of the buffer the common name is read into, terminating zero included.
enum { SSL_CERT_COMMON_NAME_SIZE = 512 };

// One check of the certificate in a verification context.
struct ssl_cert {
    // The subject's common name as text: 0, or 1 when there is none, it holds a zero byte or
    // it does not fit with its terminating zero.
    int (*get_common_name)(ssl_cert* cert, char* buffer, size_t size);
    // verify with every flag.
    int (*verify_all)(ssl_cert* cert);
    // SSL_CERT_VERIFY_CHAIN: the chain must verify (1 otherwise; "failed to verify cert;
    // err=%d\n" to standard error). SSL_CERT_VERIFY_HOST: the certificate must name the expected
    // host (2 otherwise, and also without an expected host).
    int (*verify)(ssl_cert* cert, int flags);
    void (*destroy)(ssl_cert* cert);
    X509_STORE_CTX* context; // borrowed
    char* host;              // owned copy, or none
};

// 0 with the check object in *out; 1 when memory is short.
int ssl_cert_create(ssl_cert** out, X509_STORE_CTX* context, const char* host);

// Whether the certificate names the host: its DNS subject alternative names, or its common name
// when it has none; case-insensitive; "*." in front of a name of at least two labels stands for
// exactly one label.
bool ssl_cert_matches_host(X509* certificate, const char* host);

// The context's certificate verification for one expected host: the whole chain and the name
// must pass. Freed with destroy, after the context is no longer used.
struct ssl_hostname_verifier {
    char* host; // owned copy, or none
    void (*destroy)(ssl_hostname_verifier* verifier);
};

// 0 with the record in *out and the verification installed on the context; -1 when memory is
// short.
int ssl_hostname_verifier_install(ssl_hostname_verifier** out, SSL_CTX* context, const char* host);
