/*
 * Checks the connection record that tells a transport where and how to connect: its
 * initialisation, URL parsing, setters, deep copy and the names of modes and services. The
 * effective port is the base port plus an offset for the mode, and a WebSocket URL replaces host
 * and port for connecting without touching the record's own. Most tests start from withUrl(),
 * whose fixed facts (audio.example, base port 9000, call 17, locale 1033) are the values expected
 * later. Ownership runs through all of it: the record copies what it is given, and callers free
 * their own originals.
 */
#include "media/audio_client/net/trn_conn_rec.h"

#include "media/audio_client/base/qsys_address_list.h"
#include "media/audio_client/wire/poly_message.h"
#include "tests/media/audio_client/net/TransportTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace trn_conn_rec_test {

using Record = RecordPtr;

// Gives a record that is allocated but not initialised, for tests that call trn_conn_rec_init()
// themselves.
Record allocRecord()
{
    Record record(trn_conn_rec_alloc());
    EXPECT_NE(record, nullptr);
    return record;
}

// Initialises a new record with a WebSocket URL and typical session facts; the result in *status.
Record withUrl(const char* url, int* status, uint32_t mode = TRN_MODE_DTLS)
{
    // The record is returned even when initialisation fails, so callers look at the status before
    // reading any field.
    Record record = allocRecord();
    *status = trn_conn_rec_init(record.get(), mode, "audio.example", 9000, "tok", url, nullptr, 17, 1033, 5,
                                TRN_SERVICE_DUPLEX, 0, 1, 1);
    return record;
}

