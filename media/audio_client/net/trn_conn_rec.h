#pragma once

// The transport connection record: where an audio transport connects (mode, host, base port or
// WebSocket URL), through which proxy, and the session facts that the authentication request
// carries. The record owns every text, the proxy's texts, the address list and the candidates
// message; trn_conn_rec_free releases them all.

#include "media/media_types/proxy_param.h"

#include <cstdint>

struct qsys_address_list;
namespace qrp {
class PolyMessage;
}

// Transport modes; the port of a mode is the base port plus the mode's offset.
enum trn_mode : uint32_t {
    TRN_MODE_WS = 1,   // + 0
    TRN_MODE_UDP = 2,  // + 100, no transport
    TRN_MODE_DTLS = 3, // + 200
    TRN_MODE_WSS = 4,  // + 300
};

// Service types.
enum trn_service : uint32_t {
    TRN_SERVICE_SPK = 1,
    TRN_SERVICE_MIC = 2,
    TRN_SERVICE_DUPLEX = 3,
};

struct trn_conn_rec {
    uint32_t mode;
    char* host;
    uint32_t base_port;
    char* token;
    char* websocket_url;  // the whole URL, unchanged
    char* websocket_host; // parsed from websocket_url; set only when a URL was given
    uint32_t websocket_port;
    uint8_t websocket_secure;
    proxy_param_s proxy; // all zero when there is none
    uint32_t call_id;
    uint32_t locale;
    int32_t codec;
    uint32_t service;
    uint8_t mic_mute;
    uint8_t spk_mute;
    int32_t poly_mode;
    int32_t origin;
    qsys_address_list* local_addresses;
    char* call_token;
    qrp::PolyMessage* poly_candidates;
    int32_t network_qos; // bit 0: network priority marking wanted
};

// A zeroed record, or none when memory is short.
trn_conn_rec* trn_conn_rec_alloc();
// Fills a record from trn_conn_rec_alloc; texts, proxy are copied. 0, or -1 when host is none,
// call_id or locale is 0, the WebSocket URL is not "ws://host[:port]..." or "wss://host[:port]..."
// with a port of at most 65535, or a copy fails. On failure the fields stored so far stay and the
// caller frees the record.
int trn_conn_rec_init(trn_conn_rec* record, uint32_t mode, const char* host, uint32_t base_port, const char* token,
                      const char* websocket_url, const proxy_param_s* proxy, uint32_t call_id, uint32_t locale,
                      int32_t codec, uint32_t service, uint8_t mic_mute, uint8_t spk_mute, int32_t network_qos);
// Frees the record and all it owns; none is ignored.
void trn_conn_rec_free(trn_conn_rec* record);
// A new record with the same contents (the WebSocket URL parsed again), or none.
trn_conn_rec* trn_conn_rec_dup(const trn_conn_rec* record);

uint32_t trn_conn_rec_get_mode(const trn_conn_rec* record);
void trn_conn_rec_set_mode(trn_conn_rec* record, uint32_t mode);
const char* trn_conn_rec_get_host(const trn_conn_rec* record);
// 0, or -1 when the copy could not be made (the record then has no host).
int trn_conn_rec_set_host(trn_conn_rec* record, const char* host);
uint32_t trn_conn_rec_get_base_port(const trn_conn_rec* record);
void trn_conn_rec_set_port(trn_conn_rec* record, uint32_t base_port);
// The base port plus the offset of the record's mode.
uint32_t trn_conn_rec_get_port(const trn_conn_rec* record);
const char* trn_conn_rec_get_websocket_url(const trn_conn_rec* record);
// The URL's host when the record has a WebSocket URL, else the host.
const char* trn_conn_rec_get_connect_host(const trn_conn_rec* record);
// The URL's port when the record has a WebSocket URL, else trn_conn_rec_get_port.
uint32_t trn_conn_rec_get_connect_port(const trn_conn_rec* record);
const char* trn_conn_rec_get_websocket_host(const trn_conn_rec* record);
uint32_t trn_conn_rec_get_websocket_port(const trn_conn_rec* record);
uint8_t trn_conn_rec_is_websocket_secure(const trn_conn_rec* record);
const char* trn_conn_rec_get_token(const trn_conn_rec* record);
int trn_conn_rec_set_token(trn_conn_rec* record, const char* token);
uint32_t trn_conn_rec_get_call_id(const trn_conn_rec* record);
void trn_conn_rec_set_call_id(trn_conn_rec* record, uint32_t call_id);
uint32_t trn_conn_rec_get_locale(const trn_conn_rec* record);
void trn_conn_rec_set_locale(trn_conn_rec* record, uint32_t locale);
int32_t trn_conn_rec_get_codec(const trn_conn_rec* record);
void trn_conn_rec_set_codec(trn_conn_rec* record, int32_t codec);
uint32_t trn_conn_rec_get_service(const trn_conn_rec* record);
void trn_conn_rec_set_service(trn_conn_rec* record, uint32_t service);
uint8_t trn_conn_rec_get_mic_mute(const trn_conn_rec* record);
void trn_conn_rec_set_mic_mute(trn_conn_rec* record, uint8_t mute);
uint8_t trn_conn_rec_get_spk_mute(const trn_conn_rec* record);
void trn_conn_rec_set_spk_mute(trn_conn_rec* record, uint8_t mute);
int32_t trn_conn_rec_get_poly_mode(const trn_conn_rec* record);
void trn_conn_rec_set_poly_mode(trn_conn_rec* record, int32_t poly_mode);
int32_t trn_conn_rec_get_origin(const trn_conn_rec* record);
void trn_conn_rec_set_origin(trn_conn_rec* record, int32_t origin);
const qsys_address_list* trn_conn_rec_get_local_addresses(const trn_conn_rec* record);
// Replaces the list with a copy of the given one (none clears it): 0, or -1 when the copy failed
// (the record then has no list).
int trn_conn_rec_set_local_addresses(trn_conn_rec* record, const qsys_address_list* addresses);
const char* trn_conn_rec_get_call_token(const trn_conn_rec* record);
int trn_conn_rec_set_call_token(trn_conn_rec* record, const char* call_token);
const qrp::PolyMessage* trn_conn_rec_get_poly_candidates(const trn_conn_rec* record);
// Replaces the message with a copy of the given one (none clears it): 0, or -1 when the copy
// failed (the record then has no message).
int trn_conn_rec_set_poly_candidates(trn_conn_rec* record, const qrp::PolyMessage* candidates);
// Bit 0 of network_qos.
int32_t trn_conn_rec_get_network_qos(const trn_conn_rec* record);
// The proxy record inside the record (not a copy).
proxy_param_s* trn_conn_rec_get_proxy(trn_conn_rec* record);
const proxy_param_s* trn_conn_rec_get_proxy(const trn_conn_rec* record);
// With a WebSocket URL the mode becomes wss for a secure URL, else ws; without one it stays.
void trn_conn_rec_use_websocket_mode(trn_conn_rec* record);

// "ws", "udp", "dtls", "wss"; "unknown" for any other value.
const char* trn_mode_name(uint32_t mode);
// "spk", "mic", "duplex"; "unknown" for any other value.
const char* trn_service_name(uint32_t service);
// The mode of an exact name ("ws", "wss", "udp", "dtls"); 0 for any other text or none.
uint32_t trn_mode_from_name(const char* name);
