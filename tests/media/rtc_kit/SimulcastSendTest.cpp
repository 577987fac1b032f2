#include "media/kit_adaptations/logging.h"
#include "media/rtc_kit/fake_video_capturer.h"
#include "media/rtc_kit/peer_connection.h"
#include "media/rtc_kit/peer_connection_factory.h"
#include "media/rtc_kit/video_source.h"
#include "tests/fakes/media_server/FakeMediaServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace simulcast_send_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using webrtc::PeerConnectionInterface;

template <typename Condition>
bool within(Condition condition, std::chrono::milliseconds bound)
{
    const auto deadline = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The observers of one connection: the offer made, ICE completed (or failed).
class Observer : public webrtc::PeerConnectionObserver,
                 public webrtc::CreateSessionDescriptionObserver,
                 public webrtc::SetSessionDescriptionObserver {
public:
    void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState state) override
    {
        std::lock_guard<std::mutex> guard(lock);
        completed = completed || state == PeerConnectionInterface::kIceConnectionCompleted;
        failed = failed || state == PeerConnectionInterface::kIceConnectionFailed;
    }
    void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState state) override
    {
        std::lock_guard<std::mutex> guard(lock);
        gathered = gathered || state == PeerConnectionInterface::kIceGatheringComplete;
    }
    void OnSuccess(webrtc::SessionDescriptionInterface* desc) override
    {
        std::lock_guard<std::mutex> guard(lock);
        created.reset(desc);
    }
    void OnSuccess() override { }
    void OnFailure(const std::string& error) override { ADD_FAILURE() << error; }
    template <typename Field>
    bool wait(Field field)
    {
        return within(
            [&] {
                std::lock_guard<std::mutex> guard(lock);
                return bool(field());
            },
            30s);
    }

    std::mutex lock;
    bool completed = false;
    bool failed = false;
    bool gathered = false;
    std::unique_ptr<webrtc::SessionDescriptionInterface> created;
};

const std::vector<cricket::SimulcastLayer> kLayers = {{640, 480, 600, 600, 50}, {160, 120, 100, 100, 10}};

// A client as the video client sets it up: the fake camera at 15 frames a second as a source, its
// track in the local stream, two simulcast layers, an offer the server answers, then 640x480 at 15
// frames a second as the output.
struct Client {
    Client(webrtc::PeerConnectionFactoryInterface& factory, fakes::FakeMediaServer& server)
    {
        observer = std::make_shared<Observer>();
        pc = factory.CreatePeerConnection({{server.stunUri(), "", ""}}, nullptr, observer.get());
        webrtc::MediaConstraints constraints;
        constraints.AddMandatory(webrtc::MediaConstraintsInterface::kMaxFrameRate, "15");
        source = factory.CreateVideoSource(std::make_unique<cricket::FakeVideoCapturer>(), &constraints);
        stream = factory.CreateLocalMediaStream("stream_label");
        stream->AddTrack(factory.CreateVideoTrack("video_cameralabel", source));
        pc->AddStream(stream);
        pc->SetSimulcastLayers(kLayers);
        webrtc::RTCOfferAnswerOptions options;
        options.num_simulcast_layers = 2;
        pc->CreateOffer(observer, options);
        EXPECT_TRUE(observer->wait([&] { return observer->created != nullptr; }));
        {
            std::lock_guard<std::mutex> guard(observer->lock);
            pc->SetLocalDescription(observer, observer->created.release());
        }
        EXPECT_TRUE(observer->wait([&] { return observer->gathered; }));
        std::string offer;
        pc->local_description()->ToString(&offer);
        webrtc::SdpParseError error;
        auto answer = webrtc::CreateSessionDescription("answer", server.answer(offer), &error);
        EXPECT_TRUE(answer) << error.description;
        pc->SetRemoteDescription(observer, answer.release());
        EXPECT_TRUE(observer->wait([&] { return observer->completed; }));
        pc->SetOutputResolution(source.get(), 640, 480, 15);
        const auto local = pc->local_description()->description();
        if (local.video && !local.video->streams.empty())
            ssrcs = local.video->streams[0].ssrcs;
    }
    ~Client() { pc->Close(); }
    webrtc::PeerConnection* connection() { return static_cast<webrtc::PeerConnection*>(pc.get()); }

