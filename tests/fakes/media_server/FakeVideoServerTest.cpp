// The fake media server with its planes joined, driven by two of the kit's peer connections and
// the video client's own control channel: a sender's Subscribe answered by the media plane with
// its send streams allocated, a receiver's Subscribe answered with the sender's first layer as a
// track whose pictures arrive, and the scripted participants in every Index, whose streams carry
// the fake camera's pattern to the receivers that ask for them.

#include "tests/fakes/media_server/FakeVideoServer.h"
#include "media/media_client/video_client/video_client.h"
#include "media/media_client/video_client/video_signaler.h"
#include "media/rtc_kit/fake_video_capturer.h"
#include "media/rtc_kit/peer_connection.h"
#include "media/rtc_kit/peer_connection_factory.h"
#include "media/rtc_kit/test_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace fake_video_server_test {

using namespace std::chrono_literals;
using webrtc::PeerConnectionInterface;

// Polls every 5 ms and tests once more after the deadline, so a condition met during the last
// sleep still counts. The condition runs on the calling thread and must take whatever lock its
// data needs.
template <typename Condition>
bool within(Condition condition, std::chrono::milliseconds bound = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A connection's observers and the control channel's messages.
class Recorder : public webrtc::PeerConnectionObserver,
                 public webrtc::CreateSessionDescriptionObserver,
                 public webrtc::SetSessionDescriptionObserver,
                 public CVideoSignalerListener {
public:
    void OnAddStream(std::shared_ptr<webrtc::MediaStreamInterface> stream) override
    {
        // The observer calls can come from other threads than the test's, so every field is
        // written and polled under this lock.
        std::lock_guard<std::mutex> guard(lock);
        streams.push_back(stream);
    }
    void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState state) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // Latched: a later change of state does not clear it, so a poll cannot miss a short-lived
        // completed state.
        completed = completed || state == PeerConnectionInterface::kIceConnectionCompleted;
    }
    void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState state) override
    {
        std::lock_guard<std::mutex> guard(lock);
        gathered = gathered || state == PeerConnectionInterface::kIceGatheringComplete;
    }
    void OnSuccess(webrtc::SessionDescriptionInterface* desc) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // The observer owns the description it is given; it stays here until gatheredOffer()
        // releases it to the connection.
        created.reset(desc);
    }
    void OnSuccess() override { }
    // Serves both creating and setting a description, so either failure fails the test with its
    // text instead of showing only as a timeout.
    void OnFailure(const std::string& error) override { ADD_FAILURE() << error; }
    void OnMessage(std::unique_ptr<CVideoControlMessage> message) override
    {
        // A message that does not parse is dropped and never counts towards lastOf().
        if (!message->Parse())
            return;
        std::lock_guard<std::mutex> guard(lock);
        frames.push_back(message->Frame());
    }
    void OnConnected() override
    {
        std::lock_guard<std::mutex> guard(lock);
        connected = true;
    }

    // The last received frame of the type, once one came.
    bool lastOf(SignalFrame_Type type, SignalFrame* out, size_t atLeast = 1)
    {
        // Counts afresh on every poll and overwrites out with each match from the atLeast-th on,
        // so the newest wins: with atLeast 2 and three matches, out ends as the third. When the
        // time runs out with too few, out is left as it was.
        return within([&] {
            std::lock_guard<std::mutex> guard(lock);
            size_t seen = 0;
            for (const SignalFrame& frame : frames)
                if (frame.type() == type && ++seen >= atLeast)
                    *out = frame;
            return seen >= atLeast;
        });
    }

    // Guards all the fields below; the tests take it too when they read them directly.
    std::mutex lock;
    bool connected = false;
    bool completed = false;
    bool gathered = false;
    std::unique_ptr<webrtc::SessionDescriptionInterface> created;
    std::vector<std::shared_ptr<webrtc::MediaStreamInterface>> streams;
    std::vector<SignalFrame> frames;
};

