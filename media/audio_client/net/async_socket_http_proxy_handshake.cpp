/*
 * Opens a tunnel through an HTTP proxy, offered to callers as the function table at the end. A
 * caller creates a state, asks for the request bytes, sends them, and then passes the gathered
 * answer to the response function until it no longer asks for more. HttpHandshake carries the
 * progress between these calls: the request is built only in the ready state and an answer is read
 * only in the sent state. The http_parser callbacks write the verdict into that same state, and
 * the response function turns it into a result code.
 */
#include "media/audio_client/net/async_socket_http_proxy_handshake.h"

#include "media/audio_client/net/async_socket.h"

#include <http_parser.h>
#include <openssl/evp.h>

#include <new>
#include <string>
#include <vector>

namespace {

const char kHttpName[] = "async_socket_http_proxy_handshake";

enum {
    HTTP_STATE_READY = 1,
    HTTP_STATE_SENT = 2,
    HTTP_STATE_ACCEPTED = 3,
    HTTP_STATE_REFUSED = 4,
    HTTP_STATE_AUTH_REQUIRED = 5,
};

// The state shared by all calls of one handshake. done means that the exchange has ended, well or
// badly, and makes later calls return ASYNC_PROXY_HANDSHAKE_FINISHED. request owns the bytes
// handed to the caller, so they last until httpDestroy.
struct HttpHandshake {
    int state = HTTP_STATE_READY;
    bool done = false;
    qlog_logger* logger = nullptr;
    std::string request;
};

void logText(HttpHandshake* h, const std::string& text)
{
    async_socket_log(h->logger, QLOG_LOGGER_INFO, kHttpName, "%s %s", kHttpName, text.c_str());
}

int httpOnHeadersComplete(http_parser* parser)
{
    auto* h = static_cast<HttpHandshake*>(parser->data);
    async_socket_log(h->logger, QLOG_LOGGER_INFO, kHttpName, "%s status_code=%d", kHttpName, parser->status_code);
    if (parser->status_code == 200)
        h->state = HTTP_STATE_ACCEPTED;
    else if (parser->status_code == 407)
        h->state = HTTP_STATE_AUTH_REQUIRED;
    else
        h->state = HTTP_STATE_REFUSED;
    return 1; // no body is read: what follows belongs to the target
}

int httpOnMessageComplete(http_parser* parser)
{
    auto* h = static_cast<HttpHandshake*>(parser->data);
    h->done = true;
    // Stop here so that the parsed length ends with the answer.
    http_parser_pause(parser, 1);
    return 0;
}

// *state is written only on success. The caller then owns the object and must give it back through
// httpDestroy.
int httpCreate(void** state, qlog_logger* logger)
{
    if (!state)
        return ASYNC_PROXY_HANDSHAKE_WRONG_STATE;
    auto* h = new (std::nothrow) HttpHandshake;
    if (!h)
        return ASYNC_PROXY_HANDSHAKE_NO_MEMORY;
    h->logger = logger;
    *state = h;
    return ASYNC_PROXY_HANDSHAKE_OK;
}

std::string httpBase64(const std::string& text)
{
    // Each group of 3 bytes, or the rest of one, becomes 4 characters, and EVP_EncodeBlock adds a
    // NUL. A text of 7 bytes needs 4 * 3 + 1 = 13 bytes here and returns 12 characters.
    std::vector<unsigned char> out(4 * ((text.size() + 2) / 3) + 1);
    int n =
        EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), n > 0 ? static_cast<size_t>(n) : 0);
}

