/*
 * Runs peer connections over loopback against a fake media server and checks candidate gathering,
 * connection states, error reporting and the media and reports that flow. A client bundles a
 * factory, a connection and a recorder; observer calls change the recorder under its lock, and the
 * test thread sleeps on its condition variable until a wanted state shows. The usual order is to
 * create and apply an offer, let the server answer its text, apply that answer and wait for
 * completion. What the server saw is read by polling its session records. Factory creation and
 * STUN address parsing are also tested without a call.
 */
#include "media/rtc_kit/peer_connection.h"
#include "media/rtc_kit/peer_connection_factory.h"
#include "media/rtc_kit/vp8_packetizer.h"
#include "tests/fakes/media_server/FakeMediaServer.h"
#include "tests/support/core/TemporaryFolder.h"

#include <nice/agent.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace peer_connection_test {

using namespace std::chrono_literals;
using webrtc::PeerConnectionInterface;

// What a connection's observers heard, and whether each call came on the signalling thread.
class Recorder : public webrtc::PeerConnectionObserver {
public:
    explicit Recorder(rtc::Thread* signaling) : m_signaling(signaling) { }

    void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState state) override
    {
        note([&] { states.push_back(state); });
    }
    void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState state) override
    {
        // Latches: once gathering has completed, a later state does not clear the flag.
        note([&] { gatheringComplete = gatheringComplete || state == PeerConnectionInterface::kIceGatheringComplete; });
    }
    void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override
    {
        note([&] { candidates.push_back(candidate->candidate()); });
    }

    // The condition runs with the lock held, so it may read the recorder's fields but must not
    // take the lock itself. The result is the condition's value when the wait ends, so a time-out
    // gives false.
    template <typename Condition>
    bool waitFor(Condition condition, std::chrono::milliseconds bound = 15s)
    {
        std::unique_lock<std::mutex> guard(lock);
        // The condition is tested before the first sleep, so a change noted before this call is
        // not missed.
        return changed.wait_for(guard, bound, [&] { return condition(); });
    }

    // The observers' changes all pass through here, so that each is made under the lock, wakes the
    // waiting test and is checked for its thread. A call on the wrong thread is only counted; the
    // client's destructor turns the count into a test failure.
    template <typename Change>
    void note(Change change)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!m_signaling->IsCurrent())
            ++offThread;
        change();
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<PeerConnectionInterface::IceConnectionState> states;
    std::vector<cricket::Candidate> candidates;
    bool gatheringComplete = false;
    int offThread = 0;
    std::string failure;
    // Holds the created description until offerGathered releases it to the connection, so it is
    // empty again after a successful offer.
    std::unique_ptr<webrtc::SessionDescriptionInterface> created;
    // Counts local and remote descriptions alike: 1 after the local one is applied, 2 once the
    // answer is accepted too.
    int setDone = 0;

private:
    rtc::Thread* m_signaling;
};

// Passes the outcome of CreateOffer to the recorder, which takes ownership of the description. The
// recorder is borrowed and must outlive the observer's last call.
class CreateObserver : public webrtc::CreateSessionDescriptionObserver {
public:
    explicit CreateObserver(Recorder* recorder) : m_recorder(recorder) { }
    void OnSuccess(webrtc::SessionDescriptionInterface* desc) override
    {
        m_recorder->note([&] { m_recorder->created.reset(desc); });
    }
    void OnFailure(const std::string& error) override
    {
        m_recorder->note([&] { m_recorder->failure = error; });
    }

private:
    Recorder* m_recorder;
};

// Serves both the local and the remote description, so a test tells them apart by the running
// count and not by the observer.
class SetObserver : public webrtc::SetSessionDescriptionObserver {
public:
    explicit SetObserver(Recorder* recorder) : m_recorder(recorder) { }
    void OnSuccess() override
    {
        m_recorder->note([&] { ++m_recorder->setDone; });
    }
    void OnFailure(const std::string& error) override
    {
        m_recorder->note([&] { m_recorder->failure = error; });
    }

private:
    Recorder* m_recorder;
};