class Frames : public KitVideoRenderer {
public:
    void SetSize(int, int) override { }
    void RenderFrame(const KitVideoFrame* frame) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++count;
        // Taken from the frame itself, not from SetSize(), so it shows the layer that really
        // arrived.
        width = frame->width;
    }
    std::mutex lock;
    int count = 0;
    int width = 0;
};

// What a track rendered: the sizes it was given, its frames' sizes, the pattern's frame numbers
// read from them (-1: unreadable) and the PSNR-Y of every fifth readable picture against the
// pattern of that frame, box-averaged down from the camera's 640x480 as the sender scales.
class PatternScreen : public KitVideoRenderer {
public:
    void SetSize(int width, int height) override
    {
        std::lock_guard<std::mutex> guard(lock);
        sizes.emplace_back(width, height);
        // Turns true only if a size came while no frame had been rendered, and then stays true.
        sizeBeforeFrame = sizeBeforeFrame || numbers.empty();
    }
    void RenderFrame(const KitVideoFrame* frame) override
    {
        // Read before the lock is taken, as it needs only the frame.
        const int64_t number = cricket::ReadTestPatternNumber(frame->y, frame->y_pitch, frame->width, frame->height);
        std::lock_guard<std::mutex> guard(lock);
        frameSizes.emplace(frame->width, frame->height);
        numbers.push_back(number);
        // The counter moves only for readable pictures, so the 1st, 6th, 11th and so on are
        // measured; comparing every picture would cost a full pattern drawing each time.
        if (number >= 0 && readable++ % 5 == 0)
            psnr.push_back(psnrOf(*frame, number));
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return numbers.size();
    }

    static double psnrOf(const KitVideoFrame& frame, int64_t number)
    {
        constexpr int kWidth = 640, kHeight = 480;
        // The shrink factor is 1 for 640x480 and 4 for 160x120. A size that is no whole fraction
        // of the camera's scores 0, which fails the tests' 35 dB floor.
        const int factor = kWidth / frame.width;
        if (factor < 1 || frame.width * factor != kWidth || frame.height * factor != kHeight)
            return 0;
        std::vector<uint8_t> pattern(size_t(kWidth) * kHeight);
        cricket::DrawTestPatternLuma(pattern.data(), kWidth, uint32_t(number), kWidth, kHeight);
        double sum = 0;
        size_t count = 0;
        // Starts below the height TestPatternCodeHeight() gives, so the rows above it do not enter
        // the figure.
        for (int row = cricket::TestPatternCodeHeight(frame.width); row < frame.height; ++row)
            for (int x = 0; x < frame.width; ++x, ++count) {
                int total = 0;
                for (int j = 0; j < factor; ++j)
                    for (int i = 0; i < factor; ++i)
                        total += pattern[size_t(row * factor + j) * kWidth + size_t(x * factor + i)];
                // Half the area is added to round the box average: with factor 4 the area is 16,
                // and a total of 1000 gives 1008 / 16 = 63 rather than 62.
                const int area = factor * factor;
                const double d = double(frame.y[row * frame.y_pitch + x]) - double((total + area / 2) / area);
                sum += d * d;
            }
        // An exact match would divide by zero, so it scores 99. A mean squared error of 1 gives
        // about 48 dB; the 35 dB asked for below allows a mean squared error of about 20.
        return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(count) / sum);
    }

    std::mutex lock;
    std::vector<std::pair<int, int>> sizes;
    bool sizeBeforeFrame = false;
    std::set<std::pair<int, int>> frameSizes;
    // Unreadable pictures stay in as -1, so the size of this list is the number of pictures
    // rendered.
    std::vector<int64_t> numbers;
    size_t readable = 0;
    std::vector<double> psnr;
};

