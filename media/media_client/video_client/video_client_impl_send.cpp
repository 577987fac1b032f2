// The sending half of CVideoClientImpl: capture, the local stream, the sending modes, the layers of
// each offer, and the pauses.

#include "media/kit_adaptations/media_constraints.h"
#include "media/media_client/video_client/video_client_impl.h"
#include "media/media_client/video_client/video_log.h"
#include "media/media_client/video_client/video_service.h"

#include <algorithm>
#include <cmath>

namespace video_client_impl_send {

// StartCapturer and SetRemotePause hand these statuses back, with 0 for success. PauseLocalVideo
// returns nothing and can only log kPauseResumeFailed.
constexpr int kCapturerFailed = 8;
constexpr int kStreamRefused = 36;
constexpr int kNoLocalStream = 46;
constexpr int kPauseResumeFailed = 50;
constexpr int kNoSuchTrack = 51;
// The camera is opened through the service's device manager. The other capture types are passed to
// DeviceManagerFactory::Create as they are, so these values must stay the ones that factory
// expects.
constexpr int kCaptureFake = 0;
constexpr int kCaptureScreen = 1;
constexpr int kCaptureCamera = 2;
constexpr uint32_t kPausedBitrateKbps = 30;
constexpr uint32_t kLowLayerKbps = 50;
// Both settle times are slept on the calling thread, so PauseLocalVideo blocks for 200 ms on a
// pause and for 500 ms on a resume.
constexpr int64_t kPauseSettleUsec = 200'000;
constexpr int64_t kResumeSettleUsec = 500'000;
constexpr int64_t kHdRequestUsec = 1'000'000;
constexpr const char* kStreamLabel = "stream_label";
constexpr const char* kCameraLabel = "video_cameralabel";
constexpr const char* kDesktopLabel = "video_desktop_label";
constexpr const char* kFakeLabel = "video_fake_label";

// Holds the capturer lock and records its holder while it lives.
class CapturerGuard {
public:
    CapturerGuard(std::recursive_mutex& lock, std::atomic<std::thread::id>& owner)
        : m_guard(lock), m_owner(owner), m_previous(owner.load())
    {
        m_owner = std::this_thread::get_id();
    }
    // The body runs before m_guard is destroyed, so the owner is put back while the lock is still
    // held. A nested guard, as when StartCapturer calls StopCapturer under its own guard, puts
    // back this same thread's id, and the outer guard stays recorded as the holder.
    ~CapturerGuard() { m_owner = m_previous; }
    CapturerGuard(const CapturerGuard&) = delete;
    CapturerGuard& operator=(const CapturerGuard&) = delete;

private:
    // Must stay the first member: members are initialized in the order of declaration, so
    // m_previous reads the owner only once the lock is taken.
    std::lock_guard<std::recursive_mutex> m_guard;
    std::atomic<std::thread::id>& m_owner;
    std::thread::id m_previous;
};

} // namespace video_client_impl_send

namespace vci_send = video_client_impl_send;

// Modes without a case, among them kModeNone and kModeHd160, give 160x120. Portrait swaps the
// sides of the two conference modes alone: kModeConference becomes 480x640, while an HD mode stays
// as it is.
void CVideoClientImpl::OutputSize(int32_t mode, bool portrait, int32_t* width, int32_t* height)
{
    int32_t w = 160;
    int32_t h = 120;
    switch (mode) {
    case kModeConference: w = 640, h = 480; break;
    case kModeConferenceSmall: w = 320, h = 240; break;
    case kModeHd320: w = 320, h = 240; break;
    case kModeHd640: w = 640, h = 480; break;
    case kModeHd960: w = 960, h = 720; break;
    default: break;
    }
    if (portrait && (mode == kModeConference || mode == kModeConferenceSmall))
        std::swap(w, h);
    *width = w;
    *height = h;
}

