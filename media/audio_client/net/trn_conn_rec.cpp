/*
 * Manages the heap-allocated record that describes one audio connection. A record starts zeroed,
 * is filled by trn_conn_rec_init, adjusted by setters and released by trn_conn_rec_free. Null
 * stands for an absent text, list or message throughout, which lets cleanup work on a half-filled
 * record. Setters for owned values free the old value and store a copy, and getters lend the
 * record's own pointer, which lasts until that value is replaced or the record is freed. The
 * getters and setters do not check the record for null. A parsed WebSocket host, when there is
 * one, overrides the plain host and port for connecting.
 */
#include "media/audio_client/net/trn_conn_rec.h"

#include "media/audio_client/base/qsys_address_list.h"
#include "media/audio_client/net/audio_client_port.h"
#include "media/audio_client/wire/poly_message.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Longest WebSocket URL host and port digits that are accepted.
constexpr size_t kMaxUrlHost = 99;
constexpr size_t kMaxUrlPortDigits = 5;

// Replaces *target with a copy of text (none clears it): false when the copy failed.
bool replaceText(char** target, const char* text)
{
    // The old text is freed before the new one is copied, so text must not point into the string
    // being replaced. If the copy fails the target is null, not its former value.
    free(*target);
    *target = text ? strdup(text) : nullptr;
    // Clearing succeeds, so null is a failure only when a text was given.
    return !text || *target;
}

// The parsed parts are meaningful only when parseWebSocketUrl returns true, because it may fill
// some of them before refusing the URL.
struct WebSocketUrl {
    std::string host;
    uint32_t port = 0;
    bool secure = false;
};

// "ws://host[:port][/...]" or "wss://host[:port][/...]": the host runs up to the port, the path,
// a query or a fragment and is never empty; a port is decimal, at most 65535; without a port the
// scheme's default applies (80 or 443).
bool parseWebSocketUrl(const char* url, WebSocketUrl* out)
{
    const char* separator = strstr(url, "://");
    if (!separator)
        return false;
    std::string scheme(url, static_cast<size_t>(separator - url));
    if (scheme == "wss")
        out->secure = true;
    else if (scheme != "ws")
        return false;
    const char* host = separator + 3;
    size_t hostLength = strcspn(host, ":/?#");
    if (hostLength == 0 || hostLength > kMaxUrlHost)
        return false;
    out->host.assign(host, hostLength);
    out->port = out->secure ? 443 : 80;
    const char* rest = host + hostLength;
    if (*rest != ':')
        return true;
    const char* digits = rest + 1;
    size_t digitCount = strspn(digits, "0123456789");
    // Limiting the digits to five keeps the value at 99999 or less, so the conversion below cannot
    // overflow.
    if (digitCount > kMaxUrlPortDigits)
        return false;
    char after = digits[digitCount];
    if (after != '\0' && after != '/' && after != '?' && after != '#')
        return false;
    if (digitCount == 0)
        return true;
    unsigned long port = strtoul(std::string(digits, digitCount).c_str(), nullptr, 10);
    // Five digits can still exceed the range: 65535 passes and 65536 is refused.
    if (port > 65535)
        return false;
    out->port = static_cast<uint32_t>(port);
    return true;
}

} // namespace

trn_conn_rec* trn_conn_rec_alloc()
{
    // The zero fill is essential: trn_conn_rec_init frees the old pointers before storing new
    // ones, and trn_conn_rec_free may run after an init that stopped halfway.
    return static_cast<trn_conn_rec*>(calloc(1, sizeof(trn_conn_rec)));
}

int trn_conn_rec_init(trn_conn_rec* record, uint32_t mode, const char* host, uint32_t base_port, const char* token,
                      const char* websocket_url, const proxy_param_s* proxy, uint32_t call_id, uint32_t locale,
                      int32_t codec, uint32_t service, uint8_t mic_mute, uint8_t spk_mute, int32_t network_qos)
{
    // These checks come before anything is stored, so a refusal here leaves the record unchanged.
    if (!record || !host || call_id == 0 || locale == 0)
        return -1;
    record->mode = mode;
    if (!replaceText(&record->host, host))
        return -1;
    record->base_port = base_port;
    // A null token leaves the record's current token in place, unlike trn_conn_rec_set_token,
    // which clears it.
    if (token && !replaceText(&record->token, token))
        return -1;
    // An empty URL counts as none. Parsing goes into a local first, so a malformed URL does not
    // touch the record's WebSocket fields.
    if (websocket_url && websocket_url[0] != '\0') {
        WebSocketUrl parsed;
        if (!parseWebSocketUrl(websocket_url, &parsed))
            return -1;
        if (!replaceText(&record->websocket_host, parsed.host.c_str())
            || !replaceText(&record->websocket_url, websocket_url))
            return -1;
        record->websocket_secure = parsed.secure ? 1 : 0;
        record->websocket_port = parsed.port;
    }
    if (proxy) {
        // The record's previous proxy is cleared before the copy, so the argument must not be the
        // record's own proxy.
        proxy_param_clear(&record->proxy);
        if (proxy_param_copy(&record->proxy, proxy) != 0)
            return -1;
    }
    record->call_id = call_id;
    record->locale = locale;
    record->codec = codec;
    record->service = service;
    record->mic_mute = mic_mute;
    record->spk_mute = spk_mute;
    // Fields without a parameter are reset here, so poly mode, origin, local addresses, call token
    // and candidates must be set after init; values set earlier are lost.
    record->poly_mode = 0;
    record->origin = 1;
    qsys_address_list_free(record->local_addresses);
    record->local_addresses = nullptr;
    replaceText(&record->call_token, nullptr);
    poly_message_free(record->poly_candidates);
    record->poly_candidates = nullptr;
    record->network_qos = network_qos;
    return 0;
}

