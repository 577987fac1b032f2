/*
 * Turns the messages that OpenSSL reports for a connection into one text line each. The two public
 * installers store a callback and its destination in the SSL object. From then on OpenSSL calls
 * back for each message, the callback has ssl_trace_format build the line in a stack buffer, and
 * the result goes to the file sink or logger. Value-to-text tables supply the wording, and the SSL
 * object holds the only state. It has room for one callback, so the installer called last wins.
 */
#include "media/audio_client/net/ssl_trace.h"

#include "media/audio_client/base/qlog_file.h"
#include "media/audio_client/base/qlog_logger.h"

#include <cstdio>

namespace {

// Text for values that have no name.
constexpr const char* kUnknown = "???";

struct Name {
    int value;
    const char* text;
};

// The array reference lets the compiler deduce N, so the tables need neither a count nor an end
// marker. The result is a string literal or the caller's fallback, so nothing is freed.
template <size_t N>
const char* lookup(const Name (&names)[N], int value, const char* fallback)
{
    for (const Name& name : names) {
        if (name.value == value)
            return name.text;
    }
    return fallback;
}

const Name kVersions[] = {
    {SSL2_VERSION, "SSL 2.0"},      {SSL3_VERSION, "SSL 3.0 "},         {TLS1_VERSION, "TLS 1.0 "},
    {TLS1_1_VERSION, "TLS 1.1 "},   {TLS1_2_VERSION, "TLS 1.2 "},       {DTLS1_VERSION, "DTLS 1.0 "},
    {DTLS1_2_VERSION, "DTLS 1.2 "}, {DTLS1_BAD_VER, "DTLS 1.0 (bad) "},
};

constexpr int kHeartbeatContentType = 24;

const Name kContentTypes[] = {
    {SSL3_RT_CHANGE_CIPHER_SPEC, "ChangeCipherSpec"},
    {SSL3_RT_ALERT, "Alert"},
    {SSL3_RT_HANDSHAKE, "Handshake"},
    {kHeartbeatContentType, "Heartbeat"},
};

// Each text brings its own leading separator, as the descriptions below do, so a line without
// details ends cleanly after the length.
const Name kAlertLevels[] = {
    {1, ", warning"},
    {2, ", fatal"},
};

const Name kAlertDescriptions[] = {
    {0, " close_notify"},
    {10, " unexpected_message"},
    {20, " bad_record_mac"},
    {21, " decryption_failed"},
    {22, " record_overflow"},
    {30, " decompression_failure"},
    {40, " handshake_failure"},
    {42, " bad_certificate"},
    {43, " unsupported_certificate"},
    {44, " certificate_revoked"},
    {45, " certificate_expired"},
    {46, " certificate_unknown"},
    {47, " illegal_parameter"},
    {48, " unknown_ca"},
    {49, " access_denied"},
    {50, " decode_error"},
    {51, " decrypt_error"},
    {60, " export_restriction"},
    {70, " protocol_version"},
    {71, " insufficient_security"},
    {80, " internal_error"},
    {90, " user_canceled"},
    {100, " no_renegotiation"},
    {110, " unsupported_extension"},
    {111, " certificate_unobtainable"},
    {112, " unrecognized_name"},
    {113, " bad_certificate_status_response"},
    {114, " bad_certificate_hash_value"},
    {115, " unknown_psk_identity"},
};

const Name kHandshakeTypes[] = {
    {0, ", HelloRequest"},       {1, ", ClientHello"},        {2, ", ServerHello"},        {3, ", HelloVerifyRequest"},
    {4, ", NewSessionTicket"},   {11, ", Certificate"},       {12, ", ServerKeyExchange"}, {13, ", CertificateRequest"},
    {14, ", ServerHelloDone"},   {15, ", CertificateVerify"}, {16, ", ClientKeyExchange"}, {20, ", Finished"},
    {22, ", CertificateStatus"},
};

const Name kHeartbeatTypes[] = {
    {1, ", HeartbeatRequest"},
    {2, ", HeartbeatResponse"},
};

// The parameter list is fixed by OpenSSL's message callback type. The argument is the pointer
// stored by ssl_trace_to_file, and while it is null nothing is logged.
void traceToFile(int writeP, int version, int contentType, const void* bytes, size_t length, SSL*, void* argument)
{
    char line[SSL_TRACE_LINE_SIZE];
    auto* sink = static_cast<qlog_file*>(argument);
    if (sink && ssl_trace_format(line, sizeof line, writeP, version, contentType, bytes, length))
        sink->log(sink, QLOG_FILE_DEBUG, "%s", line);
}

void traceToLogger(int writeP, int version, int contentType, const void* bytes, size_t length, SSL*, void* argument)
{
    char line[SSL_TRACE_LINE_SIZE];
    auto* logger = static_cast<qlog_logger*>(argument);
    if (logger && ssl_trace_format(line, sizeof line, writeP, version, contentType, bytes, length))
        logger->debug(logger, "%s", line);
}

} // namespace

bool ssl_trace_format(char* line, size_t size, int write_p, int version, int content_type, const void* bytes,
                      size_t length)
{
    if (!line || size == 0)
        return false;
    // These report record framing rather than a protocol message. Returning false keeps the
    // callbacks from logging an unfilled buffer.
    if (content_type == SSL3_RT_HEADER || content_type == SSL3_RT_INNER_CONTENT_TYPE)
        return false;
    const auto* data = static_cast<const unsigned char*>(bytes);
    const char* detail1 = "";
    const char* detail2 = "";
    const char* type = lookup(kContentTypes, content_type, kUnknown);
    if (content_type == SSL3_RT_ALERT) {
        if (data && length == 2) {
            detail1 = lookup(kAlertLevels, data[0], ", ???");
            detail2 = lookup(kAlertDescriptions, data[1], " ???");
        } else {
            detail1 = ", ???";
        }
    } else if (content_type == SSL3_RT_HANDSHAKE) {
        // The first byte of a handshake message is its type, so 1 gives ", ClientHello". An empty
        // message gets no detail at all, not the unknown mark.
        if (data && length > 0)
            detail1 = lookup(kHandshakeTypes, data[0], ", ???");
    } else if (content_type == kHeartbeatContentType) {
        if (data && length > 0)
            detail1 = lookup(kHeartbeatTypes, data[0], ", ???");
    }
    // The length is printed in hexadecimal with at least four digits, so 196 bytes appear as 00c4.
    // A line too long for the buffer is cut and still terminated.
    snprintf(line, size, "%s %s%s [length %04lx]%s%s", write_p ? "<<<" : ">>>", lookup(kVersions, version, "??? "),
             type, static_cast<unsigned long>(length), detail1, detail2);
    return true;
}

void ssl_trace_to_file(SSL* ssl, qlog_file* sink)
{
    if (!ssl || !sink)
        return;
    // Messages exchanged before this call are not traced, so install it before the handshake to
    // see the whole of it.
    SSL_set_msg_callback(ssl, traceToFile);
    SSL_set_msg_callback_arg(ssl, sink);
}

void ssl_trace_to_logger(SSL* ssl, qlog_logger* logger)
{
    if (!ssl || !logger)
        return;
    SSL_set_msg_callback(ssl, traceToLogger);
    SSL_set_msg_callback_arg(ssl, logger);
}
