/*
 * Parses an audio server's address for one transport mode, fills a connection record from it and
 * opens that transport to learn whether the server can be reached. Creation does all the parsing
 * and allocation, so a run only reads the probe's transport table, record and logger. Each try of
 * a run works on its own transport state, which is destroyed before the next try or the return.
 * The outcome of the open alone decides the result; the HANGUP sent afterwards cannot change it.
 */
#include "media/audio_client/engine/audio_reachability.h"

#include "media/audio_client/net/audio_client_port.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_transport.h"
#include "media/audio_client/wire/auth_packet.h"

#include <cstdlib>
#include <new>

namespace {

constexpr int32_t kCodecOpusLow = 6;
constexpr uint32_t kUnknownId = UINT32_MAX; // call id and locale -1

// A decimal port 0..65535, or -1.
int32_t parsePort(const std::string& text)
{
    // Five digits are the longest valid port, and the limit also keeps the sum below from
    // overflowing: the largest value it can reach is 99999, which the last line rejects.
    if (text.empty() || text.size() > 5)
        return -1;
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= 65535 ? value : -1;
}

// "host" or "[v6]" followed by ":port" (port may be optional): the host without brackets and the
// port text; false when the form is broken.
bool splitHostPort(const std::string& text, std::string& host, std::string& port)
{
    port.clear();
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos)
            return false;
        // For "[v6]:90" the bracket closes at index 3, so the host is the 2 characters from index
        // 1 and the port text starts at index 5. Empty brackets give an empty host and fail.
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return false;
            port = text.substr(close + 2);
        }
        return !host.empty();
    }
    // Without a colon the search gives npos, and substr then takes the whole text as the host.
    size_t colon = text.rfind(':');
    host = text.substr(0, colon);
    if (colon != std::string::npos)
        port = text.substr(colon + 1);
    // The split is at the last colon, so a colon left in the host means a v6 address without
    // brackets. It is refused because its last group can't be told from a port.
    return !host.empty() && host.find(':') == std::string::npos;
}

bool parseUrl(audio_reachability* probe, const std::string& url)
{
    size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0)
        return false;
    probe->scheme = url.substr(0, scheme_end);
    size_t authority = scheme_end + 3;
    // The authority ends at the first of these characters, so a colon in the path or query is
    // never taken for the port's. From "h:8443/ws" the host is "h", the port 8443 and the rest
    // "/ws".
    size_t path = url.find_first_of("/?#", authority);
    std::string host_port = url.substr(authority, path == std::string::npos ? std::string::npos : path - authority);
    probe->rest = path == std::string::npos ? "" : url.substr(path);
    std::string port;
    if (!splitHostPort(host_port, probe->host, port))
        return false;
    // An absent port and an empty one ("h:") both take the scheme's default here, while the host
    // and port modes refuse them, since parsePort returns -1 for an empty text.
    if (port.empty()) {
        probe->port = probe->scheme == "wss" ? 443 : 80;
    } else if ((probe->port = parsePort(port)) < 0) {
        return false;
    }
    return true;
}

// Handed to the transport as its event callback: the probe judges by the return value of the open,
// so it needs none of the events.
void ignoreEvents(int, void*, const uint8_t*, size_t) { }

// Renders a HANGUP packet and writes it to an opened transport. The rendered bytes are a separate
// allocation that outlives the packet, so they are released here with free, after the write.
bool sayGoodbye(const trn_transport* transport, void* state)
{
    auth_packet* packet = nullptr;
    if (auth_packet_create(&packet) != 0)
        return false;
    packet->set_message_type(packet, qrp::HANGUP);
    uint8_t* bytes = nullptr;
    size_t length = 0;
    bool ok = packet->render(packet, &bytes, &length) == 0;
    packet->destroy(packet);
    if (ok)
        ok = transport->write(state, bytes, length) == TRN_OK;
    free(bytes);
    return ok;
}

} // namespace

