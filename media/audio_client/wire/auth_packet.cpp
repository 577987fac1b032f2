/*
 * Holds one authentication message as a plain record and converts it to and from its protobuf wire
 * form. Creation returns a zeroed record with its operations filled in; a sender fills it through
 * the setters or the request helper and renders it, while a receiver parses bytes into it and
 * reads the getters. The record owns its token and poly context, and setters store copies of both.
 * Apart from destroy and the request helper, the operations expect a non-null packet.
 */
#include "media/audio_client/wire/auth_packet.h"

#include "media/audio_client/wire/qrp_header.h"
#include "media/audio_client/wire/qrp_packet.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

int authInit(auth_packet*)
{
    return 0;
}

// Replaces the packet's token with a copy of `text` (none clears); false when the copy fails.
bool storeToken(auth_packet* packet, const char* text)
{
    char* copy = nullptr;
    if (text) {
        // Copied before the old token is freed, so a failed copy loses nothing and the packet's
        // own token may be passed back in.
        copy = strdup(text);
        if (!copy)
            return false;
    }
    free(packet->session_token);
    packet->session_token = copy;
    return true;
}

bool storePolyContext(auth_packet* packet, const qrp::PolyContext* context)
{
    qrp::PolyContext* copy = nullptr;
    if (context) {
        // The same order as for the token: copy first, then replace. The nothrow form turns a
        // failed allocation of the object into a null result that can be answered with 1.
        copy = new (std::nothrow) qrp::PolyContext(*context);
        if (!copy)
            return false;
    }
    delete packet->poly_context;
    packet->poly_context = copy;
    return true;
}

// Merges a message into the packet instead of resetting it, so a reused packet keeps old values
// for fields the sender left out.
int authParse(auth_packet* packet, const uint8_t* bytes, size_t length)
{
    // Unpacking goes into a local message, so bytes that do not unpack leave the packet untouched.
    qrp::AuthMessage message;
    if (qrp_packet_unpack(QRP_PACKET_TYPE_AUTH, bytes, length, message) != 0)
        return 1;
    if (message.has_message_type())
        packet->message_type = message.message_type();
    if (message.has_call_id())
        packet->call_id = message.call_id();
    if (message.has_service_type())
        packet->service_type = message.service_type();
    // A token that is present but empty is stored as an empty string, not as null. The copy ends
    // at the first zero byte, since it is taken as a C string.
    if (message.has_session_token() && !storeToken(packet, message.session_token().c_str()))
        return 1;
    if (message.has_authorized())
        packet->authorized = message.authorized();
    if (message.has_locale_id())
        packet->locale_id = message.locale_id();
    if (message.has_codec())
        packet->codec = message.codec();
    if (message.has_flags())
        packet->flags = message.flags();
    if (message.has_server_flags())
        packet->server_flags = message.server_flags();
    if (message.has_poly_context()) {
        // Takes the object over from the message instead of copying it. The message no longer
        // frees it, so the packet must, and the previous context has to go first.
        delete packet->poly_context;
        packet->poly_context = message.release_poly_context();
    }
    if (message.has_status())
        packet->status = message.status();
    if (message.has_origin())
        packet->origin = message.origin();
    return 0;
}

// Most fields are set even when zero, so they are present on the wire and overwrite the receiver's
// values in authParse.
int authRender(auth_packet* packet, uint8_t** out, size_t* out_length)
{
    qrp::AuthMessage message;
    message.set_message_type(packet->message_type);
    message.set_call_id(packet->call_id);
    message.set_service_type(packet->service_type);
    if (packet->session_token)
        message.set_session_token(packet->session_token);
    message.set_authorized(packet->authorized != 0);
    message.set_locale_id(packet->locale_id);
    message.set_codec(packet->codec);
    message.set_flags(packet->flags);
    // Server flags, status and origin are sent only when non-zero. A receiver parsing into a
    // reused packet therefore keeps its earlier value instead of seeing a zero.
    if (packet->server_flags != 0)
        message.set_server_flags(packet->server_flags);
    // Copied, because the message frees its own context when it goes out of scope while the packet
    // keeps using this one.
    if (packet->poly_context)
        *message.mutable_poly_context() = *packet->poly_context;
    if (packet->status != 0)
        message.set_status(packet->status);
    if (packet->origin != 0)
        message.set_origin(packet->origin);
    return qrp_packet_pack(QRP_PACKET_TYPE_AUTH, message, out, out_length);
}

