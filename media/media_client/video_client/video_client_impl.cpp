/*
 * Runs one connection attempt of a video service: the signaler to the control server, the peer
 * connection with its offer and answer, the captured camera and the rendering of remote tracks.
 * Initialize builds the parts, and the service then calls the steps one at a time. Callbacks from
 * the kit and the signaler mostly just post an event to the service, whose worker carries on from
 * there. SubscribeSequence has to come before the descriptions and SendSubscribe, because it makes
 * the connection and the layers they use. The peer connection is shared between threads through a
 * locked pointer, and each user works on its own reference.
 */
#include "media/media_client/video_client/video_client_impl.h"

#include "media/kit_adaptations/media_constraints.h"
#include "media/media_client/video_client/video_log.h"
#include "media/media_client/video_client/video_service.h"

#include <system_error>

#ifndef KIVO_VIDEO_DEFAULT_STUN_URL
// Stands in when the application names no ICE server; a build may define its own value instead.
#define KIVO_VIDEO_DEFAULT_STUN_URL "stun:stun.kivo.example:3478"
#endif
#include <thread>

namespace video_client_impl_core {

constexpr int kInitFailed = 2;
constexpr int kSendJoinFailed = 12;
constexpr int kOpenSignalerFailed = 13;
constexpr int kNoImplementation = 32;
constexpr int kSendSubscribeFailed = 37;
constexpr int kAnswerUnparsable = 38;
constexpr int kCloseSignalerFailed = 39;
constexpr int kSendLeaveFailed = 42;
constexpr int kSendStatsFailed = 49;
constexpr int kRendererLockFailed = 59;
constexpr int kSendClientInfoFailed = 62;
// An event number passed to OnFailed, not a status, so it does not clash with kOpenSignalerFailed,
// which is also 13.
constexpr int kProxyAuthEvent = 13;
// One second: SendStats refills its sample only when more than this has passed since the last
// refill.
constexpr int64_t kStatsSampleUsec = 1'000'000;
// The characters a log line shows (escaped) of a label the server chose, and of the kit's error
// text, which may quote the server's session description.
constexpr size_t kLabelShown = 128;
constexpr size_t kKitErrorShown = 512;

unsigned processorCores()
{
    // The standard library answers 0 when the count is not known; one core is then assumed, so the
    // track manager is not given zero.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

// Whether a URL's host is this machine's IPv4 loopback ("localhost" or 127.x.x.x).
bool isLoopbackUrl(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = url.find_first_of(":/?#", start);
    const std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return host == "localhost" || host.rfind("127.", 0) == 0;
}

} // namespace video_client_impl_core

namespace vci_core = video_client_impl_core;

// The set-description observer: which description it sets.
class CVideoClientImpl::DescriptionObserver : public webrtc::SetSessionDescriptionObserver {
public:
    DescriptionObserver(CVideoClientImpl* impl, bool local) : m_impl(impl), m_local(local) { }
    void OnSuccess() override { m_impl->DescriptionSet(m_local, true, {}); }
    void OnFailure(const std::string& error) override { m_impl->DescriptionSet(m_local, false, error); }

private:
    // A bare pointer, although the kit shares ownership of the observer: the destructor of
    // CVideoClientImpl closes the connection first so that it is not used after the object is
    // gone.
    CVideoClientImpl* m_impl;
    bool m_local;
};

// Passes on the outcome of CreateOffer. The description arrives as a raw pointer, and OfferCreated
// takes ownership of it.
class CVideoClientImpl::OfferObserver : public webrtc::CreateSessionDescriptionObserver {
public:
    explicit OfferObserver(CVideoClientImpl* impl) : m_impl(impl) { }
    void OnSuccess(webrtc::SessionDescriptionInterface* description) override { m_impl->OfferCreated(description); }
    void OnFailure(const std::string& error) override { m_impl->OfferFailed(error); }

private:
    CVideoClientImpl* m_impl;
};

// Made once in Initialize and reused for each stats request, whereas the other two observers are
// made anew for each call.
class CVideoClientImpl::StatsObserver : public webrtc::StatsObserver {
public:
    explicit StatsObserver(CVideoClientImpl* impl) : m_impl(impl) { }
    void OnComplete(const std::vector<KitStatsReport>& reports) override { m_impl->StatsReady(reports); }

private:
    CVideoClientImpl* m_impl;
};

// The maker may be empty; Initialize then chooses whether the connection gathers on loopback.
CVideoClientImpl::CVideoClientImpl(CVideoSignalingProxy::FactoryMaker maker) : m_maker(std::move(maker)) { }

CVideoClientImpl::~CVideoClientImpl()
{
    VIDEO_LOG(VIDEO_LOG_INFO) << "CVideoClientImpl cleanup";
    // The peer connection closes first: no kit callback reaches this object afterwards.
    StopPeerConnection();
    // Any capture left goes too: the preview takes the renderer lock, a member that goes before it.
    StopCapturer();
    m_proxy.reset();
    // The signaler holds this object as its listener, so it is stopped before it is released.
    if (m_signaler) {
        m_signaler->Stop();
        m_signaler.reset();
    }
    m_policy.reset();
}

CVideoClientImplFactory CVideoClientImpl::Factory(CVideoSignalingProxy::FactoryMaker maker)
{
    // The maker is captured by value, so the factory can outlive its caller, and each call makes a
    // separate attempt.
    return [maker] { return std::make_shared<CVideoClientImpl>(maker); };
}

const char* CVideoClientImpl::DefaultStunUrl()
{
    return KIVO_VIDEO_DEFAULT_STUN_URL;
}

// Copies the parameters, then builds the track policy, the signaler and the signaling proxy in
// that order. OpenSignaler starts the signaler later, and SubscribeSequence makes the peer
// connection. On failure the parts made so far stay for the destructor, which copes with missing
// ones.
int CVideoClientImpl::Initialize(video_client_s* service, const video_client_params_s* params,
                                 video_client_renderer_s* renderer)
{
    // Set before anything can call back: post() and the clock both go through m_service.
    m_service = service;
    m_renderer = renderer;
    if (!params || !params->control_url) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "missing control_url";
        VIDEO_LOG(VIDEO_LOG_ERROR) << "control_url is NULL";
        return vci_core::kInitFailed;
    }
    m_callId = params->call_id;
    m_locale = params->locale;
    m_serviceType = params->service_type;
    // Null becomes empty only so that it can be stored. The check further down tests the pointer
    // itself, so an empty token that is present passes it.
    m_token = params->token ? params->token : "";
    // Null and an empty text both select the default server; a missing TURN server simply stays
    // empty.
    m_iceServer = params->ice_server_conf && *params->ice_server_conf ? params->ice_server_conf : DefaultStunUrl();
    m_turnServer = params->turn_server_conf ? params->turn_server_conf : "";
    m_testMediaMode = params->test_media_mode;
    m_options = params->options;
    m_controlUrl = params->control_url;
    {
        // The names stay the application's; the factory copies them when it is made.
        static webrtc::FileMediaRecord record;
        // The record is static, one for the process, so the latest Initialize decides its content.
        // The else branch withdraws what an earlier attempt may have set.
        if (params->file_media) {
            record.video_input_file = params->file_media->video_input_file;
            record.video_output_file = params->file_media->video_output_file;
            webrtc::SetFileMediaRecord(&record);
        } else {
            webrtc::SetFileMediaRecord(nullptr);
        }
    }
    // Later steps test these bits rather than the type: & 1 for receiving, & 2 for sending.
    m_capabilities = video_service_type_capabilities(m_serviceType);
    VIDEO_LOG(VIDEO_LOG_INFO) << "params service_type=" << m_serviceType << " call_id=" << m_callId
                              << " locale=" << m_locale << " ice_server_conf=" << m_iceServer
                              << " turn_server_conf=" << m_turnServer << " control_url=" << m_controlUrl;
    if (params->proxy.host) {
        VIDEO_LOG(VIDEO_LOG_INFO) << "proxy=" << params->proxy.host << ":" << params->proxy.port
                                  << " proxy_scheme=" << proxy_type_name(params->proxy.type);
        if (params->proxy.user)
            VIDEO_LOG(VIDEO_LOG_INFO) << "proxy_username=" << params->proxy.user;
    }
    // Steps such as OnIndex use the policy without a check, so they need an Initialize that got
    // past this point.
    m_policy = std::make_unique<CVideoTrackManager>(
        this, (m_options & VIDEO_CLIENT_OPTION_ADAPTIVE_SUBSCRIBE_DISABLED) != 0, vci_core::processorCores());
    if (!params->token) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "token is NULL";
        return vci_core::kInitFailed;
    }
    m_signaler = CVideoSignaler::Create(m_controlUrl.c_str(), m_token.c_str(), &params->proxy);
    if (!m_signaler) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to create signaler";
        return vci_core::kInitFailed;
    }
    m_signaler->SetListener(this);
    m_statsObserver = std::make_shared<StatsObserver>(this);
    m_sample = std::make_unique<StatsSampleFrame>();
    // Host candidates are gathered on the up interfaces, loopback left out, and those do not reach
    // a media server on this machine's loopback (a local test or demo service): there, the
    // connection gathers on loopback instead.
    CVideoSignalingProxy::FactoryMaker maker = m_maker;
    // A maker given to the constructor wins, and the URL is then not looked at.
    if (!maker && vci_core::isLoopbackUrl(m_controlUrl)) {
        VIDEO_LOG(VIDEO_LOG_INFO) << "media server on loopback: gathering on 127.0.0.1";
        maker = [](int fileMedia) {
            std::shared_ptr<webrtc::PeerConnectionFactoryInterface> factory =
                webrtc::CreatePeerConnectionFactory(fileMedia);
            // A factory that could not be made is handed on as null, without options.
            if (factory)
                factory->SetOptions({{"127.0.0.1"}});
            return factory;
        };
    }
    m_proxy = std::make_unique<CVideoSignalingProxy>(this, std::move(maker));
    return 0;
}

