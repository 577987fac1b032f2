// The cost of a room on its brain. A measuring program, not a test.
//
// A brain's poly server listens on 127.0.0.1; 0, 1, 2, 4 and 8 room clients join it over DTLS,
// each on a thread of its own speaking one frame every 20 ms and reading what the brain sends it.
// A loop thread plays the brain's media loop at 20 ms a pass: a plain call's share of a pass (the
// Opus encoding of the brain's microphone frame and the decoding of one frame from the audio
// server) and then the poly server's (taking in authenticated clients, mixing, sending every
// client its frame). CPU per pass is that thread's own CPU time for the pass's work; frames per
// client are the frames each room client received per second. The last rows run again while 200
// strangers (plain OpenSSL DTLS clients from 50 addresses) keep finishing handshakes and saying
// nothing.
//
// Usage: poly_load [seconds per row, default 10]

#include "tests/support/core/DtlsKnockers.h"
#include "tests/support/core/TestAuthority.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_dtls.h"
#include "media/audio_client/net/trn_transport.h"
#include "media/audio_client/poly/poly_connector.h"
#include "media/audio_client/poly/poly_credentials.h"
#include "media/audio_client/poly/poly_server.h"
#include "media/audio_client/stream/media_stream.h"
#include "media/audio_client/wire/rt_message.pb.h"
#include "media/audio_client/wire/rt_packet.h"
#include "media/audio_client/wire/rt_packet_audio.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// One frame is 20 ms of sound at the 16,000 samples a second used for the tones below: 320 / 16000
// = 0.02 s. Every loop here that paces itself by 20 ms relies on this.
constexpr uint32_t kFrame = 320;
constexpr int kPcm16 = 2;
constexpr int kOpusLow = 6;
constexpr int32_t kBrainProfile = 1033;
constexpr const char* kCallToken = "5d0c2b7e-bench";

// Counts the calling thread's time on a processor, so sleeping and other threads' work stay out of
// it. Two readings may be subtracted only if the same thread took both. 2 s and 500,000 ns give
// 2,000,500 µs.
double threadCpuUsec()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void quiet(int, const char*, void*) { }

struct CodecFree {
    void operator()(codec_t* codec) const { codec_free(codec); }
};
using CodecPtr = std::unique_ptr<codec_t, CodecFree>;

// Returns null if the codec cannot be allocated or set up. One that was allocated but refused its
// mode is freed by the unique_ptr on the way out.
CodecPtr makeCodec(int mode)
{
    CodecPtr codec(codec_alloc());
    if (!codec || codec_init(codec.get(), mode, nullptr) != 0)
        return nullptr;
    return codec;
}

// One room client on a thread of its own: joins, then speaks and listens every 20 ms.
class RoomClient {
public:
    // Joins the room on the caller's thread and starts the speaking thread only once the join has
    // succeeded, so run() can count on an open connector. If the factory makes nothing, or the
    // open fails, the object still exists and joined() is false.
    RoomClient(int port, int index, qlog_logger* logger) : m_codec(makeCodec(kPcm16))
    {
        trn_conn_rec* record = trn_conn_rec_alloc();
        // Each client goes by a number of its own: index 0 is 3001 and index 7 is 3008. The index
        // also ends its token below, after a colon.
        trn_conn_rec_init(record, TRN_MODE_DTLS, "audio.example", 7000, "token", nullptr, nullptr, 4242,
                          static_cast<uint32_t>(3001 + index), kPcm16, TRN_SERVICE_DUPLEX, 0, 0, 0);
        trn_conn_rec_set_poly_mode(record, 3);
        qrp::PolyMessage candidates;
        qrp::PolyEndpoint* endpoint = candidates.add_candidates();
        endpoint->set_address("127.0.0.1");
        endpoint->set_token(std::string(kCallToken) + ":" + std::to_string(index));
        trn_conn_rec_set_poly_candidates(record, &candidates);
        poly_connector_options options;
        options.candidate_base_port = static_cast<uint32_t>(port - 200);
        void* made = nullptr;
        poly_connector_factory(&options, &made, record, 5'000'000, 0, logger);
        trn_conn_rec_free(record);
        m_room = static_cast<poly_connector*>(made);
        // A null connector short-circuits to "not joined". One that was made but did not open is
        // kept, and the destructor destroys it.
        m_joined = m_room && m_room->ops.open(m_room, nullptr, nullptr) == POLY_CONNECTOR_OK;
        if (m_joined)
            m_thread = std::thread([this] { run(); });
    }
    // The thread has to end before the connector is destroyed, because run() writes to and
    // services the transport it got from that connector. Joining takes up to about one 20 ms turn,
    // as the flag is looked at once a turn.
    ~RoomClient()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_room)
            m_room->ops.destroy(m_room);
    }
    bool joined() const { return m_joined; }
    // Grows from the moment of joining and is never reset. measure() takes it before and after a
    // row and uses the difference, while the client's thread keeps running.
    uint64_t received() const { return m_received.load(); }