// One client of the fake server: a factory, a connection with one camera track (or none) and
// what its observers heard.
struct Client {
    Client(fakes::FakeMediaServer& server, int flag, bool withTrack = true,
           PeerConnectionInterface::IceTransportsType types = PeerConnectionInterface::kAll)
    {
        handle = webrtc::CreatePeerConnectionFactory(flag);
        // A borrowed view of the object that the handle keeps alive, needed for the members the
        // interface does not offer.
        factory = static_cast<webrtc::PeerConnectionFactory*>(handle.get());
        factory->SetOptions({{"127.0.0.1"}});
        recorder = std::make_unique<Recorder>(factory->signaling_thread());
        PeerConnectionInterface::RTCConfiguration configuration;
        configuration.type = types;
        // The fake server is the only STUN server given and no relay is configured, so host and
        // server-reflexive candidates are the only types to expect.
        configuration.servers = {{server.stunUri(), "", ""}};
        pc = factory->CreatePeerConnection(configuration, nullptr, recorder.get());
        if (withTrack) {
            auto stream = factory->CreateLocalMediaStream("stream");
            stream->AddTrack(factory->CreateVideoTrack("camera"));
            // EXPECT and not ASSERT, because a fatal assertion returns from its function and
            // cannot be used in a constructor.
            EXPECT_TRUE(pc->AddStream(stream));
        }
    }
    // Closes the connection while the recorder still exists, since the connection was given a raw
    // pointer to it, and then checks the thread of the calls heard over the client's whole life.
    ~Client()
    {
        if (pc)
            pc->Close();
        EXPECT_EQ(recorder->offThread, 0) << "an observer was called off the signalling thread";
    }

    // Offer, local description, gathering done: the offer's text with its candidates.
    std::string offerGathered(const webrtc::RTCOfferAnswerOptions& options = {})
    {
        // To be used once for a client and before any answer: the wait below wants the count of
        // applied descriptions to be exactly 1, and that count is not reset. If no offer is
        // created, the result is an empty string.
        pc->CreateOffer(std::make_shared<CreateObserver>(recorder.get()), options);
        // Either outcome ends the wait, so a refused offer is noticed at once and not after the
        // full bound.
        EXPECT_TRUE(recorder->waitFor([&] { return recorder->created || !recorder->failure.empty(); }));
        if (!recorder->created)
            return "";
        pc->SetLocalDescription(std::make_shared<SetObserver>(recorder.get()), recorder->created.release());
        EXPECT_TRUE(recorder->waitFor([&] { return recorder->gatheringComplete && recorder->setDone == 1; }));
        std::string text;
        // Read only after gathering has completed, because the text must carry the candidates for
        // the server to answer.
        pc->local_description()->ToString(&text);
        return text;
    }

    // Returns without waiting for the outcome; the caller then waits for a connection state or for
    // a failure text. The assertion on the parsed answer leaves only this helper, so the calling
    // test goes on.
    void answerWith(const std::string& text)
    {
        webrtc::SdpParseError error;
        auto answer = webrtc::CreateSessionDescription("answer", text, &error);
        ASSERT_TRUE(answer) << error.description;
        pc->SetRemoteDescription(std::make_shared<SetObserver>(recorder.get()), answer.release());
    }

    // Searches the whole history, so a state that was passed through counts even if the connection
    // has left it since.
    bool reached(PeerConnectionInterface::IceConnectionState state, std::chrono::milliseconds bound = 15s)
    {
        return recorder->waitFor(
            [&] {
                return std::find(recorder->states.begin(), recorder->states.end(), state) != recorder->states.end();
            },
            bound);
    }

    std::shared_ptr<cricket::VideoChannel> channel()
    {
        return static_cast<webrtc::PeerConnection*>(pc.get())->video_channel();
    }

    // Members are destroyed in reverse order: the connection goes first, then the recorder it
    // reports to, and the factory last.
    std::shared_ptr<webrtc::PeerConnectionFactoryInterface> handle;
    webrtc::PeerConnectionFactory* factory = nullptr;
    std::unique_ptr<Recorder> recorder;
    std::shared_ptr<PeerConnectionInterface> pc;
};

class PeerConnectionCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        client = std::make_unique<Client>(server, 1);
    }
    // Drops the client while the server is still there, so that closing the connection has its
    // peer.
    void TearDown() override { client.reset(); }

    fakes::FakeMediaServer server;
    std::unique_ptr<Client> client;
};

