#pragma once

// The fake media server's control plane: the video control channel on WebSocket and secure
// WebSocket (certificates of a test authority made when it starts) on 127.0.0.1, for the video
// client's tests. Every connection is one session of one call. An upgrade is accepted only on
// the control path with the "kivo" sub-protocol, the cookie "_relay_session=<token>" (any token
// unless one is set) and "X-Kivo-Control-Version: 2"; a scripted status can refuse it.
//
// Each binary message must be a video signal frame (type byte 2) carrying one SignalFrame;
// everything received is recorded. The server answers Join with a scripted JoinAck, Subscribe
// with a scripted SubscribeAck, then sends every session of the call an Index of the other
// sessions' send streams (again when a session that sent ends), and Leave with a LeaveAck (unless told not to). Tests also push
// Index, Bitrates and ClientInfo frames, raw bytes or frames, and close sessions. The server runs
// its own thread; every method may be called from any thread.

#include "media/media_client/video_client/video_control.pb.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fakes {

struct ControlUpgrade {
    int session = 0;
    bool secure = false;
    std::string path;
    std::map<std::string, std::string> headers; // names in lower case
    int status = 0;
    std::string header(const std::string& name) const;
};

// One message a client sent.
struct ControlMessage {
    int session = 0;
    std::vector<uint8_t> bytes; // the whole WebSocket message
    bool parsed = false;        // a video signal frame with a SignalFrame
    SignalFrame frame;
};

// How the server answers a Subscribe.
struct SubscribeAnswer {
    enum class Sdp { Given, None, Garbage };
    Sdp sdp = Sdp::Given;
    std::string answer = "v=0\r\n"; // with Sdp::Given
    uint32_t status = 0;            // 0: no error frame; 206 or 400 and up
    // Allocations: one per send stream of the Subscribe unless listed here.
    std::vector<StreamAllocation> allocations;
    bool allocateSendStreams = true;
    std::vector<TrackMapping> tracks;
};

class FakeControlPlane {
public:
    static constexpr const char* kPath = "/video/control";

    FakeControlPlane();
    ~FakeControlPlane();
    FakeControlPlane(const FakeControlPlane&) = delete;
    FakeControlPlane& operator=(const FakeControlPlane&) = delete;

    bool start();
    void stop();

    // "ws://127.0.0.1:<port>/video/control" and the "wss://localhost:<port>..." form.
    std::string url() const;
    std::string secureUrl() const;
    std::string caFile() const;

    // The only token accepted (any when empty).
    void setToken(const std::string& token);
    // A status other than 101 refuses every upgrade with it; 0 never answers.
    void setUpgradeStatus(int status);
    // JoinAck: 0 plain; 400 and up: with an error of that status and "refused".
    void setJoinStatus(uint32_t status);
    void setSubscribeAnswer(SubscribeAnswer answer);
    // With Sdp::Given, the answer comes from this function of the session and the Subscribe's offer
    // (called on the server's thread) instead of the script's text; none: the script's.
    using SdpAnswerer = std::function<std::string(int session, const std::string& offer)>;
    void setSdpAnswerer(SdpAnswerer answerer);
    void setAnswerLeave(bool answer);
    // Whether each SubscribeAck, and the end of a session that sent, is followed by the Indexes of
    // the call (the default); off, only the test's own Indexes reach the sessions.
    void setIndexAfterSubscribe(bool send);
    // Whether each plain JoinAck is followed by an Index of the call to that session (off by default).
    void setIndexAfterJoin(bool send);
    // Answers every Subscribe in place of the scripted answer and the answerer (none: those again).
    // Called on the server's thread, with the session and the Subscribe as received.
    using SubscribeHandler = std::function<SubscribeAnswer(int session, const SubscribeFrame& subscribe)>;
    void setSubscribeHandler(SubscribeHandler handler);
    // Called on the server's thread when a session ends (its connection closed).
    using EndHandler = std::function<void(int session)>;
    void setEndHandler(EndHandler handler);
    // Sources every Index names besides the other sessions' send streams (scripted participants).
    void setExtraSources(std::vector<StreamDescriptor> sources);
    // The send streams of each open session, from its last Subscribe (or as a handler set them).
    std::map<int, std::vector<StreamDescriptor>> sendStreams() const;
    // The session's send streams as the Indexes name them from now on (a handler's allocation).
    void setSendStreams(int session, std::vector<StreamDescriptor> streams);

    // Sent to one session; false when it is not open.
    bool sendIndex(int session, const IndexFrame& index);
    bool sendBitrates(int session, const BitrateFrame& bitrates);
    bool sendClientInfo(int session, const ClientInfoFrame& info);
    bool sendFrame(int session, const SignalFrame& frame);
    // One binary WebSocket message of these bytes.
    bool sendRaw(int session, const std::vector<uint8_t>& bytes);
    // One WebSocket frame of the opcode (a pong: 0xA).
    bool sendWebSocketFrame(int session, uint8_t opcode, const std::vector<uint8_t>& payload);
    // A close frame from the server.
    bool closeSession(int session);

    std::vector<ControlUpgrade> upgrades() const;
    std::vector<ControlMessage> received() const;
    // The parsed frames of that type, of every session (0) or one.
    std::vector<ControlMessage> received(SignalFrame_Type type, int session = 0) const;
    // The sessions whose upgrade was accepted, in order.
    std::vector<int> sessions() const;

    bool waitForUpgrades(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool waitForFrames(SignalFrame_Type type, size_t count, int session = 0,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool waitForSessions(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace fakes
