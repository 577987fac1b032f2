/*
 * Makes an RSA key and a self-signed certificate with OpenSSL, keeps them as PEM in one file, and
 * holds one pair in memory for the whole process. The load path goes stat, then makePair and
 * writePair when the file is missing, then readPair in both cases, so callers get what the file
 * holds, converted to DER by toDer. Installing hands the certificate to the DTLS transport first
 * and then copies the pair into the globals, which g_mutex guards. Readers of the installed pair
 * get their own copy.
 */
#include "media/audio_client/engine/poly_credentials.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/net/trn_dtls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kKeyBits = 2048;
// Twenty years of 365 days is 630720000 seconds, which still fits where long has 32 bits.
constexpr long kValiditySeconds = 20L * 365 * 24 * 3600;
constexpr const char* kCommonName = "Kivo poly brain";

// Guards g_installed and g_has_installed together, so a reader never sees the flag of one pair
// with the bytes of another.
std::mutex g_mutex;
poly_credentials g_installed;
bool g_has_installed = false;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The DER forms of the pair: the certificate, and the key in its traditional (PKCS#1) form.
bool toDer(X509* certificate, EVP_PKEY* key, poly_credentials* out)
{
    // Without an output buffer the i2d functions only return the length, which sizes the vectors
    // below.
    const int certificateLength = i2d_X509(certificate, nullptr);
    const int keyLength = i2d_PrivateKey(key, nullptr);
    if (certificateLength <= 0 || keyLength <= 0)
        return false;
    out->certificate.resize(static_cast<size_t>(certificateLength));
    out->key.resize(static_cast<size_t>(keyLength));
    // The i2d functions advance the pointer they are given past the bytes written, so they get
    // these copies and not the vectors' own pointers.
    unsigned char* p = out->certificate.data();
    unsigned char* q = out->key.data();
    if (i2d_X509(certificate, &p) != certificateLength || i2d_PrivateKey(key, &q) != keyLength) {
        out->certificate.clear();
        out->key.clear();
        return false;
    }
    return true;
}

// Fills both outputs only when every step has worked; on an early return the smart pointers free
// what was made.
bool makePair(X509Ptr* certificateOut, PkeyPtr* keyOut)
{
    PkeyPtr key(EVP_RSA_gen(kKeyBits));
    X509Ptr certificate(X509_new());
    if (!key || !certificate)
        return false;
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return false;
    // The bytes are read as a big-endian number, so this one holds its highest bits. Clearing the
    // top bit, for example 0xff to 0x7f, keeps the DER integer within 16 bytes, with no leading
    // zero byte for the sign.
    serial[0] &= 0x7f; // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    // The value is written into the certificate's own serial field, so the big number is ours to
    // free whether this works or not.
    const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // X.509 versions count from zero, so 2 means version 3. The start lies one hour back, so that
    // a peer whose clock is a little slow accepts a new certificate.
    if (!serialSet || X509_set_version(certificate.get(), 2) != 1
        || !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600)
        || !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds)
        || X509_set_pubkey(certificate.get(), key.get()) != 1)
        return false;
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // Issuer and subject are the same name and the certificate's own key signs it, which makes it
    // self-signed. Signing must stay last because the signature covers the fields set before it;
    // it returns the signature's length, hence the test against 0.
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kCommonName), -1,
                                   -1, 0)
            != 1
        || X509_set_issuer_name(certificate.get(), name) != 1
        || X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
        return false;
    *certificateOut = std::move(certificate);
    *keyOut = std::move(key);
    return true;
}