void trn_conn_rec_free(trn_conn_rec* record)
{
    if (!record)
        return;
    // Freeing null does nothing, so the texts need no checks even when init failed early.
    free(record->host);
    free(record->token);
    free(record->websocket_host);
    free(record->websocket_url);
    proxy_param_clear(&record->proxy);
    qsys_address_list_free(record->local_addresses);
    free(record->call_token);
    poly_message_free(record->poly_candidates);
    free(record);
}

trn_conn_rec* trn_conn_rec_dup(const trn_conn_rec* record)
{
    if (!record)
        return nullptr;
    trn_conn_rec* copy = trn_conn_rec_alloc();
    if (!copy)
        return nullptr;
    // The copy goes through init and so must meet its conditions: a record whose call id or locale
    // is 0, or whose host was cleared, cannot be duplicated and yields null. If any step fails,
    // the partial copy is released as a whole.
    if (trn_conn_rec_init(copy, record->mode, record->host, record->base_port, record->token, record->websocket_url,
                          &record->proxy, record->call_id, record->locale, record->codec, record->service,
                          record->mic_mute, record->spk_mute, record->network_qos)
            != 0
        || (record->local_addresses && trn_conn_rec_set_local_addresses(copy, record->local_addresses) != 0)
        || trn_conn_rec_set_call_token(copy, record->call_token) != 0
        || trn_conn_rec_set_poly_candidates(copy, record->poly_candidates) != 0) {
        trn_conn_rec_free(copy);
        return nullptr;
    }
    // These follow init because it resets them to 0 and 1.
    copy->poly_mode = record->poly_mode;
    copy->origin = record->origin;
    return copy;
}

uint32_t trn_conn_rec_get_mode(const trn_conn_rec* record)
{
    return record->mode;
}
void trn_conn_rec_set_mode(trn_conn_rec* record, uint32_t mode)
{
    record->mode = mode;
}
const char* trn_conn_rec_get_host(const trn_conn_rec* record)
{
    return record->host;
}
int trn_conn_rec_set_host(trn_conn_rec* record, const char* host)
{
    // Null clears the host and still returns 0, but wsOpen then refuses the record.
    return replaceText(&record->host, host) ? 0 : -1;
}
uint32_t trn_conn_rec_get_base_port(const trn_conn_rec* record)
{
    return record->base_port;
}
void trn_conn_rec_set_port(trn_conn_rec* record, uint32_t base_port)
{
    record->base_port = base_port;
}

uint32_t trn_conn_rec_get_port(const trn_conn_rec* record)
{
    // The port is computed on each call, so changing the mode moves it: base port 5000 gives 5200
    // for DTLS and 5300 for wss.
    return static_cast<uint32_t>(
        audio_client_port_from_base_port(static_cast<int>(record->mode), static_cast<int>(record->base_port)));
}

const char* trn_conn_rec_get_websocket_url(const trn_conn_rec* record)
{
    return record->websocket_url;
}

const char* trn_conn_rec_get_connect_host(const trn_conn_rec* record)
{
    // While a WebSocket host is stored, trn_conn_rec_set_host does not change this result.
    return record->websocket_host ? record->websocket_host : record->host;
}

uint32_t trn_conn_rec_get_connect_port(const trn_conn_rec* record)
{
    // The test is the same as in trn_conn_rec_get_connect_host, so host and port come from the
    // same source.
    return record->websocket_host ? record->websocket_port : trn_conn_rec_get_port(record);
}