    // A new offer of that many layers, the layer list set, the server's answer to it taken: the
    // offered SSRCs.
    std::vector<uint32_t> renegotiate(fakes::FakeMediaServer& server,
                                      const std::vector<cricket::SimulcastLayer>& layers)
    {
        webrtc::RTCOfferAnswerOptions options;
        options.num_simulcast_layers = int(layers.size());
        {
            std::lock_guard<std::mutex> guard(observer->lock);
            observer->created.reset();
        }
        pc->CreateOffer(observer, options);
        EXPECT_TRUE(observer->wait([&] { return observer->created != nullptr; }));
        {
            std::lock_guard<std::mutex> guard(observer->lock);
            pc->SetLocalDescription(observer, observer->created.release());
        }
        pc->SetSimulcastLayers(layers);
        std::string offer;
        pc->local_description()->ToString(&offer);
        webrtc::SdpParseError error;
        auto answer = webrtc::CreateSessionDescription("answer", server.answerAgain(0, offer, {}), &error);
        EXPECT_TRUE(answer) << error.description;
        pc->SetRemoteDescription(observer, answer.release());
        const auto local = pc->local_description()->description();
        return local.video && !local.video->streams.empty() ? local.video->streams[0].ssrcs : std::vector<uint32_t>();
    }

    std::shared_ptr<Observer> observer;
    std::shared_ptr<PeerConnectionInterface> pc;
    std::shared_ptr<webrtc::VideoSourceInterface> source;
    std::shared_ptr<webrtc::MediaStreamInterface> stream;
    std::vector<uint32_t> ssrcs;
};

class SimulcastSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        server.setDecoding(640, 480, 15);
        factory = webrtc::CreatePeerConnectionFactory(0);
        ASSERT_TRUE(factory);
        factory->SetOptions({{"127.0.0.1"}});
    }
    void TearDown() override
    {
        clients.clear();
        server.stop();
    }

    // The tests' waits (this one hides the plain one): as within(), but over at once when a client's
    // ICE connection has failed, which the kit never takes back: no packet leaves it any more. The
    // agent fails it when 10 s pass without an answer to its consent checks, which a stall of this
    // process that long on a loaded machine brings about too; the frames then stop on every layer.
    template <typename Condition>
    bool within(Condition condition, std::chrono::milliseconds bound)
    {
        const bool met = simulcast_send_test::within([&] { return condition() || anyIceFailed(); }, bound);
        return met && !anyIceFailed();
    }
    bool anyIceFailed()
    {
        for (const auto& client : clients) {
            std::lock_guard<std::mutex> guard(client->observer->lock);
            if (client->observer->failed)
                return true;
        }
        return false;
    }

    size_t decodedOf(int session, uint32_t ssrc) { return server.decodedSoFar(session, ssrc).first; }
    // One client, both of whose layers the server has decoded that many pictures of; none when not.
    Client* oneClientSending(size_t pictures)
    {
        clients.push_back(std::make_unique<Client>(*factory, server));
        Client& client = *clients.back();
        if (HasFailure() || client.ssrcs.size() != 2) {
            ADD_FAILURE() << "no offer of two layers";
            return nullptr;
        }
        if (!within(
                [&] { return decodedOf(0, client.ssrcs[0]) >= pictures && decodedOf(0, client.ssrcs[1]) >= pictures; },
                60s)) {
            ADD_FAILURE() << describe();
            return nullptr;
        }
        return &client;
    }
    // What the server saw of every layer, for a failure's message.
    std::string describe()
    {
        std::string text;
        for (int i = 0; i < int(clients.size()); ++i)
            for (uint32_t ssrc : clients[size_t(i)]->ssrcs) {
                const auto stats = server.decoded(i, ssrc);
                text += "client " + std::to_string(i) + " SSRC " + std::to_string(ssrc) + ": "
                    + std::to_string(server.framesSeen(i, ssrc)) + " frames came, " + std::to_string(stats.frames)
                    + " decoded, " + std::to_string(stats.skipped) + " skipped, "
                    + std::to_string(server.keyFramesAsked(i, ssrc)) + " key frames asked; ";
            }
        // Where the frames stopped: the encoder, the pacer, ICE (a state of 4 has failed) or SRTP.
        for (int i = 0; i < int(clients.size()); ++i) {
            Client& client = *clients[size_t(i)];
            text +=
                "client " + std::to_string(i) + ": ICE state " + std::to_string(int(client.pc->ice_connection_state()));
            if (auto channel = client.connection()->video_channel())
                text += ", " + std::to_string(channel->stats().packets_sent) + " RTP packets paced";
            text += ", " + std::to_string(server.session(i).unprotectFailures) + " unprotectable at the server; ";
        }
        for (const auto& client : clients)
            if (auto send = client->connection()->send_stream("video_cameralabel")) {
                const auto counts = send->stats();
                text += "camera: " + std::to_string(counts.frames_in) + " in, "
                    + std::to_string(counts.frames_dropped_by_rate) + " above the rate, "
                    + std::to_string(counts.frames_replaced) + " replaced, " + std::to_string(counts.frames_encoded)
                    + " encoded; ";
            }
        return text + (server.decodingDone() ? "all decoded" : "decoding");
    }

    fakes::FakeMediaServer server;
    std::shared_ptr<webrtc::PeerConnectionFactoryInterface> factory;
    std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(SimulcastSend, TwoClientsLayersDecodeAtTheServerOnTheirOwnSsrcs)
{
    // Two clients of one factory: each send channel keeps its own SSRCs.
    for (int i = 0; i < 2; ++i)
        clients.push_back(std::make_unique<Client>(*factory, server));
    ASSERT_FALSE(HasFailure());
    std::set<uint32_t> all;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(clients[size_t(i)]->ssrcs.size(), 2u);
        EXPECT_EQ(server.simulcastSsrcs(i), clients[size_t(i)]->ssrcs) << "the SIM group names the SSRCs in order";
        all.insert(clients[size_t(i)]->ssrcs.begin(), clients[size_t(i)]->ssrcs.end());
    }
    ASSERT_EQ(all.size(), 4u) << "no SSRC shared between the clients";

    // Past the start (first key frames, the estimate rising), five seconds of the cameras' time:
    // the 75 frames from the next one on.
    ASSERT_TRUE(within(
        [&] {
            for (int i = 0; i < 2; ++i)
                for (uint32_t ssrc : clients[size_t(i)]->ssrcs)
                    if (decodedOf(i, ssrc) < 15)
                        return false;
            return true;
        },
        60s));
    int64_t first = 0;
    for (int i = 0; i < 2; ++i)
        for (uint32_t ssrc : clients[size_t(i)]->ssrcs)
            first = std::max(first, server.decodedSoFar(i, ssrc).second + 1);
    const int64_t end = first + 75;
    server.compareOnly(first, end); // the window's pictures are compared, the rest only decoded
    // Frames the encoder's input replaced (a newer one overtook them on a busy machine) are
    // allowed for; nothing else is.
    auto replaced = [&](size_t i) {
        return clients[i]->connection()->send_stream("video_cameralabel")->stats().frames_replaced;
    };
    const uint64_t replacedBefore[2] = {replaced(0), replaced(1)};
    ASSERT_TRUE(within(
        [&] {
            for (int i = 0; i < 2; ++i)
                for (uint32_t ssrc : clients[size_t(i)]->ssrcs)
                    if (server.decodedSoFar(i, ssrc).second < end)
                        return false;
            return server.decodingDone();
        },
        180s))
        << describe();
    const uint64_t replacedAfter[2] = {replaced(0), replaced(1)};

    for (int i = 0; i < 2; ++i) {
        const auto record = server.session(i);
        EXPECT_EQ(record.foreignPackets, 0u) << "client " << i;
        EXPECT_EQ(record.ssrcs.size(), 2u) << "client " << i << " sends on its two SSRCs only";
        const uint64_t overtaken = replacedAfter[i] - replacedBefore[i];
        for (size_t layer = 0; layer < 2; ++layer) {
            SCOPED_TRACE("client " + std::to_string(i) + ", layer " + std::to_string(layer));
            const uint32_t ssrc = clients[size_t(i)]->ssrcs[layer];
            const auto stats = server.decoded(i, ssrc);
            const std::pair<int, int> size = {kLayers[layer].width, kLayers[layer].height};
            EXPECT_EQ(stats.sizes, (std::set<std::pair<int, int>>{size})) << "every picture at the layer's size";
            EXPECT_EQ(stats.failures, 0u);
            EXPECT_EQ(stats.numbersBack, 0u) << "the camera's frames in order";
            std::vector<fakes::FakeLayerDecoder::Stats::Picture> window;
            for (const auto& picture : stats.pictures)
                if (picture.number >= first && picture.number < end)
                    window.push_back(picture);
            // 15 frames a second, less what the encoder may drop: at least 14 a second.
            EXPECT_GE(window.size() + overtaken, 70u) << describe();
            double lowest = 99;
            size_t compared = 0;
            for (const auto& picture : window)
                if (picture.psnr >= 0) {
                    lowest = std::min(lowest, picture.psnr);
                    ++compared;
                }
            EXPECT_EQ(compared, window.size()) << "each picture named by its timestamp";
            EXPECT_GE(lowest, 35.0);
            // Every picture's code reads, and names the frame of the picture's timestamp: the
            // encoder updates every block that changed.
            EXPECT_EQ(stats.codeMismatches, 0u);
            EXPECT_EQ(stats.unreadableCodes, 0u) << stats.unreadableCodes << " of " << stats.frames;
            const std::string name = "client" + std::to_string(i) + "_layer" + std::to_string(layer);
            RecordProperty("psnr_" + name, std::to_string(lowest));
            RecordProperty("fps_" + name, std::to_string(double(window.size()) / 5));
            std::printf(
                "%s: %.1f frames a second decoded (%llu overtaken at the encoder's input), lowest PSNR-Y %.1f dB, "
                "%llu key frames asked, %llu of %llu codes unreadable\n",
                name.c_str(), double(window.size()) / 5, static_cast<unsigned long long>(overtaken), lowest,
                static_cast<unsigned long long>(server.keyFramesAsked(i, ssrc)),
                static_cast<unsigned long long>(stats.unreadableCodes), static_cast<unsigned long long>(stats.frames));
        }
    }
}

