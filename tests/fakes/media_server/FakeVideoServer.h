#pragma once

// FakeVideoServer: the fake media server with its two planes joined, for the video client's
// end-to-end tests and the demo. A joining client gets an Index of the call after its JoinAck.
// The control plane's Subscribes are answered by the media plane:
// a control session's first Subscribe with an offer opens its media session (answered for that
// offer), later ones answer that session again (taking a later offer's SSRCs); the acknowledgement allocates the Subscribe's send
// streams (the session's group 10 + its number, stream ids group × 10 + 1, + 2 … in the
// Subscribe's order, its participant's profile the one set for its session token, else 5000 + its
// number, the label the client gave or
// "video_cameralabel"), which the Indexes name from then on, and for each stream the client asks to receive that another client sends, the answer
// announces the sender's SSRC of that stream (the stream's place among the sender's send streams
// is its place in the sender's offered simulcast group) under the label "video_<stream id>", all of
// a receiver's tracks in its one remote stream, the
// acknowledgement maps the stream to that SSRC and label, and the sender's media session is
// forwarded into the receiver's. So real clients see each other.
//
// Scripted participants are sources in every Index: one group each of two VP8 streams, 640x480 at
// 600 kbps and 160x120 at 50 kbps (15 frames a second); a client that asks for one of their
// streams gets its track announced and the fake camera's pattern on it, sent by the participant's
// own source (FakeVideoSource.h) while some session receives it, with sender reports, key frames on
// its PLI or FIR and resends on its NACK. A client that subscribes again without the stream, or
// whose control session ends, no longer receives it. Everything runs on the planes' and the
// sources' own threads; every method may be called from any thread.

#include "tests/fakes/media_server/FakeControlPlane.h"
#include "tests/fakes/media_server/FakeMediaServer.h"
#include "tests/fakes/media_server/FakeVideoSource.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fakes {

class FakeVideoServer {
public:
    FakeVideoServer();
    ~FakeVideoServer();
    FakeVideoServer(const FakeVideoServer&) = delete;
    FakeVideoServer& operator=(const FakeVideoServer&) = delete;

    // False when either plane cannot start.
    bool start();
    void stop();

    std::string controlUrl() const { return m_control.url(); }
    std::string secureControlUrl() const { return m_control.secureUrl(); }
    std::string caFile() const { return m_control.caFile(); }
    std::string stunUrl() const { return m_media.stunUri(); }

    // A scripted participant of that profile; its group id (its streams: group × 10 + 1 and + 2).
    uint32_t addParticipant(uint32_t profileId);
    // The profile of the clients whose upgrade carried the cookie "_relay_session=<token>": their
    // send streams name it in place of 5000 + the session's number (as the service knows a user by
    // the session cookie). Set before such a client joins.
    void setProfileForToken(const std::string& token, uint32_t profileId);

    // The media session of a control session; -1 before its first answered Subscribe.
    int mediaSession(int controlSession) const;
    // The SSRC the answers announce for a stream id; 0 when none was announced yet.
    uint32_t announcedSsrc(uint32_t streamId) const;
    // What a scripted participant's stream has sent so far (all zero for another stream id).
    FakeVideoSource::LayerStats scriptedSent(uint32_t streamId) const;

    FakeMediaServer& media() { return m_media; }
    FakeControlPlane& control() { return m_control; }

private:
    SubscribeAnswer answerSubscribe(int session, const SubscribeFrame& subscribe);
    std::vector<StreamDescriptor> allocate(int session, const SubscribeFrame& subscribe);
    uint32_t profileOfSession(int session) const;

    FakeMediaServer m_media;
    FakeControlPlane m_control;
    mutable std::mutex m_lock;
    std::map<int, int> m_mediaSessions; // control session → media session
    std::map<uint32_t, uint32_t> m_announced;
    std::vector<StreamDescriptor> m_scripted;
    std::map<std::string, uint32_t> m_tokenProfiles;
    uint32_t m_nextGroup = 100;
    // The scripted participants' sources: only ever added to, never with m_lock taken after it.
    mutable std::mutex m_sourcesLock;
    std::vector<std::unique_ptr<FakeVideoSource>> m_sources;
};

} // namespace fakes