// Fits the tile into 4:3 by cutting the width to what the height allows, then takes the mode whose
// width is nearest by ratio. A 1280x720 tile is cut to 960 and gives kModeHd960. An 800x600 tile
// also gives kModeHd960, because 800/960 = 0.83 beats 640/800 = 0.8.
int32_t CVideoClientImpl::DisplayModeFor(uint32_t requestedWidth, uint32_t requestedHeight)
{
    const int64_t w =
        static_cast<int64_t>(std::min<double>(requestedWidth, static_cast<double>(requestedHeight) * 1.3333334 + 0.5));
    // A tile not known yet has a zero side, which lands here and also keeps the ratios below from
    // dividing into nothing useful.
    if (w <= 0)
        return kModeHd160;
    static const std::pair<int64_t, int32_t> widths[] = {
        {960, kModeHd960}, {640, kModeHd640}, {320, kModeHd320}, {160, kModeHd160}};
    int32_t best = kModeHd160;
    double bestRatio = -1;
    for (const auto& [width, mode] : widths) {
        const double ratio = static_cast<double>(std::min(width, w)) / static_cast<double>(std::max(width, w));
        // The larger width comes first, so it keeps an equal ratio.
        if (ratio > bestRatio) {
            bestRatio = ratio;
            best = mode;
        }
    }
    return best;
}

// Takes the lower of what the tile can show and what the bandwidth carries; `f` scales the
// bandwidth thresholds. A 960x720 tile at 500 kbps with f = 1 gives kModeHd960 by size but
// kModeHd640 by bandwidth, so kModeHd640.
int32_t CVideoClientImpl::HdModeFor(uint32_t requestedWidth, uint32_t requestedHeight, uint64_t estimateKbps, double f)
{
    const int32_t display = DisplayModeFor(requestedWidth, requestedHeight);
    // An estimate of 0 means there is none yet. 2400 kbps lies above the top threshold even at f =
    // 1.15 (920), so the tile alone decides.
    const double b = estimateKbps == 0 ? 2400.0 : static_cast<double>(estimateKbps);
    const int32_t bandwidth = b >= 800 * f ? kModeHd960
        : b >= 300 * f                     ? kModeHd640
        : b >= 120 * f                     ? kModeHd320
                                           : kModeHd160;
    // Works only while the kModeHd constants rise with the picture size; setHdOutputMode and
    // buildSendStreamsAndLayers compare them the same way.
    return std::min(display, bandwidth);
}

// Keeps the mode from flapping around a threshold by asking again with the thresholds moved
// against the change. From kModeHd640 with a 960x720 tile, 850 kbps passes 800 but not 920, so the
// mode stays; from kModeHd960, 750 kbps is below 800 but above 680, so it stays too.
int32_t CVideoClientImpl::AdaptedHdMode(int32_t current, uint32_t requestedWidth, uint32_t requestedHeight,
                                        uint64_t estimateKbps)
{
    const int32_t target = HdModeFor(requestedWidth, requestedHeight, estimateKbps, 1.0);
    if (target == current)
        return current;
    return HdModeFor(requestedWidth, requestedHeight, estimateKbps, target > current ? 1.15 : 0.85);
}

// Callers pass the mode of the tile, not the mode being sent, so the bitrate cap follows the
// requested size even when the bandwidth estimate holds the resolution lower.
uint32_t CVideoClientImpl::DisplayBitrateKbps(int32_t displayMode)
{
    switch (displayMode) {
    case kModeHd320: return 134;
    case kModeHd640: return 600;
    case kModeHd960: return 1400;
    default: return 50;
    }
}

// One or two participants get 600 kbps, three or four 400, five and more 134. The step at five is
// also where ApplySendSettings changes to the small picture, so the two limits belong together.
uint32_t CVideoClientImpl::ConferenceBitrateKbps(uint32_t participants)
{
    return participants < 3 ? 600 : participants < 5 ? 400 : 134;
}

// The local side counts as a participant only while it sends its camera: three remote groups and a
// sending camera make 4.
uint32_t CVideoClientImpl::participantCount()
{
    return m_policy->RemoteGroupCount() + (SendsCamera() ? 1 : 0);
}

std::shared_ptr<webrtc::VideoTrackInterface> CVideoClientImpl::LocalVideoTrack() const
{
    // The pointer is copied under the lock, so the caller's track stays alive even if
    // RemoveLocalStream clears the member right afterwards.
    std::lock_guard<std::mutex> lock(m_localTrackLock);
    return m_localTrack;
}

