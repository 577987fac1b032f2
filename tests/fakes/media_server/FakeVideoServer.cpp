/*
 * Lets clients and scripted cameras see each other by tying a control plane to a media plane.
 * start() sets handlers on both; from then on a Subscribe runs through answerSubscribe(), which
 * allocates the client's send ids, publishes them, turns wanted stream ids into SSRCs, has the
 * media plane write the SDP answer and last connects senders and scripted sources to the session.
 * Receivers' feedback travels the other way, from the media plane to the source that sends the
 * SSRC. m_lock guards the maps and the scripted list, m_sourcesLock the sources; where both are
 * held, m_lock is taken first.
 */
#include "tests/fakes/media_server/FakeVideoServer.h"

#include <algorithm>

namespace fakes {

namespace {

// A scripted stream's SSRC is this base plus its stream id, so no table is needed: stream 1001 is
// sent as 0x5C0003E9.
constexpr uint32_t kScriptedSsrcBase = 0x5C000000;
// Every track a client receives comes in one remote stream, as the client takes only one.
constexpr const char* kRemoteStreamLabel = "remote_stream";

// Used for both the SDP track and the acknowledgement's mapping; the two must agree for the client
// to find the track.
std::string labelOf(uint32_t streamId)
{
    return "video_" + std::to_string(streamId);
}

StreamDescriptor scriptedStream(uint32_t streamId, uint32_t profileId, uint32_t groupId, uint32_t kbps)
{
    StreamDescriptor stream;
    stream.set_stream_id(streamId);
    // Must match the frame rate addParticipant() gives the source that really sends the stream.
    stream.set_framerate(15);
    stream.set_max_bitrate_kbps(kbps);
    stream.set_track_label("video_cameralabel");
    stream.set_profile_id(profileId);
    stream.set_group_id(groupId);
    return stream;
}

} // namespace

FakeVideoServer::FakeVideoServer() = default;

FakeVideoServer::~FakeVideoServer()
{
    // Has to come before the members go: m_sources is destroyed first of them, while the planes'
    // handlers still use it through this.
    stop();
}

bool FakeVideoServer::start()
{
    // A receiver's PLI, FIR or NACK of a scripted stream goes to its source (the media server's lock
    // held: the sources only take note).
    m_media.setFeedbackHandler([this](const FakeMediaServer::Feedback& feedback) {
        // An SSRC no source sends, such as a forwarded client's, matches nothing below and its
        // feedback is dropped here.
        std::lock_guard<std::mutex> lock(m_sourcesLock);
        for (const auto& source : m_sources)
            if (source->sends(feedback.ssrc))
                source->onFeedback(feedback);
    });
    m_control.setEndHandler([this](int session) {
        // mediaSession() takes and releases m_lock before m_sourcesLock is taken; -1 means no
        // Subscribe was answered, so no source can be sending there.
        const int media = mediaSession(session);
        if (media < 0)
            return;
        std::lock_guard<std::mutex> lock(m_sourcesLock);
        for (const auto& source : m_sources)
            source->removeSession(media);
    });
    m_control.setIndexAfterJoin(true);
    m_control.setSubscribeHandler(
        [this](int session, const SubscribeFrame& subscribe) { return answerSubscribe(session, subscribe); });
    // The handlers are in place before either plane runs. If the media plane fails, the control
    // plane is not started; if only the control plane fails, the media plane runs until stop().
    return m_media.start() && m_control.start();
}

void FakeVideoServer::stop()
{
    // Each source's thread ends without the sources' lock held: it may be waiting for the media
    // server's lock, which the server's thread may hold while it waits for the sources' lock.
    std::vector<FakeVideoSource*> sources;
    {
        std::lock_guard<std::mutex> lock(m_sourcesLock);
        for (const auto& source : m_sources)
            sources.push_back(source.get()); // never removed before the server goes
    }
    for (FakeVideoSource* source : sources)
        source->stop();
    // The media plane goes last because the control plane's Subscribe handler calls into it.
    m_control.stop();
    m_media.stop();
}

uint32_t FakeVideoServer::addParticipant(uint32_t profileId)
{
    std::vector<StreamDescriptor> sources;
    uint32_t group = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Groups count up from 100, so the first participant has streams 1001 and 1002. Clients
        // use 10 + their session number, which stays clear of these below session 90.
        group = m_nextGroup++;
        m_scripted.push_back(scriptedStream(group * 10 + 1, profileId, group, 600));
        m_scripted.push_back(scriptedStream(group * 10 + 2, profileId, group, 50));
        sources = m_scripted;
    }
    auto source = std::make_unique<FakeVideoSource>(
        m_media,
        std::vector<FakeVideoSource::Layer>{{kScriptedSsrcBase + group * 10 + 1, 640, 480, 600},
                                            {kScriptedSsrcBase + group * 10 + 2, 160, 120, 50}},
        15);
    {
        std::lock_guard<std::mutex> lock(m_sourcesLock);
        m_sources.push_back(std::move(source));
    }
    // The control plane is handed the full list, not just the new pair, and only after the source
    // is stored, so a client that reads the Index and asks for a stream finds a source to switch
    // on.
    m_control.setExtraSources(std::move(sources));
    return group;
}

