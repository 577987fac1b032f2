#pragma once

// Compression of byte buffers: the gzip form (RFC 1952) that log uploads carry.

#include <QByteArray>

namespace kivo {

// `data` as one gzip member (default level, 32 KiB window, memory level 8). Empty input, and input
// of more than 4,294,967,295 bytes, comes back unchanged. A failure of the compressor answers a
// null byte array.
QByteArray gzip(const QByteArray& data);

} // namespace kivo