bool CVideoClientImpl::LocalPaused()
{
    // The flag outlives the track, since StartCapturer reads it to start a new track disabled.
    // Without a track the answer is therefore false, whatever the flag says.
    return LocalVideoTrack() && m_localPaused.load();
}

// Returns null on any failure, which StartCapturer turns into kCapturerFailed. A camera must match
// the effective device id exactly; there is no fallback to another camera. The fake and screen
// types take the first device their manager lists.
std::unique_ptr<cricket::VideoCapturer> CVideoClientImpl::makeCapturer(int type)
{
    if (type == vci_send::kCaptureCamera) {
        CVideoCaptureDeviceManager* devices = m_service ? m_service->deps.devices : nullptr;
        cricket::DeviceManagerInterface* kit = devices ? devices->KitDeviceManager() : nullptr;
        const std::string current = devices ? devices->EffectiveDeviceId() : std::string();
        if (!kit) {
            VIDEO_LOG(VIDEO_LOG_ERROR) << "can't get webrtc device manager";
            return nullptr;
        }
        std::vector<cricket::Device> cameras;
        if (!kit->GetVideoCaptureDevices(&cameras)) {
            VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to enumerate video devices";
            return nullptr;
        }
        if (current.empty())
            return nullptr;
        for (const cricket::Device& camera : cameras)
            if (camera.id == current)
                return kit->CreateVideoCapturer(camera);
        return nullptr;
    }
    std::unique_ptr<cricket::DeviceManagerInterface> kit = cricket::DeviceManagerFactory::Create(type);
    if (!kit) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "can't get webrtc device manager";
        return nullptr;
    }
    std::vector<cricket::Device> devices;
    if (!kit->GetVideoCaptureDevices(&devices) || devices.empty()) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to enumerate video devices";
        return nullptr;
    }
    return kit->CreateVideoCapturer(devices.front());
}

// Builds capturer, source, track, preview and stream in that order, and publishes the track last.
// Each failure path goes through StopCapturer, so a failed start leaves no half-built capture
// behind.
int CVideoClientImpl::StartCapturer()
{
    const uint32_t caps = m_capabilities.load();
    VIDEO_LOG(VIDEO_LOG_INFO) << "starting capturer at mode " << caps;
    std::shared_ptr<webrtc::VideoTrackInterface> track;
    int type = vci_send::kCaptureCamera;
    // Bit 2 of the capabilities asks for a capturer, and bit 4 then chooses the screen over the
    // camera. A nonzero test mode overrides both with the fake capturer. Without bit 2 the track
    // is made from a label alone, with no source.
    if (caps & 2) {
        webrtc::MediaConstraints constraints;
        constraints.AddMandatory(webrtc::MediaConstraintsInterface::kMaxFrameRate, std::to_string(m_frameRate));
        // The old capturer is stopped and its track removed before the new capturer is created.
        StopCapturer();
        type = m_testMediaMode != 0 ? vci_send::kCaptureFake
            : (caps & 4)            ? vci_send::kCaptureScreen
                                    : vci_send::kCaptureCamera;
        std::unique_ptr<cricket::VideoCapturer> capturer = makeCapturer(type);
        if (!capturer) {
            VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to create video capturer";
            StopCapturer();
            return vci_send::kCapturerFailed;
        }
        {
            vci_send::CapturerGuard guard(m_capturerLock, m_capturerOwner);
            // The raw pointer has to be taken before the move hands the capturer over. m_capturer
            // does not own it, so it may be used only while m_source is held.
            cricket::VideoCapturer* running = capturer.get();
            // Only the camera gets the frame rate constraint; screen and fake capture pass null.
            m_source = m_proxy->CreateVideoSource(std::move(capturer),
                                                  type == vci_send::kCaptureCamera ? &constraints : nullptr);
            if (!m_source) {
                VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to create video source";
                // This takes m_capturerLock a second time on the same thread, which is why the
                // mutex is recursive.
                StopCapturer();
                return vci_send::kCapturerFailed;
            }
            m_capturer = running;
        }
        m_screenCapture = type == vci_send::kCaptureScreen;
        track = m_proxy->CreateVideoTrack(m_screenCapture ? vci_send::kDesktopLabel : vci_send::kCameraLabel, m_source);
        if (!track) {
            VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to create video source";
            StopCapturer();
            return vci_send::kCapturerFailed;
        }
    } else {
        track = m_proxy->CreateVideoTrack(vci_send::kFakeLabel);
        if (!track) {
            StopCapturer();
            return vci_send::kCapturerFailed;
        }
    }
    // A camera restarted while paused stays paused: its track starts disabled, before anything
    // can send it.
    if (m_localPaused.load())
        track->set_enabled(false);
    // A track made from a label alone gets a preview only in a test mode.
    if (!(m_options & VIDEO_CLIENT_OPTION_NO_LOCAL_PREVIEW) && ((caps & 2) || m_testMediaMode != 0)) {
        CVideoCaptureDeviceManager* devices = m_service ? m_service->deps.devices : nullptr;
        const bool back = type == vci_send::kCaptureCamera && devices && devices->IsBackCamera();
        m_localPreview = std::make_unique<CVideoRenderer>(track, this, 0, !m_screenCapture && !back);
    }
    if (!m_localStream) {
        m_localStream = m_proxy->CreateLocalMediaStream(vci_send::kStreamLabel);
        if (!m_localStream) {
            VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to create local media stream";
            StopCapturer();
            return vci_send::kNoLocalStream;
        }
        // The track goes in before AddStream, so the connection receives a stream that already has
        // its video.
        m_localStream->AddTrack(track);
        const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection();
        if (!pc || !pc->AddStream(m_localStream)) {
            VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to add stream to peer connection";
            // Dropping the stream first makes RemoveLocalStream return early, so RemoveStream is
            // not called for a stream the connection refused.
            m_localStream.reset();
            StopCapturer();
            return vci_send::kStreamRefused;
        }
    } else {
        m_localStream->AddTrack(track);
    }
    // Publishing comes last, so LocalVideoTrack cannot hand out a track whose start failed.
    std::lock_guard<std::mutex> lock(m_localTrackLock);
    m_localTrack = std::move(track);
    return 0;
}