const char* trn_conn_rec_get_websocket_host(const trn_conn_rec* record)
{
    return record->websocket_host;
}
uint32_t trn_conn_rec_get_websocket_port(const trn_conn_rec* record)
{
    return record->websocket_port;
}
uint8_t trn_conn_rec_is_websocket_secure(const trn_conn_rec* record)
{
    return record->websocket_secure;
}
const char* trn_conn_rec_get_token(const trn_conn_rec* record)
{
    return record->token;
}
int trn_conn_rec_set_token(trn_conn_rec* record, const char* token)
{
    // Null clears the token and counts as success.
    return replaceText(&record->token, token) ? 0 : -1;
}
uint32_t trn_conn_rec_get_call_id(const trn_conn_rec* record)
{
    return record->call_id;
}
void trn_conn_rec_set_call_id(trn_conn_rec* record, uint32_t call_id)
{
    record->call_id = call_id;
}
uint32_t trn_conn_rec_get_locale(const trn_conn_rec* record)
{
    return record->locale;
}
void trn_conn_rec_set_locale(trn_conn_rec* record, uint32_t locale)
{
    record->locale = locale;
}
int32_t trn_conn_rec_get_codec(const trn_conn_rec* record)
{
    return record->codec;
}
void trn_conn_rec_set_codec(trn_conn_rec* record, int32_t codec)
{
    record->codec = codec;
}
uint32_t trn_conn_rec_get_service(const trn_conn_rec* record)
{
    return record->service;
}
void trn_conn_rec_set_service(trn_conn_rec* record, uint32_t service)
{
    record->service = service;
}
uint8_t trn_conn_rec_get_mic_mute(const trn_conn_rec* record)
{
    return record->mic_mute;
}
void trn_conn_rec_set_mic_mute(trn_conn_rec* record, uint8_t mute)
{
    record->mic_mute = mute;
}
uint8_t trn_conn_rec_get_spk_mute(const trn_conn_rec* record)
{
    return record->spk_mute;
}
void trn_conn_rec_set_spk_mute(trn_conn_rec* record, uint8_t mute)
{
    record->spk_mute = mute;
}
int32_t trn_conn_rec_get_poly_mode(const trn_conn_rec* record)
{
    return record->poly_mode;
}
void trn_conn_rec_set_poly_mode(trn_conn_rec* record, int32_t poly_mode)
{
    record->poly_mode = poly_mode;
}
int32_t trn_conn_rec_get_origin(const trn_conn_rec* record)
{
    return record->origin;
}
void trn_conn_rec_set_origin(trn_conn_rec* record, int32_t origin)
{
    record->origin = origin;
}

const qsys_address_list* trn_conn_rec_get_local_addresses(const trn_conn_rec* record)
{
    return record->local_addresses;
}

int trn_conn_rec_set_local_addresses(trn_conn_rec* record, const qsys_address_list* addresses)
{
    // The old list is freed before the new one is copied, so do not pass the list returned by this
    // record's own getter.
    qsys_address_list_free(record->local_addresses);
    record->local_addresses = nullptr;
    if (!addresses)
        return 0;
    return qsys_address_list_copy(addresses, &record->local_addresses) == 0 ? 0 : -1;
}

const char* trn_conn_rec_get_call_token(const trn_conn_rec* record)
{
    return record->call_token;
}

int trn_conn_rec_set_call_token(trn_conn_rec* record, const char* call_token)
{
    return replaceText(&record->call_token, call_token) ? 0 : -1;
}

const qrp::PolyMessage* trn_conn_rec_get_poly_candidates(const trn_conn_rec* record)
{
    return record->poly_candidates;
}

int trn_conn_rec_set_poly_candidates(trn_conn_rec* record, const qrp::PolyMessage* candidates)
{
    // As with the address list, the argument must not be the message the record already holds.
    poly_message_free(record->poly_candidates);
    record->poly_candidates = candidates ? poly_message_dup(candidates) : nullptr;
    // The result is -1 only when a message was given and no copy of it exists.
    return !candidates || record->poly_candidates ? 0 : -1;
}

int32_t trn_conn_rec_get_network_qos(const trn_conn_rec* record)
{
    // Other bits are stored, and trn_conn_rec_dup carries them over, but they are masked out here:
    // 3 reads as 1 and 2 as 0.
    return record->network_qos & 1;
}
proxy_param_s* trn_conn_rec_get_proxy(trn_conn_rec* record)
{
    return &record->proxy;
}
const proxy_param_s* trn_conn_rec_get_proxy(const trn_conn_rec* record)
{
    return &record->proxy;
}

void trn_conn_rec_use_websocket_mode(trn_conn_rec* record)
{
    // Without a URL the host is null and the mode stays. The mode matters beyond its name, since
    // trn_conn_rec_get_port derives its offset from it.
    if (record->websocket_host)
        record->mode = record->websocket_secure ? TRN_MODE_WSS : TRN_MODE_WS;
}

const char* trn_mode_name(uint32_t mode)
{
    // These texts have two other uses: wsOpen takes the name as the URL scheme, and
    // trn_mode_from_name compares against it. Changing one changes both.
    switch (mode) {
    case TRN_MODE_WS: return "ws";
    case TRN_MODE_UDP: return "udp";
    case TRN_MODE_DTLS: return "dtls";
    case TRN_MODE_WSS: return "wss";
    default: return "unknown";
    }
}

const char* trn_service_name(uint32_t service)
{
    switch (service) {
    case TRN_SERVICE_SPK: return "spk";
    case TRN_SERVICE_MIC: return "mic";
    case TRN_SERVICE_DUPLEX: return "duplex";
    default: return "unknown";
    }
}

uint32_t trn_mode_from_name(const char* name)
{
    if (!name)
        return 0;
    // Only the four real modes are tried, so the text "unknown" gives 0 and not a mode. The
    // comparison is case-sensitive.
    for (uint32_t mode : {TRN_MODE_WS, TRN_MODE_WSS, TRN_MODE_UDP, TRN_MODE_DTLS}) {
        if (strcmp(name, trn_mode_name(mode)) == 0)
            return mode;
    }
    return 0;
}