int CVideoClientImpl::OpenSignaler()
{
    // A missing signaler and a refused start answer the same status. Whether the connection came
    // up is told later by OnConnected or OnFailed.
    return m_signaler && m_signaler->Start() ? 0 : vci_core::kOpenSignalerFailed;
}

int CVideoClientImpl::CloseSignaler()
{
    if (m_signaler && m_signaler->Stop())
        return 0;
    VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to close signaler";
    return vci_core::kCloseSignalerFailed;
}

int CVideoClientImpl::SendJoin()
{
    // The signaler is tested first, and it exists only when the policy was made before it, so
    // reading MaxVideos here needs no check of its own.
    if (m_signaler && m_signaler->SendJoin(m_policy->MaxVideos()))
        return 0;
    VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to send join message";
    return vci_core::kSendJoinFailed;
}

int CVideoClientImpl::SendLeave()
{
    if (m_signaler && m_signaler->SendLeave())
        return 0;
    VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to send leave message";
    return vci_core::kSendLeaveFailed;
}

void CVideoClientImpl::setPeerConnection(std::shared_ptr<webrtc::PeerConnectionInterface> pc)
{
    std::lock_guard<std::mutex> lock(m_pcLock);
    m_peerConnection = std::move(pc);
}

// The lock covers only the copy of the pointer. The caller's reference keeps the connection object
// alive even when another thread replaces or clears the member meanwhile.
std::shared_ptr<webrtc::PeerConnectionInterface> CVideoClientImpl::PeerConnection() const
{
    std::lock_guard<std::mutex> lock(m_pcLock);
    return m_peerConnection;
}