int audio_reachability_create(audio_reachability** out, int32_t mode, const char* address, const proxy_param_s* proxy,
                              qlog_logger_callback log_callback, void* log_user_data)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!address)
        return -1;
    // The parentheses zero the plain fields, so the failure path below can hand a half-built probe
    // to audio_reachability_destroy without it reading stray pointers.
    auto* probe = new (std::nothrow) audio_reachability();
    if (!probe)
        return -1;
    probe->run = audio_reachability_run;
    probe->destroy = audio_reachability_destroy;
    probe->open_timeout = AUDIO_REACHABILITY_OPEN_TIMEOUT_USEC;

    bool ok = true;
    if (mode == TRN_MODE_WS || mode == TRN_MODE_WSS) {
        probe->is_url = true;
        probe->url = address;
        ok = parseUrl(probe, probe->url);
    } else if (mode == TRN_MODE_UDP || mode == TRN_MODE_DTLS) {
        std::string port;
        // The order matters: parsePort must have stored a valid port before the port for the mode
        // is derived from it. That derived port has its own check because it can lie above the
        // base port and pass 65535.
        ok = splitHostPort(address, probe->host, port) && (probe->port = parsePort(port)) >= 0
            && audio_client_port_from_base_port(mode, probe->port) <= 65535;
    } else {
        ok = false;
    }
    // From here each step runs only if all earlier ones succeeded, so one failure falls through to
    // the single cleanup below.
    if (ok)
        ok = (probe->transport = trn_transport_for_mode(static_cast<uint32_t>(mode))) != nullptr;
    if (ok)
        ok = (probe->record = trn_conn_rec_alloc()) != nullptr;
    if (ok)
        ok =
            trn_conn_rec_init(probe->record, static_cast<uint32_t>(mode), probe->host.c_str(),
                              static_cast<uint32_t>(probe->port), nullptr, probe->is_url ? probe->url.c_str() : nullptr,
                              proxy, kUnknownId, kUnknownId, kCodecOpusLow, TRN_SERVICE_DUPLEX, 0, 0, 0)
            == 0;
    if (ok && log_callback) {
        ok = qlog_logger_create(&probe->logger) == 0;
        if (ok)
            probe->logger->set_callback(probe->logger, log_callback, log_user_data);
    }
    if (!ok) {
        audio_reachability_destroy(probe);
        return -1;
    }
    *out = probe;
    return 0;
}

// Opens the transport at most AUDIO_REACHABILITY_TRIES times. Only a timed-out open leads to
// another try; a failed allocation, a failed init or any other open error ends the run as
// unreachable at once.
int audio_reachability_run(audio_reachability* probe)
{
    if (!probe)
        return AUDIO_REACHABILITY_UNREACHABLE;
    const trn_transport* transport = probe->transport;
    int result = AUDIO_REACHABILITY_UNREACHABLE;
    for (int attempt = 0; attempt < AUDIO_REACHABILITY_TRIES; ++attempt) {
        void* state = transport->alloc();
        if (!state)
            break;
        if (probe->logger)
            transport->set_logger(state, probe->logger);
        if (transport->init(state) != 0) {
            transport->destroy(state);
            break;
        }
        transport->set_callback(state, ignoreEvents, nullptr);
        int opened = transport->open(state, probe->record, probe->open_timeout);
        if (opened != TRN_OK) {
            transport->destroy(state);
            if (opened == TRN_TIMEOUT)
                continue;
            break;
        }
        // Reachable once opened; the goodbye is a courtesy whose answer is not awaited.
        sayGoodbye(transport, state);
        transport->service(state, AUDIO_REACHABILITY_GOODBYE_USEC);
        transport->close(state);
        transport->destroy(state);
        result = AUDIO_REACHABILITY_REACHABLE;
        break;
    }
    if (probe->logger) {
        // The URL form logs only whether a proxy is used. The other form logs the port derived for
        // the mode, which is the one to look for in a network trace, not the base port given to
        // the probe.
        if (probe->is_url)
            probe->logger->info(probe->logger, "audio reachability result: %s proxy=%s err=%d", probe->url.c_str(),
                                trn_conn_rec_get_proxy(probe->record)->type != PROXY_TYPE_DIRECT ? "yes" : "no",
                                result);
        else
            probe->logger->info(
                probe->logger, "audio reachability result: %s:%d err=%d", probe->host.c_str(),
                audio_client_port_from_base_port(static_cast<int>(trn_conn_rec_get_mode(probe->record)), probe->port),
                result);
    }
    return result;
}

// Releases the record and the logger, the two things the probe owns besides its strings. It also
// serves audio_reachability_create for a probe that failed part-way.
void audio_reachability_destroy(audio_reachability* probe)
{
    if (!probe)
        return;
    trn_conn_rec_free(probe->record);
    if (probe->logger)
        probe->logger->destroy(probe->logger);
    delete probe;
}
