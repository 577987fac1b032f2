#pragma once

// audio_auth: the authentication exchange at the start of every connection to an audio server.
// It sends the REQUEST made from the connection record and waits for the server's RESPONSE,
// sending the request again after every read time-out or early realtime packet, at most 10
// requests in all. It runs on the caller's thread; the transport's receive callback is taken
// over for the exchange and removed again at its end (also on failure). Failures come back as
// the result codes below with one error line each; the session token is never logged.

#include <atomic>
#include <cstdint>

struct qlog_logger;
struct trn_conn_rec;
struct trn_transport;

enum {
    AUDIO_AUTH_OK = 0,
    AUDIO_AUTH_OTHER_STATUS = 1,
    AUDIO_AUTH_NO_MEMORY = 2,
    AUDIO_AUTH_NO_ANSWER = 3, // read time-out, 10 requests unanswered, or cancelled
    AUDIO_AUTH_RENDER_FAILED = 4,
    AUDIO_AUTH_WRITE_FAILED = 5,
    AUDIO_AUTH_BAD_RESPONSE = 6,
    AUDIO_AUTH_BAD_MESSAGE_TYPE = 7,
    AUDIO_AUTH_BAD_CALL_ID = 8,
    AUDIO_AUTH_BAD_SERVICE_TYPE = 9,
    AUDIO_AUTH_TRANSPORT_FAILED = 10,
    AUDIO_AUTH_BAD_HEADER = 12,
    AUDIO_AUTH_UNEXPECTED_PACKET = 13,
    AUDIO_AUTH_BAD_RT_PACKET = 14,
    AUDIO_AUTH_AT_CAPACITY = 15,  // 409
    AUDIO_AUTH_FORBIDDEN = 16,    // 400 to 408, 411 to 499
    AUDIO_AUTH_SERVER_ERROR = 17, // 500 to 599 but 503
    AUDIO_AUTH_UNAVAILABLE = 18,  // 503
    AUDIO_AUTH_CALL_ENDED = 19,   // 410
};

enum {
    AUDIO_AUTH_MAX_REQUESTS = 10,
    // How long each request waits for its answer, in microseconds.
    AUDIO_AUTH_REPLY_TIMEOUT_USEC = 1000000,
};

// The result code of a response status: 200 gives 0, then the table above; anything else 1.
int audio_auth_status_result(uint32_t status);

// One exchange over an open transport. `cancel` (may be none) is looked at after each read
// time-out: set, it ends the exchange with 3. `answered` (may be none) becomes 1 when a status
// arrived, accepted or not; `server_flags` (may be none) receives the accepted response's flags.
// `reply_timeout` is the wait per request in microseconds.
int audio_auth(const trn_transport* transport, const trn_conn_rec* record, void* transport_state,
               uint32_t* server_flags, qlog_logger* logger, const std::atomic<uint8_t>* cancel, uint8_t* answered,
               int64_t reply_timeout = AUDIO_AUTH_REPLY_TIMEOUT_USEC);