TEST_F(SimulcastSend, ALayerDisabledKeyFramesPerLayerAndANewSizeOnTheSameStream)
{
    Client* sending = oneClientSending(10);
    ASSERT_TRUE(sending);
    Client& client = *sending;
    const uint32_t top = client.ssrcs[0], small = client.ssrcs[1];

    // Layer 1 disabled: flat (zero-filled) pictures at its size; enabled again: the camera's.
    client.pc->SetStreamsEnabled({{1, false}});
    ASSERT_TRUE(within([&] { return server.decoded(0, small).flatFrames >= 5; }, 60s)) << describe();
    const uint64_t topFlat = server.decoded(0, top).flatFrames;
    client.pc->SetStreamsEnabled({{1, true}});
    const size_t enabledAt = server.decoded(0, small).pictures.size();
    // The camera's pictures again, at their quality once the encoder has caught up after the flat
    // ones (on a loaded machine that takes a few pictures more); a layer scaled again never gets there.
    ASSERT_TRUE(within(
        [&] {
            const auto stats = server.decoded(0, small);
            return stats.pictures.size() > enabledAt + 5 && !stats.pictures.back().flat
                && stats.pictures.back().psnr >= 35.0;
        },
        60s))
        << describe() << "; scaled again?";
    {
        const auto stats = server.decoded(0, small);
        EXPECT_EQ(stats.sizes, (std::set<std::pair<int, int>>{{160, 120}}));
        EXPECT_EQ(server.decoded(0, top).flatFrames, topFlat) << "layer 0 kept its pictures";
        EXPECT_EQ(topFlat, 0u);
    }

    // A PLI on layer 1: a key frame there, none on layer 0.
    const uint64_t topKeys = server.decoded(0, top).keyFrames, smallKeys = server.decoded(0, small).keyFrames;
    server.requestKeyFrame(0, small);
    ASSERT_TRUE(within([&] { return server.decoded(0, small).keyFrames > smallKeys; }, 30s)) << describe();
    const size_t topNow = decodedOf(0, top);
    ASSERT_TRUE(within([&] { return decodedOf(0, top) >= topNow + 5; }, 30s));
    EXPECT_EQ(server.decoded(0, top).keyFrames, topKeys);

    // 320x240 to send: layer 0 at that size on its SSRC, its sequence numbers going on, no new stream.
    const auto before = server.session(0);
    client.pc->SetOutputResolution(client.source.get(), 320, 240, 15);
    ASSERT_TRUE(within(
        [&] {
            const auto stats = server.decoded(0, top);
            return stats.pictures.size() > 5 && stats.pictures.back().width == 320
                && stats.pictures[stats.pictures.size() - 5].width == 320;
        },
        60s))
        << describe();
    const auto after = server.session(0);
    EXPECT_EQ(after.ssrcs.size(), 2u);
    EXPECT_EQ(after.foreignPackets, 0u);
    // The numbers went on from where they were: as many as the packets sent since (some may be
    // lost on a busy machine), not a new random start.
    const uint64_t sent = after.ssrcs.at(top).packets - before.ssrcs.at(top).packets;
    EXPECT_GT(sent, 0u);
    EXPECT_LE(uint16_t(after.ssrcs.at(top).highest - before.ssrcs.at(top).highest), sent + 100);
    const auto stats = server.decoded(0, top);
    EXPECT_EQ(stats.sizes, (std::set<std::pair<int, int>>{{640, 480}, {320, 240}}));
    EXPECT_GE(stats.pictures.back().psnr, 35.0);
    auto* connection = client.connection();
    connection->worker_thread()->Invoke([&] {
        const auto* channel = connection->media_channel().send_channel(top);
        ASSERT_TRUE(channel);
        EXPECT_EQ(channel->key_frame_requests, 1) << "a new size is not a new RTP stream";
        EXPECT_EQ(channel->ssrcs, client.ssrcs);
    });
}