// Makes a new peer connection, starts the capture if needed, settles a waiting HD change and asks
// for an offer. A 0 means only that these steps went through; the offer itself arrives in
// OfferCreated or OfferFailed. The two flags belong to the caller and are updated here, and a null
// flag skips its step.
int CVideoClientImpl::SubscribeSequence(bool* capturerStarted, bool* hdChangePending, bool requestedHd)
{
    VIDEO_LOG(VIDEO_LOG_INFO) << "starting subscribe sequence";
    if (!m_proxy)
        return vci_core::kNoImplementation;
    if (const int status = m_proxy->MakePeerConnection(m_testMediaMode == 2, m_iceServer))
        return status;
    // Arms StopPeerConnection, which does nothing while this is set. It stays unchanged when the
    // connection could not be made.
    m_stopped = false;
    setPeerConnection(m_proxy->PeerConnection());
    if (capturerStarted && !*capturerStarted) {
        StopCapturer();
        // The flag is raised before the status is looked at, so a later sequence with the same
        // flag neither restarts a running capture nor retries a failed one.
        const int status = StartCapturer();
        *capturerStarted = true;
        if (status != 0)
            return status;
    }
    if (hdChangePending && *hdChangePending) {
        *hdChangePending = false;
        SetHdMode(requestedHd);
    }
    // Has to precede the constraints, which carry the number of layers. SendSubscribe and
    // SetRemoteDescription use the same lists later.
    buildSendStreamsAndLayers();
    webrtc::MediaConstraints constraints;
    constraints.AddMandatory(webrtc::MediaConstraintsInterface::kOfferToReceiveAudio,
                             webrtc::MediaConstraintsInterface::kValueFalse);
    // Asked for even when the service only sends: SetLocalDescription narrows the direction
    // afterwards.
    constraints.AddMandatory(webrtc::MediaConstraintsInterface::kOfferToReceiveVideo,
                             webrtc::MediaConstraintsInterface::kValueTrue);
    constraints.AddMandatory(webrtc::MediaConstraintsInterface::kNumSimulcastLayers, std::to_string(m_layers.size()));
    constraints.AddMandatory("googIPv6", webrtc::MediaConstraintsInterface::kValueFalse);
    if (const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection())
        pc->CreateOffer(std::make_shared<OfferObserver>(this), &constraints);
    return 0;
}