// Each step accepts a part that is absent, so the failure paths of StartCapturer can call this at
// any stage, and calling it twice does nothing more.
void CVideoClientImpl::StopCapturer()
{
    {
        vci_send::CapturerGuard guard(m_capturerLock, m_capturerOwner);
        if (m_capturer)
            m_capturer->Stop();
        // Cleared under the same lock as the source, so whoever takes the lock sees either both or
        // neither.
        m_capturer = nullptr;
        m_source.reset();
    }
    m_localPreview.reset();
    RemoveLocalStream();
}

void CVideoClientImpl::RemoveLocalStream()
{
    std::shared_ptr<webrtc::VideoTrackInterface> track;
    {
        std::lock_guard<std::mutex> lock(m_localTrackLock);
        // The move empties the member, so LocalVideoTrack gives null from here on, while the kit
        // calls below run without the track lock.
        track = std::move(m_localTrack);
    }
    if (!m_localStream)
        return;
    if (track)
        m_localStream->RemoveTrack(track);
    for (const std::shared_ptr<webrtc::VideoTrackInterface>& other : m_localStream->GetVideoTracks())
        m_localStream->RemoveTrack(other);
    // The stream leaves the connection only once it holds no video track; otherwise it is kept,
    // and the next StartCapturer adds its track to it.
    if (m_localStream->GetVideoTracks().empty()) {
        if (const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection())
            pc->RemoveStream(m_localStream);
        m_localStream.reset();
    }
}

void CVideoClientImpl::RestartCapturer()
{
    StopCapturer();
    if (const int status = StartCapturer()) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to restart capturer; err=" << status;
        return;
    }
    // The new source captures at its own default format: the size being sent is asked of it again
    // (the send codec already has it and stays as it is).
    if (m_outputMode == kModeNone)
        return;
    if (m_hdMode) {
        setHdOutputMode(m_outputMode);
        return;
    }
    const int32_t mode = m_outputMode;
    // Cleared so that setConferenceOutputMode does not return early on an unchanged mode and
    // orientation; it then stores the saved mode again. The HD path needs no such step, as
    // setHdOutputMode does not compare.
    m_outputMode = kModeNone;
    setConferenceOutputMode(mode, m_portrait);
}