TEST_F(PeerConnectionCall, IceCompletesAgainstTheLiteServerWithASrflxAtTheOffsetPort)
{
    const std::string offer = client->offerGathered();
    int hostPort = 0, srflxPort = 0;
    for (const cricket::Candidate& c : client->recorder->candidates) {
        // The conditional picks the variable to assign to; whatever is not a host candidate lands
        // in the reflexive port.
        EXPECT_EQ(c.address, "127.0.0.1");
        (c.type == "host" ? hostPort : srflxPort) = c.port;
    }
    ASSERT_NE(hostPort, 0);
    // The server reports a mapped port 1000 above the real one, for example 41000 for a host port
    // of 40000. On loopback the two would otherwise be equal, and a candidate copied from the host
    // one would go unnoticed.
    EXPECT_EQ(srflxPort, hostPort + 1000);
    EXPECT_GT(server.stunRequests(), 0);
    EXPECT_NE(offer.find(" " + std::to_string(srflxPort) + " typ srflx"), std::string::npos) << offer;

    client->answerWith(server.answer(offer));
    ASSERT_TRUE(client->reached(PeerConnectionInterface::kIceConnectionCompleted)) << server.checksAnswered();
    {
        std::lock_guard<std::mutex> guard(client->recorder->lock);
        EXPECT_EQ(client->recorder->failure, "");
        // One for the local description and one for the answer.
        EXPECT_EQ(client->recorder->setDone, 2);
        const std::vector<PeerConnectionInterface::IceConnectionState> expected = {
            PeerConnectionInterface::kIceConnectionChecking, PeerConnectionInterface::kIceConnectionConnected,
            PeerConnectionInterface::kIceConnectionCompleted};
        // Comparing the whole list also rules out repeated or skipped states, which looking for
        // the last one would not.
        EXPECT_EQ(client->recorder->states, expected);
    }
    EXPECT_GT(server.nominations(), 0);
    EXPECT_EQ(server.checksRefused(), 0);
    EXPECT_EQ(client->pc->ice_connection_state(), PeerConnectionInterface::kIceConnectionCompleted);

    // The agent as it was set up, read back on its own thread; its signals came there only.
    auto* connection = static_cast<webrtc::PeerConnection*>(client->pc.get());
    client->factory->network_thread()->Invoke([&] {
        NiceAgent* agent = connection->ice_transport()->agent();
        // Each flag starts at the opposite of what is expected, so a property that was never
        // written fails the check.
        gboolean controlling = FALSE, upnp = TRUE, tcp = TRUE, consent = FALSE;
        gchar* stun = nullptr;
        guint stunPort = 0;
        g_object_get(agent, "controlling-mode", &controlling, "upnp", &upnp, "ice-tcp", &tcp, "stun-server", &stun,
                     "stun-server-port", &stunPort, "consent-freshness", &consent, nullptr);
        EXPECT_TRUE(controlling);
        EXPECT_FALSE(upnp);
        EXPECT_FALSE(tcp);
        EXPECT_TRUE(consent);
        EXPECT_STREQ(stun, "127.0.0.1");
        EXPECT_EQ(int(stunPort), server.stunPort());
        // g_object_get hands back its own copy of a string property, and the caller has to free
        // it.
        g_free(stun);
    });
    EXPECT_EQ(connection->ice_transport()->stray_callbacks(), 0);
    EXPECT_EQ(server.clientUfrag().empty(), false);

    // Packets handed over together all reach the server (which cannot read these two).
    const uint8_t packet[16] = {0x80, 100, 0, 1};
    const cricket::IcePacket packets[2] = {{packet, sizeof packet}, {packet, sizeof packet}};
    ASSERT_EQ(connection->ice_transport()->SendMany(packets, 2), 2u);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The packets are not SRTP-protected, so the server counts each as a failure to unprotect.
    // That count doubles as proof of arrival: 2 means that neither was dropped from the batch.
    while (server.session(0).unprotectFailures < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.session(0).unprotectFailures, 2u);
}