int CVideoClientImpl::SetLocalDescription(std::unique_ptr<webrtc::SessionDescriptionInterface> offer)
{
    const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection();
    if (!offer || !pc)
        return vci_core::kNoImplementation;
    const uint32_t caps = m_capabilities.load();
    // With both bits set the offer stays as it is. Screen sending has 6, and 6 & 3 = 2 makes the
    // video send-only; screen receiving has 5, and 5 & 3 = 1 makes it receive-only. The change is
    // made on a copy, from which a new offer of the same type replaces the old one.
    if ((caps & 3) != 3) {
        cricket::SessionDescription description = offer->description();
        if (description.video) {
            description.video->direction = (caps & 2) ? cricket::MD_SENDONLY : cricket::MD_RECVONLY;
            offer = std::make_unique<webrtc::SessionDescriptionInterface>(offer->type(), std::move(description));
        }
    }
    // release() gives the offer to the kit; the outcome comes back through DescriptionSet with
    // local true.
    pc->SetLocalDescription(std::make_shared<DescriptionObserver>(this, true), offer.release());
    return 0;
}

int CVideoClientImpl::SendSubscribe()
{
    // Read once, so that the whole message follows one value even if SetServiceType changes it
    // meanwhile.
    const uint32_t caps = m_capabilities.load();
    if (caps & 1)
        if (const int status = m_policy->ChooseTracks())
            return status;
    // 1 receives, 2 sends, 3 does both; the screen bit is masked off, so 6 gives 2 and 5 gives 1.
    const int duplex = (caps & 3) == 1 ? 1 : (caps & 3) == 2 ? 2 : 3;
    std::set<uint32_t> receive;
    // Negative ids are left out, since the cast would turn -1 into 4294967295 and subscribe to
    // that.
    for (int64_t id : m_policy->SubscribedStreamIds())
        if (id >= 0)
            receive.insert(static_cast<uint32_t>(id));
    // Taken from the connection and not from the created offer, because OnIceCandidate adds the
    // gathered candidates there. The text holds those added so far, so this step belongs after the
    // end of gathering.
    std::string offer;
    if (const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection())
        if (const webrtc::SessionDescriptionInterface* local = pc->local_description())
            local->ToString(&offer);
    const std::vector<StreamDescriptor> none;
    // A receive-only subscription announces no send streams, even though m_sendStreams may be
    // filled.
    if (!m_signaler || !m_signaler->SendSubscribe(duplex, duplex == 1 ? none : m_sendStreams, receive, offer)) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to send subscribe message";
        return vci_core::kSendSubscribeFailed;
    }
    return 0;
}

void CVideoClientImpl::ApplyTrackMappings(const SubscribeAckFrame& ack)
{
    m_policy->ApplyTrackMappings(ack);
}

int CVideoClientImpl::SetRemoteDescription(const std::string& sdpAnswer)
{
    const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection();
    if (!pc)
        return vci_core::kNoImplementation;
    // The layers counted in the offer are given to the connection before the answer is applied to
    // it.
    pc->SetSimulcastLayers(m_layers);
    webrtc::SdpParseError error;
    std::unique_ptr<webrtc::SessionDescriptionInterface> answer =
        webrtc::CreateSessionDescription(webrtc::SessionDescriptionInterface::kAnswer, sdpAnswer, &error);
    if (!answer) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to parse sdp answer";
        return vci_core::kAnswerUnparsable;
    }
    // A 0 from here means the answer was parsed and handed over; whether it was accepted is told
    // by DescriptionSet with local false.
    pc->SetRemoteDescription(std::make_shared<DescriptionObserver>(this, false), answer.release());
    return 0;
}