// One client: a connection (with the fake camera in two layers, or receiving only) and its
// control channel to the server.
struct Client {
    Client(fakes::FakeVideoServer& server, bool camera)
    {
        // Builds the connection first, then the control channel, and returns once the channel is
        // connected, so a test can subscribe at once. A channel that does not connect fails the
        // test but does not stop the constructor.
        handle = webrtc::CreatePeerConnectionFactory(0);
        static_cast<webrtc::PeerConnectionFactory*>(handle.get())->SetOptions({{"127.0.0.1"}});
        recorder = std::make_shared<Recorder>();
        pc = handle->CreatePeerConnection({{server.stunUrl(), "", ""}}, nullptr, recorder.get());
        if (camera) {
            webrtc::MediaConstraints constraints;
            // Same rate as the one sendStream() announces.
            constraints.AddMandatory(webrtc::MediaConstraintsInterface::kMaxFrameRate, "15");
            source = handle->CreateVideoSource(std::make_unique<cricket::FakeVideoCapturer>(), &constraints);
            auto stream = handle->CreateLocalMediaStream("stream");
            // The label equals the server's default for send streams without one, so the
            // allocations name this track.
            stream->AddTrack(handle->CreateVideoTrack("video_cameralabel", source));
            pc->AddStream(stream);
            // Large layer first: the server pairs the n-th send stream with the n-th simulcast
            // SSRC, so the Subscribe's send streams must be listed in this order as well.
            pc->SetSimulcastLayers({{640, 480, 600, 600, 50}, {160, 120, 50, 50, 10}});
            options.num_simulcast_layers = 2;
        } else {
            // With no track of its own, the connection would otherwise offer no video section for
            // the server to answer.
            options.offer_to_receive_video = 1;
        }
        // This is the session token that the profile test maps to 101.
        signaler = CVideoSignaler::Create(server.controlUrl().c_str(), "token", nullptr);
        // Set before Start(), or OnConnected() could come with nobody listening.
        signaler->SetListener(recorder.get());
        EXPECT_TRUE(signaler->Start());
        EXPECT_TRUE(within([&] {
            std::lock_guard<std::mutex> guard(recorder->lock);
            return recorder->connected;
        }));
    }
    ~Client()
    {
        // Both the channel and the connection hold the recorder's raw pointer, so they are ended
        // before members go. Stop() may be a second call here, as a test can stop the channel
        // itself.
        signaler->Stop();
        pc->Close();
    }
    // Creates an offer, sets it as the local description and waits for gathering to end. The tests
    // call it once for each client and send the same text again in later Subscribes.
    std::string gatheredOffer()
    {
        pc->CreateOffer(recorder, options);
        EXPECT_TRUE(within([&] {
            std::lock_guard<std::mutex> guard(recorder->lock);
            return recorder->created != nullptr;
        }));
        {
            std::lock_guard<std::mutex> guard(recorder->lock);
            // Setting the local description is what starts gathering; release() hands the
            // description over to the connection.
            pc->SetLocalDescription(recorder, recorder->created.release());
        }
        EXPECT_TRUE(within([&] {
            std::lock_guard<std::mutex> guard(recorder->lock);
            return recorder->gathered;
        }));
        std::string text;
        // Read back from the connection rather than from the created offer, because only now does
        // the description hold the gathered candidates.
        pc->local_description()->ToString(&text);
        return text;
    }
    // Subscribes and applies the acknowledgement's answer; the acknowledgement.
    SubscribeAckFrame subscribe(const std::vector<StreamDescriptor>& send, const std::set<uint32_t>& receive,
                                const std::string& offer, size_t nth)
    {
        EXPECT_TRUE(signaler->SendSubscribe(send.empty() ? 1 : 3, send, receive, offer));
        SignalFrame ack;
        // Acknowledgements stay in the recorder, so nth must be the number of this Subscribe on
        // this client (1, 2, 3); a lower one could return the previous acknowledgement.
        EXPECT_TRUE(recorder->lastOf(SignalFrame::SubscribeAck, &ack, nth));
        webrtc::SdpParseError error;
        auto answer = webrtc::CreateSessionDescription("answer", ack.subscribe_ack().sdp_answer(), &error);
        EXPECT_TRUE(answer) << error.description;
        // An answer that does not parse fails the test above, but the acknowledgement is still
        // returned so the caller can go on.
        if (answer)
            pc->SetRemoteDescription(recorder, answer.release());
        return ack.subscribe_ack();
    }
    std::shared_ptr<webrtc::VideoTrackInterface> remoteTrack(const std::string& label)
    {
        // Returns null until the track has been added, so callers poll this with within().
        std::lock_guard<std::mutex> guard(recorder->lock);
        for (const auto& stream : recorder->streams)
            for (const auto& track : stream->GetVideoTracks())
                if (track->id() == label)
                    return track;
        return nullptr;
    }