void FakeVideoServer::setProfileForToken(const std::string& token, uint32_t profileId)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_tokenProfiles[token] = profileId;
}

uint32_t FakeVideoServer::profileOfSession(int session) const
{
    const uint32_t numbered = 5000 + static_cast<uint32_t>(session);
    std::map<std::string, uint32_t> known;
    {
        // The map is copied so that m_lock is not held while the control plane is asked for its
        // upgrades.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_tokenProfiles.empty())
            return numbered;
        known = m_tokenProfiles;
    }
    for (const ControlUpgrade& upgrade : m_control.upgrades()) {
        if (upgrade.session != session)
            continue;
        // "a=1; _relay_session=<token>; b=2"
        const std::string cookies = "; " + upgrade.header("cookie");
        const std::string name = "; _relay_session=";
        const size_t at = cookies.find(name);
        if (at == std::string::npos)
            return numbered;
        const size_t start = at + name.size();
        // For "a=1; _relay_session=tok; b=2" start is 22 and the next semicolon 25, giving three
        // characters. With no semicolon after it, the length is huge and substr stops at the end
        // of the text.
        const std::string token = cookies.substr(start, cookies.find(';', start) - start);
        const auto found = known.find(token);
        return found == known.end() ? numbered : found->second;
    }
    return numbered;
}

int FakeVideoServer::mediaSession(int controlSession) const
{
    // m_lock is not recursive, so code that already holds it, like answerSubscribe(), must read
    // the map directly.
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_mediaSessions.find(controlSession);
    return found == m_mediaSessions.end() ? -1 : found->second;
}

FakeVideoSource::LayerStats FakeVideoServer::scriptedSent(uint32_t streamId) const
{
    std::lock_guard<std::mutex> lock(m_sourcesLock);
    for (const auto& source : m_sources)
        if (source->sends(kScriptedSsrcBase + streamId))
            return source->stats(kScriptedSsrcBase + streamId);
    return {};
}

uint32_t FakeVideoServer::announcedSsrc(uint32_t streamId) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_announced.find(streamId);
    return found == m_announced.end() ? 0 : found->second;
}

std::vector<StreamDescriptor> FakeVideoServer::allocate(int session, const SubscribeFrame& subscribe)
{
    const uint32_t group = 10 + static_cast<uint32_t>(session);
    const uint32_t profile = profileOfSession(session);
    std::vector<StreamDescriptor> allocated;
    for (const StreamDescriptor& wanted : subscribe.send_streams()) {
        StreamDescriptor stream = wanted;
        // Ids restart at + 1 on every Subscribe, so the same order gives the same ids: session 3
        // gets group 13 and streams 131, 132. An eleventh stream would reach 141, the first id of
        // group 14.
        stream.set_stream_id(group * 10 + static_cast<uint32_t>(allocated.size()) + 1);
        stream.set_group_id(group);
        stream.set_profile_id(profile);
        if (stream.track_label().empty())
            stream.set_track_label("video_cameralabel");
        allocated.push_back(stream);
    }
    return allocated;
}