private:
    // Static, as the transport takes a plain function pointer; the object comes back through
    // user_data, set in run(). It counts receive events without looking at their bytes.
    static void onEvent(int event, void* user_data, const uint8_t*, size_t)
    {
        if (event == TRN_EVENT_RECEIVE)
            static_cast<RoomClient*>(user_data)->m_received.fetch_add(1);
    }
    void run()
    {
        const trn_transport* transport = nullptr;
        void* state = nullptr;
        m_room->ops.get_transport(m_room, &transport, &state);
        transport->set_callback(state, onEvent, this);
        rt_packet* packet = nullptr;
        rt_packet_create(&packet);
        // A PCM frame needs 640 bytes: 320 samples of two bytes each.
        packet->init(packet, kFrame * 2, kFrame);
        rt_packet_audio* audio = packet->get_audio(packet);
        audio->set_codec(audio, kPcm16);
        std::vector<int16_t> voice(kFrame);
        // A 500 Hz tone has 320 * 500 / 16000 = 10 whole cycles in the frame, so sending the same
        // buffer again and again makes a continuous tone with no jump at the seams.
        for (size_t n = 0; n < voice.size(); ++n)
            voice[n] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * 500 * static_cast<double>(n) / 16000));
        auto next = Clock::now();
        while (!m_stop.load()) {
            // Goes in as the room available and comes out as the bytes written, which then become
            // the packet's audio length. It must be set anew for every frame.
            size_t bytes = audio->get_max_audio_bytes(audio);
            codec_encode(m_codec.get(), voice.data(), voice.size(), audio->get_audio(audio), &bytes);
            audio->set_audio_length(audio, static_cast<uint32_t>(bytes));
            // Starts as null so that the free() below is right whether or not render() handed back
            // a buffer.
            uint8_t* out = nullptr;
            size_t length = 0;
            if (packet->render(packet, &out, &length) == 0)
                transport->write(state, out, length);
            free(out);
            audio->next_frame(audio);
            for (int i = 0; i < 8; ++i)
                transport->service(state, 0);
            // The deadline moves on from the last deadline, not from the present time, so a late
            // turn does not slow the client below 50 frames a second: a turn that ends 5 ms into
            // its slot sleeps 15 ms.
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
        packet->destroy(packet);
    }

    CodecPtr m_codec;
    poly_connector* m_room = nullptr;
    bool m_joined = false;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_received{0};
    std::thread m_thread;
};

// One line of the printed table. measure() fills in everything but `strangers`, which main sets
// afterwards because measure() cannot tell whether any are knocking.
struct Row {
    int clients = 0;
    bool strangers = false;
    double cpuMean = 0; // µs per pass
    double cpuP99 = 0;
    double framesMin = 0; // per client per second
    double framesMean = 0;
    int32_t active = 0;
};