void CVideoClientImpl::StopCapturerAndRemoveLocalStream()
{
    // StopCapturer already ends with RemoveLocalStream.
    StopCapturer();
}

// The two directions mirror each other. A pause sends the message, waits, then disables the track
// and drops the bitrate. A resume enables the track, restores the settings, waits, then sends the
// message. So the receivers are told of a pause before the frames stop, and of a resume after they
// flow again. A message that fails is logged and the local change still happens.
void CVideoClientImpl::PauseLocalVideo(bool pause)
{
    const std::shared_ptr<webrtc::VideoTrackInterface> track = LocalVideoTrack();
    if (!track || pause == m_localPaused.load())
        return;
    VIDEO_LOG(VIDEO_LOG_INFO) << "Local video " << (pause ? "paused" : "resumed");
    m_localPaused = pause;
    const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection();
    if (pause) {
        if (!m_signaler || !m_signaler->SendPauseResume(m_allocations, true))
            VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to send pause/resume message; err=" << vci_send::kPauseResumeFailed;
        sleepUsec(vci_send::kPauseSettleUsec);
        track->set_enabled(false);
        if (pc)
            pc->SetSendBitrate(vci_send::kPausedBitrateKbps);
        if (m_localPreview)
            m_localPreview->ShowGreyPreview();
    } else {
        track->set_enabled(true);
        ApplySendSettings();
        sleepUsec(vci_send::kResumeSettleUsec);
        if (!m_signaler || !m_signaler->SendPauseResume(m_allocations, false))
            VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to send pause/resume message; err=" << vci_send::kPauseResumeFailed;
    }
}

// Records the pause in the policy first, then brings the renderer, the track and the peer into
// line. An unchanged state returns 0 without a message.
int CVideoClientImpl::SetRemotePause(uint32_t videoId, bool pause)
{
    CVideoTrackItem* item = nullptr;
    if (!m_policy || !m_policy->FindTrack(videoId, &item) || !item)
        return vci_send::kNoSuchTrack;
    bool changed = false;
    if (const int status = m_policy->SetTrackPause(item, CVideoTrackManager::kPauseUser, pause, &changed))
        return status;
    if (!changed)
        return 0;
    VIDEO_LOG(VIDEO_LOG_INFO) << "setting remote track pause; id=" << videoId
                              << " type=" << CVideoTrackManager::kPauseUser << " paused=" << (pause ? 1 : 0);
    // The blank frame goes out before the track is disabled, so the tile does not keep the last
    // picture.
    if (pause && item->Renderer())
        item->Renderer()->SendBlankFrame();
    if (m_remoteStream)
        for (const std::shared_ptr<webrtc::VideoTrackInterface>& track : m_remoteStream->GetVideoTracks())
            if (!item->TrackLabel().empty() && track->id() == item->TrackLabel())
                track->set_enabled(!pause);
    const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection();
    if (!pause && pc)
        pc->RemoteTrackResumed(item->TrackLabel());
    // The message goes last, so a kPauseResumeFailed result comes after the policy and the track
    // have taken the new state.
    if (!m_signaler || !m_signaler->SendPauseResume({videoId}, pause)) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to send pause/resume message";
        return vci_send::kPauseResumeFailed;
    }
    return 0;
}

// In HD mode only the bitrate is set again; otherwise both the resolution and the bitrate follow
// the number of participants. With 4 the camera sends 640x480 at 400 kbps, with 5 it sends 320x240
// at 134 kbps.
void CVideoClientImpl::ApplySendSettings()
{
    if (m_hdMode) {
        setHdBitrate(DisplayBitrateKbps(DisplayModeFor(m_requestedWidth, m_requestedHeight)), true);
        return;
    }
    if (!SendsCamera())
        return;
    const uint32_t n = participantCount();
    setConferenceOutputMode(n < 5 ? kModeConference : kModeConferenceSmall, m_portraitWanted.load());
    const uint32_t kbps = ConferenceBitrateKbps(n);
    if (const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection())
        pc->SetSendBitrate(static_cast<int32_t>(kbps));
    VIDEO_LOG(VIDEO_LOG_INFO) << "set sending bitrate " << kbps * 1000;
}