// The kit's error lines, kept from any thread.
struct ErrorLines {
    ErrorLines()
    {
        rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
        rtc::LogMessage::SetLogCallback(collect, this);
    }
    ~ErrorLines()
    {
        rtc::LogMessage::SetLogCallback(nullptr, nullptr);
        rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    }
    static void collect(const char* text, int severity, const char*, int, void* user)
    {
        auto* self = static_cast<ErrorLines*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        if (severity == rtc::LS_ERROR)
            self->lines.push_back(text);
    }
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

TEST_F(SimulcastSend, ANewCameraMidCallFeedsTheSameSsrcsWithTimestampsGoingOn)
{
    Client* sending = oneClientSending(20);
    ASSERT_TRUE(sending);
    Client& client = *sending;

    // The camera changes as the video client changes it: the old capturer stops, its stream goes,
    // and a new source's track of the same id comes in a new stream of the same label.
    auto* old = static_cast<webrtc::VideoSource*>(client.source.get());
    old->Stop();
    client.pc->RemoveStream(client.stream);
    EXPECT_EQ(old->sink_count(), 1u) << "the send path let go of the old source; its track's preview stays";
    webrtc::MediaConstraints constraints;
    constraints.AddMandatory(webrtc::MediaConstraintsInterface::kMaxFrameRate, "15");
    client.source = factory->CreateVideoSource(std::make_unique<cricket::FakeVideoCapturer>(), &constraints);
    client.stream = factory->CreateLocalMediaStream("stream_label");
    client.stream->AddTrack(factory->CreateVideoTrack("video_cameralabel", client.source));
    ASSERT_TRUE(client.pc->AddStream(client.stream));

    // The new camera counts its frames from 0 again: its pictures come on both SSRCs, after the
    // old camera's, with timestamps that still rise.
    auto newCameraPictures = [&](uint32_t ssrc) {
        const auto stats = server.decoded(0, ssrc);
        size_t after = 0;
        int64_t lastCode = -1; // of the last picture whose code could be read
        bool restarted = false;
        for (const auto& picture : stats.pictures) {
            restarted = restarted || (picture.code >= 0 && picture.code < lastCode);
            after += restarted ? 1 : 0;
            lastCode = picture.code >= 0 ? picture.code : lastCode;
        }
        return after;
    };
    ASSERT_TRUE(within(
        [&] { return newCameraPictures(client.ssrcs[0]) >= 15 && newCameraPictures(client.ssrcs[1]) >= 15; }, 60s))
        << describe();
    for (uint32_t ssrc : client.ssrcs) {
        const auto stats = server.decoded(0, ssrc);
        EXPECT_EQ(stats.numbersBack, 0u) << "RTP timestamps went back on SSRC " << ssrc;
        EXPECT_EQ(stats.failures, 0u);
    }

    // A later offer keeps the SSRCs, and the pictures keep coming.
    const std::vector<uint32_t> again = client.renegotiate(server, kLayers);
    EXPECT_EQ(again, client.ssrcs);
    const size_t top = decodedOf(0, client.ssrcs[0]), small = decodedOf(0, client.ssrcs[1]);
    EXPECT_TRUE(within(
        [&] { return decodedOf(0, client.ssrcs[0]) >= top + 15 && decodedOf(0, client.ssrcs[1]) >= small + 15; }, 60s))
        << describe();
    const auto record = server.session(0);
    EXPECT_EQ(record.foreignPackets, 0u);
    EXPECT_EQ(record.ssrcs.size(), 2u);
}

TEST_F(SimulcastSend, TwoLayersDownToOneHdLayerAndBackOnTheSameConnection)
{
    ErrorLines errors;
    Client* sending = oneClientSending(10);
    ASSERT_TRUE(sending);
    Client& client = *sending;
    const uint32_t top = client.ssrcs[0], small = client.ssrcs[1];
    auto* connection = client.connection();
    auto sendChannel = [&](auto check) {
        connection->worker_thread()->Invoke([&] {
            const auto* channel = connection->media_channel().send_channel(top);
            ASSERT_TRUE(channel);
            ASSERT_TRUE(channel->codec);
            check(*channel);
        });
    };

    // HD as the video client enters it: 960x720 at 30 frames a second, then an offer of one layer
    // with the one HD layer set before the answer.
    client.pc->SetOutputResolution(client.source.get(), 960, 720, 30);
    const std::vector<uint32_t> hd = client.renegotiate(server, {{960, 720, 1400, 1400, 0}});
    EXPECT_EQ(hd, std::vector<uint32_t>{top}) << "the first SSRC stays";
    auto picturesAt = [&](uint32_t ssrc, int width) {
        const auto stats = server.decoded(0, ssrc);
        return size_t(std::count_if(stats.pictures.begin(), stats.pictures.end(),
                                    [width](const auto& picture) { return picture.width == width; }));
    };
    ASSERT_TRUE(within([&] { return picturesAt(top, 960) >= 10; }, 60s)) << describe();
    sendChannel([&](const auto& channel) {
        EXPECT_EQ(channel.ssrcs, std::vector<uint32_t>{top});
        EXPECT_EQ(channel.codec->numberOfSimulcastStreams, 0);
        EXPECT_EQ(channel.codec->width, 960);
        EXPECT_EQ(channel.codec->height, 720);
        EXPECT_EQ(channel.key_frame_requests, 1) << "the same RTP stream";
    });
    const size_t smallFrames = server.framesSeen(0, small);
    const size_t topNow = decodedOf(0, top);
    ASSERT_TRUE(within([&] { return decodedOf(0, top) >= topNow + 15; }, 60s)) << describe();
    EXPECT_EQ(server.framesSeen(0, small), smallFrames) << "layer 1 sends no more";
    // Layer 1's last packets, sent before the answer took it away, are foreign to the new offer;
    // nothing is from now on.
    const uint64_t foreign = server.session(0).foreignPackets;

    // Back to two layers: the second SSRC is a new one, and both layers come again.
    const std::vector<uint32_t> two = client.renegotiate(server, kLayers);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], top);
    EXPECT_EQ(server.simulcastSsrcs(0), two);
    client.pc->SetOutputResolution(client.source.get(), 640, 480, 15);
    ASSERT_TRUE(within([&] { return picturesAt(two[1], 160) >= 10 && decodedOf(0, top) >= topNow + 30; }, 60s))
        << describe();
    ASSERT_TRUE(within([&] { return server.decoded(0, top).pictures.back().width == 640; }, 60s)) << describe();
    sendChannel([&](const auto& channel) {
        EXPECT_EQ(channel.ssrcs, two);
        EXPECT_EQ(channel.codec->numberOfSimulcastStreams, 2);
    });
    EXPECT_EQ(server.session(0).foreignPackets, foreign);
    EXPECT_EQ(errors.taken(), std::vector<std::string>{}) << "no layer count refused";
}

} // namespace simulcast_send_test