// On the control plane's thread, one Subscribe at a time.
SubscribeAnswer FakeVideoServer::answerSubscribe(int session, const SubscribeFrame& subscribe)
{
    // allocate() takes m_lock itself, so it must run before the lock below.
    const std::vector<StreamDescriptor> allocated = allocate(session, subscribe);
    m_control.setSendStreams(session, allocated);
    // Read after this session's streams are stored and before m_lock is taken.
    const std::map<int, std::vector<StreamDescriptor>> senders = m_control.sendStreams();
    FakeMediaServer::AnswerOptions options;
    SubscribeAnswer answer;
    for (const StreamDescriptor& stream : allocated) {
        StreamAllocation allocation;
        allocation.set_track_label(stream.track_label());
        allocation.set_stream_id(stream.stream_id());
        allocation.set_group_id(stream.group_id());
        answer.allocations.push_back(allocation);
    }
    std::vector<int> forwardFrom;
    std::vector<uint32_t> scriptedWanted; // the SSRCs of the scripted streams asked for
    std::lock_guard<std::mutex> lock(m_lock);
    for (const uint32_t wanted : subscribe.receive_stream_ids()) {
        uint32_t ssrc = 0;
        for (const auto& [other, streams] : senders) {
            const auto place = std::find_if(streams.begin(), streams.end(),
                                            [&](const StreamDescriptor& s) { return s.stream_id() == wanted; });
            const auto media = m_mediaSessions.find(other);
            if (other == session || place == streams.end() || media == m_mediaSessions.end())
                continue;
            const std::vector<uint32_t> layers = m_media.simulcastSsrcs(media->second);
            // With send streams 131 and 132, a wish for 132 has place 1 and gets the second
            // simulcast SSRC. A place beyond the offered SSRCs leaves ssrc at 0.
            const size_t layer = static_cast<size_t>(place - streams.begin());
            if (layer < layers.size()) {
                ssrc = layers[layer];
                forwardFrom.push_back(media->second);
            }
            break;
        }
        const bool scripted = std::any_of(m_scripted.begin(), m_scripted.end(),
                                          [&](const StreamDescriptor& s) { return s.stream_id() == wanted; });
        // A client's stream wins over a scripted one with the same id.
        if (!ssrc && scripted) {
            ssrc = kScriptedSsrcBase + wanted;
            scriptedWanted.push_back(ssrc);
        }
        // An unknown id, or the client's own stream, is left out of the tracks and the mapping;
        // the rest of the Subscribe is still answered.
        if (!ssrc)
            continue;
        m_announced[wanted] = ssrc;
        options.tracks.push_back({ssrc, kRemoteStreamLabel, labelOf(wanted)});
        TrackMapping mapping;
        mapping.set_stream_id(wanted);
        mapping.set_ssrc(ssrc);
        mapping.set_track_label(labelOf(wanted));
        answer.tracks.push_back(mapping);
    }
    int media = -1;
    if (const auto known = m_mediaSessions.find(session); known != m_mediaSessions.end()) {
        media = known->second;
        answer.answer = subscribe.has_sdp_offer() ? m_media.answerAgain(media, subscribe.sdp_offer(), options)
                                                  : m_media.answerAgain(media, options);
    } else if (subscribe.has_sdp_offer()) {
        answer.answer = m_media.answer(subscribe.sdp_offer(), options);
        if (!answer.answer.empty()) {
            // The new session is taken to be the last one, which holds because Subscribes come one
            // at a time.
            media = m_media.sessions() - 1;
            m_mediaSessions[session] = media;
        }
    }
    // An offer the media plane cannot answer (no credentials or key) gets no answer.
    if (answer.answer.empty())
        answer.sdp = SubscribeAnswer::Sdp::None;
    // Waits until here because the receiver's media session may only just have been opened. A
    // sender appears twice when two of its layers are wanted.
    for (const int from : forwardFrom)
        if (media >= 0)
            m_media.addForward(from, media);
    // The scripted streams this Subscribe names go into the session from now on, the others no more.
    if (media >= 0) {
        // m_sourcesLock is taken inside m_lock here; taking them the other way round elsewhere
        // could deadlock.
        std::lock_guard<std::mutex> sourcesLock(m_sourcesLock);
        for (const auto& source : m_sources)
            for (const uint32_t ssrc : source->ssrcs())
                source->setReceiving(
                    ssrc, media, std::find(scriptedWanted.begin(), scriptedWanted.end(), ssrc) != scriptedWanted.end());
    }
    return answer;
}

} // namespace fakes
