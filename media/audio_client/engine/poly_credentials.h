#pragma once

// poly_credentials: the certificate and RSA key that a poly brain serves to the poly clients of
// its room. Each installation makes its own pair on first use (a self-signed certificate over a
// 2048-bit RSA key) and keeps it in one PEM file that only its owner may read (mode 0600); later
// uses read the same file. No key is part of the program.
//
// Installing a pair makes it the process's poly pair: the poly server serves it and the DTLS
// transport of a poly client trusts its certificate (trn_dtls_set_poly_certificate). The
// installed pair may be read from any thread. The key is never logged.

#include <cstdint>
#include <string>
#include <vector>

struct qlog_logger;

// Results.
enum {
    POLY_CREDENTIALS_OK = 0,
    POLY_CREDENTIALS_BAD_ARGUMENT = 1,
    POLY_CREDENTIALS_IO_ERROR = 2,      // the file could not be read, made or written
    POLY_CREDENTIALS_CRYPTO_ERROR = 3,  // generating or encoding the pair failed
    POLY_CREDENTIALS_BAD_FILE = 4,      // the file holds no usable certificate and matching key
    POLY_CREDENTIALS_NOT_INSTALLED = 5, // no pair was installed
};

struct poly_credentials {
    std::vector<unsigned char> certificate; // DER
    std::vector<unsigned char> key;         // DER, PKCS#1
};

// Makes a new self-signed pair: 0 or 3.
int poly_credentials_generate(poly_credentials* out);

// Reads the pair from the PEM file at path; when the file does not exist, makes a new pair and
// writes it there first (the file is created with mode 0600, missing folders with 0700). A file
// that exists but holds no matching pair is left as it is and answered with 4, so that nothing
// the user keeps is overwritten. 0 or a result above.
int poly_credentials_load_or_create(const std::string& path, poly_credentials* out, qlog_logger* logger);

// Makes the pair the process's poly pair and hands its certificate to the DTLS transport: 0, or
// 4 when the certificate is refused.
int poly_credentials_install(const poly_credentials& credentials);
// Forgets the installed pair (the DTLS transport keeps the certificate it was given).
void poly_credentials_uninstall();
// The installed pair: 0, or 5 when none is installed.
int poly_credentials_installed(poly_credentials* out);

// load_or_create, then install: 0 or a result above.
int poly_credentials_setup(const std::string& path, qlog_logger* logger);
