/*
 * Opens a transport, authenticates over it and later closes it with the goodbye the caller asks
 * for. connectorOpen picks the transport for the record's mode, registers a callback that notes
 * the open event, opens it and passes it to audio_auth; a failure on the way drops the transport
 * again. connectorClose sends nothing, one FINISH, or a HANGUP that is repeated until the server's
 * FINISH arrives, the tries run out or the transport fails. The transport pointer and its state
 * are set and cleared together, and null means there is nothing to close.
 */
#include "media/audio_client/stream/connector.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_transport.h"
#include "media/audio_client/stream/audio_auth.h"
#include "media/audio_client/wire/auth_packet.h"
#include "media/audio_client/wire/qrp_header.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Parameter 3 is the printf format and its arguments start at 4, which lets the compiler check the
// calls.
void connectorLog(connector* c, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

void connectorLog(connector* c, int level, const char* format, ...)
{
    if (!c->logger)
        return;
    va_list args;
    va_start(args, format);
    c->logger->vlog(c->logger, level, format, args);
    va_end(args);
}

// Runs inside the transport's own calls; connectorOpen reads `opened` afterwards to learn whether
// the open event came.
void onTransportEvent(int event, void* user_data, const uint8_t*, size_t)
{
    auto* c = static_cast<connector*>(user_data);
    if (event == TRN_EVENT_OPEN) {
        connectorLog(c, QLOG_LOGGER_INFO, "%s: trn opened", c->name);
        c->opened = 1;
    } else if (event == TRN_EVENT_CLOSED) {
        connectorLog(c, QLOG_LOGGER_INFO, "%s: trn closed", c->name);
        c->opened = 0;
    }
}

// During a HANGUP: waits for the server's FINISH, ignoring everything else.
void onHangupEvent(int event, void* user_data, const uint8_t* bytes, size_t length)
{
    auto* c = static_cast<connector*>(user_data);
    if (event != TRN_EVENT_RECEIVE)
        return;
    uint16_t type = 0;
    if (qrp_header_parse(bytes, length, &type, nullptr, nullptr) != QRP_HEADER_OK) {
        connectorLog(c, QLOG_LOGGER_WARNING, "%s: Received bad qrp packet; len=%d", c->name, static_cast<int>(length));
        return;
    }
    if (type != QRP_PACKET_TYPE_AUTH) {
        connectorLog(c, QLOG_LOGGER_INFO, "%s: Ignoring unexpected qrp packet type=%d", c->name, type);
        return;
    }
    // The header only shows that this is an auth packet; telling FINISH from other messages takes
    // the full parse.
    auth_packet* packet = nullptr;
    if (auth_packet_create(&packet) != 0)
        return;
    if (packet->parse(packet, bytes, length) != 0) {
        connectorLog(c, QLOG_LOGGER_WARNING, "%s: Received bad qrp packet; len=%d", c->name, static_cast<int>(length));
    } else if (packet->get_message_type(packet) == qrp::FINISH) {
        connectorLog(c, QLOG_LOGGER_INFO, "%s: Received hangup finish packet", c->name);
        // sendHangup tests this after each service call, and setting it ends both of its loops.
        c->finish_received = 1;
    } else {
        connectorLog(c, QLOG_LOGGER_INFO, "%s: Ignoring unexpected auth message type=%d", c->name,
                     static_cast<int>(packet->get_message_type(packet)));
    }
    packet->destroy(packet);
}

// Destroys the transport state without a goodbye and clears both pointers, so a second call or a
// later connectorClose finds nothing to do. The server flags are kept.
void dropTransport(connector* c)
{
    if (c->transport && c->transport_state)
        c->transport->destroy(c->transport_state);
    c->transport = nullptr;
    c->transport_state = nullptr;
    c->opened = 0;
}

// A rendered goodbye packet of that message type, or none after logging `what`'s failure.
uint8_t* renderGoodbye(connector* c, uint32_t message_type, const char* what, size_t* length)
{
    auth_packet* packet = nullptr;
    if (auth_packet_create(&packet) != 0) {
        connectorLog(c, QLOG_LOGGER_ERROR, "%s: Failed to alloc %s packet", c->name, what);
        return nullptr;
    }
    if (packet->init(packet) != 0) {
        connectorLog(c, QLOG_LOGGER_ERROR, "%s: Failed to init %s packet", c->name, what);
        packet->destroy(packet);
        return nullptr;
    }
    packet->set_message_type(packet, message_type);
    uint8_t* bytes = nullptr;
    if (packet->render(packet, &bytes, length) != 0) {
        if (message_type == qrp::FINISH)
            connectorLog(c, QLOG_LOGGER_ERROR, "%s: Failed to render finish finish packet", c->name);
        else
            connectorLog(c, QLOG_LOGGER_ERROR, "%s: Failed to render %s packet", c->name, what);
        // Callers test only for null, so whatever a failed render left here must not reach them.
        bytes = nullptr;
    }
    // The rendered bytes are a separate buffer that outlasts the packet; the caller frees them.
    packet->destroy(packet);
    return bytes;
}

// Writes one goodbye packet: true when it was written.
bool writeGoodbye(connector* c, uint32_t message_type, const char* what)
{
    size_t length = 0;
    uint8_t* bytes = renderGoodbye(c, message_type, what, &length);
    if (!bytes)
        return false;
    int result = c->transport->write(c->transport_state, bytes, length);
    free(bytes);
    if (result != TRN_OK) {
        connectorLog(c, QLOG_LOGGER_ERROR, "%s: Failed to write %s packet to trn; error=%d", c->name, what, result);
        return false;
    }
    connectorLog(c, QLOG_LOGGER_INFO, "%s: Sent %s packet", c->name, what);
    return true;
}

// Sends HANGUP up to CONNECTOR_HANGUP_TRIES times and waits up to reply_timeout for FINISH after
// each. With a timeout of 2000000 microseconds, a silent server holds the caller for about 6 s.
void sendHangup(connector* c)
{
    // Registered before the first write, so that a quick FINISH already finds its handler.
    if (int error = c->transport->set_callback(c->transport_state, onHangupEvent, c); error != 0) {
        connectorLog(c, QLOG_LOGGER_ERROR, "%s: Failed to set trn callback; error=%d", c->name, error);
        return;
    }
    c->finish_received = 0;
    int tries = 0;
    while (tries < CONNECTOR_HANGUP_TRIES && !c->finish_received) {
        ++tries;
        if (!writeGoodbye(c, qrp::HANGUP, "hangup"))
            return;
        uint64_t deadline = qsys_time_usec() + static_cast<uint64_t>(c->reply_timeout);
        // Service may return TRN_OK for something other than FINISH, so each turn passes only the
        // time left: when 500000 of 2000000 microseconds are used up, the next call gets 1500000.
        while (!c->finish_received) {
            uint64_t now = qsys_time_usec();
            if (now >= deadline) {
                connectorLog(c, QLOG_LOGGER_WARNING, "%s: Connector read timeout on hangup finish", c->name);
                break;
            }
            int result = c->transport->service(c->transport_state, static_cast<int64_t>(deadline - now));
            if (result == TRN_TIMEOUT) {
                connectorLog(c, QLOG_LOGGER_WARNING, "%s: Connector read timeout on hangup finish", c->name);
                // Leaves only the inner loop; the outer one sends another HANGUP while tries
                // remain.
                break;
            }
            if (result != TRN_OK) {
                connectorLog(c, QLOG_LOGGER_ERROR, "%s: Failed to service trn while reading response; error=%d",
                             c->name, result);
                // Unlike a timeout, a transport error gives up the remaining tries.
                return;
            }
        }
    }
    if (!c->finish_received)
        connectorLog(c, QLOG_LOGGER_WARNING, "%s: No hangup finish; retries=%d", c->name, tries);
}

// Every failure after the state is allocated goes through dropTransport, so the caller has nothing
// to close after a failed open. On success the transport stays here for connectorGetTransport
// until the connector is closed, opened again or destroyed.
int connectorOpen(void* self, const std::atomic<uint8_t>* cancel, uint8_t* answered)
{
    auto* c = static_cast<connector*>(self);
    // Cleared before any return, so the caller cannot mistake an earlier attempt's answer for this
    // one's.
    if (answered)
        *answered = 0;
    if (!c)
        return CONNECTOR_NULL;
    uint64_t start = qsys_time_usec();
    // Opening a connector that still has a transport discards the old one without a goodbye.
    dropTransport(c);

    uint32_t mode = trn_conn_rec_get_mode(c->record);
    const trn_transport* transport = trn_transport_for_mode(mode);
    if (!transport) {
        connectorLog(c, QLOG_LOGGER_ERROR, "%s: unknown trn mode=%d", c->name, static_cast<int>(mode));
        return CONNECTOR_UNKNOWN_MODE;
    }
    connectorLog(c, QLOG_LOGGER_INFO, "%s: opening trn=%s", c->name, transport->name);
    void* state = transport->alloc();
    if (!state) {
        connectorLog(c, QLOG_LOGGER_ERROR, "%s: failed to allocate trn context: trn=%s", c->name, transport->name);
        return CONNECTOR_NO_STATE;
    }
    // Stored before init, because dropTransport finds the state to destroy through these fields.
    c->transport = transport;
    c->transport_state = state;
    c->opened = 0;
    transport->set_logger(state, c->logger);
    if (transport->init(state) != 0) {
        connectorLog(c, QLOG_LOGGER_ERROR, "%s: failed to init trn context: trn=%s", c->name, transport->name);
        dropTransport(c);
        return CONNECTOR_INIT_FAILED;
    }
    // Must come before open: the open event arrives during that call, and if it were missed
    // `opened` would stay 0 and the attempt would end as CONNECTOR_NOT_OPEN.
    if (transport->set_callback(state, onTransportEvent, c) != 0) {
        connectorLog(c, QLOG_LOGGER_ERROR, "%s: failed to set trn callback", c->name);
        dropTransport(c);
        return CONNECTOR_CALLBACK_FAILED;
    }
    if (int opened = transport->open(state, c->record, c->open_timeout); opened != TRN_OK) {
        connectorLog(c, QLOG_LOGGER_ERROR, "%s: failed to open trn, err %d", c->name, opened);
        dropTransport(c);
        // These two causes keep their own results because the latch ends on a proxy refusal but
        // hurries to its fallback after a timeout.
        if (opened == TRN_PROXY_AUTH_FAILED)
            return CONNECTOR_PROXY_AUTH_FAILED;
        return opened == TRN_TIMEOUT ? CONNECTOR_OPEN_TIMEOUT : CONNECTOR_OPEN_FAILED;
    }
    // A successful return is not enough: the open event may not have come, or a closed event may
    // have followed it.
    if (!c->opened) {
        dropTransport(c);
        return CONNECTOR_NOT_OPEN;
    }

    connectorLog(c, QLOG_LOGGER_INFO, "%s: authorizing", c->name);
    uint32_t flags = 0;
    // The cancel flag reaches only this step; the transport's open above is bounded by
    // open_timeout alone.
    int auth = audio_auth(transport, c->record, state, &flags, c->logger, cancel, answered, c->reply_timeout);
    int result;
    switch (auth) {
    case AUDIO_AUTH_OK:
        // Stored only on success, for connectorGetServerFlags to hand to the session.
        c->server_flags = flags;
        connectorLog(c, QLOG_LOGGER_INFO, "%s: connected in %.2f msec.", c->name,
                     static_cast<double>(qsys_time_usec() - start) / 1000.0);
        return CONNECTOR_OK;
    case AUDIO_AUTH_AT_CAPACITY:
        connectorLog(c, QLOG_LOGGER_ERROR, "%s: auth failed: call at capacity", c->name);
        result = CONNECTOR_AT_CAPACITY;
        break;
    case AUDIO_AUTH_FORBIDDEN:
        connectorLog(c, QLOG_LOGGER_ERROR, "%s: auth failed: forbidden to join call", c->name);
        result = CONNECTOR_FORBIDDEN;
        break;
    case AUDIO_AUTH_CALL_ENDED:
        connectorLog(c, QLOG_LOGGER_ERROR, "%s: auth failed: call ended", c->name);
        // An ended call shares the forbidden result; the latch treats it as a final rejection and
        // does not retry.
        result = CONNECTOR_FORBIDDEN;
        break;
    case AUDIO_AUTH_SERVER_ERROR:
        connectorLog(c, QLOG_LOGGER_ERROR, "%s: auth failed: internal server error", c->name);
        result = CONNECTOR_SERVER_ERROR;
        break;
    case AUDIO_AUTH_UNAVAILABLE:
        connectorLog(c, QLOG_LOGGER_ERROR, "%s: auth failed: service unavailable", c->name);
        result = CONNECTOR_UNAVAILABLE;
        break;
    default:
        connectorLog(c, QLOG_LOGGER_ERROR, "%s: auth failed: error=%d", c->name, auth);
        result = CONNECTOR_AUTH_FAILED;
        break;
    }
    dropTransport(c);
    return result;
}

// The connector keeps ownership: what it hands out is valid only until the connector is closed,
// opened again or destroyed.
int connectorGetTransport(void* self, const trn_transport** transport, void** transport_state)
{
    auto* c = static_cast<connector*>(self);
    if (!c || !transport || !transport_state)
        return CONNECTOR_NULL;
    *transport = c->transport;
    *transport_state = c->transport_state;
    return 0;
}

uint32_t connectorGetServerFlags(void* self)
{
    auto* c = static_cast<connector*>(self);
    return c ? c->server_flags : 0;
}

// Without a transport this does nothing, so closing twice has no further effect. FINISH is written
// without waiting for an answer, while HANGUP can block through the waits in sendHangup. A goodbye
// that fails does not prevent the close.
void connectorClose(void* self, int close_type)
{
    auto* c = static_cast<connector*>(self);
    if (!c || !c->transport || !c->transport_state)
        return;
    if (close_type == CONNECTOR_CLOSE_FINISH)
        writeGoodbye(c, qrp::FINISH, "finish");
    else if (close_type == CONNECTOR_CLOSE_HANGUP)
        sendHangup(c);
    connectorLog(c, QLOG_LOGGER_INFO, "%s: closing trn", c->name);
    // The goodbye's handler points at this connector; close may still report through it.
    c->transport->set_callback(c->transport_state, onTransportEvent, c);
    c->transport->close(c->transport_state);
    dropTransport(c);
}

void connectorDestroy(void* self)
{
    auto* c = static_cast<connector*>(self);
    if (!c)
        return;
    // Has no effect on a connector closed earlier; one still open is closed without a goodbye.
    connectorClose(c, CONNECTOR_CLOSE_SILENT);
    trn_conn_rec_free(c->record);
    delete c;
}

} // namespace