void CVideoClientImpl::RecordLocalStreamAllocations(const SubscribeAckFrame& ack)
{
    // Our send streams are the layers of one camera: one group's streams at most.
    m_allocations.clear();
    int refused = 0;
    for (const StreamAllocation& allocation : ack.allocations()) {
        // Repeated ids are skipped before the limit is tested, so they do not count as refused. If
        // the limit were 2, the ids 5, 5, 6, 7 would keep 5 and 6 and refuse one.
        if (m_allocations.count(allocation.stream_id()))
            continue;
        if (m_allocations.size() == CVideoTrackManager::kMaxStreamsPerGroup) {
            ++refused;
            continue;
        }
        VIDEO_LOG(VIDEO_LOG_INFO) << "local stream allocation: video_id: " << allocation.stream_id()
                                  << " label: " << video_log_escaped(allocation.track_label(), vci_core::kLabelShown);
        m_allocations.insert(allocation.stream_id());
    }
    if (refused)
        VIDEO_LOG(VIDEO_LOG_WARNING) << "ignoring " << refused << " local stream allocations past the first "
                                     << CVideoTrackManager::kMaxStreamsPerGroup;
}

void CVideoClientImpl::AdoptRemoteStream(std::shared_ptr<webrtc::MediaStreamInterface> stream)
{
    // Kept beyond this call because OnIndex may have to lay out the tiles again from the same
    // stream.
    m_remoteStream = std::move(stream);
    AttachRemoteTracks();
}

void CVideoClientImpl::AttachRemoteTracks()
{
    // OnIndex may get here before a stream has been adopted; there is nothing to lay out then.
    if (!m_remoteStream)
        return;
    std::vector<CVideoRemoteTrack> tracks;
    for (const std::shared_ptr<webrtc::VideoTrackInterface>& track : m_remoteStream->GetVideoTracks())
        tracks.push_back({track->id(), track});
    m_policy->AttachRenderers(tracks);
}

void CVideoClientImpl::removeRemoteStream()
{
    if (!m_remoteStream)
        return;
    // The renderers let go first, while the tracks are still in the stream.
    m_policy->DetachAllRenderers();
    for (const std::shared_ptr<webrtc::VideoTrackInterface>& track : m_remoteStream->GetVideoTracks())
        m_remoteStream->RemoveTrack(track);
    m_remoteStream.reset();
}

void CVideoClientImpl::StopPeerConnection()
{
    // Makes a repeated stop harmless, such as the destructor's after an earlier one. The capture
    // is then not touched here either, which is why the destructor stops it separately.
    if (m_stopped)
        return;
    m_stopped = true;
    VIDEO_LOG(VIDEO_LOG_INFO) << "stop peer connection";
    StopCapturer();
    if (m_policy)
        m_policy->Clear();
    // The policy is missing when Initialize failed early, and removeRemoteStream uses it
    // unchecked.
    if (m_policy)
        removeRemoteStream();
    // Cleared before the proxy closes, so PeerConnection() answers none from here on; copies taken
    // earlier remain valid objects.
    setPeerConnection(nullptr);
    if (m_proxy)
        m_proxy->Close();
}

int CVideoClientImpl::OnIndex(const IndexFrame& index)
{
    // Collects the ids before the update and strikes out those still there afterwards. With 10,
    // 11, 12 before and 10, 12, 13 after, 11 remains, so the tiles are laid out again. A mere
    // arrival leaves the set empty and moves no tile here.
    std::set<uint32_t> before;
    for (CVideoTrackItem* item : m_policy->SortedTracks())
        before.insert(item->StreamId());
    if (const int status = m_policy->OnIndex(index))
        return status;
    // A participant who left gives up their tile at once, and the tiles after it move up, even
    // when no new subscription follows (their streams were left out of it): the tiles are laid out
    // again over the remote stream as it is.
    for (CVideoTrackItem* item : m_policy->SortedTracks())
        before.erase(item->StreamId());
    if (!before.empty())
        AttachRemoteTracks();
    return 0;
}

void CVideoClientImpl::ApplyBitrates(const BitrateFrame& bitrates)
{
    m_policy->ApplyBitrates(bitrates);
}

void CVideoClientImpl::RequestStats()
{
    if (!m_statsObserver)
        return;
    // The answer comes later: StatsReady stores the reports in m_stats, where OnStatsData and
    // SendStats read them.
    if (const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection())
        pc->GetStats(m_statsObserver);
}