void CVideoClientImpl::setHdBitrate(uint32_t kbps, bool forced)
{
    // PauseLocalVideo sets its 30 kbps on the connection directly and leaves m_hdSendBitrate as it
    // was. A resume must therefore force the call, or this comparison would skip it and the low
    // rate would stay.
    if (!forced && kbps == m_hdSendBitrate)
        return;
    m_hdSendBitrate = kbps;
    if (const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection())
        pc->SetSendBitrate(static_cast<int32_t>(kbps));
    VIDEO_LOG(VIDEO_LOG_INFO) << "hd max sending bitrate set to " << kbps << " kbps";
}

void CVideoClientImpl::setConferenceOutputMode(int32_t mode, bool portrait)
{
    if (mode == m_outputMode && portrait == m_portrait)
        return;
    int32_t width = 0;
    int32_t height = 0;
    OutputSize(mode, portrait, &width, &height);
    const std::shared_ptr<webrtc::VideoTrackInterface> track = LocalVideoTrack();
    if (track && track->GetSource())
        if (const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection())
            pc->SetOutputResolution(track->GetSource(), width, height, static_cast<int32_t>(m_frameRate));
    // Stored even when there was no track or connection to ask, so the mode is known when
    // RestartCapturer asks a new source for it.
    m_outputMode = mode;
    m_portrait = portrait;
    VIDEO_LOG(VIDEO_LOG_INFO) << "output resolution set to " << width << "x" << height << " fps: " << m_frameRate;
}

void CVideoClientImpl::setHdOutputMode(int32_t mode)
{
    const std::shared_ptr<webrtc::VideoTrackInterface> track = LocalVideoTrack();
    // Without a source the mode is not recorded, so the next ApplyReceivedClientInfo still sees a
    // difference and tries again.
    if (!track || !track->GetSource())
        return;
    m_outputMode = mode;
    int32_t width = 0;
    int32_t height = 0;
    OutputSize(mode >= kModeHd160 ? mode : kModeHd160, false, &width, &height);
    if (const std::shared_ptr<webrtc::PeerConnectionInterface> pc = PeerConnection())
        pc->SetOutputResolution(track->GetSource(), width, height, static_cast<int32_t>(m_frameRate));
    VIDEO_LOG(VIDEO_LOG_INFO) << "hd output resolution set to " << width << "x" << height << " fps: " << m_frameRate;
}

void CVideoClientImpl::SetHdMode(bool hd)
{
    if (hd == m_hdMode.load())
        return;
    m_hdMode = hd;
    if (hd) {
        // The frame rate must change before setHdOutputMode, which passes it on with the
        // resolution.
        m_frameRate = 30;
        setHdOutputMode(HdModeFor(m_requestedWidth, m_requestedHeight, m_sendEstimateKbps, 1.0));
        setHdBitrate(DisplayBitrateKbps(DisplayModeFor(m_requestedWidth, m_requestedHeight)), false);
    } else {
        m_frameRate = 15;
        // Forgetting the mode makes the next setConferenceOutputMode apply its size in full.
        // Nothing is sent to the connection here; that is left to ApplySendSettings.
        m_outputMode = kModeNone;
    }
}

void CVideoClientImpl::ApplyReceivedClientInfo(const ClientInfoFrame& info)
{
    VIDEO_LOG(VIDEO_LOG_INFO) << "get clientinfo msg: [" << info.group_id() << " " << info.width() << " "
                              << info.height() << "]";
    // Kept outside HD mode as well, because SetHdMode works out its first mode and bitrate from
    // the last size received.
    m_requestedWidth = info.width();
    m_requestedHeight = info.height();
    if (!m_hdMode)
        return;
    const int32_t mode = HdModeFor(m_requestedWidth, m_requestedHeight, m_sendEstimateKbps, 1.0);
    if (mode != m_outputMode)
        setHdOutputMode(mode);
    setHdBitrate(DisplayBitrateKbps(DisplayModeFor(m_requestedWidth, m_requestedHeight)), false);
}

