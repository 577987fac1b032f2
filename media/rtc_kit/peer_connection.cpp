#include "media/rtc_kit/peer_connection.h"

#include "media/kit_adaptations/logging.h"

namespace webrtc {
inline namespace kivo_kit {

namespace {

std::vector<cricket::LocalVideoTrack> localTracks(const std::vector<std::shared_ptr<MediaStreamInterface>>& streams)
{
    std::vector<cricket::LocalVideoTrack> tracks;
    for (const auto& stream : streams)
        for (const auto& track : stream->GetVideoTracks())
            tracks.push_back({stream->label(), track->id()});
    return tracks;
}

PeerConnectionInterface::IceConnectionState fromIce(cricket::IceState state)
{
    switch (state) {
    case cricket::IceState::kNew: return PeerConnectionInterface::kIceConnectionNew;
    case cricket::IceState::kChecking: return PeerConnectionInterface::kIceConnectionChecking;
    case cricket::IceState::kConnected: return PeerConnectionInterface::kIceConnectionConnected;
    case cricket::IceState::kCompleted: return PeerConnectionInterface::kIceConnectionCompleted;
    case cricket::IceState::kFailed: return PeerConnectionInterface::kIceConnectionFailed;
    case cricket::IceState::kDisconnected: break;
    }
    return PeerConnectionInterface::kIceConnectionDisconnected;
}

} // namespace

PeerConnection::PeerConnection(Media media, cricket::IceConfig ice, PeerConnectionObserver* observer)
    : m_media(std::move(media)), m_signaling(m_media.signaling), m_network(m_media.network),
      m_iceConfig(std::move(ice)), m_observer(observer)
{
}

PeerConnection::~PeerConnection()
{
    if (m_engine)
        m_engine->Stop();
    if (m_channel)
        m_channel->Stop(false);
    if (m_ice)
        m_ice->Stop();
}

std::shared_ptr<cricket::VideoChannel> PeerConnection::video_channel() const
{
    std::lock_guard<std::mutex> guard(m_channelLock);
    return m_channel;
}

template <typename Task>
void PeerConnection::postSignaling(Task task)
{
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    m_signaling->Post([weak, task = std::move(task)]() mutable {
        if (auto self = weak.lock())
            if (!self->m_closed)
                task(*self);
    });
}

bool PeerConnection::AddStream(std::shared_ptr<MediaStreamInterface> stream)
{
    return m_signaling->Invoke<bool>([&] {
        if (!stream || m_closed)
            return false;
        for (const auto& known : m_streams)
            if (known->label() == stream->label())
                return false;
        m_streams.push_back(stream);
        return true;
    });
}

void PeerConnection::RemoveStream(const std::shared_ptr<MediaStreamInterface>& stream)
{
    m_signaling->Invoke([&] { std::erase(m_streams, stream); });
}

void PeerConnection::CreateOffer(std::shared_ptr<CreateSessionDescriptionObserver> observer,
                                 const MediaConstraintsInterface* constraints)
{
    CreateOffer(std::move(observer), ConvertConstraintsToOfferAnswerOptions(constraints));
}

void PeerConnection::CreateOffer(std::shared_ptr<CreateSessionDescriptionObserver> observer,
                                 const RTCOfferAnswerOptions& options)
{
    if (!observer)
        return;
    postSignaling([observer, options](PeerConnection& self) {
        std::string error;
        auto offer = self.m_sessionFactory.CreateOffer(options, localTracks(self.m_streams), &error);
        if (!offer) {
            observer->OnFailure("CreateOffer failed: " + error);
            return;
        }
        observer->OnSuccess(new SessionDescriptionInterface(SessionDescriptionInterface::kOffer, std::move(*offer)));
    });
}

void PeerConnection::applyDescription(std::shared_ptr<SetSessionDescriptionObserver> observer,
                                      SessionDescriptionInterface* desc, const char* type, const char* call,
                                      std::string (PeerConnection::*apply)(const SessionDescriptionInterface&))
{
    std::shared_ptr<SessionDescriptionInterface> owned(desc);
    postSignaling([observer, owned, type, call, apply](PeerConnection& self) {
        const std::string error = !owned || owned->type() != type
            ? std::string("a description of type ") + type + " is expected"
            : (self.*apply)(*owned);
        if (!observer)
            return;
        if (error.empty())
            observer->OnSuccess();
        else
            observer->OnFailure(std::string(call) + " failed: " + error);
    });
}

void PeerConnection::SetLocalDescription(std::shared_ptr<SetSessionDescriptionObserver> observer,
                                         SessionDescriptionInterface* desc)
{
    applyDescription(std::move(observer), desc, SessionDescriptionInterface::kOffer, "SetLocalDescription",
                     &PeerConnection::applyLocal);
}

void PeerConnection::SetRemoteDescription(std::shared_ptr<SetSessionDescriptionObserver> observer,
                                          SessionDescriptionInterface* desc)
{
    applyDescription(std::move(observer), desc, SessionDescriptionInterface::kAnswer, "SetRemoteDescription",
                     &PeerConnection::applyRemote);
}

std::string PeerConnection::applyLocal(const SessionDescriptionInterface& offer)
{
    const cricket::SessionDescription description = offer.description();
    if (m_ice) {
        // A re-offer keeps the gathered candidates.
        cricket::SessionDescription next = description;
        if (next.video && m_local && m_local->description().video)
            next.video->candidates = m_local->description().video->candidates;
        m_local.reset(new SessionDescriptionInterface(offer.type(), next));
        return "";
    }
    cricket::IceConfig config = m_iceConfig;
    config.ufrag = description.ice_ufrag;
    config.pwd = description.ice_pwd;
    const auto& key = m_sessionFactory.master_key();
    if (!m_sendSrtp.SetSend(key.data(), key.size()))
        return "the SRTP key was refused";
    m_ice = std::make_unique<cricket::IceTransport>(m_network.get(), this);
    // The description must be in place before the first candidate is added to it.
    m_local.reset(new SessionDescriptionInterface(offer.type(), description));
    if (m_observer)
        m_observer->OnIceGatheringChange(kIceGatheringGathering);
    return m_ice->Start(config) ? "" : "ICE could not start";
}

std::string PeerConnection::applyRemote(const SessionDescriptionInterface& desc)
{
    if (!m_local || !m_ice)
        return "no local offer";
    const cricket::SessionDescription answer = desc.description();
    std::vector<uint8_t> key;
    std::string why;
    if (!cricket::CheckAnswer(m_local->description(), answer, &key, &why))
        return why;
    const bool keyTaken = m_recvSrtp.SetRecv(key.data(), key.size());
    std::fill(key.begin(), key.end(), 0);
    if (!keyTaken)
        return "the SRTP key was refused";
    if (!m_ice->SetRemote(answer.ice_ufrag, answer.ice_pwd, answer.video->candidates))
        return "ICE refused the remote candidates";
    m_remote.reset(new SessionDescriptionInterface(desc.type(), answer));
    if (m_channel)
        return "";
    const cricket::SessionDescription local = m_local->description();
    std::vector<uint32_t> ssrcs;
    if (local.video)
        for (const auto& stream : local.video->streams)
            ssrcs.insert(ssrcs.end(), stream.ssrcs.begin(), stream.ssrcs.end());
    cricket::IceTransport* ice = m_ice.get();
    auto channel = std::make_shared<cricket::VideoChannel>(
        m_media.worker,
        [ice](const cricket::IcePacket* packets, size_t count) { return ice->SendMany(packets, count); }, &m_sendSrtp,
        &m_recvSrtp, ssrcs.empty() ? 1u : ssrcs.front(),
        local.video && !local.video->streams.empty() ? local.video->streams.front().cname : "kivo");
    channel->SetSendSsrcs(ssrcs);
    std::lock_guard<std::mutex> guard(m_channelLock);
    m_channel = std::move(channel);
    return "";
}

bool PeerConnection::AddIceCandidate(const IceCandidateInterface* candidate)
{
    if (!candidate)
        return false;
    const cricket::Candidate copy = candidate->candidate();
    return m_signaling->Invoke<bool>([&] {
        if (m_closed || !m_ice || !m_remote)
            return false;
        return m_ice->AddRemoteCandidate(copy);
    });
}

const SessionDescriptionInterface* PeerConnection::local_description() const
{
    return m_signaling->Invoke<const SessionDescriptionInterface*>([this] { return m_local.get(); });
}

const SessionDescriptionInterface* PeerConnection::remote_description() const
{
    return m_signaling->Invoke<const SessionDescriptionInterface*>([this] { return m_remote.get(); });
}

PeerConnectionInterface::IceConnectionState PeerConnection::ice_connection_state()
{
    return m_signaling->Invoke<IceConnectionState>([this] { return m_iceState; });
}

void PeerConnection::Close()
{
    m_signaling->Invoke([this] {
        if (m_closed)
            return;
        if (m_engine)
            m_engine->Stop();
        if (auto channel = video_channel())
            channel->Stop(true); // BYE while the transport is still there
        if (m_ice)
            m_ice->Stop();
        m_iceState = kIceConnectionClosed;
        m_closed = true;
    });
}

void PeerConnection::setIceState(IceConnectionState state)
{
    if (m_iceState == state)
        return;
    m_iceState = state;
    if (state == kIceConnectionConnected || state == kIceConnectionCompleted)
        startMedia();
    if (m_observer)
        m_observer->OnIceConnectionChange(state);
}

void PeerConnection::startMedia()
{
    if (m_mediaStarted || !m_channel || !m_local)
        return;
    m_mediaStarted = true;
    m_channel->Start();
    if (!m_media.file_engine)
        return;
    m_engine =
        std::make_unique<cricket::FileVideoEngine>(m_media.worker, m_media.video_input_file, m_media.video_output_file);
    const cricket::SessionDescription local = m_local->description();
    std::vector<cricket::FileVideoEngine::Track> tracks;
    if (local.video)
        for (const auto& stream : m_streams)
            for (const auto& track : stream->GetVideoTracks())
                for (const auto& params : local.video->streams)
                    if (params.id == track->id() && !params.ssrcs.empty())
                        tracks.push_back({params.ssrcs.front(), [track] { return track->enabled(); }});
    std::weak_ptr<cricket::VideoChannel> channel = m_channel;
    m_engine->Start(std::move(tracks), [channel](uint32_t ssrc, const uint8_t* frame, size_t length, uint32_t stamp) {
        if (auto live = channel.lock())
            live->SendFrame(ssrc, frame, length, stamp);
    });
}

void PeerConnection::OnCandidate(const cricket::Candidate& candidate)
{
    postSignaling([candidate](PeerConnection& self) {
        IceCandidateInterface ice(cricket::kVideoMid, 0, candidate);
        if (self.m_local)
            self.m_local->AddCandidate(&ice);
        if (self.m_observer)
            self.m_observer->OnIceCandidate(&ice);
    });
}

void PeerConnection::OnGatheringDone()
{
    postSignaling([](PeerConnection& self) {
        if (self.m_observer)
            self.m_observer->OnIceGatheringChange(kIceGatheringComplete);
    });
}

void PeerConnection::OnStateChange(cricket::IceState state)
{
    postSignaling([state](PeerConnection& self) { self.setIceState(fromIce(state)); });
}

void PeerConnection::OnPacket(const uint8_t* data, size_t length)
{
    if (auto channel = video_channel())
        channel->OnPacket(data, length);
}

} // namespace kivo_kit
} // namespace webrtc