void CVideoClientImpl::OnStatsData()
{
    // The HD adaptation first, then the receive side's budget.
    if (m_hdMode) {
        // The division drops the remainder, so small changes count as none: 1500200 and 1500900
        // both give 1500, and the adaptation is not run again.
        const uint64_t estimate = m_stats.GetAvailableSendBandwidth() / 1000;
        if (estimate != m_sendEstimateKbps) {
            m_sendEstimateKbps = estimate;
            // The present mode is an input too, so the result depends on where the adaptation
            // stands; an unchanged mode leaves size and bitrate alone.
            const int32_t mode = AdaptedHdMode(m_outputMode, m_requestedWidth, m_requestedHeight, m_sendEstimateKbps);
            if (mode != m_outputMode) {
                setHdOutputMode(mode);
                // The bitrate follows the display: bandwidth alone changes the size.
                setHdBitrate(DisplayBitrateKbps(DisplayModeFor(m_requestedWidth, m_requestedHeight)), false);
            }
        }
    }
    m_policy->OnBandwidthEstimate(m_stats);
}

void CVideoClientImpl::SendStats()
{
    const int64_t now = static_cast<int64_t>(NowUsec());
    // Between refills the previous sample is sent again. Exactly 1000000 microseconds after the
    // last refill it is still the old one; one microsecond later it is built anew. Clearing comes
    // first because the frame is reused.
    if (now - m_lastStatsSampleUsec > vci_core::kStatsSampleUsec) {
        m_sample->Clear();
        m_stats.FillStatsSample(m_sample.get());
        m_lastStatsSampleUsec = now;
    }
    if (!m_signaler || !m_signaler->SendStatsSample(*m_sample))
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to send stats; err=" << vci_core::kSendStatsFailed;
}

int CVideoClientImpl::SendClientInfo(uint32_t groupId, uint32_t width, uint32_t height)
{
    if (m_signaler && m_signaler->SendClientInfo(groupId, width, height))
        return 0;
    VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to send client info";
    return vci_core::kSendClientInfoFailed;
}

bool CVideoClientImpl::NeedsNewSubscription()
{
    // The receive bit is tested first: a service that only sends needs no new subscription,
    // whatever the policy holds.
    return (m_capabilities.load() & 1) && m_policy->SubscriptionChanged();
}

// Answers true only when the type differs. Nothing is renegotiated here: a connection already set
// up keeps its direction until new descriptions are made.
bool CVideoClientImpl::SetServiceType(uint32_t type)
{
    if (type == m_serviceType.load())
        return false;
    m_serviceType = type;
    m_capabilities = video_service_type_capabilities(type);
    return true;
}

// Turns the policy's two lists into kit records, lets the kit fill them in place and copies them
// into the client's own type. Without a connection the records still come back, with id and label
// set and the kit record's defaults for the rest.
std::vector<CVideoSyncRecord> CVideoClientImpl::SyncRecords()
{
    std::vector<uint32_t> profiles;
    std::vector<std::string> labels;
    m_policy->SyncRecordLists(&profiles, &labels);
    std::vector<webrtc::SyncRecord> kit;
    // The labels are read by the index of the profiles, so both lists must have the same length
    // and order.
    for (size_t i = 0; i < profiles.size(); ++i) {
        webrtc::SyncRecord record;
        record.profile_id = static_cast<int32_t>(profiles[i]);
        record.track_label = labels[i];
        kit.push_back(record);
    }
    if (const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection(); pc && !kit.empty())
        pc->GetSyncRecords(&kit);
    std::vector<CVideoSyncRecord> records;
    for (const webrtc::SyncRecord& r : kit) {
        CVideoSyncRecord record;
        record.profile_id = static_cast<uint32_t>(r.profile_id);
        record.track_label = r.track_label;
        record.valid = r.valid;
        record.latest_ntp_seconds = r.latest_sender_report.ntp_seconds;
        record.latest_ntp_fraction = r.latest_sender_report.ntp_fraction;
        record.latest_rtp = r.latest_sender_report.rtp_timestamp;
        record.previous_ntp_seconds = r.previous_sender_report.ntp_seconds;
        record.previous_ntp_fraction = r.previous_sender_report.ntp_fraction;
        record.previous_rtp = r.previous_sender_report.rtp_timestamp;
        record.last_receive_usec = r.last_receive_time_us;
        // RTP timestamps are 32 bits wide and wrap around, so only the low 32 bits are kept.
        record.last_rtp = static_cast<uint32_t>(r.last_rtp_timestamp);
        record.current_delay_usec = r.current_delay_us;
        records.push_back(record);
    }
    return records;
}

void CVideoClientImpl::SetPlayoutDelays(const std::map<std::string, int32_t>& delaysMs)
{
    // Without a connection the delays are dropped, not remembered for the next one.
    if (const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection())
        pc->SetPlayoutDelays(delaysMs);
}