// Rebuilds both lists from the current state: one layer in HD mode, otherwise the main layer
// followed by a low one. Each layer gets one stream descriptor, in the same order.
void CVideoClientImpl::buildSendStreamsAndLayers()
{
    m_sendStreams.clear();
    m_layers.clear();
    auto add = [this](int32_t width, int32_t height, uint32_t kbps) {
        cricket::SimulcastLayer layer;
        layer.width = static_cast<uint16_t>(width);
        layer.height = static_cast<uint16_t>(height);
        layer.max_bitrate = kbps;
        layer.target_bitrate = kbps;
        layer.min_bitrate = 0;
        m_layers.push_back(layer);
    };
    if (m_hdMode) {
        const int32_t mode = m_outputMode >= kModeHd320 && m_outputMode <= kModeHd960 ? m_outputMode : kModeHd160;
        int32_t width = 0;
        int32_t height = 0;
        OutputSize(mode, false, &width, &height);
        // Size and bitrate can come from different modes: with a 960x720 tile and an estimate of
        // 500 kbps the layer is 640x480, yet its maximum is 1400 kbps.
        add(width, height, DisplayBitrateKbps(DisplayModeFor(m_requestedWidth, m_requestedHeight)));
    } else {
        const bool portrait = m_portraitWanted.load();
        int32_t width = 0;
        int32_t height = 0;
        // Any other mode, kModeNone included, is offered as the full conference size, so an offer
        // can be built before an output mode is set.
        OutputSize(m_outputMode == kModeConferenceSmall ? kModeConferenceSmall : kModeConference, portrait, &width,
                   &height);
        add(width, height, ConferenceBitrateKbps(participantCount()));
        // Test mode 2 sends the main layer alone.
        if (m_testMediaMode != 2)
            add(portrait ? 120 : 160, portrait ? 160 : 120, vci_send::kLowLayerKbps);
    }
    auto id = m_allocations.begin();
    for (const cricket::SimulcastLayer& layer : m_layers) {
        StreamDescriptor stream;
        // Ids are dealt out in the order of the allocations. When there are fewer ids than layers,
        // the remaining descriptors go without one.
        if (id != m_allocations.end())
            stream.set_stream_id(*id++);
        stream.set_framerate(m_frameRate);
        stream.set_max_bitrate_kbps(layer.max_bitrate);
        m_sendStreams.push_back(stream);
    }
}

// Requests of the renderers, on the kit's delivering threads.

void CVideoClientImpl::ReportHdMode(bool hd)
{
    if (hd == m_hdMode.load())
        return;
    // Signed, because another thread may store a later time between this line and the load below.
    // The difference is then negative and the request is dropped, where an unsigned one would look
    // huge.
    const int64_t now = static_cast<int64_t>(NowUsec());
    int64_t last = m_lastHdRequestUsec.load();
    // With the last request at 5'000'000 and now at 5'600'000, the gap of 600'000 is under a
    // second and the request is dropped. A `last` of 0 means none was made yet.
    if (last != 0 && now - last < vci_send::kHdRequestUsec)
        return;
    // Of several threads that read the same `last`, only one succeeds in replacing it, so one
    // event is posted.
    if (!m_lastHdRequestUsec.compare_exchange_strong(last, now))
        return;
    if (const int status =
            video_service_post(m_service, std::make_unique<CVideoHdModeEvent>(VIDEO_EVENT_HD_MODE_CHANGED, hd)))
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to post event; err=" << status;
}

void CVideoClientImpl::ReportTileSize(uint32_t groupId, uint32_t width, uint32_t height)
{
    if (const int status = video_service_post(
            m_service, std::make_unique<CVideoClientInfoEvent>(VIDEO_EVENT_SEND_CLIENT_INFO, groupId, width, height)))
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to post media event; err=" << status;
}

void CVideoClientImpl::ReportPortrait(bool portrait)
{
    // Only noted here; ApplySendSettings and buildSendStreamsAndLayers read it when they next run.
    // HD sizes ignore the orientation, so it is not taken in that mode.
    if (!m_hdMode.load())
        m_portraitWanted = portrait;
}
