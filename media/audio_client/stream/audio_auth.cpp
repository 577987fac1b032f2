#include "media/audio_client/stream/audio_auth.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys_address_list.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_transport.h"
#include "media/audio_client/wire/auth_packet.h"
#include "media/audio_client/wire/qrp_header.h"
#include "media/audio_client/wire/rt_packet.h"
#include "media/media_types/codec_mode.h"

#include <cstdarg>
#include <cstdlib>
#include <vector>

namespace {

// What the receive handler learns during one exchange.
struct AuthExchange {
    const trn_conn_rec* record;
    qlog_logger* logger;
    int last_error;
    bool has_status;
    uint32_t status;
    uint32_t server_flags;
};

void authLog(qlog_logger* logger, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

void authLog(qlog_logger* logger, int level, const char* format, ...)
{
    if (!logger)
        return;
    va_list args;
    va_start(args, format);
    logger->vlog(logger, level, format, args);
    va_end(args);
}

void onAuthMessage(AuthExchange* exchange, const uint8_t* bytes, size_t length)
{
    qlog_logger* logger = exchange->logger;
    uint16_t type = 0;
    if (qrp_header_parse(bytes, length, &type, nullptr, nullptr) != QRP_HEADER_OK) {
        authLog(logger, QLOG_LOGGER_ERROR, "audio client/auth: Received bad qrp packet; len=%d",
                static_cast<int>(length));
        exchange->last_error = AUDIO_AUTH_BAD_HEADER;
        return;
    }
    if (type == QRP_PACKET_TYPE_RT) {
        // Audio that overtook the response: read, then dropped; it answers nothing.
        rt_packet* packet = nullptr;
        if (rt_packet_create(&packet) != 0) {
            authLog(logger, QLOG_LOGGER_ERROR, "audio client/auth: Failed to alloc rt packet");
            exchange->last_error = AUDIO_AUTH_NO_MEMORY;
            return;
        }
        if (packet->parse(packet, bytes, length) != 0) {
            authLog(logger, QLOG_LOGGER_ERROR, "audio client/auth: Failed to init rt packet with buffer");
            exchange->last_error = AUDIO_AUTH_BAD_RT_PACKET;
        }
        packet->destroy(packet);
        return;
    }
    if (type != QRP_PACKET_TYPE_AUTH) {
        authLog(logger, QLOG_LOGGER_ERROR, "audio client/auth: Received unexpected qrp packet type=%d", type);
        exchange->last_error = AUDIO_AUTH_UNEXPECTED_PACKET;
        return;
    }
    auth_packet* response = nullptr;
    if (auth_packet_create(&response) != 0) {
        authLog(logger, QLOG_LOGGER_ERROR, "audio client/auth: Failed to alloc auth response");
        exchange->last_error = AUDIO_AUTH_NO_MEMORY;
        return;
    }
    int error = 0;
    if (response->parse(response, bytes, length) != 0) {
        authLog(logger, QLOG_LOGGER_ERROR, "audio client/auth: Failed to init auth response with buffer");
        error = AUDIO_AUTH_BAD_RESPONSE;
    } else if (response->get_message_type(response) != qrp::RESPONSE) {
        authLog(logger, QLOG_LOGGER_ERROR, "audio client/auth: Bad auth message type; expected=%d got=%d",
                qrp::RESPONSE, static_cast<int>(response->get_message_type(response)));
        error = AUDIO_AUTH_BAD_MESSAGE_TYPE;
    } else if (response->get_call_id(response) != trn_conn_rec_get_call_id(exchange->record)) {
        authLog(logger, QLOG_LOGGER_ERROR, "audio client/auth: Bad call_id in auth response; call_id=%d",
                static_cast<int>(response->get_call_id(response)));
        error = AUDIO_AUTH_BAD_CALL_ID;
    } else if (response->get_service_type(response) != trn_conn_rec_get_service(exchange->record)) {
        authLog(logger, QLOG_LOGGER_ERROR, "audio client/auth: Bad service type in auth response; type=%d",
                static_cast<int>(response->get_service_type(response)));
        error = AUDIO_AUTH_BAD_SERVICE_TYPE;
    }
    if (error != 0) {
        exchange->last_error = error;
        response->destroy(response);
        return;
    }
    uint32_t status = response->get_status(response);
    bool authorized = response->get_authorized(response);
    if (status == 0)
        status = authorized ? 200 : 403;
    exchange->status = status;
    exchange->has_status = true;
    exchange->server_flags = response->get_server_flags(response);
    authLog(logger, QLOG_LOGGER_INFO, "audio client/auth: Auth response received; authorized=%d; server_flags=0x%X",
            static_cast<int>(status), exchange->server_flags);
    response->destroy(response);
}

void authCallback(int event, void* user_data, const uint8_t* bytes, size_t length)
{
    if (event == TRN_EVENT_RECEIVE)
        onAuthMessage(static_cast<AuthExchange*>(user_data), bytes, length);
}

// Builds and writes one request: 0, or the exchange's result code.
int sendRequest(const trn_transport* transport, void* state, const trn_conn_rec* record, qlog_logger* logger)
{
    auth_packet* request = nullptr;
    if (auth_packet_create(&request) != 0) {
        authLog(logger, QLOG_LOGGER_ERROR, "audio_client/auth: Failed to allocate auth request packet");
        return AUDIO_AUTH_NO_MEMORY;
    }
    if (request->init(request) != 0) {
        authLog(logger, QLOG_LOGGER_ERROR, "audio_client/auth: Failed to init auth request packet");
        request->destroy(request);
        return AUDIO_AUTH_OTHER_STATUS;
    }
    std::vector<const char*> addresses;
    if (const qsys_address_list* list = trn_conn_rec_get_local_addresses(record)) {
        for (const qsys_address_entry* entry = list->first; entry; entry = entry->next)
            addresses.push_back(entry->address);
    }
    auth_request_params params{};
    params.call_id = trn_conn_rec_get_call_id(record);
    params.service_type = trn_conn_rec_get_service(record);
    params.session_token = trn_conn_rec_get_token(record);
    params.locale_id = trn_conn_rec_get_locale(record);
    params.codec = static_cast<uint32_t>(trn_conn_rec_get_codec(record));
    params.origin = static_cast<uint32_t>(trn_conn_rec_get_origin(record));
    params.spk_mute = trn_conn_rec_get_spk_mute(record) != 0;
    params.poly_mode = trn_conn_rec_get_poly_mode(record);
    params.call_token = trn_conn_rec_get_call_token(record);
    params.local_addresses = addresses.data();
    params.local_address_count = addresses.size();
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (auth_packet_set_request(request, &params) != 0 || request->render(request, &bytes, &length) != 0) {
        authLog(logger, QLOG_LOGGER_ERROR, "audio_client/auth: Failed to render auth request packet");
        request->destroy(request);
        return AUDIO_AUTH_RENDER_FAILED;
    }
    request->destroy(request);
    int written = transport->write(state, bytes, length);
    free(bytes);
    if (written != TRN_OK) {
        authLog(logger, QLOG_LOGGER_ERROR, "audio client/auth: Failed to write auth request to trn; error=%d", written);
        return AUDIO_AUTH_WRITE_FAILED;
    }
    authLog(logger, QLOG_LOGGER_INFO,
            "audio client/auth: Auth request sent; host=%s port=%d service=%s call=%d locale=%d codec=%s",
            trn_conn_rec_get_host(record), static_cast<int>(trn_conn_rec_get_port(record)),
            trn_service_name(trn_conn_rec_get_service(record)), static_cast<int>(trn_conn_rec_get_call_id(record)),
            static_cast<int>(trn_conn_rec_get_locale(record)),
            codec_mode_name(static_cast<uint32_t>(trn_conn_rec_get_codec(record))));
    return 0;
}

// The request loop: 0 with a status in the exchange, or the result code.
int exchangeRequests(const trn_transport* transport, void* state, const trn_conn_rec* record, AuthExchange& exchange,
                     const std::atomic<uint8_t>* cancel, int64_t reply_timeout)
{
    qlog_logger* logger = exchange.logger;
    int requests = 0;
    while (requests < AUDIO_AUTH_MAX_REQUESTS) {
        if (int result = sendRequest(transport, state, record, logger); result != 0)
            return result;
        exchange.last_error = 0;
        int serviced = transport->service(state, reply_timeout);
        if (serviced == TRN_TIMEOUT) {
            authLog(logger, QLOG_LOGGER_ERROR, "audio client/auth: Auth read timeout");
            exchange.last_error = AUDIO_AUTH_NO_ANSWER;
            if (cancel && cancel->load() != 0) {
                authLog(logger, QLOG_LOGGER_ERROR, "audio client/auth: Auth cancelled");
                return AUDIO_AUTH_NO_ANSWER;
            }
            ++requests;
            continue;
        }
        if (serviced != TRN_OK) {
            authLog(logger, QLOG_LOGGER_ERROR,
                    "audio client/auth: Failed to service trn while reading response; error=%d", serviced);
            return AUDIO_AUTH_TRANSPORT_FAILED;
        }
        if (exchange.last_error != 0 && exchange.last_error != AUDIO_AUTH_NO_ANSWER)
            return exchange.last_error;
        if (exchange.has_status)
            return 0;
        ++requests;
    }
    authLog(logger, QLOG_LOGGER_ERROR, "audio client/auth: Auth giving up after retry limit on request; requests=%d",
            requests);
    return AUDIO_AUTH_NO_ANSWER;
}

} // namespace

int audio_auth_status_result(uint32_t status)
{
    if (status == 200)
        return AUDIO_AUTH_OK;
    if (status == 409)
        return AUDIO_AUTH_AT_CAPACITY;
    if (status == 410)
        return AUDIO_AUTH_CALL_ENDED;
    if (status >= 400 && status <= 499)
        return AUDIO_AUTH_FORBIDDEN;
    if (status == 503)
        return AUDIO_AUTH_UNAVAILABLE;
    if (status >= 500 && status <= 599)
        return AUDIO_AUTH_SERVER_ERROR;
    return AUDIO_AUTH_OTHER_STATUS;
}

int audio_auth(const trn_transport* transport, const trn_conn_rec* record, void* transport_state,
               uint32_t* server_flags, qlog_logger* logger, const std::atomic<uint8_t>* cancel, uint8_t* answered,
               int64_t reply_timeout)
{
    if (answered)
        *answered = 0;
    if (!transport || !record || !transport_state)
        return AUDIO_AUTH_TRANSPORT_FAILED;
    AuthExchange exchange{record, logger, 0, false, 0, 0};
    if (int error = transport->set_callback(transport_state, authCallback, &exchange); error != 0) {
        authLog(logger, QLOG_LOGGER_ERROR, "audio client/auth: Failed to set trn callback; error=%d", error);
        return AUDIO_AUTH_TRANSPORT_FAILED;
    }
    int result = exchangeRequests(transport, transport_state, record, exchange, cancel, reply_timeout);
    if (result == 0) {
        if (answered)
            *answered = 1;
        result = audio_auth_status_result(exchange.status);
    }
    // The exchange lives on this stack frame: the handler goes whatever the outcome.
    if (transport->set_callback(transport_state, nullptr, nullptr) != 0) {
        authLog(logger, QLOG_LOGGER_ERROR, "audio client/auth: Failed to set trn callback");
        return AUDIO_AUTH_TRANSPORT_FAILED;
    }
    if (result == AUDIO_AUTH_OK && server_flags)
        *server_flags = exchange.server_flags;
    return result;
}