TEST(PeerConnectionIce, TheTransportTypeSetsWhichCandidatesAreGatheredAndOffered)
{
    fakes::FakeMediaServer server;
    ASSERT_TRUE(server.start());
    struct Case {
        PeerConnectionInterface::IceTransportsType type;
        bool host, srflx;
        bool relayOnly; // the agent keeps off every path that is not relayed
    };
    // With no relay server configured, the relay case gathers nothing and looks like the case with
    // no candidates at all. Each expectation is checked twice, against the candidates reported to
    // the observer and against the text of the offer.
    for (const Case& c : std::vector<Case>{{PeerConnectionInterface::kAll, true, true, false},
                                           {PeerConnectionInterface::kNoHost, false, true, false},
                                           {PeerConnectionInterface::kRelay, false, false, true},
                                           {PeerConnectionInterface::kNone, false, false, true}}) {
        SCOPED_TRACE("type " + std::to_string(int(c.type)));
        // A new client for each case, because the transport type is fixed when the connection is
        // created.
        Client client(server, 1, true, c.type);
        const std::string offer = client.offerGathered();
        bool host = false, srflx = false;
        {
            // The connection is still open, so its signalling thread may change the recorder while
            // the list is read.
            std::lock_guard<std::mutex> guard(client.recorder->lock);
            for (const cricket::Candidate& candidate : client.recorder->candidates) {
                host = host || candidate.type == "host";
                srflx = srflx || candidate.type == "srflx";
                EXPECT_TRUE(candidate.type == "host" || candidate.type == "srflx") << candidate.type;
            }
        }
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(srflx, c.srflx);
        EXPECT_EQ(offer.find("typ host") != std::string::npos, c.host) << offer;
        EXPECT_EQ(offer.find("typ srflx") != std::string::npos, c.srflx) << offer;
        auto* connection = static_cast<webrtc::PeerConnection*>(client.pc.get());
        client.factory->network_thread()->Invoke([&] {
            gboolean relayOnly = FALSE;
            g_object_get(connection->ice_transport()->agent(), "force-relay", &relayOnly, nullptr);
            EXPECT_EQ(bool(relayOnly), c.relayOnly);
        });
    }
}

TEST_F(PeerConnectionCall, AWrongIcePasswordFails)
{
    // Set before the answer is applied, so that no check can succeed first.
    server.setCheckPassword("not-the-answers-password");
    client->answerWith(server.answer(client->offerGathered()));
    // The server refuses each check (401, without integrity) and the agent fails the pair at the
    // refusal, but it declares the component failed only after its idle time ("idle-timeout",
    // 5 s), which it counts in turns of its 20 ms check timer, each timed from the last one run.
    // A loaded machine runs them late: those 5 s took over 15 s there. The bound gives the turns
    // a tenth of their pace on top of the settling time the other waits have.
    guint idleMs = 0;
    auto* connection = static_cast<webrtc::PeerConnection*>(client->pc.get());
    // Read from the agent and not assumed, so the bound follows the setting. At 5000 ms it comes
    // to 15 s plus 50 s, or 65 s.
    client->factory->network_thread()->Invoke(
        [&] { g_object_get(connection->ice_transport()->agent(), "idle-timeout", &idleMs, nullptr); });
    ASSERT_GT(idleMs, 0u);
    EXPECT_TRUE(
        client->reached(PeerConnectionInterface::kIceConnectionFailed, 15s + 10 * std::chrono::milliseconds(idleMs)));
    EXPECT_GT(server.checksRefused(), 0);
    EXPECT_EQ(server.nominations(), 0);
    std::lock_guard<std::mutex> guard(client->recorder->lock);
    // The exact list shows that the connection went straight from checking to failed, with no
    // connected state between them.
    const std::vector<PeerConnectionInterface::IceConnectionState> expected = {
        PeerConnectionInterface::kIceConnectionChecking, PeerConnectionInterface::kIceConnectionFailed};
    EXPECT_EQ(client->recorder->states, expected) << "never connected";
}