// Covers the accepted and refused URL forms. Without a port, or with an empty one after the colon,
// wss means 443 and ws means 80. Ports go up to 65535, so 65536 is refused, as are a sign or a
// trailing letter. The scheme has to be exactly ws or wss in lower case, and the host must not be
// empty.
TEST(TrnConnRecTest, WebSocketUrlTable)
{
    struct Case {
        const char* url;
        bool accepted;
        const char* host;
        uint32_t port;
        uint8_t secure;
    } cases[] = {
        {"wss://relay.example", true, "relay.example", 443, 1},
        {"ws://relay.example", true, "relay.example", 80, 0},
        {"ws://relay.example:8080", true, "relay.example", 8080, 0},
        {"wss://relay.example:8443/audio-gw", true, "relay.example", 8443, 1},
        {"wss://relay.example:65535", true, "relay.example", 65535, 1},
        {"ws://relay.example:", true, "relay.example", 80, 0},
        // The host ends where the path begins, also without a port.
        {"wss://relay.example/media/path", true, "relay.example", 443, 1},
        {"ws://relay.example?x=1", true, "relay.example", 80, 0},
        {"wss://relay.example:70000", false, nullptr, 0, 0},
        {"wss://relay.example:65536", false, nullptr, 0, 0},
        {"wss://relay.example:123456", false, nullptr, 0, 0},
        {"ws://relay.example:-1", false, nullptr, 0, 0},
        {"ws://relay.example:80x", false, nullptr, 0, 0},
        {"http://relay.example", false, nullptr, 0, 0},
        {"WSS://relay.example", false, nullptr, 0, 0},
        {"wsss://relay.example", false, nullptr, 0, 0},
        {"ws://", false, nullptr, 0, 0},
        {"ws://:8080", false, nullptr, 0, 0},
        {"ws:///path", false, nullptr, 0, 0},
        {"relay.example:8080", false, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        int status = 0;
        Record record = withUrl(c.url, &status);
        // A bad URL fails the whole initialisation instead of being ignored, so there are no
        // fields to compare.
        if (!c.accepted) {
            EXPECT_EQ(status, -1);
            continue;
        }
        ASSERT_EQ(status, 0);
        // The URL is kept as given, path included; only host, port and the secure flag are taken
        // out of it.
        EXPECT_STREQ(trn_conn_rec_get_websocket_url(record.get()), c.url);
        EXPECT_STREQ(trn_conn_rec_get_websocket_host(record.get()), c.host);
        EXPECT_EQ(trn_conn_rec_get_websocket_port(record.get()), c.port);
        EXPECT_EQ(trn_conn_rec_is_websocket_secure(record.get()), c.secure);
        // A URL decides where to connect; the record's own host and port stay for the target.
        EXPECT_STREQ(trn_conn_rec_get_connect_host(record.get()), c.host);
        // withUrl() uses the DTLS mode by default, which adds 200 to the base port. The record's
        // own port is therefore 9200 in each accepted row, whatever port the URL names.
        EXPECT_EQ(trn_conn_rec_get_connect_port(record.get()), c.port);
        EXPECT_STREQ(trn_conn_rec_get_host(record.get()), "audio.example");
        EXPECT_EQ(trn_conn_rec_get_port(record.get()), 9200u);
    }
    // A host too long for the URL's host field is refused rather than cut.
    int status = 0;
    // The limit is pinned from both sides: a host of 100 characters is refused and one of 99 is
    // accepted. Only the status matters, so the returned records are freed at once.
    std::string longHost = "ws://" + std::string(100, 'h') + ":80";
    withUrl(longHost.c_str(), &status);
    EXPECT_EQ(status, -1);
    std::string longestHost = "ws://" + std::string(99, 'h') + ":80";
    withUrl(longestHost.c_str(), &status);
    EXPECT_EQ(status, 0);
}

// Each refused call has one bad argument: a null host, call id 0, locale 0, or a null record. The
// record used for the refusals is then initialised successfully, so a failed attempt does not
// spoil it.
TEST(TrnConnRecTest, InitRefusesMissingHostCallOrLocaleAndStoresTheSession)
{
    Record record = allocRecord();
    EXPECT_EQ(
        trn_conn_rec_init(record.get(), TRN_MODE_DTLS, nullptr, 9000, nullptr, nullptr, nullptr, 1, 1, 0, 3, 0, 0, 0),
        -1);
    EXPECT_EQ(trn_conn_rec_init(record.get(), TRN_MODE_DTLS, "h", 9000, nullptr, nullptr, nullptr, 0, 1, 0, 3, 0, 0, 0),
              -1);
    EXPECT_EQ(trn_conn_rec_init(record.get(), TRN_MODE_DTLS, "h", 9000, nullptr, nullptr, nullptr, 1, 0, 0, 3, 0, 0, 0),
              -1);
    EXPECT_EQ(trn_conn_rec_init(nullptr, TRN_MODE_DTLS, "h", 9000, nullptr, nullptr, nullptr, 1, 1, 0, 3, 0, 0, 0), -1);

    // The strings are heap copies because the struct is cleared below while the record is still in
    // use.
    proxy_param_s proxy{};
    proxy.host = strdup("proxy.example");
    proxy.port = 3128;
    proxy.type = PROXY_TYPE_HTTP;
    proxy.user = strdup("user");
    proxy.password = strdup("secret");
    // Callers without a call pass -1 for call and locale.
    ASSERT_EQ(trn_conn_rec_init(record.get(), TRN_MODE_WSS, "audio.example", 9000, "token-1", "", &proxy,
                                static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), 7, TRN_SERVICE_MIC, 1, 0, 3),
              0);
    proxy_param_clear(&proxy); // the record holds its own copy
    const trn_conn_rec* r = record.get();
    EXPECT_EQ(trn_conn_rec_get_mode(r), TRN_MODE_WSS);
    EXPECT_STREQ(trn_conn_rec_get_host(r), "audio.example");
    EXPECT_EQ(trn_conn_rec_get_base_port(r), 9000u);
    // The secure WebSocket mode adds 300 to the base port: 9000 becomes 9300.
    EXPECT_EQ(trn_conn_rec_get_port(r), 9300u);
    EXPECT_STREQ(trn_conn_rec_get_token(r), "token-1");
    // An empty URL counts as none: the connect host and port follow the mode.
    EXPECT_EQ(trn_conn_rec_get_websocket_url(r), nullptr);
    EXPECT_EQ(trn_conn_rec_get_websocket_host(r), nullptr);
    EXPECT_STREQ(trn_conn_rec_get_connect_host(r), "audio.example");
    EXPECT_EQ(trn_conn_rec_get_connect_port(r), 9300u);
    // The -1 passed in is stored as the largest 32-bit value. It is not zero, so it passes the
    // check that refuses a missing call or locale.
    EXPECT_EQ(trn_conn_rec_get_call_id(r), 0xffffffffu);
    EXPECT_EQ(trn_conn_rec_get_locale(r), 0xffffffffu);
    EXPECT_EQ(trn_conn_rec_get_codec(r), 7);
    EXPECT_EQ(trn_conn_rec_get_service(r), TRN_SERVICE_MIC);
    EXPECT_EQ(trn_conn_rec_get_mic_mute(r), 1);
    EXPECT_EQ(trn_conn_rec_get_spk_mute(r), 0);
    // Poly mode, origin, local addresses, call token and candidates are not arguments of the
    // initialisation; these are the values a record has until their setters are called.
    EXPECT_EQ(trn_conn_rec_get_poly_mode(r), 0);
    EXPECT_EQ(trn_conn_rec_get_origin(r), 1);
    EXPECT_EQ(trn_conn_rec_get_local_addresses(r), nullptr);
    EXPECT_EQ(trn_conn_rec_get_call_token(r), nullptr);
    EXPECT_EQ(trn_conn_rec_get_poly_candidates(r), nullptr);
    EXPECT_EQ(trn_conn_rec_get_network_qos(r), 1); // only bit 0 counts
    const proxy_param_s* held = trn_conn_rec_get_proxy(r);
    EXPECT_STREQ(held->host, "proxy.example");
    EXPECT_EQ(held->port, 3128);
    EXPECT_EQ(held->type, PROXY_TYPE_HTTP);
    EXPECT_STREQ(held->user, "user");
    EXPECT_STREQ(held->password, "secret");
}

