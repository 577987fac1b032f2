/*
 * Turns the video worker's control calls into serialized SignalFrames and passes them to a
 * signaling client whose loop runs on a separate thread. Each builder fills one frame and ends in
 * Send, which stamps, logs and serializes it. Incoming traffic takes the other way: the client
 * calls the static OnClientEvent on the loop's thread, and that calls the listener. Create must
 * succeed before Start, and the listener has to stay valid until Stop has joined the thread.
 */
#include "media/media_client/video_client/video_signaler.h"

#include "media/audio_client/base/qsys.h"
#include "media/media_client/video_client/video_log.h"
#include "media/media_client/video_client/video_stats.h"

#include <string>

namespace {

// The loop keeps running while idle, until it is told to exit.
constexpr int kLoopUntilExit = 8;

} // namespace

std::unique_ptr<CVideoSignaler> CVideoSignaler::Create(const char* controlUrl, const char* relayCookie,
                                                       const proxy_param_s* proxy)
{
    VIDEO_LOG(VIDEO_LOG_INFO) << "creating signaler";
    std::unique_ptr<CVideoSignaler> signaler(new CVideoSignaler);
    // The raw pointer goes to the client as callback data, so the object must keep its address for
    // as long as the client exists.
    if (signaling_client_create(&signaler->m_client, controlUrl, relayCookie, proxy, OnClientEvent, signaler.get())
        != 0) {
        // With the pointer cleared, the destructor that runs on this return skips Stop and
        // destroy.
        signaler->m_client = nullptr;
        VIDEO_LOG(VIDEO_LOG_ERROR) << "signaling_client_create failed";
        return nullptr;
    }
    signaler->m_client->set_log_function(signaler->m_client, OnClientLog, signaler.get());
    return signaler;
}

CVideoSignaler::~CVideoSignaler()
{
    VIDEO_LOG(VIDEO_LOG_INFO) << "destroying signaler";
    if (m_client) {
        // The loop uses the client from the other thread, so that thread has to be joined before
        // the client is destroyed.
        Stop();
        m_client->destroy(m_client);
    }
}

// Sets the header, opens the channel, then starts the loop; false means no thread is running. It
// must not be called while an earlier thread is still joinable, because assigning over such a
// std::thread terminates the process.
bool CVideoSignaler::Start()
{
    if (m_client->set_header(m_client, "X-Kivo-Control-Version", "2") != 0)
        return false;
    if (m_client->open(m_client) != 0)
        return false;
    try {
        m_thread = std::thread([this] {
            VIDEO_LOG(VIDEO_LOG_INFO) << "signaler thread begin";
            m_client->loop(m_client, kLoopUntilExit);
            VIDEO_LOG(VIDEO_LOG_INFO) << "signaler thread end";
        });
    } catch (const std::system_error&) {
        // std::thread throws when the system cannot give a thread; the channel opened above is
        // closed again, as no loop would serve it.
        m_client->close(m_client);
        return false;
    }
    return true;
}

// Must not be called from a listener callback, since those run on the very thread joined here.
// Without a started thread it only closes the channel, which is also what happens when the
// destructor follows an explicit Stop.
bool CVideoSignaler::Stop()
{
    if (m_thread.joinable()) {
        // The loop keeps running while idle, so without this request the join would never return.
        m_client->loopexit(m_client);
        m_thread.join();
    }
    return m_client->close(m_client) == 0;
}

bool CVideoSignaler::Send(SignalFrame& frame)
{
    frame.set_send_time(m_wallClock ? m_wallClock() : qsys_time_usec() / 1000);
    // Stats frames are kept out of the log; other kinds are written before serialization, so the
    // line shows an attempt and not a delivery.
    if (kind_of_type(frame.type()) != VIDEO_CONTROL_KIND_STATS)
        VIDEO_LOG(VIDEO_LOG_INFO) << "sending control message: " << signal_frame_text(frame);
    std::string bytes;
    if (!frame.SerializeToString(&bytes)) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to serialize signal frame";
        return false;
    }
    return m_client->send_video(m_client, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) == 0;
}

bool CVideoSignaler::SendJoin(uint32_t maxVideos)
{
    SignalFrame frame;
    frame.set_type(SignalFrame::Join);
    JoinFrame* join = frame.mutable_join();
    join->set_version(2);
    join->set_max_videos(maxVideos);
    join->set_client_type(1);
    return Send(frame);
}

