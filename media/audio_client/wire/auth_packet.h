#pragma once

// The authentication packet: an AuthMessage behind a header of type 3. It opens a connection
// (REQUEST, answered by RESPONSE) and ends it (FINISH, HANGUP).
//
// The object is allocated zeroed by auth_packet_create; its operations come first, in table
// order, then its fields.

#include "media/audio_client/wire/auth_message.pb.h"

#include <cstddef>
#include <cstdint>

struct auth_packet {
    // Nothing to prepare: 0.
    int (*init)(auth_packet* packet);
    // Reads a whole packet: 0, or 1 when the header is not an authentication header describing
    // exactly `length` bytes, the payload does not unpack or memory is short. Each field present
    // in the message replaces the object's value; absent fields leave it as it was.
    int (*parse)(auth_packet* packet, const uint8_t* bytes, size_t length);
    // A new packet (malloc; the caller frees it) and its length: 0, 1 when memory is short, 2
    // when the packet would exceed the 16-bit length of the header. *out is none on failure.
    int (*render)(auth_packet* packet, uint8_t** out, size_t* out_length);
    uint32_t (*get_message_type)(const auth_packet* packet);
    void (*set_message_type)(auth_packet* packet, uint32_t message_type);
    uint32_t (*get_call_id)(const auth_packet* packet);
    void (*set_call_id)(auth_packet* packet, uint32_t call_id);
    uint32_t (*get_service_type)(const auth_packet* packet);
    void (*set_service_type)(auth_packet* packet, uint32_t service_type);
    // None when the packet has no token.
    const char* (*get_session_token)(const auth_packet* packet);
    // Stores a copy (none clears): 0, or 1 when memory is short (the old token is kept).
    int (*set_session_token)(auth_packet* packet, const char* session_token);
    bool (*get_authorized)(const auth_packet* packet);
    void (*set_authorized)(auth_packet* packet, bool authorized);
    uint32_t (*get_locale_id)(const auth_packet* packet);
    void (*set_locale_id)(auth_packet* packet, uint32_t locale_id);
    uint32_t (*get_codec)(const auth_packet* packet);
    void (*set_codec)(auth_packet* packet, uint32_t codec);
    uint32_t (*get_flags)(const auth_packet* packet);
    void (*set_flags)(auth_packet* packet, uint32_t flags);
    void (*add_flags)(auth_packet* packet, uint32_t flags);
    uint32_t (*get_server_flags)(const auth_packet* packet);
    void (*set_server_flags)(auth_packet* packet, uint32_t server_flags);
    void (*add_server_flags)(auth_packet* packet, uint32_t server_flags);
    // None when the packet has no poly context.
    const qrp::PolyContext* (*get_poly_context)(const auth_packet* packet);
    // Stores a copy (none clears): 0, or 1 when memory is short (the old context is kept).
    int (*set_poly_context)(auth_packet* packet, const qrp::PolyContext* poly_context);
    uint32_t (*get_status)(const auth_packet* packet);
    void (*set_status)(auth_packet* packet, uint32_t status);
    uint32_t (*get_origin)(const auth_packet* packet);
    void (*set_origin)(auth_packet* packet, uint32_t origin);
    // Frees the token, the poly context and the object.
    void (*destroy)(auth_packet* packet);

    uint32_t message_type;
    uint32_t call_id;
    uint32_t service_type;
    char* session_token;
    uint8_t authorized;
    uint32_t locale_id;
    uint32_t codec;
    uint32_t flags;
    uint32_t server_flags;
    qrp::PolyContext* poly_context;
    uint32_t status;
    uint32_t origin;
};

// A new zeroed packet in *out: 0, or 1 when memory is short (*out is then none).
int auth_packet_create(auth_packet** out);

// What an authentication request is made of, taken from the connection record.
struct auth_request_params {
    uint32_t call_id;
    uint32_t service_type;
    const char* session_token; // may be none
    uint32_t locale_id;
    uint32_t codec;
    uint32_t origin; // qrp::Origin
    bool spk_mute;
    int32_t poly_mode;      // 1 and 2: this client is a poly brain
    const char* call_token; // may be none
    const char* const* local_addresses;
    size_t local_address_count;
};

// Fills the packet as an authentication REQUEST: message type, call, service, token, locale and
// codec from the parameters; the capability flags; origin 2 with FLAG_HAS_CLIENT_STATUS for
// origin 2; FLAG_MUTE when the speaker is muted; in poly modes 1 and 2 FLAG_HAS_POLY_BRAIN and,
// with a call token and at least one local address, the poly context; otherwise
// FLAG_HAS_POLY_CLIENT. 0, or 1 when memory is short.
int auth_packet_set_request(auth_packet* packet, const auth_request_params* params);
