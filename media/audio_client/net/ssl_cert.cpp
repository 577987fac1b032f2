/*
 * Makes the certificate check of an SSL_CTX demand the expected host name as well as a valid
 * chain. ssl_hostname_verifier_install registers verifyCallback with the verifier as its argument;
 * at each verification the callback wraps the store context in a short-lived ssl_cert, runs both
 * checks and destroys it. The context keeps only a plain pointer to the verifier, which therefore
 * has to outlive its use.
 */
#include "media/audio_client/net/ssl_cert.h"

#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

char* copyText(const char* text)
{
    return text ? strdup(text) : nullptr;
}

int certGetCommonName(ssl_cert* cert, char* buffer, size_t size)
{
    if (!cert || !cert->context || !buffer || size == 0)
        return 1;
    X509* certificate = X509_STORE_CTX_get0_cert(cert->context);
    X509_NAME* subject = certificate ? X509_get_subject_name(certificate) : nullptr;
    // Searching from -1 finds the first common name; later ones are ignored.
    int index = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (index < 0)
        return 1;
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* text = nullptr;
    int length = ASN1_STRING_to_UTF8(&text, data);
    if (length < 0)
        return 1;
    int result = 1;
    // A zero byte inside the name would make a C string end early and show a different name. With
    // a size of 512, at most 511 bytes fit.
    if (static_cast<size_t>(length) < size && !memchr(text, '\0', static_cast<size_t>(length))) {
        memcpy(buffer, text, static_cast<size_t>(length));
        buffer[length] = '\0';
        result = 0;
    }
    OPENSSL_free(text);
    return result;
}

int certVerify(ssl_cert* cert, int flags)
{
    if (!cert || !cert->context)
        return SSL_CERT_CHAIN_FAILED;
    if (flags & SSL_CERT_VERIFY_CHAIN) {
        // The installed callback takes the place of this call, so the chain is checked only
        // because it is made here. After a failure the name is not looked at.
        if (X509_verify_cert(cert->context) != 1) {
            fprintf(stderr, "failed to verify cert; err=%d\n", X509_STORE_CTX_get_error(cert->context));
            return SSL_CERT_CHAIN_FAILED;
        }
    }
    if (!(flags & SSL_CERT_VERIFY_HOST))
        return SSL_CERT_OK;
    // Without an expected host the result is a mismatch, so a verifier installed with a null host
    // rejects every certificate.
    if (cert->host && ssl_cert_matches_host(X509_STORE_CTX_get0_cert(cert->context), cert->host))
        return SSL_CERT_OK;
    return SSL_CERT_NAME_MISMATCH;
}

int certVerifyAll(ssl_cert* cert)
{
    return certVerify(cert, SSL_CERT_VERIFY_ALL);
}

void certDestroy(ssl_cert* cert)
{
    if (!cert)
        return;
    free(cert->host);
    delete cert;
}

void verifierDestroy(ssl_hostname_verifier* verifier)
{
    if (!verifier)
        return;
    free(verifier->host);
    delete verifier;
}

// Replaces the library's chain verification of the context: the chain and the name must pass.
int verifyCallback(X509_STORE_CTX* context, void* argument)
{
    auto* verifier = static_cast<ssl_hostname_verifier*>(argument);
    ssl_cert* cert = nullptr;
    // Running out of memory refuses the certificate instead of letting it through unchecked.
    if (ssl_cert_create(&cert, context, verifier ? verifier->host : nullptr) != 0)
        return 0;
    int result = cert->verify_all(cert);
    cert->destroy(cert);
    // X509_verify_cert leaves its own error in the context, but a name mismatch would leave none,
    // so the reason is set here.
    if (result == SSL_CERT_NAME_MISMATCH)
        X509_STORE_CTX_set_error(context, X509_V_ERR_HOSTNAME_MISMATCH);
    return result == SSL_CERT_OK ? 1 : 0;
}

} // namespace

int ssl_cert_create(ssl_cert** out, X509_STORE_CTX* context, const char* host)
{
    if (!out)
        return 1;
    *out = nullptr;
    auto* cert = new (std::nothrow) ssl_cert{};
    if (!cert)
        return 1;
    cert->get_common_name = certGetCommonName;
    cert->verify_all = certVerifyAll;
    cert->verify = certVerify;
    cert->destroy = certDestroy;
    cert->context = context;
    cert->host = copyText(host);
    // A null host is allowed, so a null copy means failure only when a host was given.
    if (host && !cert->host) {
        delete cert;
        return 1;
    }
    *out = cert;
    return 0;
}

// X509_check_host reports internal errors as negative numbers, so only exactly 1 counts as a
// match.
bool ssl_cert_matches_host(X509* certificate, const char* host)
{
    if (!certificate || !host || !*host)
        return false;
    // Names in the subject alternative names first, the common name only without them; a
    // wildcard only as the whole first label, standing for one label.
    return X509_check_host(certificate, host, strlen(host), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

int ssl_hostname_verifier_install(ssl_hostname_verifier** out, SSL_CTX* context, const char* host)
{
    if (!out)
        return -1;
    *out = nullptr;
    auto* verifier = new (std::nothrow) ssl_hostname_verifier{};
    if (!verifier)
        return -1;
    verifier->host = copyText(host);
    verifier->destroy = verifierDestroy;
    if (host && !verifier->host) {
        delete verifier;
        return -1;
    }
    // With a null context the verifier is still created, just not installed.
    if (context)
        SSL_CTX_set_cert_verify_callback(context, verifyCallback, verifier);
    *out = verifier;
    return 0;
}