int connector_create(connector** out, const trn_conn_rec* record, int64_t open_timeout, qlog_logger* logger)
{
    if (!out || !record)
        return CONNECTOR_NULL;
    *out = nullptr;
    // The braces zero the fields, so the first open finds no transport to drop.
    auto* c = new (std::nothrow) connector{};
    if (!c)
        return CONNECTOR_NO_MEMORY;
    c->record = trn_conn_rec_dup(record);
    if (!c->record) {
        delete c;
        return CONNECTOR_NO_MEMORY;
    }
    // The table is the first member, so a pointer to the connector also serves as a connector_ops
    // pointer, which is how the latch uses it.
    c->ops = {connectorOpen, connectorGetTransport, connectorGetServerFlags, connectorClose, connectorDestroy};
    c->logger = logger;
    const char* host = trn_conn_rec_get_host(c->record);
    // snprintf cuts a name that is too long for the buffer and still terminates it.
    snprintf(c->name, sizeof c->name, "audio_client/connector/%s/%s:%d",
             trn_service_name(trn_conn_rec_get_service(c->record)), host ? host : "",
             static_cast<int>(trn_conn_rec_get_port(c->record)));
    c->open_timeout = open_timeout;
    c->reply_timeout = AUDIO_AUTH_REPLY_TIMEOUT_USEC;
    *out = c;
    return 0;
}

void connector_set_reply_timeout(connector* connector, int64_t reply_timeout)
{
    // The latch passes its setting on unchecked, so a value of 0 or less has to leave the default
    // in place.
    if (connector && reply_timeout > 0)
        connector->reply_timeout = reply_timeout;
}
