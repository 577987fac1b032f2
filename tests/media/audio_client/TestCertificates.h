/*
 * Builds throwaway X.509 certificates and RSA keys with OpenSSL and puts them on disk for TLS
 * tests. makeTestCertificate fills in a certificate, adds extensions and signs it with its own key
 * or with that of an issuer from an earlier call, so an authority has to exist before what it
 * signs. The result owns its certificate and one reference to its key, and gives both out as DER
 * or PEM. TemporaryFolder stores such bytes under a fresh directory and removes them when it goes
 * out of scope.
 */
#pragma once

// Certificates made at test time: a certificate authority and certificates it signs, with the
// files the TLS code and the openssl command read. No key is kept beyond the test.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using Bytes = std::vector<unsigned char>;

// An RSA key of 2,048 bits.
inline EVP_PKEY* makeTestKey()
{
    return EVP_RSA_gen(2048);
}

// Can be moved but not copied: a copy would make the destructor free the same certificate and key
// twice.
struct TestCertificate {
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;  // owned when made here

    TestCertificate() = default;
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;
    // The source is left with null pointers, which both free functions accept, so destroying it
    // afterwards does nothing.
    TestCertificate(TestCertificate&& other) noexcept : certificate(other.certificate), key(other.key)
    {
        other.certificate = nullptr;
        other.key = nullptr;
    }
    ~TestCertificate()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }

    Bytes der() const
    {
        // The call with a null output only returns the length. The second call writes the bytes
        // and advances the pointer it is given, hence the separate p.
        Bytes bytes(static_cast<size_t>(i2d_X509(certificate, nullptr)));
        unsigned char* p = bytes.data();
        i2d_X509(certificate, &p);
        return bytes;
    }
    std::string pem() const
    {
        BIO* out = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(out, certificate);
        char* data = nullptr;
        long length = BIO_get_mem_data(out, &data);
        // The data pointer refers to memory inside the BIO, so the text has to be copied out
        // before BIO_free.
        std::string text(data, static_cast<size_t>(length));
        BIO_free(out);
        return text;
    }
    // The RSA private key in DER (PKCS#1).
    Bytes keyDer() const
    {
        Bytes bytes(static_cast<size_t>(i2d_PrivateKey(key, nullptr)));
        unsigned char* p = bytes.data();
        i2d_PrivateKey(key, &p);
        return bytes;
    }
    std::string keyPem() const
    {
        BIO* out = BIO_new(BIO_s_mem());
        // No cipher and no passphrase: the key is written unencrypted. This call writes a PKCS#8
        // block, unlike the PKCS#1 bytes of keyDer().
        PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        long length = BIO_get_mem_data(out, &data);
        std::string text(data, static_cast<size_t>(length));
        BIO_free(out);
        return text;
    }
};

// The value uses the syntax of OpenSSL configuration files, for example "critical,CA:TRUE".
// X509_add_ext stores a copy at the end of the list (-1), so the extension made here is freed
// here.
inline void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for the common name (none: no common name) and DNS names, signed by the issuer
// (none: self-signed), with a new key unless one is given (then not owned).
inline TestCertificate makeTestCertificate(const char* commonName, const std::vector<std::string>& dnsNames,
                                           const TestCertificate* issuer, bool authority, EVP_PKEY* key = nullptr)
{
    // Gives each certificate made in this process its own serial number. The increment is not
    // synchronised, so certificates must be made by one thread at a time.
    static long serial = 1;
    TestCertificate made;
    made.key = key ? key : makeTestKey();
    // The destructor drops one key reference in either case, so a key passed in gets an extra one
    // and stays valid for the caller.
    if (key)
        EVP_PKEY_up_ref(key);
    made.certificate = X509_new();
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(made.certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(made.certificate), serial++);
    // Valid from one hour ago until 24 hours from now, so a slightly slow clock still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(made.certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(made.certificate), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(made.certificate);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test"), -1, -1, 0);
    if (commonName)
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1,
                                   -1, 0);
    X509* issuerCertificate = issuer ? issuer->certificate : made.certificate;
    // This copies the name, so for a self-signed certificate the subject must be complete before
    // this line.
    X509_set_issuer_name(made.certificate, X509_get_subject_name(issuerCertificate));
    X509_set_pubkey(made.certificate, made.key);
    addExtension(made.certificate, issuerCertificate, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
    if (authority)
        addExtension(made.certificate, issuerCertificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!dnsNames.empty()) {
        std::string names;
        // The names "a.test" and "b.test" become "DNS:a.test,DNS:b.test".
        for (const std::string& dns : dnsNames)
            names += (names.empty() ? "DNS:" : ",DNS:") + dns;
        addExtension(made.certificate, issuerCertificate, NID_subject_alt_name, names);
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    X509_sign(made.certificate, issuer ? issuer->key : made.key, EVP_sha256());
    return made;
}

// A folder under the temporary directory, removed with its files.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kivo-tls.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        // mkdtemp replaces the X characters in place and so needs a writable, terminated buffer.
        // If it fails, path_ stays empty and the destructor skips rmdir.
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()))
            path_ = buffer.data();
    }
    ~TemporaryFolder()
    {
        // The files go first because rmdir removes only an empty directory. A file put there other
        // than through write() keeps the folder in place.
        for (const std::string& file : files_)
            unlink(file.c_str());
        if (!path_.empty())
            rmdir(path_.c_str());
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Writes the file and returns its path.
    std::string write(const std::string& name, const void* bytes, size_t length)
    {
        std::string file = path_ + "/" + name;
        FILE* out = fopen(file.c_str(), "wb");
        if (out) {
            fwrite(bytes, 1, length, out);
            fclose(out);
        }
        // Recorded even if the file could not be opened: unlink on a missing path merely fails, as
        // it does the second time for a name written twice.
        files_.push_back(file);
        return file;
    }
    std::string write(const std::string& name, const std::string& text) { return write(name, text.data(), text.size()); }
    std::string write(const std::string& name, const Bytes& bytes) { return write(name, bytes.data(), bytes.size()); }

private:
    std::string path_;
    std::vector<std::string> files_;
};