bool CVideoSignaler::SendLeave()
{
    SignalFrame frame;
    frame.set_type(SignalFrame::Leave);
    // Leave has no fields to fill; the mutable access alone marks the empty body as present in the
    // frame.
    frame.mutable_leave();
    return Send(frame);
}

bool CVideoSignaler::SendSubscribe(int duplex, const std::vector<StreamDescriptor>& sendStreams,
                                   const std::set<uint32_t>& receiveIds, const std::string& sdpOffer)
{
    SignalFrame frame;
    frame.set_type(SignalFrame::Subscribe);
    SubscribeFrame* subscribe = frame.mutable_subscribe();
    // A value outside the enum leaves the field unset, and the subscribe still goes out.
    if (StreamServiceType_IsValid(duplex))
        subscribe->set_duplex(static_cast<StreamServiceType>(duplex));
    for (const StreamDescriptor& stream : sendStreams)
        *subscribe->add_send_streams() = stream;
    // The set makes the ids unique and ascending in the frame.
    for (uint32_t id : receiveIds)
        subscribe->add_receive_stream_ids(id);
    subscribe->set_sdp_offer(sdpOffer);
    return Send(frame);
}

bool CVideoSignaler::SendPauseResume(const std::set<uint32_t>& streamIds, bool pause)
{
    SignalFrame frame;
    // Both directions share one body, so the frame type alone tells the server whether the listed
    // streams pause or resume.
    frame.set_type(pause ? SignalFrame::Pause : SignalFrame::Resume);
    PauseResumeFrame* body = frame.mutable_pause_resume();
    for (uint32_t id : streamIds)
        body->add_stream_ids(id);
    return Send(frame);
}

bool CVideoSignaler::SendStats(const CVideoStats& stats)
{
    SignalFrame frame;
    frame.set_type(SignalFrame::Stats);
    stats.FillStatsSample(frame.mutable_stats_sample());
    return Send(frame);
}

bool CVideoSignaler::SendStatsSample(const StatsSampleFrame& sample)
{
    SignalFrame frame;
    frame.set_type(SignalFrame::Stats);
    *frame.mutable_stats_sample() = sample;
    return Send(frame);
}

bool CVideoSignaler::SendClientInfo(uint32_t groupId, uint32_t width, uint32_t height)
{
    SignalFrame frame;
    frame.set_type(SignalFrame::ClientInfo);
    ClientInfoFrame* info = frame.mutable_client_info();
    info->set_group_id(groupId);
    info->set_width(width);
    info->set_height(height);
    return Send(frame);
}

// Runs on the signaler thread, inside the client's loop, so a slow listener holds up the channel.
// Every event is tolerated without a listener, and unlisted events are ignored.
void CVideoSignaler::OnClientEvent(signaling_client* client, int event, const uint8_t* payload, size_t length,
                                   void* self)
{
    CVideoSignalerListener* listener = static_cast<CVideoSignaler*>(self)->m_listener;
    switch (event) {
    case SIGNALING_CLIENT_EVENT_CONNECTED:
        if (listener)
            listener->OnConnected();
        break;
    case SIGNALING_CLIENT_EVENT_DISCONNECTED:
        if (listener)
            listener->OnDisconnected();
        break;
    case SIGNALING_CLIENT_EVENT_CLOSED:
        // Ends the loop even when there is no listener. The thread then runs out but stays
        // joinable, so Stop still has to collect it.
        client->loopexit(client);
        if (listener)
            listener->OnClosed();
        break;
    case SIGNALING_CLIENT_EVENT_ERROR:
    case SIGNALING_CLIENT_EVENT_EOF:
    case SIGNALING_CLIENT_EVENT_PROXY_ERROR:
    case SIGNALING_CLIENT_EVENT_PROXY_AUTH_ERROR:
        // The four failures differ for the listener only by the event number. The loop is not told
        // to exit here; that is left to Stop or a closed event.
        if (listener)
            listener->OnFailed(event);
        break;
    case SIGNALING_CLIENT_EVENT_VIDEO_SIGNAL:
        // Ownership of the message passes to the listener.
        if (listener)
            listener->OnMessage(std::make_unique<CVideoControlMessage>(payload, length));
        break;
    default: break;
    }
}

void CVideoSignaler::OnClientLog(signaling_client*, int level, const char* text, const char*, int, void*)
{
    if (!text || !*text || !video_client_log_enabled())
        return;
    if (level < VIDEO_LOG_TRACE || level > VIDEO_LOG_FATAL)
        level = VIDEO_LOG_INFO;
    CVideoLogMessage(level).stream() << " signaling_client: " << text;
}
