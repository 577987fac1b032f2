/*
 * Sets up the TLS library under a counted lock, keeps one certificate authority for the process
 * and hands out a table of library operations. ssl_set_ca_file turns a file into DER bytes and
 * stores them; ssl_ctx_setup later copies those bytes into a context's trust store, so the
 * authority must be set first. A context that is already set up keeps its certificate when the
 * stored one changes. The count and the authority have separate locks, and neither is taken while
 * the other is held.
 */
#include "media/audio_client/net/ssl.h"

#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/ssl_trace.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

int32_t sslInitLock = 0;
int sslInitCount = 0;

std::mutex caMutex;
// Guarded by caMutex. Empty until ssl_set_ca_file first succeeds.
std::vector<unsigned char> caDer;

std::vector<unsigned char> readFile(const char* path)
{
    std::vector<unsigned char> bytes;
    FILE* file = fopen(path, "rbe");
    if (!file)
        return bytes;
    unsigned char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(file);
    return bytes;
}

// The certificate in DER, from DER or PEM bytes; empty when they hold none.
std::vector<unsigned char> certificateDer(const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> der;
    if (bytes.empty())
        return der;
    const unsigned char* p = bytes.data();
    // The parser advances the pointer it is given, so it gets a copy; the PEM attempt below starts
    // again from the first byte.
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
    if (!certificate) {
        BIO* source = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        certificate = source ? PEM_read_bio_X509(source, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(source);
    }
    // A PEM file fails the DER attempt first and leaves errors in this thread's queue, where a
    // later SSL_get_error would take them for its own.
    ERR_clear_error();
    if (!certificate)
        return der;
    // With a null output the call only measures; the second call writes and must report the same
    // length.
    int length = i2d_X509(certificate, nullptr);
    if (length > 0) {
        der.resize(static_cast<size_t>(length));
        unsigned char* out = der.data();
        if (i2d_X509(certificate, &out) != length)
            der.clear();
    }
    X509_free(certificate);
    return der;
}

// Returns a new certificate that the caller frees, or null. Only the local copy of the pointer is
// advanced.
X509* x509FromDer(const unsigned char* der, long length)
{
    if (!der || length <= 0)
        return nullptr;
    return d2i_X509(nullptr, &der, length);
}

// The library offers this as a macro, which has no address to put in the table.
long ctxSetMode(SSL_CTX* context, long mode)
{
    return SSL_CTX_set_mode(context, mode);
}

long ctxSetReadAhead(SSL_CTX* context, long on)
{
    return SSL_CTX_ctrl(context, SSL_CTRL_SET_READ_AHEAD, on, nullptr);
}

long ctxSetSessionCacheMode(SSL_CTX* context, long mode)
{
    return SSL_CTX_set_session_cache_mode(context, mode);
}

int ctxUseRsaPrivateKeyDer(SSL_CTX* context, const unsigned char* der, long length)
{
    return SSL_CTX_use_PrivateKey_ASN1(EVP_PKEY_RSA, context, der, length);
}

SSL* sslNewTracedToFile(SSL_CTX* context, qlog_file* sink)
{
    SSL* ssl = SSL_new(context);
    ssl_trace_to_file(ssl, sink);
    return ssl;
}

SSL* sslNewTracedToLogger(SSL_CTX* context, qlog_logger* logger)
{
    SSL* ssl = SSL_new(context);
    ssl_trace_to_logger(ssl, logger);
    return ssl;
}

int sslGetShutdown(const SSL* ssl)
{
    return SSL_get_shutdown(ssl);
}

int sslCertGetCommonName(ssl_cert* cert, char* buffer, size_t size)
{
    return cert ? cert->get_common_name(cert, buffer, size) : 1;
}

int sslCertVerifyAll(ssl_cert* cert)
{
    return cert ? cert->verify_all(cert) : SSL_CERT_CHAIN_FAILED;
}

int sslCertVerify(ssl_cert* cert, int flags)
{
    return cert ? cert->verify(cert, flags) : SSL_CERT_CHAIN_FAILED;
}

void sslCertDestroy(ssl_cert* cert)
{
    if (cert)
        cert->destroy(cert);
}

// Filled by position, so the order must match the members of ssl_ops. Neighbours such as
// ctxSetMode and ctxSetReadAhead share a signature, and swapping them would still compile.
const ssl_ops kOps = {
    SSL_CTX_check_private_key,
    SSL_CTX_free,
    SSL_CTX_get_cert_store,
    SSL_CTX_new,
    ssl_ctx_setup,
    SSL_CTX_set_cipher_list,
    ctxSetMode,
    ctxSetReadAhead,
    ctxSetSessionCacheMode,
    SSL_CTX_set_verify,
    SSL_CTX_use_certificate_file,
    SSL_CTX_use_certificate_ASN1,
    SSL_CTX_use_PrivateKey_file,
    ctxUseRsaPrivateKeyDer,
    ssl_ctx_add_trusted_der,
    x509FromDer,
    X509_STORE_add_cert,
    SSL_new,
    sslNewTracedToFile,
    sslNewTracedToLogger,
    SSL_connect,
    SSL_shutdown,
    sslGetShutdown,
    SSL_get_error,
    SSL_set_bio,
    SSL_get_rbio,
    SSL_read,
    SSL_write,
    SSL_accept,
    SSL_up_ref,
    SSL_free,
    sslCertGetCommonName,
    sslCertVerifyAll,
    sslCertVerify,
    sslCertDestroy,
};

} // namespace

