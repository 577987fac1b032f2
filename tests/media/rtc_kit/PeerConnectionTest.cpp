#include "media/rtc_kit/peer_connection.h"
#include "media/rtc_kit/peer_connection_factory.h"
#include "tests/fakes/media_server/FakeMediaServer.h"

#include <nice/agent.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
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
        note([&] { gatheringComplete = gatheringComplete || state == PeerConnectionInterface::kIceGatheringComplete; });
    }
    void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override
    {
        note([&] { candidates.push_back(candidate->candidate()); });
    }

    template <typename Condition>
    bool waitFor(Condition condition, std::chrono::milliseconds bound = 15s)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, bound, [&] { return condition(); });
    }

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
    std::unique_ptr<webrtc::SessionDescriptionInterface> created;
    int setDone = 0;

private:
    rtc::Thread* m_signaling;
};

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
    Client(fakes::FakeMediaServer& server, int flag, bool withTrack = true)
    {
        handle = webrtc::CreatePeerConnectionFactory(flag);
        factory = static_cast<webrtc::PeerConnectionFactory*>(handle.get());
        factory->SetOptions({{"127.0.0.1"}});
        recorder = std::make_unique<Recorder>(factory->signaling_thread());
        pc = factory->CreatePeerConnection({{server.stunUri(), "", ""}}, nullptr, recorder.get());
        if (withTrack) {
            auto stream = factory->CreateLocalMediaStream("stream");
            stream->AddTrack(factory->CreateVideoTrack("camera"));
            EXPECT_TRUE(pc->AddStream(stream));
        }
    }
    ~Client()
    {
        if (pc)
            pc->Close();
        EXPECT_EQ(recorder->offThread, 0) << "an observer was called off the signalling thread";
    }

    // Offer, local description, gathering done: the offer's text with its candidates.
    std::string offerGathered(const webrtc::RTCOfferAnswerOptions& options = {})
    {
        pc->CreateOffer(std::make_shared<CreateObserver>(recorder.get()), options);
        EXPECT_TRUE(recorder->waitFor([&] { return recorder->created || !recorder->failure.empty(); }));
        if (!recorder->created)
            return "";
        pc->SetLocalDescription(std::make_shared<SetObserver>(recorder.get()), recorder->created.release());
        EXPECT_TRUE(recorder->waitFor([&] { return recorder->gatheringComplete && recorder->setDone == 1; }));
        std::string text;
        pc->local_description()->ToString(&text);
        return text;
    }

    void answerWith(const std::string& text)
    {
        webrtc::SdpParseError error;
        auto answer = webrtc::CreateSessionDescription("answer", text, &error);
        ASSERT_TRUE(answer) << error.description;
        pc->SetRemoteDescription(std::make_shared<SetObserver>(recorder.get()), answer.release());
    }

    bool reached(PeerConnectionInterface::IceConnectionState state)
    {
        return recorder->waitFor([&] {
            return std::find(recorder->states.begin(), recorder->states.end(), state) != recorder->states.end();
        });
    }

    std::shared_ptr<cricket::VideoChannel> channel()
    {
        return static_cast<webrtc::PeerConnection*>(pc.get())->video_channel();
    }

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
    void TearDown() override { client.reset(); }

    fakes::FakeMediaServer server;
    std::unique_ptr<Client> client;
};

