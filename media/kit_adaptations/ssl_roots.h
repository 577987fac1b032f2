#pragma once

// The kit's trusted roots for its TLS contexts: the service's own certificates first, in their
// order (the media servers' certificate authority, the file the media libraries are given, then
// an engineering root when the deployment has one), then the system's store. The certificates are
// held as the files' bytes (DER or PEM) and decoded each time a context is configured; one that
// cannot be decoded or added logs "Unable to add certificate." at warning level and is passed
// over.
//
// Threads: the process-wide list is guarded by a lock; any thread may set it or configure a
// context.

#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace rtc {
inline namespace kivo_kit {

// Replaces the service's certificates with the contents of these files, in this order; an empty
// path is left out. False (and the list unchanged) when a named file cannot be read.
bool SetTrustedRootFiles(const std::vector<std::string>& paths);

// Adds the service's certificates to the context's store in order, then the system's store.
// True when at least one certificate was added or the system's store could be loaded.
bool ConfigureTrustedRootCertificates(SSL_CTX* context);

} // namespace kivo_kit
} // namespace rtc