// Creates the missing folders of the file's path with mode 0700.
bool makeParentFolders(const std::string& path)
{
    // The search starts at 1 to skip a leading slash, and the last part is never made: /a/b/c.pem
    // makes /a and /a/b, while c.pem makes nothing.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Writes the pair as PEM to a new file beside the path and moves it into place, so that a
// reader never sees half a file and a concurrent first use keeps one of the two pairs whole.
int writePair(const std::string& path, X509* certificate, EVP_PKEY* key)
{
    if (!makeParentFolders(path))
        return POLY_CREDENTIALS_IO_ERROR;
    // In the same folder as the target, because link works only within one file system. mkstemp
    // replaces the X characters in place, so the string then holds the real name.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data()); // mode 0600
    if (fd < 0)
        return POLY_CREDENTIALS_IO_ERROR;
    // Once this succeeds the stream owns the descriptor and fclose closes it; until then it has to
    // be closed by hand.
    FILE* file = fdopen(fd, "w");
    if (!file) {
        close(fd);
        unlink(temporary.c_str());
        return POLY_CREDENTIALS_IO_ERROR;
    }
    const bool written = PEM_write_X509(file, certificate) == 1
        && PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // The data goes to the disk before the file gets its final name, so a crash cannot leave that
    // name on a half-stored pair.
    const bool flushed = fflush(file) == 0 && fsync(fileno(file)) == 0;
    const bool closed = fclose(file) == 0;
    if (!written || !flushed || !closed) {
        unlink(temporary.c_str());
        return written ? POLY_CREDENTIALS_IO_ERROR : POLY_CREDENTIALS_CRYPTO_ERROR;
    }
    // A pair written by another process in the meantime wins: link fails then and ours goes.
    const bool linked = link(temporary.c_str(), path.c_str()) == 0;
    // Saved at once, since unlink may change errno.
    const int linkError = errno;
    unlink(temporary.c_str());
    if (!linked && linkError != EEXIST)
        return POLY_CREDENTIALS_IO_ERROR;
    return POLY_CREDENTIALS_OK;
}

// The certificate must come before the key in the file: the PEM reader skips blocks of other kinds
// while it looks for the certificate, so a key standing earlier is passed over and the result is
// POLY_CREDENTIALS_BAD_FILE. The output is not touched until both are read, the key is RSA and it
// matches the certificate.
int readPair(const std::string& path, poly_credentials* out)
{
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    if (!bio)
        return POLY_CREDENTIALS_IO_ERROR;
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    PkeyPtr key(certificate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate || !key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA
        || X509_check_private_key(certificate.get(), key.get()) != 1)
        return POLY_CREDENTIALS_BAD_FILE;
    return toDer(certificate.get(), key.get(), out) ? POLY_CREDENTIALS_OK : POLY_CREDENTIALS_BAD_FILE;
}

void logError(qlog_logger* logger, const char* what, const std::string& path, int result)
{
    if (logger)
        logger->error(logger, "poly credentials: %s %s; err=%d", what, path.c_str(), result);
}

} // namespace

int poly_credentials_generate(poly_credentials* out)
{
    if (!out)
        return POLY_CREDENTIALS_BAD_ARGUMENT;
    X509Ptr certificate;
    PkeyPtr key;
    if (!makePair(&certificate, &key) || !toDer(certificate.get(), key.get(), out))
        return POLY_CREDENTIALS_CRYPTO_ERROR;
    return POLY_CREDENTIALS_OK;
}

int poly_credentials_load_or_create(const std::string& path, poly_credentials* out, qlog_logger* logger)
{
    if (!out || path.empty())
        return POLY_CREDENTIALS_BAD_ARGUMENT;
    struct stat info { };
    if (stat(path.c_str(), &info) != 0) {
        // Only a missing file leads to a new pair; another failure, such as a folder that may not
        // be searched, ends here.
        if (errno != ENOENT) {
            logError(logger, "unable to read", path, POLY_CREDENTIALS_IO_ERROR);
            return POLY_CREDENTIALS_IO_ERROR;
        }
        X509Ptr certificate;
        PkeyPtr key;
        if (!makePair(&certificate, &key)) {
            logError(logger, "unable to make a pair for", path, POLY_CREDENTIALS_CRYPTO_ERROR);
            return POLY_CREDENTIALS_CRYPTO_ERROR;
        }
        if (int result = writePair(path, certificate.get(), key.get()); result != POLY_CREDENTIALS_OK) {
            logError(logger, "unable to write", path, result);
            return result;
        }
        if (logger)
            logger->info(logger, "poly credentials: made a new pair in %s", path.c_str());
    }
    // A pair just made is read back as well, because another process may have put its own pair in
    // place first, and that one counts.
    const int result = readPair(path, out);
    if (result != POLY_CREDENTIALS_OK)
        logError(logger, "no usable pair in", path, result);
    return result;
}

int poly_credentials_install(const poly_credentials& credentials)
{
    // The transport is asked before the lock is taken and before the globals change, so a refused
    // certificate leaves the earlier installed pair as it was.
    if (credentials.key.empty()
        || trn_dtls_set_poly_certificate(credentials.certificate.data(), credentials.certificate.size()) != 0)
        return POLY_CREDENTIALS_BAD_FILE;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_installed = credentials;
    g_has_installed = true;
    return POLY_CREDENTIALS_OK;
}

void poly_credentials_uninstall()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_installed = {};
    g_has_installed = false;
}

int poly_credentials_installed(poly_credentials* out)
{
    if (!out)
        return POLY_CREDENTIALS_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_has_installed)
        return POLY_CREDENTIALS_NOT_INSTALLED;
    *out = g_installed;
    return POLY_CREDENTIALS_OK;
}

int poly_credentials_setup(const std::string& path, qlog_logger* logger)
{
    poly_credentials credentials;
    // On failure nothing is installed and a pair installed earlier stays in use.
    if (int result = poly_credentials_load_or_create(path, &credentials, logger); result != POLY_CREDENTIALS_OK)
        return result;
    return poly_credentials_install(credentials);
}
