/*
 * Checks how the signaling proxy builds, keeps and closes its peer connection. The proxy gets its
 * factory from the function passed to its constructor, and the tests use that hook to hand in a
 * noting factory, none at all, or a working one. The first test looks at what reaches the factory
 * and at the error results. The second follows one connection from its creation through streams,
 * sources and tracks to Close, after which the proxy gives null.
 */
#include "media/media_client/video_client/video_signaling_proxy.h"

#include "media/rtc_kit/fake_video_capturer.h"
#include "media/rtc_kit/peer_connection_factory.h"
#include "tests/media/video_client/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

namespace video_signaling_proxy_test {

// A factory that notes what it was asked, on which thread, and refuses peer connections on demand.
class NotingFactory : public webrtc::PeerConnectionFactoryInterface {
public:
    void SetOptions(const Options&) override { }
    // Keeps copies, since configuration and constraints are only borrowed for the call, then
    // returns null, which MakePeerConnection reports as 6. The constraints are read without a
    // check and must not be null.
    std::shared_ptr<webrtc::PeerConnectionInterface> CreatePeerConnection(
        const webrtc::PeerConnectionInterface::RTCConfiguration& configuration,
        const webrtc::MediaConstraintsInterface* constraints, webrtc::PeerConnectionObserver*) override
    {
        // A Linux thread name has room for 15 characters and a terminating zero, which is why the
        // name expected below stops at "signalin".
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        type = configuration.type;
        servers = configuration.servers;
        mandatory = constraints->GetMandatory();
        return nullptr;
    }
    // This and the create calls below return null; the test with this factory ends at the refused
    // peer connection and does not need them.
    std::shared_ptr<webrtc::MediaStreamInterface> CreateLocalMediaStream(const std::string&) override
    {
        return nullptr;
    }
    std::shared_ptr<webrtc::VideoTrackInterface> CreateVideoTrack(const std::string&) override { return nullptr; }
    std::shared_ptr<webrtc::VideoSourceInterface> CreateVideoSource(std::unique_ptr<cricket::VideoCapturer>,
                                                                    const webrtc::MediaConstraintsInterface*) override
    {
        return nullptr;
    }
    std::shared_ptr<webrtc::VideoTrackInterface> CreateVideoTrack(
        const std::string&, std::shared_ptr<webrtc::VideoSourceInterface>) override
    {
        return nullptr;
    }
    bool uses_file_engine() const override { return false; }

    std::string threadName;
    // Starts at -1, so a configuration that never arrived can't pass for the expected 3.
    int type = -1;
    webrtc::PeerConnectionInterface::IceServers servers;
    webrtc::MediaConstraintsInterface::Constraints mandatory;
};

TEST(VideoSignalingProxyTest, PeerConnectionOnTheProxyThreadWithSdesKeys)
{
    videotest::VideoLogCapture log;
    auto noting = std::make_shared<NotingFactory>();
    std::vector<int> flags;
    {
        // Hands out a pointer that the test shares, so the notes can still be read after this
        // scope has ended the proxy.
        CVideoSignalingProxy proxy(nullptr, [&](int flag) {
            flags.push_back(flag);
            return noting;
        });
        EXPECT_EQ(proxy.MakePeerConnection(true, "stun:stun.example.net:3478"), 6);
    }
    EXPECT_EQ(flags, std::vector<int>{1});
    EXPECT_EQ(noting->threadName, "webrtc signalin");
    EXPECT_EQ(noting->type, 3) << "every kind of candidate";
    ASSERT_EQ(noting->servers.size(), 1u);
    EXPECT_EQ(noting->servers[0].uri, "stun:stun.example.net:3478");
    EXPECT_EQ(noting->servers[0].username, "");
    ASSERT_EQ(noting->mandatory.size(), 2u);
    EXPECT_EQ(noting->mandatory[0].key, "DtlsSrtpKeyAgreement");
    EXPECT_EQ(noting->mandatory[0].value, "false");
    EXPECT_EQ(noting->mandatory[1].key, "googCpuOveruseDetection");
    EXPECT_EQ(noting->mandatory[1].value, "true");
    EXPECT_EQ(log.containing("CreatePeerConnection failed").size(), 1u);

    // Having no factory gives 5, apart from the 6 of a refused connection, and a later create call
    // returns null.
    CVideoSignalingProxy none(nullptr, [](int) { return nullptr; });
    EXPECT_EQ(none.MakePeerConnection(false, ""), 5);
    EXPECT_EQ(log.containing("failed to initialize PeerConnectionFactory").size(), 1u);
    EXPECT_EQ(none.CreateLocalMediaStream("stream"), nullptr);
}

TEST(VideoSignalingProxyTest, ASecondMakeKeepsTheFirstPeerConnection)
{
    int made = 0;
    // Counts the requests for a factory: a second make returns 0 without asking again, so made
    // stays 1 and the new server address has no effect on the connection. The options are set
    // before the proxy gets the factory, and so before a connection exists.
    CVideoSignalingProxy proxy(nullptr, [&](int flag) {
        ++made;
        auto factory = webrtc::CreatePeerConnectionFactory(flag);
        if (factory)
            factory->SetOptions({{"127.0.0.1"}});
        return factory;
    });
    ASSERT_EQ(proxy.MakePeerConnection(false, ""), 0);
    // Taken before Close, as PeerConnection() returns null afterwards. The last check reads
    // through it that the connection was closed and not merely let go.
    const auto first = proxy.PeerConnection();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(proxy.MakePeerConnection(false, "stun:127.0.0.1:3478"), 0);
    EXPECT_EQ(proxy.PeerConnection(), first);
    EXPECT_EQ(made, 1);
    const auto stream = proxy.CreateLocalMediaStream("stream_label");
    ASSERT_NE(stream, nullptr);
    EXPECT_NE(proxy.CreateVideoTrack("video_fake_label"), nullptr);
    // A source that runs the camera, and the local track that shows and sends it.
    webrtc::MediaConstraints constraints;
    constraints.AddMandatory(webrtc::MediaConstraintsInterface::kMaxFrameRate, "15");
    const auto source = proxy.CreateVideoSource(std::make_unique<cricket::FakeVideoCapturer>(), &constraints);
    ASSERT_NE(source, nullptr);
    const auto track = proxy.CreateVideoTrack("video_cameralabel", source);
    ASSERT_NE(track, nullptr);
    // The track must refer to the very source passed in.
    EXPECT_EQ(track->GetSource(), source.get());

    EXPECT_EQ(proxy.Close(), 0);
    // Calls after Close are allowed and give null.
    EXPECT_EQ(proxy.CreateVideoSource(std::make_unique<cricket::FakeVideoCapturer>(), nullptr), nullptr);
    EXPECT_EQ(proxy.PeerConnection(), nullptr);
    EXPECT_EQ(proxy.CreateLocalMediaStream("again"), nullptr);
    EXPECT_EQ(first->ice_connection_state(), webrtc::PeerConnectionInterface::kIceConnectionClosed);
}

} // namespace video_signaling_proxy_test