TEST_F(PeerConnectionCall, ASilencedServerFailsTheConnection)
{
    client->answerWith(server.answer(client->offerGathered()));
    ASSERT_TRUE(client->reached(PeerConnectionInterface::kIceConnectionCompleted));
    // Taken just before the server goes quiet, so the measured time covers the whole silence.
    const auto silenced = std::chrono::steady_clock::now();
    server.setSilent(true);
    // The wait is longer than the 15 s allowed below, so a failure that comes a little late is
    // reported with its time in milliseconds and not as a bare time-out.
    ASSERT_TRUE(client->reached(PeerConnectionInterface::kIceConnectionFailed, 20s));
    const auto took = std::chrono::steady_clock::now() - silenced;
    EXPECT_LE(took, 15s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    // Nothing goes out any more, whether straight to the pair's socket or through the agent.
    cricket::IceTransport* ice = static_cast<webrtc::PeerConnection*>(client->pc.get())->ice_transport();
    const uint8_t packet[16] = {0x80, 100};
    const cricket::IcePacket packets[2] = {{packet, sizeof packet}, {packet, sizeof packet}};
    // A refused single packet gives -1, while a refused batch gives 0, the number of packets sent.
    EXPECT_EQ(ice->Send(packet, sizeof packet), -1);
    EXPECT_EQ(ice->SendMany(packets, 2), 0u);
    // Sending must be refused after an explicit stop as well. Teardown closes the connection after
    // this, so closing has to cope with a transport that is already stopped.
    ice->Stop();
    EXPECT_EQ(ice->Send(packet, sizeof packet), -1);
}

TEST_F(PeerConnectionCall, UnusableAnswersAndOptionsReachOnFailure)
{
    const std::string offer = client->offerGathered();
    const std::string good = server.answer(offer);
    // Each round removes one thing the connection needs from an otherwise good answer: first RTCP
    // multiplexing, then the VP8 codec.
    for (const std::string& cut : {std::string("a=rtcp-mux\r\n"), std::string("a=rtpmap:100 VP8/90000\r\n")}) {
        std::string bad = good;
        // Payload type 100 has to leave the media line together with its mapping. The 14
        // characters are "RTP/SAVPF 100 " with its trailing space, so the payload types after it
        // stay in place.
        if (cut.find("rtpmap") != std::string::npos) // VP8 gone from the answer altogether
            bad.replace(bad.find("RTP/SAVPF 100 "), 14, "RTP/SAVPF ");
        // Depends on the server writing exactly this line: if it is not found, erase throws
        // std::out_of_range and the test ends there.
        bad.erase(bad.find(cut), cut.size());
        client->recorder->failure.clear();
        client->answerWith(bad);
        EXPECT_TRUE(client->recorder->waitFor([&] { return !client->recorder->failure.empty(); })) << cut;
    }
    EXPECT_EQ(client->recorder->setDone, 1) << "only the local description was taken";

    webrtc::RTCOfferAnswerOptions options;
    // The values used elsewhere are -1, 0 and 1; 2 must be refused through OnFailure and give no
    // offer.
    options.offer_to_receive_video = 2;
    {
        std::lock_guard<std::mutex> guard(client->recorder->lock);
        client->recorder->failure.clear();
    }
    client->pc->CreateOffer(std::make_shared<CreateObserver>(client->recorder.get()), options);
    EXPECT_TRUE(client->recorder->waitFor([&] { return !client->recorder->failure.empty(); }));
    // The first offer was released to the connection when it was applied, so a value here could
    // only come from this second call.
    EXPECT_FALSE(client->recorder->created);
}

TEST(PeerConnectionFactory, DtlsSrtpGivesNoConnectionAndTheFileRecordIsTaken)
{
    webrtc::FileMediaRecord record{"in.ivf", ""};
    // The record is global and is read when a factory is created. It is withdrawn straight after
    // the first one, so keeping "in.ivf" shows that this factory took the names over, and the last
    // one, made with the same flag, has none.
    webrtc::SetFileMediaRecord(&record);
    auto withFile = webrtc::CreatePeerConnectionFactory(1);
    webrtc::SetFileMediaRecord(nullptr);
    auto plain = webrtc::CreatePeerConnectionFactory(0);
    auto noRecord = webrtc::CreatePeerConnectionFactory(1);
    ASSERT_TRUE(withFile && plain && noRecord);
    EXPECT_TRUE(withFile->uses_file_engine());
    EXPECT_FALSE(plain->uses_file_engine());
    auto* files = static_cast<webrtc::PeerConnectionFactory*>(withFile.get());
    EXPECT_EQ(files->video_input_file(), "in.ivf");
    EXPECT_EQ(files->video_output_file(), "");
    EXPECT_EQ(static_cast<webrtc::PeerConnectionFactory*>(noRecord.get())->video_input_file(), "");

    webrtc::MediaConstraints dtls({{"DtlsSrtpKeyAgreement", "true"}}, {});
    webrtc::PeerConnectionObserver observer;
    EXPECT_FALSE(plain->CreatePeerConnection(PeerConnectionInterface::RTCConfiguration(), &dtls, &observer));
    // The same key with the value "false" gives a connection, so it is the value that decides and
    // not the presence of the key.
    webrtc::MediaConstraints sdes({{"DtlsSrtpKeyAgreement", "false"}}, {});
    auto pc = plain->CreatePeerConnection(PeerConnectionInterface::RTCConfiguration(), &sdes, &observer);
    ASSERT_TRUE(pc);
    pc->Close();
}

TEST(PeerConnectionFactory, StunUrisAreRead)
{
    struct Case {
        const char* uri;
        bool ok;
        int port;
    };
    // Without a port the STUN default of 3478 applies. An explicit port must be a number from 1 to
    // 65535, so 0, 99999 and "x" are refused, as are another scheme and an empty host.
    for (const Case& c : std::vector<Case>{{"stun:127.0.0.1", true, 3478},
                                           {"stun:127.0.0.1:19302", true, 19302},
                                           {"stun:127.0.0.1:0", false, 0},
                                           {"stun:127.0.0.1:99999", false, 0},
                                           {"stun:127.0.0.1:x", false, 0},
                                           {"turn:127.0.0.1", false, 0},
                                           {"stun:", false, 0}}) {
        std::string host;
        int port = 0;
        EXPECT_EQ(webrtc::ParseStunUri(c.uri, &host, &port), c.ok) << c.uri;
        // The outputs are compared only for accepted addresses; what a refused one leaves in them
        // is not checked.
        if (c.ok) {
            EXPECT_EQ(host, "127.0.0.1");
            EXPECT_EQ(port, c.port);
        }
    }
}

// A VP8 IVF file of ten frames at 30 a second: sizes that fill one payload, run just past it
// or need several; the bytes are a pattern (the engine sends them, it does not decode them).
cricket::IvfFile writeInput(const std::string& path)
{
    cricket::IvfFile input;
    input.width = 320;
    input.height = 180;
    // 1196 and 1197 lie on either side of the payload limit, and 2392 is twice 1196, so it fills
    // two payloads exactly. The one-byte frame is the smallest that can be sent.
    const std::vector<size_t> sizes = {2500, 300, 1196, 1197, 5000, 40, 800, 1, 2392, 700};
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::vector<uint8_t> frame(sizes[i]);
        // The frame index shifts the pattern, so bytes from a wrong frame or a wrong offset
        // differ: byte 2 of frame 1 is 31 + 14 = 45, while byte 2 of frame 0 is 14.
        for (size_t j = 0; j < frame.size(); ++j)
            frame[j] = static_cast<uint8_t>(i * 31 + j * 7);
        // In VP8 the lowest bit of the first byte is 0 for a key frame and 1 for an inter frame,
        // so 0x10 and 0x11 differ in just that.
        frame[0] = static_cast<uint8_t>(i == 0 ? 0x10 : 0x11); // a key frame first
        input.frames.push_back(std::move(frame));
    }
    cricket::IvfWriter writer;
    EXPECT_TRUE(writer.Open(path, input.width, input.height, 30, 1));
    // The index serves as the time stamp, so at a rate of 30 over 1 the frames lie 1/30 s apart.
    for (size_t i = 0; i < input.frames.size(); ++i)
        EXPECT_TRUE(writer.Append(input.frames[i].data(), input.frames[i].size(), i));
    return input;
}