// The copy has to carry both what initialisation takes and what is set afterwards through setters,
// so the source gets a value of each kind before it is duplicated.
TEST(TrnConnRecTest, DupIsADeepCopyThatParsesTheUrlAgain)
{
    int status = 0;
    Record source = withUrl("wss://relay.example:8443/gw", &status);
    ASSERT_EQ(status, 0);
    trn_conn_rec_set_poly_mode(source.get(), 3);
    trn_conn_rec_set_origin(source.get(), 4);
    ASSERT_EQ(trn_conn_rec_set_call_token(source.get(), "poly-call"), 0);
    // This list stays the test's own. It is compared with the copy's list after the source is
    // gone, and therefore freed only after that.
    qsys_address_list* addresses = nullptr;
    ASSERT_EQ(qsys_get_local_addresses(&addresses), 0);
    ASSERT_EQ(trn_conn_rec_set_local_addresses(source.get(), addresses), 0);
    qrp::PolyMessage candidates;
    qrp::PolyEndpoint* endpoint = candidates.add_candidates();
    endpoint->set_address("192.0.2.7");
    endpoint->set_port(4242);
    ASSERT_EQ(trn_conn_rec_set_poly_candidates(source.get(), &candidates), 0);

    Record copy(trn_conn_rec_dup(source.get()));
    ASSERT_NE(copy, nullptr);
    // The source goes away first: the copy owns everything it holds.
    source.reset();
    const trn_conn_rec* c = copy.get();
    EXPECT_STREQ(trn_conn_rec_get_host(c), "audio.example");
    EXPECT_STREQ(trn_conn_rec_get_token(c), "tok");
    EXPECT_STREQ(trn_conn_rec_get_websocket_url(c), "wss://relay.example:8443/gw");
    // Host and port are read out of the URL, giving relay.example and 8443, and have to be present
    // in the copy as well.
    EXPECT_STREQ(trn_conn_rec_get_websocket_host(c), "relay.example");
    EXPECT_EQ(trn_conn_rec_get_websocket_port(c), 8443u);
    EXPECT_EQ(trn_conn_rec_get_call_id(c), 17u);
    EXPECT_EQ(trn_conn_rec_get_locale(c), 1033u);
    EXPECT_EQ(trn_conn_rec_get_poly_mode(c), 3);
    EXPECT_EQ(trn_conn_rec_get_origin(c), 4);
    EXPECT_STREQ(trn_conn_rec_get_call_token(c), "poly-call");
    // Compares contents, not pointers, since the copy holds a list of its own.
    EXPECT_TRUE(qsys_address_list_equal(trn_conn_rec_get_local_addresses(c), addresses));
    ASSERT_NE(trn_conn_rec_get_poly_candidates(c), nullptr);
    ASSERT_EQ(trn_conn_rec_get_poly_candidates(c)->candidates_size(), 1);
    EXPECT_EQ(trn_conn_rec_get_poly_candidates(c)->candidates(0).address(), "192.0.2.7");
    EXPECT_EQ(trn_conn_rec_get_poly_candidates(c)->candidates(0).port(), 4242u);
    qsys_address_list_free(addresses);

    EXPECT_EQ(trn_conn_rec_dup(nullptr), nullptr);
    // A record that no longer initialises (call id cleared) gives no copy.
    trn_conn_rec_set_call_id(copy.get(), 0);
    // The setter accepts 0 without complaint, but duplicating applies the same rule as
    // initialisation, where call id 0 is refused. Callers must be ready for a null result even
    // from a non-null source.
    EXPECT_EQ(trn_conn_rec_dup(copy.get()), nullptr);
}

