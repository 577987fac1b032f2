#pragma once

// Protocol-message tracer: one log line per TLS or DTLS protocol message that a connection
// writes or reads, for example
// "<<< DTLS 1.2 Handshake [length 00c4], ClientHello".

#include <openssl/ssl.h>

#include <cstddef>

struct qlog_file;
struct qlog_logger;

// Lines are at most this long, terminating zero included.
enum { SSL_TRACE_LINE_SIZE = 256 };

// Formats the line for one protocol message: written (write_p 1, "<<<") or read (">>>"), the
// protocol version and content type as the library reports them, and the message's bytes.
// False for the library's pseudo content types (record headers), which get no line.
bool ssl_trace_format(char* line, size_t size, int write_p, int version, int content_type, const void* bytes,
                      size_t length);

// Traces the connection's messages to the file sink's log at level 1, or to the logger's debug.
// The sink or logger must outlive the connection.
void ssl_trace_to_file(SSL* ssl, qlog_file* sink);
void ssl_trace_to_logger(SSL* ssl, qlog_logger* logger);