// Gives 0 when the local description has no video or no stream. It needs a local description, so
// it is called after connecting.
uint32_t firstSsrc(Client& client)
{
    const auto local = client.pc->local_description()->description();
    return local.video && !local.video->streams.empty() ? local.video->streams[0].first_ssrc() : 0;
}

class MediaCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        ASSERT_FALSE(folder.path().empty());
        input = writeInput(folder.path() + "/input.ivf");
        outputPath = folder.path() + "/output.ivf";
        const std::string inputPath = folder.path() + "/input.ivf";
        // The record holds pointers into strings, one of them local to this function. It must
        // therefore be withdrawn before SetUp returns, which also keeps factories created later in
        // a test from picking up the files.
        webrtc::FileMediaRecord record{inputPath.c_str(), outputPath.c_str()};
        webrtc::SetFileMediaRecord(&record);
        sender = std::make_unique<Client>(server, 1);
        webrtc::SetFileMediaRecord(nullptr);
    }

    // Does the whole exchange and returns once the connection is complete. The assertion inside
    // leaves only this helper, so a failed connection shows in the steps that follow.
    void connect(Client& client, const webrtc::RTCOfferAnswerOptions& options = {},
                 const fakes::FakeMediaServer::AnswerOptions& answer = {})
    {
        client.answerWith(server.answer(client.offerGathered(options), answer));
        ASSERT_TRUE(client.reached(PeerConnectionInterface::kIceConnectionCompleted));
    }

    // Waits, within a bound, until the server's record of session 0 satisfies `condition`.
    template <typename Condition>
    bool serverSees(int session, Condition condition, std::chrono::seconds bound = 15s)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        // The session is fetched anew on each turn. The condition may ignore it and look at a
        // client's counters instead, so the same loop serves for both ends.
        while (!condition(server.session(session))) {
            // One last look after the deadline, in case the condition came true during the final
            // sleep.
            if (std::chrono::steady_clock::now() > deadline)
                return condition(server.session(session));
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    fakes::FakeMediaServer server;
    fakes::TemporaryFolder folder;
    cricket::IvfFile input;
    std::string outputPath;
    // Declared last and so destroyed first: the sender closes while the server and the output
    // folder still exist.
    std::unique_ptr<Client> sender;
};

