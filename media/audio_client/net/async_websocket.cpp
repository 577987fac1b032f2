/*
 * Runs a WebSocket client on top of an async_socket that may go through a proxy. Received bytes
 * land in one shared evbuffer, which has two readers: the response reader parses the HTTP answer
 * to the upgrade request, then hands over to the frame reader, and just one of them should be
 * enabled at a time. Frames are checked, joined into messages and reported through the owner's
 * callback, while control frames are answered here. The flags upgraded, closing and open_failed
 * decide what may still be read, sent or reported. Closing resets them or leaves them to the next
 * open, so the same object can connect again.
 */
#include "media/audio_client/net/async_websocket.h"

#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/async_proxy_client.h"

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/util.h>
#include <http_parser.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char kWebsocketModule[] = "async_websocket";
// Joined to the key before hashing in makeKey. RFC 6455 fixes this text, and the server must use
// the same one for the accept values to agree.
const char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
const char kSubprotocol[] = "kivo";

// Opcodes from 0x8 up are control frames; readFrames relies on that order when it limits their
// size and forbids fragments.
enum {
    OPCODE_CONTINUATION = 0x0,
    OPCODE_TEXT = 0x1,
    OPCODE_BINARY = 0x2,
    OPCODE_CLOSE = 0x8,
    OPCODE_PING = 0x9,
    OPCODE_PONG = 0xA,
};

// The codes this side puts in a close frame of its own when it fails the connection.
enum {
    CLOSE_PROTOCOL_ERROR = 1002,
    CLOSE_INVALID_PAYLOAD = 1007,
    CLOSE_MESSAGE_TOO_BIG = 1009,
    CLOSE_INTERNAL_ERROR = 1011,
};