    std::shared_ptr<webrtc::PeerConnectionFactoryInterface> handle;
    std::shared_ptr<webrtc::VideoSourceInterface> source;
    // Declared before the connection and the channel, which point to it, so it is destroyed after
    // them.
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<PeerConnectionInterface> pc;
    std::unique_ptr<CVideoSignaler> signaler;
    webrtc::RTCOfferAnswerOptions options;
};

// A send stream as a client offers it: no ids, the server allocates them.
StreamDescriptor sendStream(uint32_t kbps)
{
    // The label is left empty too, so the server fills in its default.
    StreamDescriptor stream;
    stream.set_stream_id(0);
    stream.set_max_bitrate_kbps(kbps);
    stream.set_framerate(15);
    return stream;
}

// Follows a sender and a receiver through the whole exchange: allocation, Index, track mapping,
// pictures, and the Index after the sender has gone.
TEST(FakeVideoServerTest, ClientsSeeEachOtherThroughTheJoinedPlanes)
{
    // The library's global part holds the runtime and the WebSocket layer the control channel needs.
    const video_client_interface_s* table = nullptr;
    ASSERT_EQ(video_client_get_interface(&table), 0);
    fakes::FakeVideoServer server;
    ASSERT_TRUE(server.start());
    server.addParticipant(55);

    Client sender(server, true);
    const SubscribeAckFrame sent = sender.subscribe({sendStream(600), sendStream(50)}, {}, sender.gatheredOffer(), 1);
    ASSERT_EQ(server.control().sessions().size(), 1u);
    const uint32_t senderSession = static_cast<uint32_t>(server.control().sessions()[0]);
    // Expected values by the server's rule: session 1, for example, gives group 11, streams 111
    // and 112 and profile 5001.
    const uint32_t group = 10 + senderSession;
    const uint32_t high = group * 10 + 1;
    const uint32_t low = group * 10 + 2;
    const uint32_t profile = 5000 + senderSession;
    ASSERT_EQ(sent.allocations_size(), 2);
    EXPECT_EQ(std::make_tuple(sent.allocations(0).stream_id(), sent.allocations(0).group_id(),
                              sent.allocations(0).track_label()),
              std::make_tuple(high, group, std::string("video_cameralabel")));
    EXPECT_EQ(sent.allocations(1).stream_id(), low);
    // Nothing was asked for, so nothing is mapped.
    EXPECT_EQ(sent.tracks_size(), 0);
    EXPECT_NE(sent.sdp_answer().find("a=ice-lite"), std::string::npos) << "answered by the media plane";
    // Once the sender's ICE is complete, pictures that fail to arrive later cannot be put down to
    // its connection still being set up.
    ASSERT_TRUE(within([&] {
        std::lock_guard<std::mutex> guard(sender.recorder->lock);
        return sender.recorder->completed;
    }));
    const std::vector<uint32_t> layers = server.media().simulcastSsrcs(server.mediaSession(int(senderSession)));
    ASSERT_EQ(layers.size(), 2u);

    // The receiver's Index names the sender's streams and the scripted participant's group.
    Client receiver(server, false);
    const std::string offer = receiver.gatheredOffer();
    // Asks for nothing yet: this opens the receiver's media session, and the second Subscribe
    // below is answered on that same session.
    receiver.subscribe({}, {}, offer, 1);
    SignalFrame index;
    ASSERT_TRUE(receiver.recorder->lastOf(SignalFrame::Index, &index));
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> sources; // stream, kbps, profile
    for (const StreamDescriptor& source : index.index().sources())
        sources.emplace_back(source.stream_id(), source.max_bitrate_kbps(), source.profile_id());
    // Sorted because the order of the Index's sources is not part of what is checked.
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources,
              (std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
                  {high, 600, profile}, {low, 50, profile}, {1001, 600, 55}, {1002, 50, 55}}));

    // Asking for the sender's first layer and the participant's: both mapped, the sender's with its
    // first simulcast SSRC, whose pictures arrive.
    const SubscribeAckFrame received = receiver.subscribe({}, {high, 1001}, offer, 2);
    ASSERT_EQ(received.tracks_size(), 2);
    // Keyed by stream id, so the order of the mappings does not matter.
    std::map<uint32_t, std::pair<uint32_t, std::string>> tracks;
    for (const TrackMapping& track : received.tracks())
        tracks[track.stream_id()] = {track.ssrc(), track.track_label()};
    const std::string label = "video_" + std::to_string(high);
    EXPECT_EQ(tracks[high], std::make_pair(layers[0], label));
    EXPECT_EQ(tracks[1001].second, "video_1001");
    // The SDP must announce the same SSRC and label as the mapping, since the client joins the two
    // by them.
    EXPECT_NE(received.sdp_answer().find("a=ssrc:" + std::to_string(layers[0]) + " label:" + label), std::string::npos);
    std::shared_ptr<webrtc::VideoTrackInterface> track;
    ASSERT_TRUE(within([&] { return (track = receiver.remoteTrack(label)) != nullptr; }));
    Frames frames;
    track->AddRenderer(&frames);
    // Must not be an ASSERT: returning here would leave the renderer registered after it is
    // destroyed.
    EXPECT_TRUE(within([&] {
        std::lock_guard<std::mutex> guard(frames.lock);
        return frames.count >= 5;
    })) << "no pictures of the sender reached the receiver";
    // Not under the renderer's lock: RemoveRenderer waits for a RenderFrame that may wait for it.
    track->RemoveRenderer(&frames);
    {
        std::lock_guard<std::mutex> guard(frames.lock);
        // 640 wide means the first layer was forwarded; the second would be 160.
        EXPECT_EQ(frames.width, 640);
    }

    // The sender's session ends: the receiver's next Index, with nobody subscribing again, names
    // only the scripted participant.
    size_t indexes = 0;
    {
        std::lock_guard<std::mutex> lock(receiver.recorder->lock);
        indexes = size_t(std::count_if(receiver.recorder->frames.begin(), receiver.recorder->frames.end(),
                                       [](const SignalFrame& frame) { return frame.type() == SignalFrame::Index; }));
    }
    sender.signaler->Stop();
    ASSERT_TRUE(receiver.recorder->lastOf(SignalFrame::Index, &index, indexes + 1));
    std::vector<uint32_t> left;
    for (const StreamDescriptor& source : index.index().sources())
        left.push_back(source.stream_id());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<uint32_t>{1001, 1002}));
}