// The brain's loop at 20 ms a pass for the given time.
Row measure(poly_server* server, std::vector<std::unique_ptr<RoomClient>>& clients, double seconds)
{
    // Made afresh for each row, so no row inherits the encoder or decoder state of the one before.
    CodecPtr opus = makeCodec(kOpusLow);
    std::vector<int16_t> mic(kFrame);
    for (size_t n = 0; n < mic.size(); ++n)
        mic[n] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 440 * static_cast<double>(n) / 16000));
    std::vector<uint8_t> encoded(1500);
    std::vector<int16_t> decoded(kFrame);
    media_stream_poly_frame spk;
    spk.samples.assign(kFrame, 1000);
    spk.volumes = {{7, -30}};
    std::vector<int16_t> mixed(kFrame);
    std::vector<rt_packet_volume> volumes;
    std::vector<rt_packet_ntp_timestamp> ntp;
    // The work of one pass, used alike for settling and for measuring. The plain call's part costs
    // the same in every row, which is what lets main subtract the row without clients.
    auto pass = [&] {
        // Reset to the full 1,500 bytes each time, since the encoder lowers it to the size of the
        // frame it wrote.
        size_t bytes = encoded.size();
        codec_encode(opus.get(), mic.data(), mic.size(), encoded.data(), &bytes);
        size_t samples = decoded.size();
        // Decodes the frame just encoded, so the decoder gets real Opus data without an audio
        // server.
        codec_decode(opus.get(), encoded.data(), bytes, decoded.data(), &samples);
        poly_server_process_authenticating(server);
        poly_server_frame_io io;
        io.capture_time = static_cast<double>(Clock::now().time_since_epoch().count()) / 1e9;
        io.local_spk_delay_ms = 40;
        io.spk_frame = &spk;
        io.mixed = mixed.data();
        io.volumes = &volumes;
        io.ntp = &ntp;
        poly_server_send_frame(server, mic.data(), kFrame, &io);
    };
    // Settle: the clients' jitter buffers fill and every client is taken in.
    auto next = Clock::now();
    // 100 passes of 20 ms are two seconds, left out of the figures. `next` carries over into the
    // measured loop, so the rhythm does not break between the two.
    for (int i = 0; i < 100; ++i) {
        pass();
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    // The clients have already received frames while settling; these starting counts take them off
    // again. Entry i belongs to clients[i], so the list must not change during a row.
    std::vector<uint64_t> before;
    for (auto& c : clients)
        before.push_back(c->received());
    std::vector<double> cpu;
    const auto start = Clock::now();
    // 50 passes a second: 500 for a 10 s row. main allows no less than 2 s, so there are at least
    // 100 samples and the percentile below always has an element to read.
    const int passes = static_cast<int>(seconds * 50);
    for (int i = 0; i < passes; ++i) {
        const double t0 = threadCpuUsec();
        pass();
        cpu.push_back(threadCpuUsec() - t0);
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    // The time really taken, not the time asked for: if the loop overruns, the clients' frame
    // rates are still divided by the right length.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    Row row;
    row.clients = static_cast<int>(clients.size());
    row.active = poly_server_active_count(server);
    for (double c : cpu)
        row.cpuMean += c / static_cast<double>(cpu.size());
    std::sort(cpu.begin(), cpu.end());
    // With 500 samples the index is 0.99 * 499 = 494.01, cut to 494, so the five slowest passes
    // lie above it.
    row.cpuP99 = cpu[static_cast<size_t>(0.99 * static_cast<double>(cpu.size() - 1))];
    // The high start lets the first client's rate replace it; a row without clients shows 0
    // instead.
    row.framesMin = clients.empty() ? 0 : 1e9;
    for (size_t i = 0; i < clients.size(); ++i) {
        const double rate = static_cast<double>(clients[i]->received() - before[i]) / wall;
        row.framesMin = std::min(row.framesMin, rate);
        row.framesMean += rate / static_cast<double>(clients.size());
    }
    return row;
}

} // namespace