// Each setter is followed by a change to, or the release of, the caller's value, or by a second
// set, to show that the record keeps a copy and replaces the previous one.
TEST(TrnConnRecTest, SettersReplaceTheirCopies)
{
    int status = 0;
    Record record = withUrl(nullptr, &status);
    ASSERT_EQ(status, 0);
    char host[] = "first.example";
    ASSERT_EQ(trn_conn_rec_set_host(record.get(), host), 0);
    host[0] = 'X'; // the record keeps its own copy
    EXPECT_STREQ(trn_conn_rec_get_host(record.get()), "first.example");
    ASSERT_EQ(trn_conn_rec_set_token(record.get(), "t2"), 0);
    EXPECT_STREQ(trn_conn_rec_get_token(record.get()), "t2");
    ASSERT_EQ(trn_conn_rec_set_call_token(record.get(), nullptr), 0);
    EXPECT_EQ(trn_conn_rec_get_call_token(record.get()), nullptr);
    // This sets the base port, not the final one, and the port read back follows the current mode:
    // from 7000, ws gives 7000 and udp gives 7100.
    trn_conn_rec_set_port(record.get(), 7000);
    trn_conn_rec_set_mode(record.get(), TRN_MODE_WS);
    EXPECT_EQ(trn_conn_rec_get_port(record.get()), 7000u);
    trn_conn_rec_set_mode(record.get(), TRN_MODE_UDP);
    EXPECT_EQ(trn_conn_rec_get_port(record.get()), 7100u);
    trn_conn_rec_set_mode(record.get(), 9); // unknown: the base port
    EXPECT_EQ(trn_conn_rec_get_port(record.get()), 7000u);

    qsys_address_list* addresses = nullptr;
    ASSERT_EQ(qsys_get_local_addresses(&addresses), 0);
    ASSERT_EQ(trn_conn_rec_set_local_addresses(record.get(), addresses), 0);
    // A different pointer shows that the list was copied, so the caller still has to free its own.
    EXPECT_NE(trn_conn_rec_get_local_addresses(record.get()), addresses);
    ASSERT_EQ(trn_conn_rec_set_local_addresses(record.get(), addresses), 0); // old list freed
    qsys_address_list_free(addresses);
    // Read after the caller's list was freed, so the entries must come from the record's copy. It
    // relies on the machine having at least one local address.
    EXPECT_GT(qsys_address_list_count(trn_conn_rec_get_local_addresses(record.get())), 0);
    // Null is a valid argument that removes the list.
    ASSERT_EQ(trn_conn_rec_set_local_addresses(record.get(), nullptr), 0);
    EXPECT_EQ(trn_conn_rec_get_local_addresses(record.get()), nullptr);

    qrp::PolyMessage candidates;
    candidates.add_candidates()->set_address("198.51.100.1");
    ASSERT_EQ(trn_conn_rec_set_poly_candidates(record.get(), &candidates), 0);
    // Changes the caller's message after it was handed over; the record must still show the first
    // address.
    candidates.mutable_candidates(0)->set_address("changed");
    EXPECT_EQ(trn_conn_rec_get_poly_candidates(record.get())->candidates(0).address(), "198.51.100.1");
    // Freeing null is allowed and does nothing.
    trn_conn_rec_free(nullptr);
}