// Checks the profile lookup by cookie. With no scripted participant added, the Index holds just
// the sender's two streams.
TEST(FakeVideoServerTest, AClientKnownByItsSessionTokenSendsAsItsProfile)
{
    const video_client_interface_s* table = nullptr;
    ASSERT_EQ(video_client_get_interface(&table), 0);
    fakes::FakeVideoServer server;
    ASSERT_TRUE(server.start());
    // The second token catches a lookup that picks the wrong entry, which would give 77; one that
    // finds none would give 5000 + the session's number.
    server.setProfileForToken("someone-else", 77);
    server.setProfileForToken("token", 101); // the clients' token here

    Client sender(server, true);
    // The profile is looked up while this Subscribe is answered, so the tokens have to be set
    // before it.
    sender.subscribe({sendStream(600), sendStream(50)}, {}, sender.gatheredOffer(), 1);
    Client receiver(server, false);
    receiver.subscribe({}, {}, receiver.gatheredOffer(), 1);
    SignalFrame index;
    ASSERT_TRUE(receiver.recorder->lastOf(SignalFrame::Index, &index));
    ASSERT_EQ(index.index().sources_size(), 2);
    for (const StreamDescriptor& source : index.index().sources())
        EXPECT_EQ(source.profile_id(), 101u) << "stream " << source.stream_id();
}

