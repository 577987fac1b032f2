/*
 * Reads a certificate and its RSA key from PEM files, checks that they belong together, turns both
 * into DER and keeps one such pair for the process. Loading and installing are separate steps:
 * poly_credentials_load fills the caller's struct and leaves the shared state alone, while
 * poly_credentials_install and poly_credentials_uninstall change the stored pair under g_mutex.
 * poly_credentials_installed hands out a copy, so a reader's pair does not change with a later
 * install.
 */
#include "media/audio_client/poly/poly_credentials.h"

#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/trn_dtls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <mutex>

#ifndef KIVO_ROOM_SHARING_DIR
#define KIVO_ROOM_SHARING_DIR "share/kivo/room_sharing"
#endif

namespace {

constexpr const char* kCertificateFile = "room_sharing_certificate.pem";
constexpr const char* kKeyFile = "room_sharing_key.pem";

// Guards the pair and its flag together, so that a reader cannot see the flag of one install with
// the bytes of another.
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

const std::string& builtinFolder()
{
    // Looked up once, on the first call; C++ makes the initialisation of a local static
    // thread-safe. The certificate's and the key's path therefore name the same folder for the
    // life of the process.
    static const std::string folder = qsys_program_data_folder("room_sharing", kCertificateFile, KIVO_ROOM_SHARING_DIR);
    return folder;
}

// The DER forms of the pair: the certificate, and the key in its traditional (PKCS#1) form.
bool toDer(X509* certificate, EVP_PKEY* key, poly_credentials* out)
{
    // With a null target i2d only measures, so both lengths are known before the buffers are
    // sized.
    const int certificateLength = i2d_X509(certificate, nullptr);
    const int keyLength = i2d_PrivateKey(key, nullptr);
    if (certificateLength <= 0 || keyLength <= 0)
        return false;
    out->certificate.resize(static_cast<size_t>(certificateLength));
    out->key.resize(static_cast<size_t>(keyLength));
    // i2d moves the pointer it is given past the bytes it wrote, hence the copies p and q. A
    // second length that differs from the first empties both buffers, so no half-written pair is
    // left.
    unsigned char* p = out->certificate.data();
    unsigned char* q = out->key.data();
    if (i2d_X509(certificate, &p) != certificateLength || i2d_PrivateKey(key, &q) != keyLength) {
        out->certificate.clear();
        out->key.clear();
        return false;
    }
    return true;
}

// A missing or unreadable file is an I/O error; one that opens but holds nothing usable is a bad
// file.
int openFile(const std::string& path, BioPtr* out)
{
    out->reset(BIO_new_file(path.c_str(), "r"));
    return *out ? POLY_CREDENTIALS_OK : POLY_CREDENTIALS_IO_ERROR;
}

} // namespace

std::string poly_credentials_builtin_certificate_path()
{
    return builtinFolder() + "/" + kCertificateFile;
}

std::string poly_credentials_builtin_key_path()
{
    return builtinFolder() + "/" + kKeyFile;
}

int poly_credentials_load(const std::string& certificate_path, const std::string& key_path, bool key_must_be_private,
                          poly_credentials* out)
{
    if (!out || certificate_path.empty() || key_path.empty())
        return POLY_CREDENTIALS_BAD_ARGUMENT;
    if (key_must_be_private) {
        struct stat info { };
        if (stat(key_path.c_str(), &info) != 0)
            return POLY_CREDENTIALS_IO_ERROR;
        // Any group or other bit refuses the file: mode 0640 leaves 0040 under this mask and is
        // refused, 0600 leaves 0 and passes.
        if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            return POLY_CREDENTIALS_KEY_NOT_PRIVATE;
    }
    // Each file gets a reader of its own. When both paths name one file, the search for the key
    // starts again at the top, whatever order the two blocks have.
    BioPtr certificateFile;
    BioPtr keyFile;
    if (int result = openFile(certificate_path, &certificateFile); result != POLY_CREDENTIALS_OK)
        return result;
    if (int result = openFile(key_path, &keyFile); result != POLY_CREDENTIALS_OK)
        return result;
    X509Ptr certificate(PEM_read_bio_X509(certificateFile.get(), nullptr, nullptr, nullptr));
    PkeyPtr key(PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
    // The null tests come first because the calls after them use both objects. The last test
    // compares the key with the certificate's public key, so two valid files that do not match are
    // refused too.
    if (!certificate || !key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA
        || X509_check_private_key(certificate.get(), key.get()) != 1)
        return POLY_CREDENTIALS_BAD_FILE;
    return toDer(certificate.get(), key.get(), out) ? POLY_CREDENTIALS_OK : POLY_CREDENTIALS_BAD_FILE;
}

int poly_credentials_load_builtin(poly_credentials* out)
{
    // The built-in key is public by nature: every installation has the same one.
    return poly_credentials_load(poly_credentials_builtin_certificate_path(), poly_credentials_builtin_key_path(),
                                 false, out);
}

const char* poly_credentials_result_text(int result)
{
    switch (result) {
    case POLY_CREDENTIALS_OK: return "success";
    case POLY_CREDENTIALS_BAD_ARGUMENT: return "a certificate file and a key file must both be named";
    case POLY_CREDENTIALS_IO_ERROR: return "a file cannot be read";
    case POLY_CREDENTIALS_BAD_FILE: return "no certificate with its RSA private key in the files";
    case POLY_CREDENTIALS_NOT_INSTALLED: return "no room-sharing certificate installed";
    case POLY_CREDENTIALS_KEY_NOT_PRIVATE:
        return "the private key file may be read by other users; allow only its owner (chmod 600)";
    default: return "unknown error";
    }
}

// The DTLS transport gets the certificate first; if it refuses, the pair installed before stays as
// it was. The key is only tested for being present here, since poly_credentials_load has done the
// matching.
int poly_credentials_install(const poly_credentials& credentials)
{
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