int httpRequest(void* state, const char* host, uint16_t port, const char* user, const char* password,
                const uint8_t** bytes, size_t* length)
{
    auto* h = static_cast<HttpHandshake*>(state);
    if (!h || !host || !bytes || !length)
        return ASYNC_PROXY_HANDSHAKE_WRONG_STATE;
    if (h->done)
        return ASYNC_PROXY_HANDSHAKE_FINISHED;
    if (h->state != HTTP_STATE_READY)
        return ASYNC_PROXY_HANDSHAKE_WRONG_STATE;
    std::string line =
        "CONNECT " + async_socket_host_for_authority(host) + ":" + std::to_string(port) + " HTTP/1.1\r\n";
    std::string logged = line;
    // Both pointers must be set for credentials to be sent; an empty string still counts as given.
    if (user && password) {
        h->request = line + "Proxy-Authorization: Basic " + httpBase64(std::string(user) + ":" + password) + "\r\n\r\n";
        // The credentials never reach the log.
        logged += "Proxy-Authorization: Basic ********\r\n\r\n";
    } else {
        h->request = line + "\r\n";
        logged = h->request;
    }
    logText(h, logged);
    // From here a second request is refused and httpResponse starts to accept bytes.
    h->state = HTTP_STATE_SENT;
    *bytes = reinterpret_cast<const uint8_t*>(h->request.data());
    *length = h->request.size();
    return ASYNC_PROXY_HANDSHAKE_OK;
}

int httpResponse(void* state, const uint8_t* bytes, size_t length, size_t* consumed)
{
    auto* h = static_cast<HttpHandshake*>(state);
    if (!h || !consumed)
        return ASYNC_PROXY_HANDSHAKE_WRONG_STATE;
    *consumed = 0;
    if (h->done)
        return ASYNC_PROXY_HANDSHAKE_FINISHED;
    if (h->state == HTTP_STATE_READY)
        return ASYNC_PROXY_HANDSHAKE_NOT_SENT;
    if (h->state != HTTP_STATE_SENT)
        return ASYNC_PROXY_HANDSHAKE_WRONG_STATE;

    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_headers_complete = httpOnHeadersComplete;
    settings.on_message_complete = httpOnMessageComplete;
    // The parser starts afresh on each call, so the caller must pass the answer from its first
    // byte every time. Until it is complete, *consumed stays 0 and nothing has been taken.
    http_parser parser;
    http_parser_init(&parser, HTTP_RESPONSE);
    parser.data = h;
    size_t parsed = http_parser_execute(&parser, &settings, reinterpret_cast<const char*>(bytes), length);
    http_errno error = HTTP_PARSER_ERRNO(&parser);
    // HPE_PAUSED is the normal end of a complete answer, because httpOnMessageComplete pauses the
    // parser.
    if (error != HPE_OK && error != HPE_PAUSED) {
        // An answer that is no HTTP response will not become one with more bytes.
        async_socket_log(h->logger, QLOG_LOGGER_ERROR, kHttpName, "%s invalid response: %s", kHttpName,
                         http_errno_name(error));
        h->done = true;
        h->state = HTTP_STATE_REFUSED;
        return ASYNC_PROXY_HANDSHAKE_FAILED;
    }
    if (h->state == HTTP_STATE_SENT || !h->done)
        return ASYNC_PROXY_HANDSHAKE_MORE_BYTES;

    // parsed ends just after the blank line, for a refusal as well. With "HTTP/1.1 200 OK" and its
    // two line breaks (19 bytes) in a buffer of 24, *consumed becomes 19 and the last 5 bytes are
    // left to the target's protocol.
    logText(h, std::string(reinterpret_cast<const char*>(bytes), parsed));
    *consumed = parsed;
    switch (h->state) {
    case HTTP_STATE_ACCEPTED: return ASYNC_PROXY_HANDSHAKE_OK;
    case HTTP_STATE_AUTH_REQUIRED: return ASYNC_PROXY_HANDSHAKE_AUTH_FAILED;
    default: return ASYNC_PROXY_HANDSHAKE_FAILED;
    }
}

void httpDestroy(void* state)
{
    delete static_cast<HttpHandshake*>(state);
}

} // namespace

const async_proxy_handshake async_socket_http_proxy_handshake = {kHttpName, httpCreate, httpResponse, httpRequest,
                                                                 httpDestroy};