void CVideoClientImpl::SetStreamsEnabled(const std::map<int, bool>& enabled)
{
    if (const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection())
        pc->SetStreamsEnabled(enabled);
}

int CVideoClientImpl::DetachRenderer()
{
    try {
        // Waits until a holder of LockRenderer has let go, so after a 0 nobody is still drawing
        // under that lock. A std::mutex is not recursive: the thread that holds it must not call
        // this.
        std::lock_guard<std::mutex> lock(m_rendererLock);
        m_renderer = nullptr;
    } catch (const std::system_error& error) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to acquire renderer lock; err=" << error.code().value();
        return vci_core::kRendererLockFailed;
    }
    return 0;
}

// Each true must be paired with one UnlockRenderer on the same thread; after false there is
// nothing to unlock. The mutex reports trouble by throwing, which is turned into an answer here.
bool CVideoClientImpl::LockRenderer()
{
    try {
        m_rendererLock.lock();
    } catch (const std::system_error& error) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to acquire renderer lock; err=" << error.code().value();
        return false;
    }
    return true;
}

void CVideoClientImpl::UnlockRenderer()
{
    m_rendererLock.unlock();
}

uint64_t CVideoClientImpl::NowUsec()
{
    // A clock given with the service's dependencies wins over the real one, which also serves when
    // there is no service.
    CVideoServiceClock* clock = m_service ? m_service->deps.clock : nullptr;
    return static_cast<uint64_t>(clock ? clock->NowUsec() : CVideoServiceClock::Real()->NowUsec());
}

void CVideoClientImpl::sleepUsec(int64_t usec)
{
    // The same choice as in NowUsec, so that waiting and measuring use one clock.
    CVideoServiceClock* clock = m_service ? m_service->deps.clock : nullptr;
    (clock ? clock : CVideoServiceClock::Real())->SleepUsec(usec);
}

// The way from the callbacks to the service: the event's ownership moves along, and the work
// happens on the service's worker. A failure is only logged, since a callback has no caller to
// report it to.
void CVideoClientImpl::post(std::unique_ptr<CVideoEvent> event)
{
    if (const int status = video_service_post(m_service, std::move(event)))
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to post event; err=" << status;
}

// Kit callbacks.

void CVideoClientImpl::OnAddStream(std::shared_ptr<webrtc::MediaStreamInterface> stream)
{
    // Logged first, because the stream is moved into the event on the next line.
    VIDEO_LOG(VIDEO_LOG_INFO) << "added stream " << video_log_escaped(stream->label(), vci_core::kLabelShown);
    post(std::make_unique<CVideoStreamEvent>(VIDEO_EVENT_STREAM_ADDED, std::move(stream)));
}

void CVideoClientImpl::OnRemoveStream(std::shared_ptr<webrtc::MediaStreamInterface> stream)
{
    // Only logged: a stream in use stays adopted until it is replaced or StopPeerConnection takes
    // it down.
    VIDEO_LOG(VIDEO_LOG_INFO) << "remove stream " << video_log_escaped(stream->label(), vci_core::kLabelShown);
}

void CVideoClientImpl::OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state)
{
    post(std::make_unique<CVideoValueEvent>(VIDEO_EVENT_ICE_CONNECTION_CHANGED, CVideoValueEvent::Family::IceState,
                                            static_cast<int32_t>(state)));
}

// The kit tells the end of gathering through its gathering state.
void CVideoClientImpl::OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state)
{
    if (state == webrtc::PeerConnectionInterface::kIceGatheringComplete)
        post(std::make_unique<CVideoEvent>(VIDEO_EVENT_ICE_COMPLETED));
}

void CVideoClientImpl::OnIceCandidate(const webrtc::IceCandidateInterface* candidate)
{
    // Candidates are not signalled one by one. They are gathered in the local description, whose
    // text SendSubscribe sends as a whole.
    VIDEO_LOG(VIDEO_LOG_INFO) << "ice candidate " << candidate->sdp_mline_index();
    const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection();
    const webrtc::SessionDescriptionInterface* local = pc ? pc->local_description() : nullptr;
    // local_description() gives a const view, and the cast allows adding to the very object the
    // connection holds.
    if (!local || !const_cast<webrtc::SessionDescriptionInterface*>(local)->AddCandidate(candidate))
        VIDEO_LOG(VIDEO_LOG_WARNING) << "failed to add candidate to local description";
}

