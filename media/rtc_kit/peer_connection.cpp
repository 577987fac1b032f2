/*
 * Runs one connection from offer to media: descriptions are applied on the signalling thread, the
 * first local offer starts ICE, and the first accepted answer makes the video channel. Local
 * tracks are then joined to encoders by "send paths", one per offered stream, keyed by the
 * stream's first SSRC; each later offer, answer or change of streams brings those paths up to
 * date. The media channel's state is changed on the worker thread, and its sinks pass codec and
 * layer changes on to the encoders. Remote SSRCs become receive streams whose tracks are grouped
 * into the streams the observer is told of. Teardown goes the other way: frame sources first, then
 * the channel, then ICE.
 */
#include "media/rtc_kit/peer_connection.h"

#include <chrono>
#include <set>
#include <sstream>

#include "media/kit_adaptations/logging.h"
#include "media/rtc_kit/video_receive_stream.h"
#include "media/rtc_kit/video_source.h"
#include "media/rtc_kit/vp8_encoder.h"

namespace webrtc {
inline namespace kivo_kit {

namespace {

// The order is that of the streams, then of the tracks within each. A track that sits in two
// streams is listed twice, once under each label.
std::vector<cricket::LocalVideoTrack> localTracks(const std::vector<std::shared_ptr<MediaStreamInterface>>& streams)
{
    std::vector<cricket::LocalVideoTrack> tracks;
    for (const auto& stream : streams)
        for (const auto& track : stream->GetVideoTracks())
            tracks.push_back({stream->label(), track->id()});
    return tracks;
}

// There is no ICE state that gives kIceConnectionClosed; only Close sets that one.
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

std::string text(uint64_t value)
{
    return std::to_string(value);
}

// Wall-clock time with the microseconds kept as a fraction: 1,234,567 µs gives 1234.567. It stamps
// the reports, while the rates are worked out from KitTimeMillis.
double wallClockMs()
{
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count())
        / 1000.0;
}

constexpr int kDefaultFramerate = 15; // a frame rate of 0 asks for this

} // namespace

// The clock underneath counts milliseconds, so the result moves in steps of 1000.
int64_t KitClockMicros()
{
    return cricket::KitTimeMillis() * 1000;
}

// m_signaling and m_network are read from m_media, not from `media`, which has been moved from by
// then. m_media must therefore stay declared before them in the class.
PeerConnection::PeerConnection(Media media, cricket::IceConfig ice, PeerConnectionObserver* observer)
    : m_media(std::move(media)), m_signaling(m_media.signaling), m_network(m_media.network),
      m_iceConfig(std::move(ice)), m_observer(observer)
{
}

// Works after Close as well as without it: the send paths are empty by then and the rest is
// stopped a second time. The channel sends through a raw pointer to the ICE transport, so it has
// to stop before m_ice does.
PeerConnection::~PeerConnection()
{
    stopSendPaths();
    if (m_engine)
        m_engine->Stop();
    if (m_channel)
        m_channel->Stop(false);
    if (m_ice)
        m_ice->Stop();
}

// The caller's copy keeps the channel alive once the lock is let go. The lock is needed because
// OnPacket comes here without passing through the signalling thread.
std::shared_ptr<cricket::VideoChannel> PeerConnection::video_channel() const
{
    std::lock_guard<std::mutex> guard(m_channelLock);
    return m_channel;
}

// Queues a task that runs only if the connection still exists and is not closed by then, so an
// observer whose call was still queued at Close hears nothing. The weak pointer keeps a queued
// task from prolonging the connection's life. The connection must be owned by a shared_ptr:
// otherwise weak_from_this is empty and each task is dropped.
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

// Labels are unique among the local streams; a null stream, a known label or a closed connection
// gives false. When media is already being sent, a track whose id the current offer names starts
// feeding its encoder at once.
bool PeerConnection::AddStream(std::shared_ptr<MediaStreamInterface> stream)
{
    return m_signaling->Invoke<bool>([&] {
        if (!stream || m_closed)
            return false;
        for (const auto& known : m_streams)
            if (known->label() == stream->label())
                return false;
        m_streams.push_back(stream);
        bindSendPaths();
        return true;
    });
}

// Taking off an unknown stream changes nothing. For a known one, bindSendPaths unhooks its tracks
// but keeps their paths and encoders, so that a track with the same id can take over the same
// SSRCs later. The paths themselves go when a new offer no longer names them.
void PeerConnection::RemoveStream(const std::shared_ptr<MediaStreamInterface>& stream)
{
    m_signaling->Invoke([&] {
        std::erase(m_streams, stream);
        bindSendPaths();
    });
}

void PeerConnection::CreateOffer(std::shared_ptr<CreateSessionDescriptionObserver> observer,
                                 const MediaConstraintsInterface* constraints)
{
    // The constraints are converted before anything is queued, so the pointer need not outlive
    // this call.
    CreateOffer(std::move(observer), ConvertConstraintsToOfferAnswerOptions(constraints));
}

void PeerConnection::CreateOffer(std::shared_ptr<CreateSessionDescriptionObserver> observer,
                                 const RTCOfferAnswerOptions& options)
{
    if (!observer)
        return;
    // The options are copied into the task, but the tracks are read when it runs, so a stream
    // added in between is part of the offer.
    postSignaling([observer, options](PeerConnection& self) {
        std::string error;
        auto offer = self.m_sessionFactory.CreateOffer(options, localTracks(self.m_streams), &error);
        if (!offer) {
            observer->OnFailure("CreateOffer failed: " + error);
            return;
        }
        // The observer is handed a raw pointer that nothing here deletes. Passing it on to
        // SetLocalDescription gives it an owner again.
        observer->OnSuccess(new SessionDescriptionInterface(SessionDescriptionInterface::kOffer, std::move(*offer)));
    });
}

// Common path of the two Set calls: checks the type, runs `apply` on the signalling thread and
// turns its result into a callback. An empty string from `apply` means success, anything else is
// the reason for the failure.
void PeerConnection::applyDescription(std::shared_ptr<SetSessionDescriptionObserver> observer,
                                      SessionDescriptionInterface* desc, const char* type, const char* call,
                                      std::string (PeerConnection::*apply)(const SessionDescriptionInterface&))
{
    // Ownership is taken before anything is checked or queued, so the description is freed even
    // when the task is dropped because the connection has closed.
    std::shared_ptr<SessionDescriptionInterface> owned(desc);
    postSignaling([observer, owned, type, call, apply](PeerConnection& self) {
        const std::string error = !owned || owned->type() != type
            ? std::string("a description of type ") + type + " is expected"
            : (self.*apply)(*owned);
        // Without an observer the description has still been applied; only the report is left out.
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

// The first offer sets the SRTP send key and starts ICE. With a transport in place, an offer only
// replaces the description and brings the send side in line with it.
std::string PeerConnection::applyLocal(const SessionDescriptionInterface& offer)
{
    const cricket::SessionDescription description = offer.description();
    if (m_ice) {
        // A re-offer keeps the gathered candidates.
        cricket::SessionDescription next = description;
        // ICE is not started a second time, so candidates found earlier are not announced again;
        // without this copy they would vanish from local_description().
        if (next.video && m_local && m_local->description().video)
            next.video->candidates = m_local->description().video->candidates;
        m_local.reset(new SessionDescriptionInterface(offer.type(), next));
        // m_sendStreams is null until the first answer has made the channel, and stays null with
        // the file engine. In both cases there are no paths to update.
        if (m_sendStreams)
            updateLocalStreams(next);
        return "";
    }
    cricket::IceConfig config = m_iceConfig;
    config.ufrag = description.ice_ufrag;
    config.pwd = description.ice_pwd;
    const auto& key = m_sessionFactory.master_key();
    // A refused key returns before m_ice is made, so the next offer goes through this first-time
    // path again.
    if (!m_sendSrtp.SetSend(key.data(), key.size()))
        return "the SRTP key was refused";
    m_ice = std::make_unique<cricket::IceTransport>(m_network.get(), this);
    // The description must be in place before the first candidate is added to it.
    m_local.reset(new SessionDescriptionInterface(offer.type(), description));
    // Told before Start. Candidates are posted to this same thread, so their callbacks come after
    // this one.
    if (m_observer)
        m_observer->OnIceGatheringChange(kIceGatheringGathering);
    return m_ice->Start(config) ? "" : "ICE could not start";
}

// Each step needs the one before: the answer is checked against our offer, then its key is set,
// then ICE learns the remote side, and only then are the description stored and the channel and
// streams made. A failure on the way leaves m_remote as it was.
std::string PeerConnection::applyRemote(const SessionDescriptionInterface& desc)
{
    if (!m_local || !m_ice)
        return "no local offer";
    const cricket::SessionDescription answer = desc.description();
    std::vector<uint8_t> key;
    std::string why;
    // Success also means that the answer has a video section, which the use of answer.video below
    // relies on.
    if (!cricket::CheckAnswer(m_local->description(), answer, &key, &why))
        return why;
    const bool keyTaken = m_recvSrtp.SetRecv(key.data(), key.size());
    // The local copy of the key is overwritten whether or not it was taken.
    std::fill(key.begin(), key.end(), 0);
    if (!keyTaken)
        return "the SRTP key was refused";
    if (!m_ice->SetRemote(answer.ice_ufrag, answer.ice_pwd, answer.video->candidates))
        return "ICE refused the remote candidates";
    // From here on AddIceCandidate accepts candidates; it refuses them while m_remote is null.
    m_remote.reset(new SessionDescriptionInterface(desc.type(), answer));
    if (!m_channel) {
        makeChannel();
    } else if (m_sendStreams) {
        // The send codec again, with the send channels and the layer list as they are now.
        m_media.worker->Invoke([this] {
            webrtc::VideoCodec codec;
            // The codec is read back rather than rebuilt, so that changes made since startSending
            // are kept. Encoders that already have this codec and these SSRCs are passed over in
            // configureSendStream.
            if (m_mediaChannel.GetSendCodec(&codec))
                m_mediaChannel.SetSendCodec(codec);
        });
    }
    updateRemoteStreams(answer);
    return "";
}

// Makes the channel for the first answer, with the SSRCs of all offered streams in one list:
// streams of {11, 12, 13} and {21} give {11, 12, 13, 21}, and 11 is passed to the constructor. An
// offer that sends nothing gives 1 and the CNAME "kivo" instead.
void PeerConnection::makeChannel()
{
    const cricket::SessionDescription local = m_local->description();
    std::vector<uint32_t> ssrcs;
    if (local.video)
        for (const auto& stream : local.video->streams)
            ssrcs.insert(ssrcs.end(), stream.ssrcs.begin(), stream.ssrcs.end());
    // A raw pointer, captured by the channel's send function, so the channel has to be stopped
    // while m_ice still exists.
    cricket::IceTransport* ice = m_ice.get();
    auto channel = std::make_shared<cricket::VideoChannel>(
        m_media.worker,
        [ice](const cricket::IcePacket* packets, size_t count) { return ice->SendMany(packets, count); }, &m_sendSrtp,
        &m_recvSrtp, ssrcs.empty() ? 1u : ssrcs.front(),
        local.video && !local.video->streams.empty() ? local.video->streams.front().cname : "kivo");
    channel->SetSendSsrcs(ssrcs);
    {
        // Stored only after its SSRCs are set, so that OnPacket finds either no channel or one
        // that is set up.
        std::lock_guard<std::mutex> guard(m_channelLock);
        m_channel = channel;
    }
    // Needs m_channel in place, since bindSendPaths takes it from there. With the file engine,
    // sending is set up in startMedia instead.
    if (!m_media.file_engine && local.video)
        startSending(local, channel);
}

// Returns a shared copy, so a stream erased from the map a moment later stays usable for the
// caller.
std::shared_ptr<cricket::VideoSendStream> PeerConnection::SendStreams::find(uint32_t first_ssrc)
{
    std::lock_guard<std::mutex> guard(lock);
    auto found = by_first_ssrc.find(first_ssrc);
    return found == by_first_ssrc.end() ? nullptr : found->second;
}

// Copies the list so that callers can go through it and call the streams without holding the lock.
std::vector<std::shared_ptr<cricket::VideoSendStream>> PeerConnection::SendStreams::all()
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::shared_ptr<cricket::VideoSendStream>> streams;
    for (const auto& [first, stream] : by_first_ssrc)
        streams.push_back(stream);
    return streams;
}

namespace {

// Sets the encoder up with the send channel's codec and SSRCs, unless it has them already.
void configureSendStream(cricket::VideoSendStream& stream, uint32_t first,
                         const cricket::WebRtcVideoMediaChannel::SendChannelState& state,
                         const std::weak_ptr<cricket::VideoChannel>& channel)
{
    // With no codec yet there is nothing to set. Skipping an identical setup keeps a repeated
    // SetSendCodec from configuring a running encoder again.
    if (!state.codec || stream.IsConfiguredAs(*state.codec, state.ssrcs))
        return;
    if (!stream.Configure(*state.codec, state.ssrcs)) {
        RTC_LOG(LS_ERROR) << "the encoder refused the send codec of stream " << first;
        return;
    }
    // Gives the newly configured encoder the present estimate at once; the periodic update in
    // startSending could be up to a second away.
    if (auto live = channel.lock())
        stream.SetTargetBitrate(static_cast<uint32_t>(live->send_estimate()));
}

} // namespace

// Sets up the sending side once, right after the channel is made. The sinks go in first, but the
// stream map is still empty while the codec is set, so they find no encoder to configure.
// bindSendPaths at the end creates the encoders and fetches that state from the media channel. The
// callbacks hold weak pointers, so none of them keeps the streams or the channel alive.
void PeerConnection::startSending(const cricket::SessionDescription& local,
                                  const std::shared_ptr<cricket::VideoChannel>& channel)
{
    m_sendStreams = std::make_shared<SendStreams>();
    std::weak_ptr<SendStreams> weakStreams = m_sendStreams;
    std::weak_ptr<cricket::VideoChannel> weakChannel = channel;
    // A flag of its own, apart from the connection, so that the periodic task can see that sending
    // has stopped without holding the connection.
    m_sending = std::make_shared<std::atomic<bool>>(true);
    m_media.worker->Invoke([&] {
        m_mediaChannel.SetSendCodecSink([weakStreams, weakChannel](uint32_t first, const auto& state) {
            if (auto streams = weakStreams.lock())
                if (auto stream = streams->find(first))
                    configureSendStream(*stream, first, state, weakChannel);
        });
        m_mediaChannel.SetStreamsEnabledSink([weakStreams](uint32_t first, const std::map<int, bool>& enabled) {
            if (auto streams = weakStreams.lock())
                if (auto stream = streams->find(first))
                    stream->SetStreamsEnabled(enabled);
        });
        for (const auto& stream : local.video->streams)
            m_mediaChannel.AddSendStream(stream);
        // Starting values only: applyRemote later takes whatever codec the media channel holds by
        // then.
        webrtc::VideoCodec codec;
        codec.width = 640;
        codec.height = 480;
        codec.startBitrate = 300;
        codec.minBitrate = 30;
        codec.maxBitrate = 2000;
        m_mediaChannel.SetSendCodec(codec);
    });
    channel->SetKeyFrameRequestCallback([weakStreams](uint32_t ssrc) {
        if (auto streams = weakStreams.lock())
            for (const auto& stream : streams->all())
                stream->RequestKeyFrame(ssrc); // only the stream with that SSRC takes it
    });
    // The encoders' bitrate follows the send estimate.
    std::weak_ptr<std::atomic<bool>> sending = m_sending;
    // Weak: the last hold on a thread must never be a task of its own.
    std::weak_ptr<rtc::Thread> worker = m_media.worker;
    // The function object is shared because each run posts itself again. It knows itself only
    // through a weak pointer; a strong one inside its own captures would be a cycle that is never
    // freed.
    auto update = std::make_shared<std::function<void()>>();
    *update = [sending, weakChannel, weakStreams, worker, weakUpdate = std::weak_ptr<std::function<void()>>(update)] {
        auto running = sending.lock();
        auto live = weakChannel.lock();
        auto streams = weakStreams.lock();
        // Leaving here also ends the chain: nothing is posted again, and the last copy of the task
        // goes with this run.
        if (!running || !*running || !live || !streams)
            return;
        for (const auto& stream : streams->all())
            stream->SetTargetBitrate(static_cast<uint32_t>(live->send_estimate()));
        auto again = weakUpdate.lock();
        if (auto thread = worker.lock(); thread && again)
            thread->PostDelayed(1000, [again] { (*again)(); });
    };
    // The task holds itself through the posted copies only; the first is posted here.
    m_media.worker->PostDelayed(1000, [update] { (*update)(); });
    bindSendPaths();
}

// Brings the sending side in line with a new offer. Going from first SSRCs {11, 21} to {11, 31},
// the path and send channel of 21 are dropped, 31 is added and 11 runs on untouched. Streams whose
// first SSRC is 0 count as not offered.
void PeerConnection::updateLocalStreams(const cricket::SessionDescription& local)
{
    std::vector<cricket::StreamParams> streams;
    std::vector<uint32_t> ssrcs;
    if (local.video)
        for (const auto& stream : local.video->streams)
            if (stream.first_ssrc() != 0) {
                streams.push_back(stream);
                ssrcs.insert(ssrcs.end(), stream.ssrcs.begin(), stream.ssrcs.end());
            }
    auto isFirst = [&](uint32_t first) {
        return std::any_of(streams.begin(), streams.end(),
                           [first](const cricket::StreamParams& stream) { return stream.first_ssrc() == first; });
    };
    // Paths of streams that are gone stop before their SSRCs go.
    for (auto it = m_sendPaths.begin(); it != m_sendPaths.end();) {
        if (isFirst(it->first_ssrc)) {
            ++it;
            continue;
        }
        // Taken off its source before it is stopped, so that the source hands no new frames to a
        // stopped encoder.
        if (it->track)
            it->track->video_source()->RemoveSink(it->stream.get());
        it->stream->Stop();
        {
            // Once it is out of the map, the sinks and the bitrate task no longer find this
            // stream.
            std::lock_guard<std::mutex> guard(m_sendStreams->lock);
            m_sendStreams->by_first_ssrc.erase(it->first_ssrc);
        }
        it = m_sendPaths.erase(it);
    }
    m_media.worker->Invoke([&] {
        // Collected first and removed afterwards, so that the walk over the list does not overlap
        // with the removals that change it.
        std::vector<uint32_t> gone;
        for (uint32_t first : m_mediaChannel.send_channel_ssrcs())
            if (!isFirst(first))
                gone.push_back(first);
        for (uint32_t first : gone)
            m_mediaChannel.RemoveSendStream(first);
        for (const auto& stream : streams) {
            // For a known first SSRC only the number of SSRCs is compared: going from one layer to
            // three is passed on, while three to three leaves the send channel alone.
            const auto* known = m_mediaChannel.send_channel(stream.first_ssrc());
            if (!known)
                m_mediaChannel.AddSendStream(stream);
            else if (known->stream.ssrcs.size() != stream.ssrcs.size())
                m_mediaChannel.UpdateSendStream(stream);
        }
    });
    // The channel gets the full new list before bindSendPaths creates encoders that could send on
    // the added SSRCs.
    m_channel->SetSendSsrcs(ssrcs);
    bindSendPaths();
}

// Matches each offered stream to the local track with its id, and hooks, swaps or unhooks the
// frame source where that has changed. It can be called after any change, since a path that
// already has the right track is left alone. Nothing happens before sending is set up or after
// Close.
void PeerConnection::bindSendPaths()
{
    if (!m_sendStreams || m_closed || !m_local || !m_local->description().video)
        return;
    const cricket::SessionDescription local = m_local->description();
    std::weak_ptr<cricket::VideoChannel> weakChannel = m_channel;
    for (const auto& params : local.video->streams) {
        const uint32_t first = params.first_ssrc();
        if (first == 0)
            continue;
        // The track of the stream's id that a source feeds, in the streams added now.
        std::shared_ptr<VideoTrack> track;
        for (const auto& stream : m_streams)
            for (const auto& given : stream->GetVideoTracks()) {
                auto candidate = std::dynamic_pointer_cast<VideoTrack>(given);
                // The first match wins. A track without a source is passed over, since no frames
                // would come from it.
                if (!track && candidate && candidate->id() == params.id && candidate->video_source())
                    track = candidate;
            }
        auto path = std::find_if(m_sendPaths.begin(), m_sendPaths.end(),
                                 [first](const SendPath& known) { return known.first_ssrc == first; });
        if (path == m_sendPaths.end()) {
            // No encoder is made for an offered stream until there is a track to feed it; a later
            // AddStream gets here again.
            if (!track)
                continue;
            auto stream = std::make_shared<cricket::VideoSendStream>(
                [weakChannel](uint32_t ssrc, const uint8_t* data, size_t length, uint32_t stamp, bool) {
                    // Encoded frames that come out after the channel is gone are dropped.
                    if (auto live = weakChannel.lock())
                        live->SendFrame(ssrc, data, length, stamp);
                },
                VP8Encoder::Create);
            {
                std::lock_guard<std::mutex> guard(m_sendStreams->lock);
                // Entered in the map before the state is fetched below: a change made on the
                // worker from now on arrives through the sinks, and the fetch covers what was set
                // earlier, so neither is missed.
                m_sendStreams->by_first_ssrc[first] = stream;
            }
            m_media.worker->Invoke([&] {
                if (const auto* state = m_mediaChannel.send_channel(first)) {
                    configureSendStream(*stream, first, *state, weakChannel);
                    // An empty map means that no layer has been switched on or off yet, so the
                    // encoder keeps its own setting.
                    if (!state->streams_enabled.empty())
                        stream->SetStreamsEnabled(state->streams_enabled);
                }
            });
            // Starts with no track and no source, so the code below sees a change and hooks the
            // track up.
            m_sendPaths.push_back({first, params.id, nullptr, {}, stream});
            path = std::prev(m_sendPaths.end());
        }
        if (path->track == track)
            continue;
        if (path->track)
            path->track->video_source()->RemoveSink(path->stream.get());
        path->track = track;
        // The path stays without a track. Its last source is remembered, so the same source coming
        // back does not count as a new one.
        if (!track)
            continue;
        // Another source than the last one that fed the path (gone or not) starts here.
        if (path->source.lock() != track->video_source())
            path->stream->SourceChanged();
        // Held weakly, so the path does not keep a capture source alive. If that source has gone,
        // lock() gives null, which differs from the next one and so leads to SourceChanged.
        path->source = track->video_source();
        std::weak_ptr<VideoTrack> weakTrack = track;
        auto stream = path->stream;
        // The track is held weakly because it owns the source, and a strong pointer in the
        // source's own sink would close a cycle. Its enabled flag is read before each frame, so
        // set_enabled takes effect with the next one. The encoder is held strongly and is let go
        // by RemoveSink.
        track->video_source()->AddSink(stream.get(), [weakTrack, stream](const I420VideoFrame& frame) {
            if (auto live = weakTrack.lock())
                stream->SetEnabled(live->enabled());
            stream->OnFrame(frame);
        });
    }
}

// Ends sending in an order that cuts off the input first: the bitrate task, the sources, the
// encoders, then the callbacks and the stream map. A second call finds no paths and clears again
// what is already cleared.
void PeerConnection::stopSendPaths()
{
    // The periodic task sees this at its next run and does not post itself again.
    if (m_sending)
        *m_sending = false;
    for (const SendPath& path : m_sendPaths) {
        if (path.track)
            path.track->video_source()->RemoveSink(path.stream.get());
        path.stream->Stop();
    }
    if (m_sendStreams) {
        if (auto channel = video_channel())
            channel->SetKeyFrameRequestCallback(nullptr);
        // Cleared on the worker, where the sinks were set and where the media channel is used, so
        // no sink is running when Invoke returns.
        m_media.worker->Invoke([this] {
            m_mediaChannel.SetSendCodecSink(nullptr);
            m_mediaChannel.SetStreamsEnabledSink(nullptr);
        });
        std::lock_guard<std::mutex> guard(m_sendStreams->lock);
        m_sendStreams->by_first_ssrc.clear();
    }
    m_sendPaths.clear();
}

// Also finds a path that no track feeds at the moment. Null while the id has no path, such as
// before the first answer or with the file engine.
std::shared_ptr<cricket::VideoSendStream> PeerConnection::send_stream(const std::string& track_id) const
{
    return m_signaling->Invoke<std::shared_ptr<cricket::VideoSendStream>>(
        [&]() -> std::shared_ptr<cricket::VideoSendStream> {
            for (const SendPath& path : m_sendPaths)
                if (path.track_id == track_id)
                    return path.stream;
            return nullptr;
        });
}

// Turns the answer's SSRCs into receive streams, tracks and media streams, and reuses those that
// are unchanged. The channel gets the new set before the observer is called, so the receive
// streams are in place when its callbacks run.
void PeerConnection::updateRemoteStreams(const cricket::SessionDescription& answer)
{
    std::vector<cricket::StreamParams> params;
    if (answer.video)
        for (const auto& stream : answer.video->streams)
            if (!stream.ssrcs.empty())
                params.push_back(stream);
    const cricket::VideoCodec* vp8 = answer.video ? answer.video->FindCodec(cricket::kVp8PayloadType) : nullptr;
    // FIR is chosen only when the answer lists it and does not list PLI; with both or neither,
    // this is false.
    const bool firOnly = vp8 && !vp8->HasFeedback("nack pli") && vp8->HasFeedback("ccm fir");
    // The channel is given the receive streams, and these hold the feedback functions, so a strong
    // pointer here would form a cycle.
    std::weak_ptr<cricket::VideoChannel> weakChannel = m_channel;
    cricket::VideoReceiveStream::Feedback feedback;
    feedback.nack = [weakChannel](uint32_t ssrc, const std::vector<uint16_t>& sequences) {
        if (auto channel = weakChannel.lock())
            channel->SendNack(ssrc, sequences);
    };
    feedback.key_frame = [weakChannel](uint32_t ssrc, bool fir) {
        if (auto channel = weakChannel.lock())
            channel->SendKeyFrameRequest(ssrc, fir);
    };

    // The receive streams: kept where the SSRC keeps its track, made anew otherwise.
    std::map<uint32_t, std::shared_ptr<cricket::VideoReceiveStream>> streams;
    std::map<std::string, std::vector<std::shared_ptr<VideoTrack>>> tracksByStream;
    std::vector<std::string> order;
    for (const auto& param : params) {
        const uint32_t ssrc = param.first_ssrc();
        // A stream without a label is named "default", and a track without an id gets its SSRC as
        // a name: SSRC 1234 gives "1234".
        const std::string streamId = param.sync_label.empty() ? "default" : param.sync_label;
        const std::string trackId = param.id.empty() ? std::to_string(ssrc) : param.id;
        auto existing = m_channel->receive_stream(ssrc);
        std::shared_ptr<cricket::VideoReceiveStream> stream;
        // Keeping the stream also keeps its track object, and with it the renderers the
        // application has added. If the SSRC now carries another track id, both are made anew.
        if (existing && existing->track()->id() == trackId)
            stream = existing;
        else
            stream = std::make_shared<cricket::VideoReceiveStream>(ssrc, std::make_shared<VideoTrack>(trackId), firOnly,
                                                                   feedback);
        streams[ssrc] = stream;
        // The map sorts by name, so `order` keeps the sequence in which the answer names the
        // streams; OnAddStream follows it.
        if (!tracksByStream.count(streamId))
            order.push_back(streamId);
        tracksByStream[streamId].push_back(stream->track());
    }
    m_remoteParams = params;
    m_channel->SetReceiveStreams(streams);

    std::vector<std::shared_ptr<MediaStream>> added;
    std::vector<std::shared_ptr<MediaStream>> removed;
    for (const auto& streamId : order) {
        std::shared_ptr<MediaStream> stream;
        for (const auto& known : m_remoteStreams)
            if (known->label() == streamId)
                stream = known;
        if (!stream) {
            stream = std::make_shared<MediaStream>(streamId);
            m_remoteStreams.push_back(stream);
            added.push_back(stream);
        }
        const auto& wanted = tracksByStream[streamId];
        // GetVideoTracks returns a copy, so tracks can be removed during the walk. Tracks are
        // compared by pointer: one made anew replaces the old object even under the same id.
        for (const auto& track : stream->GetVideoTracks())
            if (std::find(wanted.begin(), wanted.end(), track) == wanted.end())
                stream->RemoveTrack(track);
        for (const auto& track : wanted)
            stream->AddTrack(track); // refused when it is there already
    }
    for (auto it = m_remoteStreams.begin(); it != m_remoteStreams.end();) {
        if (!tracksByStream.count((*it)->label())) {
            // Emptied before it is dropped, since the application may still hold the stream.
            for (const auto& track : (*it)->GetVideoTracks())
                (*it)->RemoveTrack(track);
            removed.push_back(*it);
            it = m_remoteStreams.erase(it);
        } else {
            ++it;
        }
    }
    if (!m_observer)
        return;
    // Called once m_remoteStreams is final, removals first. A known stream whose tracks have
    // changed is in neither list and brings no callback.
    for (const auto& stream : removed)
        m_observer->OnRemoveStream(stream);
    for (const auto& stream : added)
        m_observer->OnAddStream(stream);
}

// Gives 0 for an unknown label, which streamOfLabel treats as no stream.
uint32_t PeerConnection::ssrcOfLabel(const std::string& label) const
{
    for (const auto& param : m_remoteParams)
        if (param.id == label)
            return param.first_ssrc();
    return 0;
}

std::shared_ptr<cricket::VideoReceiveStream> PeerConnection::streamOfLabel(const std::string& label) const
{
    const uint32_t ssrc = ssrcOfLabel(label);
    auto channel = video_channel();
    return ssrc != 0 && channel ? channel->receive_stream(ssrc) : nullptr;
}

// Picks what to ask of the camera, which can differ from the size wanted. 960x720 becomes
// 1280x720, any width under 640 becomes 640x480 whatever the height (320x240, say), and other
// sizes pass unchanged. A rate of 30 gives an interval of 33,333,333 ns, and 0 or less gives
// 66,666,666 ns for 15 frames a second.
VideoFormat PeerConnection::CaptureFormatFor(int32_t width, int32_t height, int32_t framerate)
{
    VideoFormat format;
    format.width = width;
    format.height = height;
    // A rate of 0 would make an interval of 100 µs, 10,000 frames a second: the default rate instead.
    format.interval_ns = 1000000000LL / (framerate > 0 ? framerate : kDefaultFramerate);
    if (width == 960 && height == 720) {
        format.width = 1280;
        format.height = 720;
    } else if (width < 640) {
        format.width = 640;
        format.height = 480;
    }
    return format;
}

void PeerConnection::SetSendBitrate(int32_t kbps)
{
    m_signaling->Invoke([&] {
        auto channel = video_channel();
        // Values of 0 or less are ignored, so an existing cap cannot be lifted this way, and a
        // call made before the channel exists is not remembered.
        if (!channel || kbps <= 0)
            return;
        // From kilobits to bits: 500 becomes 500,000. It is widened first because the product
        // would overflow 32 signed bits from 2,147,484 kbps on.
        m_media.worker->Invoke([&] { channel->SetSendBitrateCap(uint64_t(kbps) * 1000); });
    });
}

bool PeerConnection::RemoteTrackResumed(const std::string& label)
{
    return m_signaling->Invoke<bool>([&] {
        auto stream = streamOfLabel(label);
        if (!stream)
            return false;
        return m_media.worker->Invoke<bool>([&] { return stream->RemoteTrackResumed(); });
    });
}

// The source is switched even before there is a channel. The media channel gets the size as asked,
// not the capture format: for 960x720 the camera is asked for 1280x720 while the send side is told
// 960x720.
void PeerConnection::SetOutputResolution(VideoSourceInterface* source, int32_t width, int32_t height, int32_t framerate)
{
    m_signaling->Invoke([&] {
        if (source)
            source->SwitchCaptureFormat(CaptureFormatFor(width, height, framerate)); // logs its failure
        if (!video_channel() || m_media.file_engine)
            return;
        m_media.worker->Invoke([&] { m_mediaChannel.SetOutputResolution(width, height, framerate); });
    });
}

// Fills the records in place, each looked up by the track_label the caller has set. A record whose
// track is unknown or has received nothing is left as it was. `valid` is only ever set here and
// not cleared, so the caller has to start with false.
void PeerConnection::GetSyncRecords(std::vector<SyncRecord>* records)
{
    if (!records)
        return;
    m_signaling->Invoke([&] {
        for (SyncRecord& record : *records) {
            auto stream = streamOfLabel(record.track_label);
            if (!stream)
                continue;
            cricket::ReceiveSyncInfo info;
            const bool filled = m_media.worker->Invoke<bool>([&] { return stream->GetSyncInfo(&info); });
            if (info.last_receive_time_ms == 0)
                continue;
            record.last_rtp_timestamp = info.last_rtp_timestamp;
            // The receive info counts in milliseconds and the records in microseconds, here and
            // for the delay below.
            record.last_receive_time_us = info.last_receive_time_ms * 1000;
            const auto& t = info.timing;
            RTC_LOG(LS_INFO) << "max decode ms: " << t.max_decode_ms << " decode_ms: " << t.decode_ms
                             << " current_delay_ms: " << t.current_delay_ms << " target_delay_ms: " << t.target_delay_ms
                             << " jitter_buffer_ms: " << t.jitter_buffer_ms
                             << " min_playout_delay_ms: " << t.min_playout_delay_ms
                             << " render_delay_ms: " << t.render_delay_ms
                             << " av_sync_delay_ms: " << t.av_sync_delay_ms;
            record.current_delay_us = int64_t(t.current_delay_ms) * 1000;
            // Without a full result the record still has its last timestamps and delay, but no
            // sender reports and no `valid`.
            if (!filled)
                continue;
            record.latest_sender_report = {info.latest.ntp_seconds, info.latest.ntp_fraction,
                                           info.latest.rtp_timestamp};
            record.previous_sender_report = {info.previous.ntp_seconds, info.previous.ntp_fraction,
                                             info.previous.rtp_timestamp};
            record.valid = true;
        }
    });
}

// Labels without a receive stream are skipped, and the other delays are still applied.
void PeerConnection::SetPlayoutDelays(const PlayoutDelayMap& delays)
{
    m_signaling->Invoke([&] {
        for (const auto& [label, delay] : delays)
            if (auto stream = streamOfLabel(label))
                m_media.worker->Invoke([&] { stream->SetAvSyncDelay(delay); });
    });
}

// Has no effect before the channel exists and is not kept for later, unlike SetSimulcastLayers,
// which does not ask for a channel.
void PeerConnection::SetStreamsEnabled(const StreamEnableMap& enabled)
{
    m_signaling->Invoke([&] {
        if (!video_channel() || m_media.file_engine)
            return;
        m_media.worker->Invoke([&] { m_mediaChannel.SetStreamsEnabled(enabled); });
    });
}

void PeerConnection::SetSimulcastLayers(const std::vector<cricket::SimulcastLayer>& layers)
{
    m_signaling->Invoke([&] {
        if (m_media.file_engine)
            return;
        m_media.worker->Invoke([&] { m_mediaChannel.SetSimulcastLayers(layers); });
    });
}

// True means only that a report has been queued; if Close comes first, the observer is not called.
// The second post keeps the callback out of the caller's own call, even on the signalling thread.
bool PeerConnection::GetStats(std::shared_ptr<StatsObserver> observer)
{
    if (!observer)
        return false;
    return m_signaling->Invoke<bool>([&] {
        if (m_closed)
            return false;
        postSignaling([observer](PeerConnection& self) { observer->OnComplete(self.collectStats()); });
        return true;
    });
}

// Builds the reports from the channel's running totals. Rates come from the difference to the
// previous call, whose totals are kept in m_lastStats, so they cover the time between two calls,
// whichever observer asked. The first call therefore reports rates of 0, and before there is a
// channel the list is empty.
std::vector<KitStatsReport> PeerConnection::collectStats()
{
    std::vector<KitStatsReport> reports;
    auto channel = video_channel();
    const double stamp = wallClockMs();
    if (!channel)
        return reports;
    const auto stats = channel->stats();
    const auto sending = channel->send_ssrc_stats();
    const int64_t now = cricket::KitTimeMillis();

    KitStatsReport pair{"googCandidatePair", stamp, {}};
    pair.values["googActiveConnection"] = "true";
    pair.values["bytesSent"] = text(stats.srtp_bytes_sent);
    pair.values["bytesReceived"] = text(stats.srtp_bytes_received);
    reports.push_back(pair);

    // The camera track's send streams: every SSRC of its stream parameters.
    const cricket::SessionDescription local = m_local ? m_local->description() : cricket::SessionDescription();
    StatsSample sample;
    sample.at_ms = now;
    sample.srtp_sent = stats.srtp_bytes_sent;
    sample.resent = stats.bytes_resent;
    if (local.video)
        for (const auto& params : local.video->streams) {
            KitStatsReport report{"ssrc", stamp, {}};
            uint64_t packets = 0, bytes = 0;
            // Packets and bytes are summed over the SSRCs of all layers; loss and frames below are
            // read from the first SSRC alone.
            for (uint32_t ssrc : params.ssrcs)
                if (sending.count(ssrc)) {
                    packets += sending.at(ssrc).packets;
                    bytes += sending.at(ssrc).octets;
                    sample.octets += sending.at(ssrc).octets;
                }
            const auto first = sending.find(params.first_ssrc());
            const bool reported = first != sending.end() && first->second.reported;
            std::ostringstream fraction;
            // The loss fraction is in 256ths, as in an RTCP report: 64 gives 0.25. It stays 0
            // until a report for the SSRC has come in.
            fraction << (reported ? first->second.fraction_lost / 256.0 : 0.0);
            const uint64_t frames = first != sending.end() ? first->second.frames : 0;
            sample.frames += frames;
            const int64_t elapsed = now - m_lastStats.at_ms;
            report.values["ssrc"] = text(params.first_ssrc());
            report.values["googTrackId"] = params.id;
            report.values["packetsSent"] = text(packets);
            report.values["bytesSent"] = text(bytes);
            report.values["packetsLost"] = std::to_string(reported ? first->second.cumulative_lost : 0);
            report.values["fractionLost"] = fraction.str();
            report.values["googFrameRateSent"] =
                text(m_lastStats.at_ms > 0 && elapsed > 0 && frames >= m_lastStats.frames
                         ? (frames - m_lastStats.frames) * 1000 / uint64_t(elapsed)
                         : 0);
            reports.push_back(report);
        }

    const int64_t elapsed = now - m_lastStats.at_ms;
    // Bytes to bits per second: 125,000 more bytes in 1000 ms give 1,000,000. The first sample, no
    // time passed or a total that has gone down gives 0; the unsigned subtraction would otherwise
    // wrap to a huge number.
    auto rate = [&](uint64_t current, uint64_t previous) {
        return m_lastStats.at_ms > 0 && elapsed > 0 && current >= previous
            ? (current - previous) * 8 * 1000 / uint64_t(elapsed)
            : 0;
    };
    const uint64_t actual = rate(sample.octets, m_lastStats.octets);
    KitStatsReport bwe{"VideoBwe", stamp, {}};
    bwe.values["googAvailableSendBandwidth"] = text(channel->send_estimate());
    bwe.values["googAvailableReceiveBandwidth"] = text(channel->receive_estimate());
    // The lower of the estimate and the cap set through SetSendBitrate.
    bwe.values["googTargetEncBitrate"] = text(std::min(channel->send_estimate(), channel->send_bitrate_cap()));
    bwe.values["googActualEncBitrate"] = text(actual);
    bwe.values["googTransmitBitrate"] = text(rate(sample.srtp_sent, m_lastStats.srtp_sent));
    bwe.values["googRetransmitBitrate"] = text(rate(sample.resent, m_lastStats.resent));
    bwe.values["googBucketDelay"] = text(uint64_t(channel->bucket_delay_ms()));
    reports.push_back(bwe);
    // Replaced only after the last rate has been taken from the old sample.
    m_lastStats = sample;

    const auto receiving = channel->receive_ssrc_stats();
    for (const auto& param : m_remoteParams) {
        auto stream = channel->receive_stream(param.first_ssrc());
        if (!stream)
            continue;
        const auto s = stream->stats();
        const auto t = stream->timing().snapshot();
        const auto found = receiving.find(param.first_ssrc());
        // Zeros stand in for an SSRC that the channel has no receive counts for yet.
        const cricket::VideoChannel::ReceiveSsrcStats in =
            found != receiving.end() ? found->second : cricket::VideoChannel::ReceiveSsrcStats();
        KitStatsReport report{"ssrc", stamp, {}};
        report.values["ssrc"] = text(param.first_ssrc());
        report.values["googTrackId"] = stream->track()->id();
        report.values["packetsReceived"] = text(s.packets);
        report.values["bytesReceived"] = text(s.bytes);
        report.values["packetsLost"] = std::to_string(in.lost);
        report.values["googFrameWidthReceived"] = std::to_string(s.width);
        report.values["googFrameHeightReceived"] = std::to_string(s.height);
        report.values["googFramesDecoded"] = text(s.frames_decoded);
        report.values["googNacksSent"] = text(s.nacks_sent);
        report.values["googPlisSent"] = text(s.plis_sent);
        report.values["googFirsSent"] = text(s.firs_sent);
        report.values["googCurrentDelayMs"] = std::to_string(t.current_delay_ms);
        report.values["googTargetDelayMs"] = std::to_string(t.target_delay_ms);
        report.values["googJitterBufferMs"] = std::to_string(t.jitter_buffer_ms);
        report.values["googDecodeMs"] = std::to_string(t.decode_ms);
        report.values["googMaxDecodeMs"] = std::to_string(t.max_decode_ms);
        report.values["googRenderDelayMs"] = std::to_string(t.render_delay_ms);
        report.values["googMinPlayoutDelayMs"] = std::to_string(t.min_playout_delay_ms);
        reports.push_back(report);
    }
    return reports;
}

// The candidate is copied, so the caller keeps its own. One that comes before the answer has been
// applied is refused and not queued; the caller has to hand it in again afterwards.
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

// The connection keeps ownership. The pointer is good until the next applied offer replaces the
// description or the connection goes; the same holds for remote_description and answers.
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

// Runs to its end on the signalling thread before it returns, and a second call does nothing. The
// state is set to closed directly, without OnIceConnectionChange, and m_closed then stops posted
// ICE changes from overwriting it.
void PeerConnection::Close()
{
    m_signaling->Invoke([this] {
        if (m_closed)
            return;
        // Stopped first, so that no more frames from the file go to a channel that is shutting
        // down.
        if (m_engine)
            m_engine->Stop();
        stopSendPaths();
        if (auto channel = video_channel())
            channel->Stop(true); // BYE while the transport is still there
        if (m_ice)
            m_ice->Stop();
        m_iceState = kIceConnectionClosed;
        m_closed = true;
    });
}

// Repeated states are swallowed. Media starts before the observer is told, so the channel is
// already running when the application hears of the connection.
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

// Both connected and completed lead here, and a connection can also come back after a loss, so the
// flag lets the start happen once only.
void PeerConnection::startMedia()
{
    if (m_mediaStarted || !m_channel || !m_local)
        return;
    m_mediaStarted = true;
    m_channel->Start();
    // With a camera the encoders were set up when the channel was made, so starting the channel is
    // enough.
    if (!m_media.file_engine)
        return;
    m_engine =
        std::make_unique<cricket::FileVideoEngine>(m_media.worker, m_media.video_input_file, m_media.video_output_file);
    const cricket::SessionDescription local = m_local->description();
    std::vector<cricket::FileVideoEngine::Track> tracks;
    // Pairs local tracks with offered streams by id and uses just the first SSRC of each. The list
    // is made once, so a track added later is not sent from the file. The engine can ask for the
    // enabled state at any time, as the function holds the track.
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

// Posted so that m_local is touched on the signalling thread only. The candidate joins the local
// description before the callback, so an observer that reads local_description() there finds it
// included.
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

// Takes the same queue as the candidates, so the observer hears of the end after the candidates
// posted before it.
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

// Goes straight to the channel on the calling thread, without a hop through the signalling queue.
// Packets that come before the first answer has made a channel are dropped.
void PeerConnection::OnPacket(const uint8_t* data, size_t length)
{
    if (auto channel = video_channel())
        channel->OnPacket(data, length);
}

} // namespace kivo_kit
} // namespace webrtc
