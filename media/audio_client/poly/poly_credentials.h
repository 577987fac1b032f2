#pragma once

// poly_credentials: the certificate and RSA key of room sharing. Every brain serves the same
// pair and every room client trusts its certificate, so that the clients of one installation
// join the brain of any other. The built-in pair is program data, installed with the client under
// share/kivo/room_sharing (two PEM files); an organisation may deploy a pair of its own, named by
// a setting, which then has to be the same on every machine of its rooms.
//
// The built-in key is the same in every installation and readable by anyone who has the
// program: it gives room traffic encryption against listeners, not proof of who the brain is.
// Admission to a room is the call token's job. A deployed key is expected to be private: a key
// file that other users may read is refused.
//
// Installing a pair makes it the process's room-sharing pair: the poly server serves it and the
// DTLS transport of a poly client trusts its certificate (trn_dtls_set_poly_certificate). The
// installed pair may be read from any thread. The key is never logged.

#include <cstdint>
#include <string>
#include <vector>

// Results.
enum {
    POLY_CREDENTIALS_OK = 0,
    POLY_CREDENTIALS_BAD_ARGUMENT = 1,
    POLY_CREDENTIALS_IO_ERROR = 2,        // a file could not be read
    POLY_CREDENTIALS_BAD_FILE = 4,        // no usable certificate, no RSA key, or they do not match
    POLY_CREDENTIALS_NOT_INSTALLED = 5,   // no pair was installed
    POLY_CREDENTIALS_KEY_NOT_PRIVATE = 6, // the key file may be read or written by other users
};

struct poly_credentials {
    std::vector<unsigned char> certificate; // DER
    std::vector<unsigned char> key;         // DER, PKCS#1
};

// The built-in pair's files: "share/kivo/room_sharing" beside the program's folder when it holds
// them, else the copy the build made. Never empty.
std::string poly_credentials_builtin_certificate_path();
std::string poly_credentials_builtin_key_path();

// Reads a PEM certificate file and a PEM RSA key file (they may be one file). With
// key_must_be_private, a key file that grants its group or other users any access is refused
// before it is read. 0 or a result above.
int poly_credentials_load(const std::string& certificate_path, const std::string& key_path, bool key_must_be_private,
                          poly_credentials* out);
// The built-in pair: 0 or a result above.
int poly_credentials_load_builtin(poly_credentials* out);

// What a result means, for the line that reports it.
const char* poly_credentials_result_text(int result);

// Makes the pair the process's room-sharing pair and hands its certificate to the DTLS
// transport: 0, or 4 when the certificate is refused.
int poly_credentials_install(const poly_credentials& credentials);
// Forgets the installed pair (the DTLS transport keeps the certificate it was given).
void poly_credentials_uninstall();
// The installed pair: 0, or 5 when none is installed.
int poly_credentials_installed(poly_credentials* out);