TEST_F(MediaCall, FramesReportsResendEstimateAndBye)
{
    connect(*sender);
    const uint32_t ssrc = firstSsrc(*sender);
    ASSERT_NE(ssrc, 0u);
    auto channel = sender->channel();
    ASSERT_TRUE(channel);

    // The file's frames, looped, reach the server byte for byte.
    ASSERT_TRUE(
        serverSees(0, [&](const auto& s) { return s.ssrcs.count(ssrc) && s.ssrcs.at(ssrc).frames.size() >= 15; }));
    // A snapshot, so the checks below work on a fixed set of frames while the server goes on
    // receiving.
    const auto record = server.session(0);
    // The wait asked for at least 15 frames and the file has ten, so the loop has wrapped at least
    // once: frame 10 must equal the first input frame again.
    const auto& frames = record.ssrcs.at(ssrc).frames;
    for (size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(frames[i], input.frames[i % input.frames.size()]) << "frame " << i;
    EXPECT_EQ(record.unprotectFailures, 0u);

    // At the file's rate: stamps 1/30 s apart, and the frames not sent faster than that (the
    // engine's clock only lets them late, never early; a little slack for the first one's pacing).
    const auto& stamps = record.ssrcs.at(ssrc).frameTimestamps;
    const auto& arrivals = record.ssrcs.at(ssrc).frameArrivals;
    // VP8 runs on a 90 kHz RTP clock, so one frame at 30 a second is 90000 / 30 = 3000 ticks.
    ASSERT_EQ(stamps.size(), frames.size());
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_EQ(stamps[i] - stamps[i - 1], 3000u) << "frame " << i;
    // Fourteen intervals separate the first and the fifteenth frame: 14000 ms / 30 is 466 ms in
    // whole numbers, and less the slack that leaves at least 366 ms.
    const auto span = arrivals[14] - arrivals[0];
    EXPECT_GE(span, 14 * 1000ms / 30 - 100ms);

    // Reports both ways: the sender's SRs and CNAME at the server, the server's RRs at the sender.
    ASSERT_TRUE(serverSees(0, [&](const auto& s) { return s.ssrcs.at(ssrc).senderReports > 0 && !s.cname.empty(); }));
    EXPECT_EQ(server.session(0).cname, sender->pc->local_description()->description().video->streams[0].cname);
    EXPECT_TRUE(serverSees(0, [&](const auto&) { return channel->stats().receiver_reports_received > 0; }));
    EXPECT_EQ(channel->stats().unprotect_failures, 0u);

    // A NACKed packet is sent again.
    server.requestResend(0, ssrc, server.session(0).ssrcs.at(ssrc).highest);
    EXPECT_TRUE(serverSees(0, [&](const auto& s) { return s.ssrcs.at(ssrc).resent > 0; }));
    EXPECT_GE(channel->stats().packets_resent, 1u);

    // 20 % loss in the reports lowers the estimate; a REMB of 200 kbps caps it.
    const uint64_t before = channel->send_estimate();
    server.setReportedLoss(0, 51);
    EXPECT_TRUE(serverSees(0, [&](const auto&) { return channel->send_estimate() < before; }));
    // RTCP gives the lost fraction in 256ths, so 51 stands for 51 / 256, about 20 %.
    EXPECT_EQ(channel->stats().last_fraction_lost, 51);
    // The loss is taken back first, so that the cap is tested without reports that still push the
    // estimate down.
    server.setReportedLoss(0, 0);
    server.setRemb(0, 200000);
    EXPECT_TRUE(serverSees(0, [&](const auto&) { return channel->send_estimate() <= 200000; }));

    // Closing says BYE for the sending SSRC; the output file holds what was sent.
    sender->pc->Close();
    EXPECT_TRUE(
        serverSees(0, [&](const auto& s) { return std::find(s.byes.begin(), s.byes.end(), ssrc) != s.byes.end(); }));
    cricket::IvfFile output;
    ASSERT_TRUE(cricket::ReadIvfFile(outputPath, &output));
    // Sending went on after the snapshot, so the file may hold more frames than were compared
    // above, but not fewer.
    ASSERT_GE(output.frames.size(), frames.size());
    EXPECT_EQ(output.rate, 30u);
    for (size_t i = 0; i < output.frames.size(); ++i)
        ASSERT_EQ(output.frames[i], input.frames[i % input.frames.size()]) << "written frame " << i;
}

TEST_F(MediaCall, PliAndFirAskTheSendingSsrcForAKeyFrame)
{
    connect(*sender);
    const uint32_t ssrc = firstSsrc(*sender);
    auto channel = sender->channel();
    ASSERT_TRUE(channel);
    std::mutex lock;
    std::vector<uint32_t> asked;
    // The callback may run on another thread than the test, so the list is filled and read under a
    // lock.
    channel->SetKeyFrameRequestCallback([&](uint32_t which) {
        std::lock_guard<std::mutex> guard(lock);
        asked.push_back(which);
    });
    ASSERT_TRUE(serverSees(0, [&](const auto& s) { return s.ssrcs.count(ssrc) > 0; }));
    server.requestKeyFrame(0, ssrc);
    // Waiting for the first request to be counted before sending the second shows that each kind
    // counts once by itself: 1 after the PLI and 2 after the FIR.
    ASSERT_TRUE(serverSees(0, [&](const auto&) { return channel->stats().key_frame_requests == 1; }));
    server.requestFullIntra(0, ssrc);
    ASSERT_TRUE(serverSees(0, [&](const auto&) { return channel->stats().key_frame_requests == 2; }));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(asked, (std::vector<uint32_t>{ssrc, ssrc}));
    EXPECT_EQ(channel->stats().unprotect_failures, 0u);
}

TEST_F(MediaCall, ForwardedFramesAreAllCountedByTheOtherClient)
{
    // Created after the file record was withdrawn and without a track, so it only receives. It
    // connects second, which makes it session 1 at the server.
    Client receiver(server, 1, false);
    connect(*sender);
    const uint32_t ssrc = firstSsrc(*sender);
    webrtc::RTCOfferAnswerOptions receive;
    // With no track of its own, this client has to ask for video explicitly in its offer.
    receive.offer_to_receive_video = 1;
    // The answer announces the sender's SSRC with its stream and track names, so that the receiver
    // knows the stream before packets arrive.
    connect(receiver, receive, {{{ssrc, "stream", "camera"}}, false});
    server.forward(0, 1);

    // The receiver's reports on the forwarded stream: 40 packets and a forwarded SR in, none lost.
    ASSERT_TRUE(serverSees(1, [&](const auto& s) {
        // Joins both ends in one condition: the server must hold a report block about this SSRC,
        // and the receiver must have counted 40 packets and a sender report.
        for (const auto& block : s.lastBlocks)
            if (block.ssrc == ssrc && receiver.channel()->stats().rtp_received >= 40
                && receiver.channel()->stats().sender_reports_received > 0)
                return true;
        return false;
    }));
    // Copied once, so that both loss figures come from the same report.
    const auto blocks = server.session(1).lastBlocks;
    for (const auto& block : blocks)
        if (block.ssrc == ssrc) {
            EXPECT_EQ(block.cumulativeLost, 0);
            EXPECT_EQ(block.fractionLost, 0);
        }
    EXPECT_EQ(receiver.channel()->stats().unprotect_failures, 0u);
}

} // namespace peer_connection_test