TEST_F(PeerConnectionCall, IceCompletesAgainstTheLiteServerWithASrflxAtTheOffsetPort)
{
    const std::string offer = client->offerGathered();
    int hostPort = 0, srflxPort = 0;
    for (const cricket::Candidate& c : client->recorder->candidates) {
        EXPECT_EQ(c.address, "127.0.0.1");
        (c.type == "host" ? hostPort : srflxPort) = c.port;
    }
    ASSERT_NE(hostPort, 0);
    EXPECT_EQ(srflxPort, hostPort + 1000);
    EXPECT_GT(server.stunRequests(), 0);
    EXPECT_NE(offer.find(" " + std::to_string(srflxPort) + " typ srflx"), std::string::npos) << offer;

    client->answerWith(server.answer(offer));
    ASSERT_TRUE(client->reached(PeerConnectionInterface::kIceConnectionCompleted)) << server.checksAnswered();
    {
        std::lock_guard<std::mutex> guard(client->recorder->lock);
        EXPECT_EQ(client->recorder->failure, "");
        EXPECT_EQ(client->recorder->setDone, 2);
        const std::vector<PeerConnectionInterface::IceConnectionState> expected = {
            PeerConnectionInterface::kIceConnectionChecking, PeerConnectionInterface::kIceConnectionConnected,
            PeerConnectionInterface::kIceConnectionCompleted};
        EXPECT_EQ(client->recorder->states, expected);
    }
    EXPECT_GT(server.nominations(), 0);
    EXPECT_EQ(server.checksRefused(), 0);
    EXPECT_EQ(client->pc->ice_connection_state(), PeerConnectionInterface::kIceConnectionCompleted);

    // The agent as it was set up, read back on its own thread; its signals came there only.
    auto* connection = static_cast<webrtc::PeerConnection*>(client->pc.get());
    client->factory->network_thread()->Invoke([&] {
        NiceAgent* agent = connection->ice_transport()->agent();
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
        g_free(stun);
    });
    EXPECT_EQ(connection->ice_transport()->stray_callbacks(), 0);
    EXPECT_EQ(server.clientUfrag().empty(), false);
}

TEST_F(PeerConnectionCall, AWrongIcePasswordFails)
{
    server.setCheckPassword("not-the-answers-password");
    client->answerWith(server.answer(client->offerGathered()));
    EXPECT_TRUE(client->reached(PeerConnectionInterface::kIceConnectionFailed));
    EXPECT_GT(server.checksRefused(), 0);
    EXPECT_EQ(server.nominations(), 0);
}

TEST_F(PeerConnectionCall, UnusableAnswersAndOptionsReachOnFailure)
{
    const std::string offer = client->offerGathered();
    const std::string good = server.answer(offer);
    for (const std::string& cut : {std::string("a=rtcp-mux\r\n"), std::string("a=rtpmap:100 VP8/90000\r\n")}) {
        std::string bad = good;
        if (cut.find("rtpmap") != std::string::npos) // VP8 gone from the answer altogether
            bad.replace(bad.find("RTP/SAVPF 100 "), 14, "RTP/SAVPF ");
        bad.erase(bad.find(cut), cut.size());
        client->recorder->failure.clear();
        client->answerWith(bad);
        EXPECT_TRUE(client->recorder->waitFor([&] { return !client->recorder->failure.empty(); })) << cut;
    }
    EXPECT_EQ(client->recorder->setDone, 1) << "only the local description was taken";

    webrtc::RTCOfferAnswerOptions options;
    options.offer_to_receive_video = 2;
    {
        std::lock_guard<std::mutex> guard(client->recorder->lock);
        client->recorder->failure.clear();
    }
    client->pc->CreateOffer(std::make_shared<CreateObserver>(client->recorder.get()), options);
    EXPECT_TRUE(client->recorder->waitFor([&] { return !client->recorder->failure.empty(); }));
    EXPECT_FALSE(client->recorder->created);
}

TEST(PeerConnectionFactory, DtlsSrtpGivesNoConnectionAndTheFileRecordIsTaken)
{
    webrtc::FileMediaRecord record{"in.ivf", ""};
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
    EXPECT_FALSE(plain->CreatePeerConnection({}, &dtls, &observer));
    webrtc::MediaConstraints sdes({{"DtlsSrtpKeyAgreement", "false"}}, {});
    auto pc = plain->CreatePeerConnection({}, &sdes, &observer);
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
        if (c.ok) {
            EXPECT_EQ(host, "127.0.0.1");
            EXPECT_EQ(port, c.port);
        }
    }
}

} // namespace peer_connection_test