int main(int argc, char** argv)
{
    // Less than 2 s is raised to 2, and so is an argument that is not a number, as atof() gives 0
    // for it.
    const double seconds = argc > 1 ? std::max(2.0, atof(argv[1])) : 10.0;
    fakes::TestAuthority authority;
    if (ssl_initialize() != 0 || trn_initialize() != 0 || trn_dtls_initialize() != 0
        || ssl_set_ca_file(authority.caFile().c_str()) != 0) {
        fprintf(stderr, "TLS set-up failed\n");
        return 1;
    }
    poly_credentials pair;
    if (poly_credentials_load_builtin(&pair) != 0 || poly_credentials_install(pair) != 0) {
        fprintf(stderr, "the built-in room-sharing pair cannot be read\n");
        return 1;
    }
    qlog_logger* logger = nullptr;
    qlog_logger_create(&logger);
    logger->set_callback(logger, quiet, nullptr);
    // The server gets only the bare pointer. The codec stays owned here and goes at the end of
    // main, after the server has been destroyed.
    CodecPtr polyCodec = makeCodec(kPcm16);
    poly_server* server = nullptr;
    if (poly_server_create(&server, logger, 0, pair.certificate.data(), pair.certificate.size(), pair.key.data(),
                           pair.key.size(), polyCodec.get(), kBrainProfile, kCallToken, nullptr, nullptr)
        != 0) {
        fprintf(stderr, "poly server not made\n");
        return 1;
    }
    poly_server_set_listen_host(server, "127.0.0.1");
    poly_server_start(server);
    // The port reads 0 until the server has bound one, and both the room clients and the strangers
    // need the real number.
    while (poly_server_bound_port(server) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int port = poly_server_bound_port(server);

    // Strangers knock without pause while `knocking` holds: 200 plain OpenSSL DTLS clients from 50
    // addresses, again and again.
    std::atomic<bool> knocking{false};
    std::thread strangers;
    // On and off must alternate: assigning a new thread to `strangers` while the old one is
    // unjoined would end the program. The flag is set before the thread starts, or its loop could
    // stop at once, and cleared before the join, or the join would not return.
    auto knock = [&](bool on) {
        if (on) {
            knocking = true;
            strangers = std::thread([&] {
                std::vector<std::string> sources;
                for (int i = 1; i <= 50; ++i)
                    sources.push_back("127.0.1." + std::to_string(i));
                while (knocking.load()) {
                    fakes::DtlsKnockers knockers(port, 200, sources, fakes::DtlsKnockers::Stop::AfterHandshake);
                    knockers.run(std::chrono::seconds(6), &knocking);
                }
            });
        } else {
            knocking = false;
            strangers.join();
        }
    };

    std::vector<Row> rows;
    std::vector<std::unique_ptr<RoomClient>> clients;
    // Must stay the first row, with neither clients nor strangers: rows.front() is what the "poly
    // us" column is measured against.
    rows.push_back(measure(server, clients, seconds));
    knock(true);
    rows.push_back(measure(server, clients, seconds));
    rows.back().strangers = true;
    knock(false);
    // Clients stay in the room from row to row, so the row for 4 adds two to the two already
    // there.
    for (int count : {1, 2, 4, 8}) {
        while (static_cast<int>(clients.size()) < count) {
            clients.push_back(std::make_unique<RoomClient>(port, static_cast<int>(clients.size()), logger));
            if (!clients.back()->joined()) {
                fprintf(stderr, "room client %zu did not join\n", clients.size());
                return 1;
            }
        }
        rows.push_back(measure(server, clients, seconds));
    }
    knock(true);
    rows.push_back(measure(server, clients, seconds));
    rows.back().strangers = true;
    knock(false);
    // The clients leave while the server still runs, and the logger goes last because clients and
    // server were all made with it.
    clients.clear();
    poly_server_stop(server);
    poly_server_destroy(server);
    logger->destroy(logger);

    printf("brain loop, %.0f s per row, one pass every 20 ms\n", seconds);
    printf("%-8s %-10s %12s %10s %12s %14s %14s %8s\n", "clients", "strangers", "cpu/pass us", "p99 us", "poly us",
           "frames/s min", "frames/s mean", "active");
    // The encode, the decode and the server's work with an empty room. With 120 µs here, a row at
    // 150 µs shows 30 in "poly us"; the first row shows 0, and noise can push a small one below
    // zero.
    const double alone = rows.front().cpuMean;
    for (const Row& r : rows)
        printf("%-8d %-10s %12.1f %10.1f %12.1f %14.1f %14.1f %8d\n", r.clients, r.strangers ? "200" : "-", r.cpuMean,
               r.cpuP99, r.cpuMean - alone, r.framesMin, r.framesMean, r.active);
    printf("cpu/pass: the loop thread's CPU for one pass (the brain's Opus encode and one decode, then the poly "
           "server's work); poly us: what the room adds to a pass without clients; frames/s: what each room "
           "client received. Target: the room's share keeps 8 clients within 1.3x a plain call's pass, every "
           "client at 50 frames/s, the same while strangers knock\n");
    return 0;
}