void CVideoClientImpl::OfferCreated(webrtc::SessionDescriptionInterface* description)
{
    // Wrapped at once, so the description is freed with the event even if nobody takes it out.
    post(std::make_unique<CVideoSessionDescriptionEvent>(
        VIDEO_EVENT_CREATE_SESSION_DESCRIPTION_SUCCEEDED,
        std::unique_ptr<webrtc::SessionDescriptionInterface>(description)));
}

void CVideoClientImpl::OfferFailed(const std::string& error)
{
    VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to create session description: "
                               << video_log_escaped(error, vci_core::kKitErrorShown);
    post(std::make_unique<CVideoEvent>(VIDEO_EVENT_CREATE_SESSION_DESCRIPTION_FAILED));
}

void CVideoClientImpl::DescriptionSet(bool local, bool succeeded, const std::string& error)
{
    if (!succeeded)
        VIDEO_LOG(VIDEO_LOG_ERROR) << "set session description failed: "
                                   << video_log_escaped(error, vci_core::kKitErrorShown);
    // Two flags choose one of four events. The error text goes to the log only; the event carries
    // just its type.
    const int32_t type = local
        ? (succeeded ? VIDEO_EVENT_SET_LOCAL_DESCRIPTION_SUCCEEDED : VIDEO_EVENT_SET_LOCAL_DESCRIPTION_FAILED)
        : (succeeded ? VIDEO_EVENT_SET_REMOTE_DESCRIPTION_SUCCEEDED : VIDEO_EVENT_SET_REMOTE_DESCRIPTION_FAILED);
    post(std::make_unique<CVideoEvent>(type));
}

void CVideoClientImpl::StatsReady(const std::vector<KitStatsReport>& reports)
{
    // Stored before the event is posted, so the worker finds these reports when it handles it.
    m_stats.UpdateFromReports(reports);
    post(std::make_unique<CVideoEvent>(VIDEO_EVENT_STATS_DATA_READY));
}

// Signaler callbacks.

void CVideoClientImpl::OnMessage(std::unique_ptr<CVideoControlMessage> message)
{
    // Parsing comes before the kind is asked for; a message that cannot be parsed is dropped
    // without an event.
    if (!message->Parse()) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to parse message";
        return;
    }
    const int kind = message->Kind();
    // Handled ahead of the log line below, so the text of bitrate messages is not logged.
    if (kind == VIDEO_CONTROL_KIND_BITRATES) {
        post(std::make_unique<CVideoControlEvent>(VIDEO_EVENT_VIDEO_BITRATES, std::move(message)));
        return;
    }
    VIDEO_LOG(VIDEO_LOG_INFO) << "received control message: " << message->Text();
    int32_t type = 0;
    // An unexpected kind returns from inside the switch, so the initial type 0 is never posted.
    switch (kind) {
    case VIDEO_CONTROL_KIND_JOIN_ACK: type = VIDEO_EVENT_JOIN_ACK; break;
    case VIDEO_CONTROL_KIND_SUBSCRIBE_ACK: type = VIDEO_EVENT_SUBSCRIBE_ACK; break;
    case VIDEO_CONTROL_KIND_LEAVE_ACK: type = VIDEO_EVENT_LEAVE_ACK; break;
    case VIDEO_CONTROL_KIND_INDEX: type = VIDEO_EVENT_VIDEO_SUBSCRIPTION_INDEX; break;
    case VIDEO_CONTROL_KIND_CLIENT_INFO: type = VIDEO_EVENT_RECEIVE_CLIENT_INFO; break;
    default: VIDEO_LOG(VIDEO_LOG_ERROR) << "unexpected control message type" << kind; return;
    }
    post(std::make_unique<CVideoControlEvent>(type, std::move(message)));
}

void CVideoClientImpl::OnConnected()
{
    post(std::make_unique<CVideoEvent>(VIDEO_EVENT_SIGNALER_CONNECTED));
}

void CVideoClientImpl::OnClosed()
{
    post(std::make_unique<CVideoEvent>(VIDEO_EVENT_SIGNALER_CLOSED));
}

void CVideoClientImpl::OnDisconnected()
{
    post(std::make_unique<CVideoEvent>(VIDEO_EVENT_SIGNALER_DISCONNECTED));
}

void CVideoClientImpl::OnFailed(int event)
{
    // Only the proxy's refusal of the credentials is told apart; any other number becomes the
    // general failure.
    post(std::make_unique<CVideoEvent>(event == vci_core::kProxyAuthEvent ? VIDEO_EVENT_SIGNALER_PROXY_AUTH_FAILED
                                                                          : VIDEO_EVENT_SIGNALER_FAILED));
}