TEST(TrnConnRecTest, UseWebSocketModeFollowsTheUrlScheme)
{
    struct Case {
        const char* url;
        uint32_t mode;
    } cases[] = {
        {"wss://relay.example", TRN_MODE_WSS},
        {"ws://relay.example", TRN_MODE_WS},
        {nullptr, TRN_MODE_DTLS}, // without a URL the mode stays
    };
    for (const Case& c : cases) {
        int status = 0;
        Record record = withUrl(c.url, &status, TRN_MODE_DTLS);
        ASSERT_EQ(status, 0);
        // Initialisation with a URL leaves the mode as passed, DTLS here; it takes this call to
        // switch it to match the scheme.
        trn_conn_rec_use_websocket_mode(record.get());
        EXPECT_EQ(trn_conn_rec_get_mode(record.get()), c.mode) << (c.url ? c.url : "(none)");
    }
}

TEST(TrnConnRecTest, ModeAndServiceNames)
{
    // The numbers are written out instead of using the constants, so a change to a constant's
    // value does not slip through.
    struct Mode {
        uint32_t mode;
        const char* name;
    } modes[] = {{1, "ws"}, {2, "udp"}, {3, "dtls"}, {4, "wss"}};
    for (const Mode& m : modes) {
        EXPECT_STREQ(trn_mode_name(m.mode), m.name);
        EXPECT_EQ(trn_mode_from_name(m.name), m.mode);
    }
    // 0 and 5 lie just outside the known modes 1 to 4.
    EXPECT_STREQ(trn_mode_name(0), "unknown");
    EXPECT_STREQ(trn_mode_name(5), "unknown");
    // Names have to match exactly: upper case, a trailing space or an empty string give 0. The
    // text "unknown" also gives 0, so it does not lead back to a usable mode.
    for (const char* other : {"WS", "dtls ", "", "unknown", "tcp"})
        EXPECT_EQ(trn_mode_from_name(other), 0u) << other;
    EXPECT_EQ(trn_mode_from_name(nullptr), 0u);

    // Services run from 1 to 3, and the values on either side, 0 and 4, get the fallback name.
    EXPECT_STREQ(trn_service_name(1), "spk");
    EXPECT_STREQ(trn_service_name(2), "mic");
    EXPECT_STREQ(trn_service_name(3), "duplex");
    EXPECT_STREQ(trn_service_name(0), "unknown");
    EXPECT_STREQ(trn_service_name(4), "unknown");
}

} // namespace trn_conn_rec_test