// Takes one scripted participant from idle through sending, a key frame request, packet loss and
// sender reports back to idle, with a single receiver.
TEST(FakeVideoServerTest, AScriptedParticipantSendsThePatternToItsReceiversOnly)
{
    const video_client_interface_s* table = nullptr;
    ASSERT_EQ(video_client_get_interface(&table), 0);
    fakes::FakeVideoServer server;
    ASSERT_TRUE(server.start());
    const uint32_t group = server.addParticipant(55);
    const uint32_t high = group * 10 + 1, low = group * 10 + 2;

    // Nobody receives the participant yet: nothing is encoded.
    Client receiver(server, false);
    const std::string offer = receiver.gatheredOffer();
    receiver.subscribe({}, {}, offer, 1);
    // No wait is needed: the server sets the sources' receivers before it returns the answer that
    // the acknowledgement carries.
    EXPECT_FALSE(server.scriptedSent(high).encoding);
    EXPECT_EQ(server.scriptedSent(high).frames + server.scriptedSent(low).frames, 0u);

    // Both streams asked for: each track renders the pattern at its layer's size, in order.
    receiver.subscribe({}, {high, low}, offer, 2);
    // The receiver is the only client, so the first control session is its own.
    const int media = server.mediaSession(server.control().sessions().at(0));
    ASSERT_GE(media, 0);
    std::shared_ptr<webrtc::VideoTrackInterface> large, small;
    ASSERT_TRUE(within([&] {
        large = receiver.remoteTrack("video_" + std::to_string(high));
        small = receiver.remoteTrack("video_" + std::to_string(low));
        return large && small;
    }));
    PatternScreen largeScreen, smallScreen;
    large->AddRenderer(&largeScreen);
    small->AddRenderer(&smallScreen);
    // Thirty pictures are two seconds' worth at 15 frames a second; the longer bound leaves room
    // for a slow machine.
    EXPECT_TRUE(within([&] { return largeScreen.count() >= 30 && smallScreen.count() >= 30; }, 30s))
        << largeScreen.count() << " and " << smallScreen.count() << " pictures rendered";

    // A PLI of the large stream brings a key frame, and its pictures go on.
    const auto before = server.scriptedSent(high);
    const uint64_t plis = server.media().session(media).plis;
    ASSERT_TRUE(receiver.pc->RemoteTrackResumed("video_" + std::to_string(high)));
    EXPECT_TRUE(within([&] { return server.media().session(media).plis > plis; }));
    // keyFramesAsked shows that the request reached the source through the server's feedback
    // handler, keyFrames that a key frame followed.
    EXPECT_TRUE(within([&] {
        const auto now = server.scriptedSent(high);
        return now.keyFramesAsked > before.keyFramesAsked && now.keyFrames > before.keyFrames;
    }));
    // Read after the key frame has been made, so the ten pictures that follow are new ones.
    const size_t rendered = largeScreen.count();
    EXPECT_TRUE(within([&] { return largeScreen.count() >= rendered + 10; }));

    // Lost packets are resent from the stream's history, and the pictures still come whole.
    server.media().setImpairment(media, 0.05, 0, 0);
    const size_t lossy = largeScreen.count();
    EXPECT_TRUE(within([&] { return server.scriptedSent(high).resent > 0 && largeScreen.count() >= lossy + 30; }, 30s));
    server.media().setImpairment(media, 0, 0, 0);
    // Removed before the results are read and before the screens go out of scope, and with no
    // screen's lock held, as RemoveRenderer() may wait for a RenderFrame() in progress.
    large->RemoveRenderer(&largeScreen);
    small->RemoveRenderer(&smallScreen);

    for (auto [screen, size] : {std::make_pair(&largeScreen, std::make_pair(640, 480)),
                                std::make_pair(&smallScreen, std::make_pair(160, 120))}) {
        std::lock_guard<std::mutex> guard(screen->lock);
        EXPECT_TRUE(screen->sizeBeforeFrame);
        EXPECT_EQ(screen->sizes.back(), size);
        // A set with one entry proves that no picture of another size was rendered at any point,
        // the lossy stretch included.
        EXPECT_EQ(screen->frameSizes, (std::set<std::pair<int, int>>{size}));
        std::vector<int64_t> read;
        std::copy_if(screen->numbers.begin(), screen->numbers.end(), std::back_inserter(read),
                     [](int64_t n) { return n >= 0; });
        // Whole-number form of at least four in five: of 40 pictures 32 must be readable, as 32 *
        // 5 = 40 * 4.
        EXPECT_GE(read.size() * 5, screen->numbers.size() * 4) << "more than one picture in 5 unreadable";
        // Finds the first number not larger than the one before it, so a repeat fails as well as a
        // step back: 7, 8, 8 fails, while the gap in 7, 8, 11 passes.
        EXPECT_EQ(std::adjacent_find(read.begin(), read.end(), std::greater_equal<int64_t>()), read.end())
            << "frame numbers went back";
        // An ASSERT, since min_element of an empty list must not be dereferenced.
        ASSERT_FALSE(screen->psnr.empty());
        EXPECT_GE(*std::min_element(screen->psnr.begin(), screen->psnr.end()), 35.0) << size.first << " wide";
    }
    // The receiver holds the stream's last two sender reports, about a second apart, whose RTP
    // times advance as their NTP times do (90 kHz).
    std::vector<webrtc::SyncRecord> records(1);
    // The label selects the track whose reports are wanted, so it is set before the record is
    // filled.
    records[0].track_label = "video_" + std::to_string(high);
    ASSERT_TRUE(within([&] {
        receiver.pc->GetSyncRecords(&records);
        return records[0].valid;
    })) << server.scriptedSent(high).senderReports
        << " sender reports sent";
    const auto seconds = [](const webrtc::SyncRecord::SenderReport& report) {
        // The NTP fraction counts in units of 2^-32 seconds: 2147483648 is half a second.
        return double(report.ntp_seconds) + double(report.ntp_fraction) / 4294967296.0;
    };
    const double ntpStep = seconds(records[0].latest_sender_report) - seconds(records[0].previous_sender_report);
    // RTP video time runs at 90000 ticks a second, so a step of 90000 is 1.0 and compares directly
    // with the NTP step.
    const double rtpStep =
        double(records[0].latest_sender_report.rtp_timestamp - records[0].previous_sender_report.rtp_timestamp) / 90000;
    // Only a lower bound: the two reports held may lie further apart than one interval.
    EXPECT_GE(ntpStep, 0.9);
    // The tolerance of 0.02 seconds is 1800 RTP ticks.
    EXPECT_NEAR(rtpStep, ntpStep, 0.02);

    // Asked for again without the participant: its streams are no longer encoded.
    receiver.subscribe({}, {}, offer, 3);
    // Can be checked at once, as the sources lose this receiver before the acknowledgement is
    // sent; no other session is receiving either stream.
    EXPECT_FALSE(server.scriptedSent(high).encoding);
    EXPECT_FALSE(server.scriptedSent(low).encoding);
}

} // namespace fake_video_server_test