// The three bits between FIN (0x80) and the opcode (0x0F) in the first header byte.
enum { RESERVED_BITS = 0x70 };

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short.
bool isValidUtf8(const uint8_t* bytes, size_t length)
{
    size_t i = 0;
    while (i < length) {
        uint8_t c = bytes[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint8_t low = 0x80, high = 0xBF; // allowed range of the first continuation byte
        // Lead bytes C0 and C1 could only start overlong forms and bytes above F4 would pass
        // U+10FFFF, so they fall to the last branch, as does a stray continuation byte. The
        // narrower ranges catch the rest: E0 80 is overlong, ED A0 starts a surrogate, and F4 90
        // is too high.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The sequence needs extra + 1 bytes. For E2 82 AC extra is 2, so 3 bytes left are enough,
        // while 2 left mean that it was cut short.
        if (length - i <= extra)
            return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

// Close codes a peer may send (RFC 6455 7.4 and the registered ones after it).
bool isValidCloseCode(int code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// Whether a comma-separated header value holds the token (any letter case).
bool headerHoldsToken(const char* value, const char* token)
{
    if (!value)
        return false;
    // Each item is trimmed and compared as a whole: "keep-alive, Upgrade" holds "upgrade", but
    // "upgrade2" does not.
    const size_t tokenLength = strlen(token);
    const char* p = value;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == ',')
            ++p;
        const char* start = p;
        while (*p && *p != ',')
            ++p;
        const char* end = p;
        while (end > start && (end[-1] == ' ' || end[-1] == '\t'))
            --end;
        if (static_cast<size_t>(end - start) == tokenLength && strncasecmp(start, token, tokenLength) == 0)
            return true;
    }
    return false;
}

enum { MAX_CONTROL_PAYLOAD = 125 };

// How long a close frame may take to be written before the socket closes anyway.
const timeval kCloseWaitStep = {0, 10000};
// The first check comes at once and the next ones 10 ms apart, so the wait lasts about one second
// at most.
const int kCloseWaitSteps = 100;

// The events that can end an opening. Disconnected and closed are not among them, so
// websocketReport never holds those back.
bool isFailure(int event)
{
    switch (event) {
    case ASYNC_WEBSOCKET_EVENT_ERROR:
    case ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR:
    case ASYNC_WEBSOCKET_EVENT_HANDSHAKE_CLIENT_ERROR:
    case ASYNC_WEBSOCKET_EVENT_PROXY_ERROR:
    case ASYNC_WEBSOCKET_EVENT_PROXY_AUTH_ERROR:
    case ASYNC_WEBSOCKET_EVENT_EOF:
    case ASYNC_WEBSOCKET_EVENT_OPEN_TIMEOUT: return true;
    default: return false;
    }
}

void stopOpenTimer(async_websocket* ws);

// Every event to the owner passes through here. The bytes belong to this side and may be reused
// after the callback returns, so the owner must copy what it wants to keep.
void websocketReport(async_websocket* ws, int event, const uint8_t* bytes = nullptr, size_t length = 0)
{
    // Before the upgrade, the first failure ends the opening: the owner hears it alone.
    if (!ws->upgraded && isFailure(event)) {
        if (ws->open_failed) {
            async_socket_log(ws->logger, QLOG_LOGGER_DEBUG, kWebsocketModule,
                             "%s after the opening failed; not reported", async_websocket_event_name(event));
            return;
        }
        // Set before the callback runs, so a second failure raised from inside it is already held
        // back. websocketOpOpen clears it for the next try.
        ws->open_failed = true;
        stopOpenTimer(ws);
    }
    if (ws->callback)
        ws->callback(ws, event, bytes, length, ws->user_data);
}

// Passes the HTTP status as the event's bytes: two bytes in the machine's own order, held in a
// local that is gone after the callback.
void reportStatus(async_websocket* ws, int event, int status)
{
    uint16_t value = static_cast<uint16_t>(status);
    websocketReport(ws, event, reinterpret_cast<const uint8_t*>(&value), sizeof value);
}

// Switches a reader without removing it from the buffer, so both entries stay valid for the
// object's whole life.
void enableReader(async_websocket* ws, evbuffer_cb_entry* reader, bool enabled)
{
    if (enabled)
        evbuffer_cb_set_flags(ws->input, reader, EVBUFFER_CB_ENABLED);
    else
        evbuffer_cb_clear_flags(ws->input, reader, EVBUFFER_CB_ENABLED);
}

// A CR or LF inside a header would end its line early and let the rest be taken for another
// header.
bool holdsLineBreak(const char* text)
{
    return strpbrk(text, "\r\n") != nullptr;
}

std::string websocketBase64(const uint8_t* bytes, size_t length)
{
    // Room for 4 characters per started group of 3 bytes, plus the NUL that EVP_EncodeBlock
    // writes. 16 bytes need 4 * 6 + 1 = 25 and leave a string of 24 after the resize.
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(length));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// ---- Frames -------------------------------------------------------------------------------

// A FIN frame of the opcode with a masked payload, appended to the pool.
bool buildFrame(std::vector<uint8_t>& pool, int opcode, const uint8_t* payload, size_t length)
{
    uint8_t mask[4];
    // Each frame gets a fresh random mask, as RFC 6455 asks of a client. On failure the pool is
    // still untouched.
    if (RAND_bytes(mask, sizeof mask) != 1)
        return false;
    pool.push_back(static_cast<uint8_t>(0x80 | opcode));
    // The length takes the shortest of three forms, high byte first. 125 fits in the second byte
    // itself; 300 becomes 126 followed by 01 2C; 70000 becomes 127 followed by eight bytes. The
    // 0x80 in the second byte marks the payload as masked.
    if (length < 126) {
        pool.push_back(static_cast<uint8_t>(0x80 | length));
    } else if (length <= 0xFFFF) {
        pool.push_back(0x80 | 126);
        pool.push_back(static_cast<uint8_t>(length >> 8));
        pool.push_back(static_cast<uint8_t>(length));
    } else {
        pool.push_back(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            pool.push_back(static_cast<uint8_t>(static_cast<uint64_t>(length) >> shift));
    }
    pool.insert(pool.end(), mask, mask + 4);
    size_t start = pool.size();
    pool.resize(start + length);
    for (size_t i = 0; i < length; ++i)
        pool[start + i] = payload[i] ^ mask[i % 4];
    return true;
}

// A frame of the loop thread (ping, pong, close), built in the control pool.
int sendControlFrame(async_websocket* ws, int opcode, const uint8_t* payload, size_t length)
{
    // The pool is cleared first, so payload must not point into it. Pongs and close answers take
    // theirs from read_pool or from a local.
    ws->control_pool.clear();
    if (!buildFrame(ws->control_pool, opcode, payload, length))
        return ASYNC_WEBSOCKET_FAILED;
    return ws->socket->write(ws->socket, ws->control_pool.data(), ws->control_pool.size());
}

int websocketOpClose(async_websocket* ws);

void closeTimerCallback(evutil_socket_t, short, void* argument)
{
    auto* ws = static_cast<async_websocket*>(argument);
    // Looks again later while output is pending. When the output is gone or the steps are used up,
    // websocketOpClose frees this very timer, so nothing may use it afterwards.
    if (ws->socket->get_pending_output(ws->socket) > 0 && ++ws->close_wait_count < kCloseWaitSteps) {
        ws->socket->timer_add(ws->socket, ws->close_timer, &kCloseWaitStep);
        return;
    }
    websocketOpClose(ws);
}

// Sends a close frame with the code and closes the socket once it is written (or after a
// short wait). Nothing more is read or sent on this connection.
void closeAfterCloseFrame(async_websocket* ws, int code)
{
    if (ws->closing)
        return;
    // Set first, because it ends the loop in readFrames, makes websocketOpSend refuse further
    // data, and turns a second call into a no-op.
    ws->closing = true;
    enableReader(ws, ws->frame_reader, false);
    evbuffer_drain(ws->input, evbuffer_get_length(ws->input));
    // The code goes out high byte first: 1002 is 0x03EA, sent as 03 EA. Code 0 stands for "no
    // code" and sends an empty payload.
    uint8_t payload[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    sendControlFrame(ws, OPCODE_CLOSE, payload, code ? sizeof payload : 0);
    ws->close_wait_count = 0;
    // Without a timer there is no way to wait for the output, so the socket is closed at once.
    if (!ws->close_timer
        && ws->socket->timer_new(ws->socket, &ws->close_timer, closeTimerCallback, ws) != ASYNC_SOCKET_OK) {
        websocketOpClose(ws);
        return;
    }
    // A zero delay leaves the first check to the event loop. The close then does not happen
    // underneath readFrames, which may be further up the stack.
    const timeval now = {0, 0};
    ws->socket->timer_add(ws->socket, ws->close_timer, &now);
}

// The server broke the protocol or sent more than this side takes: the owner hears an error
// and the connection is closed.
void failConnection(async_websocket* ws, int code, const char* reason)
{
    async_socket_log(ws->logger, QLOG_LOGGER_ERROR, kWebsocketModule, "failing the connection: %s", reason);
    // The close is started before the report, so the owner's callback already sees a connection
    // that is not connected and takes no more data.
    closeAfterCloseFrame(ws, code);
    websocketReport(ws, ASYNC_WEBSOCKET_EVENT_ERROR);
}

// Grows the buffer by half or to the needed size, whichever is larger: from 1000 bytes, a need of
// 1100 gives 1500 and a need of 4000 gives 4000. If realloc fails, the old buffer remains valid
// and still belongs to ws. The caller checks the size limit first.
bool appendToMessage(async_websocket* ws, const uint8_t* payload, size_t length)
{
    size_t needed = ws->message_length + length;
    if (needed > ws->message_capacity) {
        size_t capacity = std::max(needed, ws->message_capacity + ws->message_capacity / 2);
        auto* grown = static_cast<uint8_t*>(realloc(ws->message, capacity));
        if (!grown)
            return false;
        ws->message = grown;
        ws->message_capacity = capacity;
    }
    // An empty fragment may arrive before any buffer exists, so memcpy is not called for it.
    if (length)
        memcpy(ws->message + ws->message_length, payload, length);
    ws->message_length = needed;
    return true;
}

// Delivers a message that fits in one frame straight from the read pool, and gathers a fragmented
// one in ws->message. For example, text "Hel" without FIN leaves message_length at 3 and sets
// continuation_pending; a continuation "lo" with FIN brings it to 5, and the 5 bytes are reported
// as one message.
void handleDataFrame(async_websocket* ws, int opcode, bool fin, const uint8_t* payload, size_t length)
{
    // A continuation continues a message begun without FIN; a new message may not start inside
    // one (the two would be spliced together).
    if (opcode == OPCODE_CONTINUATION && !ws->continuation_pending) {
        failConnection(ws, CLOSE_PROTOCOL_ERROR, "continuation frame without a message to continue");
        return;
    }
    if (opcode != OPCODE_CONTINUATION && ws->continuation_pending) {
        failConnection(ws, CLOSE_PROTOCOL_ERROR, "new data frame inside a fragmented message");
        return;
    }
    // Continuations carry no type of their own, so the type of the first frame is kept for the
    // whole message.
    if (opcode != OPCODE_CONTINUATION)
        ws->message_is_text = opcode == OPCODE_TEXT;
    if (!fin || ws->continuation_pending) {
        // The limit applies to the sum of the fragments; readFrames has checked only this single
        // frame.
        if (ws->message_length + length > ws->max_message_size) {
            failConnection(ws, CLOSE_MESSAGE_TOO_BIG, "message too big");
            return;
        }
        if (!appendToMessage(ws, payload, length)) {
            failConnection(ws, CLOSE_INTERNAL_ERROR, "no memory for the message");
            return;
        }
    }
    if (!fin) {
        ws->continuation_pending = true;
        return;
    }
    const uint8_t* whole = payload;
    size_t wholeLength = length;
    // The gathering state is reset before the callback. The bytes in ws->message stay in place,
    // since only the length goes back to 0.
    if (ws->continuation_pending) {
        ws->continuation_pending = false;
        whole = ws->message;
        wholeLength = ws->message_length;
        ws->message_length = 0;
    }
    // Text is checked only when whole, because a character may be split between two fragments.
    if (ws->message_is_text && !isValidUtf8(whole, wholeLength)) {
        failConnection(ws, CLOSE_INVALID_PAYLOAD, "text message that is not UTF-8");
        return;
    }
    websocketReport(ws, ASYNC_WEBSOCKET_EVENT_RECEIVE, whole, wholeLength);
}

// A close frame from the server: answered with its own code when it is one a peer may send, with
// 1002 (or 1007 for a reason that is not UTF-8) otherwise.
void handleCloseFrame(async_websocket* ws, const uint8_t* payload, size_t length)
{
    // A close frame without a code is legal and is answered with an empty one.
    if (length == 0) {
        closeAfterCloseFrame(ws, 0);
        return;
    }
    // The code is the first two bytes, high byte first: 03 E8 is 1000. A single byte cannot hold a
    // code, so that length is an error.
    int code = length >= 2 ? (payload[0] << 8) | payload[1] : 0;
    if (length == 1 || !isValidCloseCode(code)) {
        failConnection(ws, CLOSE_PROTOCOL_ERROR, "invalid close code");
        return;
    }
    if (!isValidUtf8(payload + 2, length - 2)) {
        failConnection(ws, CLOSE_INVALID_PAYLOAD, "close reason that is not UTF-8");
        return;
    }
    closeAfterCloseFrame(ws, code);
}

// Reads every complete frame at the front of the input. Returns when a frame is incomplete or
// the connection is no longer upgraded (the owner may close it from a callback).
void readFrames(async_websocket* ws)
{
    while (ws->upgraded && !ws->closing) {
        size_t available = evbuffer_get_length(ws->input);
        if (available < 2)
            return;
        uint8_t header[14];
        // The header is copied, not removed, so an incomplete frame stays whole in the buffer and
        // is read again from its start when more arrives. 14 bytes are the longest header: 2, plus
        // 8 of length, plus 4 of mask.
        size_t headerBytes = std::min(available, sizeof header);
        evbuffer_copyout(ws->input, header, headerBytes);
        bool fin = (header[0] & 0x80) != 0;
        int opcode = header[0] & 0x0F;
        bool masked = (header[1] & 0x80) != 0;
        // Values up to 125 are the length itself; 126 and 127 announce 2 or 8 further length
        // bytes. The header 82 7E 01 2C gives needed = 4 and length = 300, so the frame is
        // complete at 304 bytes.
        uint64_t length = header[1] & 0x7F;
        size_t needed = 2;
        if (length == 126)
            needed += 2;
        else if (length == 127)
            needed += 8;
        if (masked)
            needed += 4;
        if (available < needed)
            return;
        if (length == 126) {
            length = (static_cast<uint64_t>(header[2]) << 8) | header[3];
        } else if (length == 127) {
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | header[2 + i];
        }
        // No extension was agreed, so no reserved bit may be set; a server never masks; only the
        // defined opcodes may come.
        if (header[0] & RESERVED_BITS) {
            failConnection(ws, CLOSE_PROTOCOL_ERROR, "reserved bits set");
            return;
        }
        if (masked) {
            failConnection(ws, CLOSE_PROTOCOL_ERROR, "masked frame from the server");
            return;
        }
        if (opcode > OPCODE_BINARY && opcode != OPCODE_CLOSE && opcode != OPCODE_PING && opcode != OPCODE_PONG) {
            failConnection(ws, CLOSE_PROTOCOL_ERROR, "unknown opcode");
            return;
        }
        // Control frames may come between the fragments of a message, so they must be short and
        // whole themselves.
        if (opcode >= OPCODE_CLOSE && (length > MAX_CONTROL_PAYLOAD || !fin)) {
            failConnection(ws, CLOSE_PROTOCOL_ERROR, "invalid control frame");
            return;
        }
        // Checked before the payload has arrived, so an oversized frame is refused from its header
        // alone and never sizes the read pool.
        if (length > ws->max_message_size) {
            failConnection(ws, CLOSE_MESSAGE_TOO_BIG, "frame too big");
            return;
        }
        // Written as a subtraction because available is at least needed here, while needed +
        // length could overflow for a huge length.
        if (available - needed < length)
            return;

        uint8_t mask[4] = {};
        if (masked)
            memcpy(mask, header + needed - 4, 4);
        evbuffer_drain(ws->input, needed);
        // The pool is reused for each frame, so payload is valid only until the next turn of the
        // loop.
        ws->read_pool.resize(length);
        if (length)
            evbuffer_remove(ws->input, ws->read_pool.data(), length);
        if (masked) {
            for (size_t i = 0; i < length; ++i)
                ws->read_pool[i] ^= mask[i % 4];
        }
        const uint8_t* payload = ws->read_pool.data();

        // A ping is answered here with its own payload and the owner is not told; a pong is
        // reported. Any handler may lead to a close, which is why the loop condition is tested
        // again after each frame.
        switch (opcode) {
        case OPCODE_CONTINUATION:
        case OPCODE_TEXT:
        case OPCODE_BINARY: handleDataFrame(ws, opcode, fin, payload, length); break;
        case OPCODE_PONG: websocketReport(ws, ASYNC_WEBSOCKET_EVENT_PONG, payload, length); break;
        case OPCODE_PING: sendControlFrame(ws, OPCODE_PONG, payload, length); break;
        case OPCODE_CLOSE: handleCloseFrame(ws, payload, length); break;
        default: break;
        }
    }
}

// Called by libevent whenever the input changes. Draining also triggers it, with n_added at 0, and
// is ignored.
void frameReader(evbuffer*, const evbuffer_cb_info* info, void* argument)
{
    auto* ws = static_cast<async_websocket*>(argument);
    if (info->n_added == 0)
        return;
    // The reader is off while frames are taken out, so changes to the buffer made on the way do
    // not enter it again. It is turned on again only if the connection is still open; after a
    // close, the next bytes must go to the response reader.
    enableReader(ws, ws->frame_reader, false);
    readFrames(ws);
    if (ws->upgraded && !ws->closing)
        enableReader(ws, ws->frame_reader, true);
}

// ---- Upgrade ------------------------------------------------------------------------------

void stopOpenTimer(async_websocket* ws)
{
    if (ws->open_timer && ws->open_timer_armed)
        ws->socket->timer_del(ws->socket, ws->open_timer);
    // The flag is cleared even when no timer exists, so a time-out that still comes in is ignored
    // by both places that test it.
    ws->open_timer_armed = false;
}

// The opening did not end in time: reported once, whichever layer sees it first.
void websocketOpenTimerCallback(evutil_socket_t, short, void* argument)
{
    auto* ws = static_cast<async_websocket*>(argument);
    if (!ws->open_timer_armed)
        return;
    ws->open_timer_armed = false;
    async_socket_log(ws->logger, QLOG_LOGGER_ERROR, kWebsocketModule, "%s", "open timeout before the upgrade");
    websocketReport(ws, ASYNC_WEBSOCKET_EVENT_OPEN_TIMEOUT);
}

// Sends a one-byte ping and starts the next interval, unless the timer is already pending. The
// result of the send is not looked at; a broken connection shows up through the socket's own
// events.
void pingTimerCallback(evutil_socket_t, short, void* argument)
{
    auto* ws = static_cast<async_websocket*>(argument);
    const uint8_t payload = 0x01;
    sendControlFrame(ws, OPCODE_PING, &payload, 1);
    int pending = 0;
    if (ws->ping_timer && ws->socket->timer_pending(ws->socket, ws->ping_timer, &pending) == ASYNC_SOCKET_OK
        && !pending)
        ws->socket->timer_add(ws->socket, ws->ping_timer, &ws->ping_interval);
}

// The parser may hand over a name in several pieces, so they are gathered until the first piece of
// the value arrives.
int onHeaderField(http_parser* parser, const char* at, size_t length)
{
    auto* ws = static_cast<async_websocket*>(parser->data);
    ws->pending_header_name.append(at, length);
    return 0;
}

// A waiting name means that a new header begins; without one, the piece continues the last value.
// The name is cleared after the move, since a moved-from string has no fixed content.
int onHeaderValue(http_parser* parser, const char* at, size_t length)
{
    auto* ws = static_cast<async_websocket*>(parser->data);
    if (!ws->pending_header_name.empty()) {
        ws->response_headers.emplace_back(std::move(ws->pending_header_name), std::string());
        ws->pending_header_name.clear();
    }
    if (!ws->response_headers.empty())
        ws->response_headers.back().second.append(at, length);
    return 0;
}

int websocketOnHeadersComplete(http_parser* parser)
{
    auto* ws = static_cast<async_websocket*>(parser->data);
    ws->response_status = parser->status_code;
    return 1; // a body is not read: after a 101 the bytes are frames
}

int websocketOnMessageComplete(http_parser* parser)
{
    auto* ws = static_cast<async_websocket*>(parser->data);
    // Reached right after the headers, because no body is read. The pause makes the parsed length
    // stop there, so the first frames are not taken for HTTP.
    ws->response_complete = true;
    http_parser_pause(parser, 1);
    return 0;
}

// Returns the first match in any letter case. The pointer refers to the list's own string and
// lasts only until the list is changed.
const char* findHeader(const async_websocket_headers& headers, const char* name)
{
    for (const auto& [headerName, value] : headers) {
        if (strcasecmp(headerName.c_str(), name) == 0)
            return value.c_str();
    }
    return nullptr;
}

// Moves the connection from HTTP to frames. The readers and the flag are switched before the owner
// is told, so that if the owner closes from the callback, the settings made by websocketOpClose
// are the last ones and stand.
void upgrade(async_websocket* ws)
{
    stopOpenTimer(ws);
    enableReader(ws, ws->response_reader, false);
    enableReader(ws, ws->frame_reader, true);
    ws->upgraded = true;
    websocketReport(ws, ASYNC_WEBSOCKET_EVENT_CONNECTED);
    // The owner may have closed the connection in the callback; no ping timer may be started then.
    if (!ws->upgraded)
        return;
    if (!ws->ping_timer && ws->socket->timer_new(ws->socket, &ws->ping_timer, pingTimerCallback, ws) == ASYNC_SOCKET_OK)
        ws->socket->timer_add(ws->socket, ws->ping_timer, &ws->ping_interval);
    // Frames that came in the same read as the answer.
    if (evbuffer_get_length(ws->input) > 0) {
        enableReader(ws, ws->frame_reader, false);
        readFrames(ws);
        if (ws->upgraded && !ws->closing)
            enableReader(ws, ws->frame_reader, true);
    }
}

// Reads the answer to the upgrade request and either upgrades or reports one failure. It parses
// the whole buffer anew on every call and removes nothing until the answer is complete, so an
// answer may arrive in any number of pieces.
void readResponse(async_websocket* ws)
{
    // Whatever the answer says, the opening has an answer: its time-out ends here unless it is
    // still incomplete.
    struct StopWhenAnswered {
        async_websocket* ws;
        ~StopWhenAnswered()
        {
            if (ws->response_complete)
                stopOpenTimer(ws);
        }
    } stopWhenAnswered{ws};
    size_t length = evbuffer_get_length(ws->input);
    if (length == 0)
        return;
    if (ws->response_complete) {
        // A refusal was already reported: the rest is the refusal's body.
        evbuffer_drain(ws->input, length);
        return;
    }
    // Makes the buffer one contiguous block, which the parser needs in order to see the answer in
    // a single call.
    const char* bytes = reinterpret_cast<const char*>(evbuffer_pullup(ws->input, -1));
    if (!bytes) {
        websocketReport(ws, ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR);
        return;
    }
    // Drops what an earlier pass over the incomplete answer collected; otherwise its headers would
    // be listed twice.
    ws->response_headers.clear();
    ws->pending_header_name.clear();
    ws->response_status = 0;

    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_header_field = onHeaderField;
    settings.on_header_value = onHeaderValue;
    settings.on_headers_complete = websocketOnHeadersComplete;
    settings.on_message_complete = websocketOnMessageComplete;
    http_parser parser;
    http_parser_init(&parser, HTTP_RESPONSE);
    parser.data = ws;
    size_t parsed = http_parser_execute(&parser, &settings, bytes, length);
    http_errno error = HTTP_PARSER_ERRNO(&parser);
    if (error != HPE_OK && error != HPE_PAUSED) {
        async_socket_log(ws->logger, QLOG_LOGGER_ERROR, kWebsocketModule, "invalid upgrade response: %s",
                         http_errno_name(error));
        ws->response_complete = true;
        evbuffer_drain(ws->input, length);
        websocketReport(ws, ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR);
        return;
    }
    if (!ws->response_complete)
        return;
    // Removes only the answer itself. Frames that came with it stay in the buffer for upgrade to
    // read.
    evbuffer_drain(ws->input, parsed);

    int status = ws->response_status;
    if (status != 101) {
        reportStatus(ws,
                     status >= 400 && status <= 499 ? ASYNC_WEBSOCKET_EVENT_HANDSHAKE_CLIENT_ERROR
                                                    : ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR,
                     status);
        return;
    }
    // This value shows that the server understood this very request: it must match the one makeKey
    // worked out from the key.
    const char* accept = findHeader(ws->response_headers, "Sec-WebSocket-Accept");
    if (!accept || strcasecmp(accept, ws->expected_accept) != 0) {
        async_socket_log(ws->logger, QLOG_LOGGER_ERROR, kWebsocketModule, "%s", "Sec-WebSocket-Accept mismatch");
        reportStatus(ws, ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR, status);
        return;
    }
    if (!headerHoldsToken(findHeader(ws->response_headers, "Upgrade"), "websocket")
        || !headerHoldsToken(findHeader(ws->response_headers, "Connection"), "upgrade")) {
        async_socket_log(ws->logger, QLOG_LOGGER_ERROR, kWebsocketModule, "%s",
                         "upgrade answer without Upgrade or Connection");
        reportStatus(ws, ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR, status);
        return;
    }
    const char* protocol = findHeader(ws->response_headers, "Sec-WebSocket-Protocol");
    // A server may leave the sub-protocol out, but if it names one, it must be exactly the one
    // that was offered.
    if (protocol && strcmp(protocol, kSubprotocol) != 0) {
        async_socket_log(ws->logger, QLOG_LOGGER_ERROR, kWebsocketModule, "%s", "sub-protocol that was not offered");
        reportStatus(ws, ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR, status);
        return;
    }
    upgrade(ws);
}

void responseReader(evbuffer*, const evbuffer_cb_info* info, void* argument)
{
    auto* ws = static_cast<async_websocket*>(argument);
    if (info->n_added == 0)
        return;
    enableReader(ws, ws->response_reader, false);
    readResponse(ws);
    // After an upgrade this reader must stay off, as the bytes are frames from then on. Otherwise
    // it waits for the rest of the answer.
    if (!ws->upgraded)
        enableReader(ws, ws->response_reader, true);
}

// Sent as soon as the socket reports that it is connected. The owner's headers follow the fixed
// ones and do not replace them; an owner's "Origin", for example, is sent as a second line.
void writeUpgradeRequest(async_websocket* ws)
{
    std::string request = "GET " + ws->path + " HTTP/1.1\r\n";
    auto add = [&request](const std::string& name, const std::string& value) {
        request += name;
        request += ": ";
        request += value;
        request += "\r\n";
    };
    const std::string host = async_socket_host_for_authority(ws->host);
    add("Host", host);
    add("Upgrade", "websocket");
    add("Connection", "upgrade");
    add("Sec-WebSocket-Version", "13");
    add("Sec-WebSocket-Protocol", kSubprotocol);
    add("Sec-WebSocket-Key", ws->key);
    add("Origin", "http://" + host);
    for (const auto& [name, value] : ws->request_headers)
        add(name, value);
    request += "\r\n";
    // The request goes in as an argument, not as the format, so a percent sign in the path or in a
    // header is sent unchanged.
    ws->socket->printf(ws->socket, "%s", request.c_str());
}

// Translates the socket's events into those of the owner. Connected is not passed on: it only
// starts the upgrade, and the owner hears of a connection after the answer was accepted.
void socketEvent(async_socket*, int event, void* userData)
{
    auto* ws = static_cast<async_websocket*>(userData);
    switch (event) {
    case ASYNC_SOCKET_EVENT_CONNECTED: writeUpgradeRequest(ws); break;
    case ASYNC_SOCKET_EVENT_ERROR:
    case ASYNC_SOCKET_EVENT_TIMEOUT: websocketReport(ws, ASYNC_WEBSOCKET_EVENT_ERROR); break;
    case ASYNC_SOCKET_EVENT_EOF: websocketReport(ws, ASYNC_WEBSOCKET_EVENT_EOF); break;
    case ASYNC_SOCKET_EVENT_DISCONNECTED:
        // Before the upgrade the owner was never told of a connection, so its loss is not reported
        // as one.
        if (ws->upgraded)
            websocketReport(ws, ASYNC_WEBSOCKET_EVENT_DISCONNECTED);
        break;
    case ASYNC_SOCKET_EVENT_CLOSED: websocketReport(ws, ASYNC_WEBSOCKET_EVENT_CLOSED); break;
    case ASYNC_SOCKET_EVENT_PROXY_ERROR: websocketReport(ws, ASYNC_WEBSOCKET_EVENT_PROXY_ERROR); break;
    case ASYNC_SOCKET_EVENT_PROXY_AUTH_ERROR: websocketReport(ws, ASYNC_WEBSOCKET_EVENT_PROXY_AUTH_ERROR); break;
    case ASYNC_SOCKET_EVENT_OPEN_TIMEOUT:
        if (ws->open_timer_armed) {
            stopOpenTimer(ws);
            websocketReport(ws, ASYNC_WEBSOCKET_EVENT_OPEN_TIMEOUT);
        }
        break;
    default: break;
    }
}

// ---- Operations ---------------------------------------------------------------------------

async_socket* websocketOpGetSocket(async_websocket* ws)
{
    return ws->socket;
}

void freeTimer(async_websocket* ws, event** timer);

// Starts the connection and a time limit that covers everything up to the answer, including the
// proxy and the upgrade. A limit of 0 or less sets no timer here.
int websocketOpOpen(async_websocket* ws, int openTimeoutSec)
{
    // A timer lives on the loop of one connection; the socket makes a new loop when it connects.
    stopOpenTimer(ws);
    freeTimer(ws, &ws->open_timer);
    ws->open_failed = false;
    int result = ws->socket->connect(ws->socket, openTimeoutSec);
    // The connect call may already report a failure through socketEvent while it runs. The opening
    // is over then, and a timer would only report it again.
    if (result != ASYNC_SOCKET_OK || openTimeoutSec <= 0 || ws->open_failed)
        return result;
    const timeval time = {openTimeoutSec, 0};
    if (ws->socket->timer_new(ws->socket, &ws->open_timer, websocketOpenTimerCallback, ws) == ASYNC_SOCKET_OK
        && ws->socket->timer_add(ws->socket, ws->open_timer, &time) == ASYNC_SOCKET_OK)
        ws->open_timer_armed = true;
    return result;
}

int websocketOpTimerNew(async_websocket* ws, event** out, async_socket_timer_callback callback, void* argument)
{
    return ws->socket->timer_new(ws->socket, out, callback, argument);
}

int websocketOpTimerAdd(async_websocket* ws, event* timer, const timeval* time)
{
    return ws->socket->timer_add(ws->socket, timer, time);
}

int websocketOpTimerDel(async_websocket* ws, event* timer)
{
    return ws->socket->timer_del(ws->socket, timer);
}

int websocketOpTimerPending(async_websocket* ws, event* timer, int* pending)
{
    return ws->socket->timer_pending(ws->socket, timer, pending);
}

void websocketOpTimerFree(async_websocket* ws, event* timer)
{
    ws->socket->timer_free(ws->socket, timer);
}

// Empties the pools while keeping their memory for the next frames. Payload pointers from earlier
// callbacks must not be used after this.
void clearReadPool(async_websocket* ws)
{
    ws->read_pool.clear();
    ws->control_pool.clear();
}

int websocketOpLoop(async_websocket* ws, int flags)
{
    clearReadPool(ws);
    return ws->socket->loop(ws->socket, flags);
}

int websocketOpLoopUntil(async_websocket* ws, const int* flag, int64_t timeoutUsec)
{
    clearReadPool(ws);
    return ws->socket->loop_until(ws->socket, flag, timeoutUsec);
}

int websocketOpLoopexit(async_websocket* ws)
{
    return ws->socket->loopexit(ws->socket);
}

// Sets the pointer to null after freeing, so it can be called again for the same timer, as close
// followed by destroy does.
void freeTimer(async_websocket* ws, event** timer)
{
    if (*timer) {
        ws->socket->timer_free(ws->socket, *timer);
        *timer = nullptr;
    }
}

// Closes the socket and puts the object back to where a new open can start. The response headers
// are kept and can still be read afterwards.
int websocketOpClose(async_websocket* ws)
{
    // The timers go first, because they belong to the loop of the connection that is about to be
    // closed.
    stopOpenTimer(ws);
    freeTimer(ws, &ws->open_timer);
    freeTimer(ws, &ws->ping_timer);
    freeTimer(ws, &ws->close_timer);
    evbuffer_drain(ws->input, evbuffer_get_length(ws->input));
    int result = ws->socket->close(ws->socket);
    // The next connection begins with an HTTP answer again, so the readers return to their
    // starting positions.
    enableReader(ws, ws->response_reader, true);
    enableReader(ws, ws->frame_reader, false);
    // Cleared only after the socket's close, so a disconnected event raised during it still passes
    // the test in socketEvent.
    ws->upgraded = false;
    ws->response_complete = false;
    ws->continuation_pending = false;
    ws->message_length = 0;
    ws->closing = false;
    return result;
}

int websocketOpReserved(async_websocket*)
{
    return ASYNC_WEBSOCKET_RESERVED;
}

// Sends the bytes as one unfragmented binary frame. Null is accepted only with length 0, which
// gives an empty message; once a close has begun, everything is refused.
int websocketOpSend(async_websocket* ws, const void* bytes, size_t length)
{
    if ((!bytes && length) || ws->closing)
        return ASYNC_WEBSOCKET_FAILED;
    ws->write_pool.clear();
    if (!buildFrame(ws->write_pool, OPCODE_BINARY, static_cast<const uint8_t*>(bytes), length))
        return ASYNC_WEBSOCKET_FAILED;
    int result = ws->socket->write(ws->socket, ws->write_pool.data(), ws->write_pool.size());
    // The pool is emptied at once, so the socket's write must be done with the bytes when it
    // returns.
    ws->write_pool.clear();
    return result;
}

int websocketOpFlush(async_websocket* ws, int timeoutMsec)
{
    return ws->socket->flush(ws->socket, timeoutMsec);
}

// Replaces a header in any letter case and leaves exactly one of that name. With "Cookie", "X-A"
// and "cookie" in the list, setting "cookie" changes the value of the first, keeps its spelling
// and place, and removes the third.
int websocketOpSetHeader(async_websocket* ws, const char* name, const char* value)
{
    if (!name || !value || holdsLineBreak(name) || holdsLineBreak(value))
        return ASYNC_WEBSOCKET_INVALID;
    auto& headers = ws->request_headers;
    auto same = [name](const auto& header) { return strcasecmp(header.first.c_str(), name) == 0; };
    auto first = std::find_if(headers.begin(), headers.end(), same);
    if (first == headers.end()) {
        headers.emplace_back(name, value);
        return ASYNC_WEBSOCKET_OK;
    }
    first->second = value;
    headers.erase(std::remove_if(first + 1, headers.end(), same), headers.end());
    return ASYNC_WEBSOCKET_OK;
}

// The pointer belongs to the stored headers and becomes invalid when the next answer is read.
const char* websocketOpGetResponseHeader(async_websocket* ws, const char* name)
{
    return name ? findHeader(ws->response_headers, name) : nullptr;
}

int websocketOpAddHeader(async_websocket* ws, const char* name, const char* value)
{
    if (!name || !value || holdsLineBreak(name) || holdsLineBreak(value))
        return ASYNC_WEBSOCKET_INVALID;
    ws->request_headers.emplace_back(name, value);
    return ASYNC_WEBSOCKET_OK;
}

// Adds a separate Cookie line on each call and replaces none. Line breaks in either part are
// refused by websocketOpAddHeader.
int websocketOpSetCookie(async_websocket* ws, const char* name, const char* value)
{
    if (!name || !value)
        return ASYNC_WEBSOCKET_INVALID;
    return websocketOpAddHeader(ws, "Cookie", (std::string(name) + "=" + value).c_str());
}

const char* websocketOpGetErrorMessage(async_websocket* ws)
{
    return ws->socket->get_error_message(ws->socket);
}

int websocketOpGetErrno(async_websocket* ws)
{
    return ws->socket->get_errno(ws->socket);
}

// False as soon as a close has begun, even while the socket is still writing the close frame.
bool websocketOpIsConnected(async_websocket* ws)
{
    return ws->upgraded && !ws->closing && ws->socket->is_connected(ws->socket);
}

const char* websocketOpGetUrl(async_websocket* ws)
{
    return ws->url.c_str();
}

void websocketOpSetLogger(async_websocket* ws, qlog_logger* logger)
{
    ws->logger = logger;
    ws->socket->set_logger(ws->socket, logger);
}

// Also used by async_websocket_create to undo a half-built object, hence the tests for a missing
// socket or buffer. Timers are freed through the socket and so go before it; the input buffer goes
// after the socket that was given it.
void websocketOpDestroy(async_websocket* ws)
{
    if (!ws)
        return;
    if (ws->socket) {
        freeTimer(ws, &ws->ping_timer);
        freeTimer(ws, &ws->close_timer);
        freeTimer(ws, &ws->open_timer);
        ws->socket->destroy(ws->socket);
    }
    if (ws->input)
        evbuffer_free(ws->input);
    free(ws->message);
    delete ws;
}

// Fills the function pointers through which owners call this object. It runs first in
// async_websocket_create, before anything that can fail.
void copyOperations(async_websocket* ws)
{
    ws->get_socket = websocketOpGetSocket;
    ws->open = websocketOpOpen;
    ws->timer_new = websocketOpTimerNew;
    ws->timer_add = websocketOpTimerAdd;
    ws->timer_del = websocketOpTimerDel;
    ws->timer_pending = websocketOpTimerPending;
    ws->timer_free = websocketOpTimerFree;
    ws->loop = websocketOpLoop;
    ws->loop_until = websocketOpLoopUntil;
    ws->loopexit = websocketOpLoopexit;
    ws->close = websocketOpClose;
    ws->reserved = websocketOpReserved;
    ws->send = websocketOpSend;
    ws->flush = websocketOpFlush;
    ws->set_header = websocketOpSetHeader;
    ws->get_response_header = websocketOpGetResponseHeader;
    ws->add_header = websocketOpAddHeader;
    ws->set_cookie = websocketOpSetCookie;
    ws->get_error_message = websocketOpGetErrorMessage;
    ws->get_errno = websocketOpGetErrno;
    ws->is_connected = websocketOpIsConnected;
    ws->get_url = websocketOpGetUrl;
    ws->set_logger = websocketOpSetLogger;
    ws->destroy = websocketOpDestroy;
}

std::string urlField(const char* url, const http_parser_url& parsed, int field, const char* fallback)
{
    if (!(parsed.field_set & (1 << field)))
        return fallback;
    return std::string(url + parsed.field_data[field].off, parsed.field_data[field].len);
}

// Makes the key for the request and the accept value expected in return. 16 random bytes give a
// key of 24 characters; the SHA-1 of key and GUID is 20 bytes and gives 28. Both are copied with
// their NUL, so the fields need at least 25 and 29 bytes, and neither is written unless both fit.
int makeKey(async_websocket* ws)
{
    uint8_t random[16];
    if (RAND_bytes(random, sizeof random) != 1)
        return ASYNC_WEBSOCKET_FAILED;
    std::string key = websocketBase64(random, sizeof random);
    if (key.empty() || key.size() >= sizeof ws->key)
        return ASYNC_WEBSOCKET_FAILED;
    std::string joined = key + kAcceptGuid;
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    std::string accept = websocketBase64(digest, sizeof digest);
    if (accept.empty() || accept.size() >= sizeof ws->expected_accept)
        return ASYNC_WEBSOCKET_FAILED;
    memcpy(ws->key, key.c_str(), key.size() + 1);
    memcpy(ws->expected_accept, accept.c_str(), accept.size() + 1);
    return ASYNC_WEBSOCKET_OK;
}

int32_t initializeLock = 0;
int initializeCount = 0;

} // namespace

void async_websocket_initialize()
{
    // The lock is held through the whole set-up, so a second caller returns only when the socket
    // layer is ready. Only the first of several calls does the work.
    qsys_spin_lock(&initializeLock);
    if (initializeCount++ == 0)
        async_socket_initialize();
    qsys_spin_unlock(&initializeLock);
}

void async_websocket_terminate()
{
    qsys_spin_lock(&initializeLock);
    // The last matching call tears everything down; a call too many does nothing. libevent's
    // global state is freed here, so all its objects must be gone by then.
    if (initializeCount > 0 && --initializeCount == 0) {
        async_socket_terminate();
        libevent_global_shutdown();
    }
    qsys_spin_unlock(&initializeLock);
}

const char* async_websocket_event_name(int event)
{
    // Indexed by the event number, so the order must follow the ASYNC_WEBSOCKET_EVENT values. The
    // 12 names cover 0 to 11; other numbers give "unknown".
    static const char* const names[] = {
        "connected",   "receive",          "pong", "error",        "handshake error", "handshake client error",
        "proxy error", "proxy auth error", "eof",  "disconnected", "closed",          "open timeout",
    };
    if (event < 0 || event >= static_cast<int>(sizeof names / sizeof names[0]))
        return "unknown";
    return names[event];
}

// Builds the object without connecting; the owner calls open for that. *out is set only on
// success, and each failure after the allocation frees what was built so far.
int async_websocket_create(async_websocket** out, const char* url, const proxy_param_s* proxy, qlog_logger* logger,
                           async_websocket_callback callback, void* userData, uint32_t socketFlags, int readTimeoutSec,
                           int writeTimeoutSec)
{
    if (!out)
        return ASYNC_WEBSOCKET_NO_MEMORY;
    *out = nullptr;
    if (!url)
        return ASYNC_WEBSOCKET_URL_COPY_FAILED;
    auto* ws = new (std::nothrow) async_websocket;
    if (!ws)
        return ASYNC_WEBSOCKET_NO_MEMORY;
    copyOperations(ws);
    ws->url = url;
    http_parser_url parsed;
    http_parser_url_init(&parsed);
    if (http_parser_parse_url(url, strlen(url), 0, &parsed) != 0) {
        websocketOpDestroy(ws);
        return ASYNC_WEBSOCKET_INVALID;
    }
    ws->scheme = urlField(url, parsed, UF_SCHEMA, "ws");
    ws->host = urlField(url, parsed, UF_HOST, "localhost");
    ws->port = (parsed.field_set & (1 << UF_PORT)) ? parsed.port : static_cast<uint16_t>(ASYNC_WEBSOCKET_DEFAULT_PORT);
    ws->path = urlField(url, parsed, UF_PATH, "/");
    // A "wss" URL adds the SSL flag to the caller's flags; another scheme leaves them as they
    // were.
    if (strcasecmp(ws->scheme.c_str(), "wss") == 0)
        socketFlags |= ASYNC_SOCKET_FLAG_SSL;

    ws->input = evbuffer_new();
    if (!ws->input) {
        websocketOpDestroy(ws);
        return ASYNC_WEBSOCKET_NO_MEMORY;
    }
    // The socket is given the same input buffer that the two readers watch; this is how received
    // bytes reach them.
    if (async_proxy_client_create(&ws->socket, logger, ws->host.c_str(), ws->port, ws->input, proxy, socketEvent, ws,
                                  socketFlags, readTimeoutSec, writeTimeoutSec)
        != ASYNC_SOCKET_OK) {
        websocketOpDestroy(ws);
        return ASYNC_WEBSOCKET_NO_MEMORY;
    }
    if (makeKey(ws) != ASYNC_WEBSOCKET_OK) {
        websocketOpDestroy(ws);
        return ASYNC_WEBSOCKET_FAILED;
    }
    ws->logger = logger;
    ws->callback = callback;
    ws->user_data = userData;
    ws->response_reader = evbuffer_add_cb(ws->input, responseReader, ws);
    ws->frame_reader = evbuffer_add_cb(ws->input, frameReader, ws);
    if (!ws->response_reader || !ws->frame_reader) {
        websocketOpDestroy(ws);
        return ASYNC_WEBSOCKET_NO_MEMORY;
    }
    // A new buffer callback starts out enabled, so the frame reader is turned off until the
    // upgrade; otherwise it would take the HTTP answer for frames.
    enableReader(ws, ws->frame_reader, false);
    *out = ws;
    return ASYNC_WEBSOCKET_OK;
}