uint32_t getMessageType(const auth_packet* packet)
{
    return packet->message_type;
}
void setMessageType(auth_packet* packet, uint32_t value)
{
    packet->message_type = value;
}
uint32_t getCallId(const auth_packet* packet)
{
    return packet->call_id;
}
void setCallId(auth_packet* packet, uint32_t value)
{
    packet->call_id = value;
}
uint32_t getServiceType(const auth_packet* packet)
{
    return packet->service_type;
}
void setServiceType(auth_packet* packet, uint32_t value)
{
    packet->service_type = value;
}
const char* getSessionToken(const auth_packet* packet)
{
    // The pointer still belongs to the packet and becomes invalid when the token is replaced, by
    // the setter, a parse or a new request, or when the packet is destroyed.
    return packet->session_token;
}
int setSessionToken(auth_packet* packet, const char* value)
{
    return storeToken(packet, value) ? 0 : 1;
}
bool getAuthorized(const auth_packet* packet)
{
    return packet->authorized != 0;
}
void setAuthorized(auth_packet* packet, bool value)
{
    // Kept as exactly 0 or 1 in a byte field.
    packet->authorized = value ? 1 : 0;
}
uint32_t getLocaleId(const auth_packet* packet)
{
    return packet->locale_id;
}
void setLocaleId(auth_packet* packet, uint32_t value)
{
    packet->locale_id = value;
}
uint32_t authGetCodec(const auth_packet* packet)
{
    return packet->codec;
}
void authSetCodec(auth_packet* packet, uint32_t value)
{
    packet->codec = value;
}
uint32_t authGetFlags(const auth_packet* packet)
{
    return packet->flags;
}
void authSetFlags(auth_packet* packet, uint32_t value)
{
    packet->flags = value;
}
void authAddFlags(auth_packet* packet, uint32_t value)
{
    // Only adds bits: 5 with 2 added becomes 7. Clearing a bit takes authSetFlags with the full
    // new value.
    packet->flags |= value;
}
uint32_t getServerFlags(const auth_packet* packet)
{
    return packet->server_flags;
}
void setServerFlags(auth_packet* packet, uint32_t value)
{
    packet->server_flags = value;
}
void addServerFlags(auth_packet* packet, uint32_t value)
{
    packet->server_flags |= value;
}
const qrp::PolyContext* getPolyContext(const auth_packet* packet)
{
    // Borrowed like the token: valid until the context is replaced or the packet destroyed.
    return packet->poly_context;
}
int setPolyContext(auth_packet* packet, const qrp::PolyContext* value)
{
    return storePolyContext(packet, value) ? 0 : 1;
}
uint32_t getStatus(const auth_packet* packet)
{
    return packet->status;
}
void setStatus(auth_packet* packet, uint32_t value)
{
    packet->status = value;
}
uint32_t getOrigin(const auth_packet* packet)
{
    return packet->origin;
}
void setOrigin(auth_packet* packet, uint32_t value)
{
    packet->origin = value;
}

void authDestroy(auth_packet* packet)
{
    if (!packet)
        return;
    // Each release matches its allocation: the token comes from strdup and the record from calloc,
    // but the context from new, so it needs delete to run its destructor. Null members are fine
    // for both.
    free(packet->session_token);
    delete packet->poly_context;
    free(packet);
}

} // namespace