int ssl_initialize()
{
    qsys_spin_lock(&sslInitLock);
    int result = 0;
    if (sslInitCount == 0) {
        if (qsys_apr_initialize() != 0) {
            result = 1;
        } else if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS
                                        | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS
                                        | OPENSSL_INIT_NO_LOAD_CONFIG,
                                    nullptr)
                   != 1) {
            qsys_apr_terminate();
            result = 1;
        }
    }
    // Counts successes only: after a failed first call it is still 0, and the next call tries the
    // whole set-up again.
    if (result == 0)
        ++sslInitCount;
    qsys_spin_unlock(&sslInitLock);
    return result;
}

void ssl_terminate()
{
    qsys_spin_lock(&sslInitLock);
    // An extra call at count 0 changes nothing. With two successful initialisations, the first
    // call here goes from 2 to 1 and releases nothing.
    if (sslInitCount > 0 && --sslInitCount == 0) {
        // The library frees its own tables at process end; cleaning them up earlier would keep
        // a later initialisation from working.
        OPENSSL_thread_stop();
        qsys_apr_terminate();
    }
    qsys_spin_unlock(&sslInitLock);
}

int ssl_is_initialized()
{
    qsys_spin_lock(&sslInitLock);
    int count = sslInitCount;
    qsys_spin_unlock(&sslInitLock);
    return count;
}

int ssl_set_ca_file(const char* path)
{
    if (!path)
        return 1;
    // Parsed before the lock is taken, so a bad file leaves the stored authority alone and the
    // lock covers just the swap.
    std::vector<unsigned char> der = certificateDer(readFile(path));
    if (der.empty())
        return 1;
    std::lock_guard<std::mutex> lock(caMutex);
    caDer.swap(der);
    return 0;
}

int ssl_ctx_add_trusted_der(SSL_CTX* context, const unsigned char* der, size_t length)
{
    X509_STORE* store = context ? SSL_CTX_get_cert_store(context) : nullptr;
    X509* certificate = store ? x509FromDer(der, static_cast<long>(length)) : nullptr;
    if (!certificate)
        return 1;
    int added = X509_STORE_add_cert(store, certificate);
    // The store took its own reference if it accepted the certificate, so this one is released
    // either way.
    X509_free(certificate);
    return added == 1 ? 0 : 1;
}

int ssl_ctx_setup(SSL_CTX* context)
{
    if (!context)
        return 1;
    std::vector<unsigned char> authority;
    {
        std::lock_guard<std::mutex> lock(caMutex);
        // Works on a copy, so a concurrent ssl_set_ca_file can't change the bytes during parsing.
        // With no authority stored the length is 0, x509FromDer returns null and the set-up fails.
        authority = caDer;
    }
    if (ssl_ctx_add_trusted_der(context, authority.data(), authority.size()) != 0)
        return 1;
    if (SSL_CTX_set_cipher_list(context, "HIGH") != 1)
        return 1;
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    return 0;
}

const ssl_ops& ssl_get_ops()
{
    return kOps;
}
