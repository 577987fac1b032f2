#pragma once

// Stateless cookies of the DTLS listener. A cookie is an HMAC-SHA1 under a per-process secret
// over the time it was made and the client's UDP port and address, followed by those bytes,
// so that a returning client can be checked without keeping state for it:
//   bytes 0-19   HMAC-SHA1 over bytes 20 to the end
//   bytes 20-25  time in whole seconds since 1970, 48-bit big-endian
//   bytes 26-27  the client's port (network order)
//   bytes 28-    the client's address (network order): 4 bytes IPv4, 16 bytes IPv6

#include <cstdint>
#include <sys/socket.h>

enum {
    DTLS_COOKIE_IPV4_LENGTH = 32,
    DTLS_COOKIE_IPV6_LENGTH = 44,
    DTLS_COOKIE_MAX_LENGTH = DTLS_COOKIE_IPV6_LENGTH,
    // A cookie is valid this many seconds before and after the time it carries.
    DTLS_COOKIE_VALIDITY_SECONDS = 30,
};

// Makes the process's cookie secret (16 random bytes) once: 0, or 1 when no random bytes
// could be had.
int dtls_cookie_secret_init();

// The cookie for an IPv4 or IPv6 client at that time: 0 with the cookie in out (room for
// DTLS_COOKIE_MAX_LENGTH bytes) and its length; 1 for any other address family or without a
// secret.
int dtls_cookie_make(const struct sockaddr* client, uint64_t now, unsigned char* out, unsigned* length);

// Whether the cookie was made for this client by this process within the validity of now.
// The comparison takes the same time whatever bytes differ.
bool dtls_cookie_check(const struct sockaddr* client, const unsigned char* cookie, unsigned length, uint64_t now);

// The client address a cookie carries (IPv4 for 32 bytes, IPv6 for 44, not checked): its
// length, or 0 for a cookie of another length.
socklen_t dtls_cookie_address(const unsigned char* cookie, unsigned length, struct sockaddr_storage* address);