// out must not be null; it is cleared first so that a failed allocation leaves null there.
int auth_packet_create(auth_packet** out)
{
    *out = nullptr;
    // Zeroing makes the token and context null, which the first store, parse or destroy depends on
    // when it releases the old value.
    auto* packet = static_cast<auth_packet*>(calloc(1, sizeof(auth_packet)));
    if (!packet)
        return 1;
    packet->init = authInit;
    packet->parse = authParse;
    packet->render = authRender;
    packet->get_message_type = getMessageType;
    packet->set_message_type = setMessageType;
    packet->get_call_id = getCallId;
    packet->set_call_id = setCallId;
    packet->get_service_type = getServiceType;
    packet->set_service_type = setServiceType;
    packet->get_session_token = getSessionToken;
    packet->set_session_token = setSessionToken;
    packet->get_authorized = getAuthorized;
    packet->set_authorized = setAuthorized;
    packet->get_locale_id = getLocaleId;
    packet->set_locale_id = setLocaleId;
    packet->get_codec = authGetCodec;
    packet->set_codec = authSetCodec;
    packet->get_flags = authGetFlags;
    packet->set_flags = authSetFlags;
    packet->add_flags = authAddFlags;
    packet->get_server_flags = getServerFlags;
    packet->set_server_flags = setServerFlags;
    packet->add_server_flags = addServerFlags;
    packet->get_poly_context = getPolyContext;
    packet->set_poly_context = setPolyContext;
    packet->get_status = getStatus;
    packet->set_status = setStatus;
    packet->get_origin = getOrigin;
    packet->set_origin = setOrigin;
    packet->destroy = authDestroy;
    *out = packet;
    return 0;
}

// Writes onto whatever the packet already holds: the authorized mark, server flags and status are
// not touched, so a freshly created packet is the plain starting point. The parameters' strings
// are copied and need to live only for the duration of the call.
int auth_packet_set_request(auth_packet* packet, const auth_request_params* params)
{
    if (!packet || !params)
        return 1;
    packet->message_type = qrp::REQUEST;
    packet->call_id = params->call_id;
    packet->service_type = params->service_type;
    // A null token in the parameters clears the one in the packet.
    if (!storeToken(packet, params->session_token))
        return 1;
    packet->locale_id = params->locale_id;
    packet->codec = params->codec;
    // Assigned, not added, so flags set earlier are dropped; extra flags have to be added after
    // this call. The branches below only add to this base set.
    packet->flags = qrp::FLAG_HAS_MIC_GAP_FIX | qrp::FLAG_HAS_SERVER_HANGUP | qrp::FLAG_HAS_PROFILE_TABLE
        | qrp::FLAG_HAS_DISCONNECT_AUDIO | qrp::FLAG_HAS_RX_MUTE_DTX;
    // This is the only origin copied into the packet; for other values the packet's origin field
    // stays as it was.
    if (params->origin == qrp::ORIGIN_H323) {
        packet->origin = qrp::ORIGIN_H323;
        packet->flags |= qrp::FLAG_HAS_CLIENT_STATUS;
    }
    if (params->spk_mute)
        packet->flags |= qrp::FLAG_MUTE;
    // Exactly one of the two poly flags is set: modes 1 and 2 take the brain flag, and any other
    // value, 0 included, takes the client flag.
    if (params->poly_mode == 1 || params->poly_mode == 2) {
        packet->flags |= qrp::FLAG_HAS_POLY_BRAIN;
        // Without a token or addresses the request still carries the brain flag, and a context
        // already in the packet stays.
        if (params->call_token && params->local_addresses && params->local_address_count > 0) {
            qrp::PolyContext context;
            context.set_call_token(params->call_token);
            // A null entry becomes an empty string, so the number and positions of the addresses
            // are kept: three entries with a null second one give three addresses, the second
            // empty.
            for (size_t i = 0; i < params->local_address_count; ++i)
                context.add_local_addresses(params->local_addresses[i] ? params->local_addresses[i] : "");
            // The packet gets its own copy, as the local context ends with this block.
            if (!storePolyContext(packet, &context))
                return 1;
        }
    } else {
        packet->flags |= qrp::FLAG_HAS_POLY_CLIENT;
    }
    return 0;
}
