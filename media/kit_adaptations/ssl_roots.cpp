/*
 * Keeps a process-wide list of certificate files' bytes and loads it into TLS contexts.
 * SetTrustedRootFiles replaces the list as a whole, and ConfigureTrustedRootCertificates decodes a
 * copy of it for each context before adding the system's paths. A context keeps what it was given,
 * so a later change of the list reaches only contexts configured afterwards.
 */
#include "media/kit_adaptations/ssl_roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "media/kit_adaptations/logging.h"

namespace rtc {
inline namespace kivo_kit {

namespace {

std::mutex g_rootsLock;
std::vector<std::string> g_roots; // each a file's bytes

// A certificate from DER or PEM bytes; none when they hold neither.
X509* decode(const std::string& bytes)
{
    if (bytes.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
        // The BIO reads straight from the string's memory without copying it, so bytes must
        // outlive it.
        BIO* in = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        X509* certificate = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(in);
        return certificate;
    }
    const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes.data());
    X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(bytes.size()));
    // d2i_X509 moves the pointer past what it parsed, so it must now stand at the end.
    if (certificate && at != reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size()) {
        X509_free(certificate); // bytes after the certificate: not a certificate file
        return nullptr;
    }
    return certificate;
}

} // namespace

bool SetTrustedRootFiles(const std::vector<std::string>& paths)
{
    std::vector<std::string> roots;
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return false;
        roots.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (file.bad())
            return false;
    }
    // All files are read by now, so a failure above leaves the old list whole and the lock is held
    // only for the swap.
    std::lock_guard<std::mutex> guard(g_rootsLock);
    g_roots.swap(roots);
    return true;
}

bool ConfigureTrustedRootCertificates(SSL_CTX* context)
{
    X509_STORE* store = context ? SSL_CTX_get_cert_store(context) : nullptr;
    if (!store)
        return false;
    std::vector<std::string> roots;
    {
        std::lock_guard<std::mutex> guard(g_rootsLock);
        // Decoding works on a copy, so the lock is not held during the OpenSSL calls.
        roots = g_roots;
    }
    bool added = false;
    for (const std::string& bytes : roots) {
        X509* certificate = decode(bytes);
        if (certificate && X509_STORE_add_cert(store, certificate) == 1)
            added = true;
        else {
            // OpenSSL's error queue belongs to the thread; an entry left here could be taken for
            // the failure of a later TLS call.
            ERR_clear_error();
            RTC_LOG(LS_WARNING) << "Unable to add certificate.";
        }
        // The store holds its own reference, so this one is released on success too. Null is
        // accepted.
        X509_free(certificate);
    }
    const bool system = SSL_CTX_set_default_verify_paths(context) == 1;
    return added || system;
}

} // namespace kivo_kit
} // namespace rtc
