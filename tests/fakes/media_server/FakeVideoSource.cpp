/*
 * Plays a camera with several layers: callers record their wishes under m_lock, and one thread
 * turns them into RTP for the media server. setReceiving, removeSession and onFeedback change the
 * receiver sets, key frame flags and resend queue, waking the thread through m_wake where it
 * should not sleep on. run answers resends first and otherwise calls sendFrame, which draws,
 * scales, encodes and packetizes without the lock, taking it briefly to copy requests and update
 * counters. The first accepted receiver starts the thread; after stop none is accepted.
 */
#include "tests/fakes/media_server/FakeVideoSource.h"

#include "bench/RawVp8Encoder.h"
#include "media/rtc_kit/i420_frame.h"
#include "media/rtc_kit/test_pattern.h"

#include <algorithm>

namespace fakes {

namespace {

constexpr size_t kHistory = 512;
constexpr auto kReportInterval = std::chrono::seconds(1);
// Seconds from 1900 (NTP's era) to 1970.
constexpr uint64_t kNtpUnixOffset = 2208988800u;

// NTP's 32.32 fixed point: whole seconds in the upper half, the rest below in units of 2^-32 s, so
// half a second gives 500000000 * 2^32 / 10^9 = 0x80000000. The remainder is under 10^9, so the
// shift fits in 64 bits.
uint64_t ntpNow(std::chrono::system_clock::time_point now)
{
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const uint64_t seconds = uint64_t(since / 1000000000) + kNtpUnixOffset;
    const uint64_t fraction = (uint64_t(since % 1000000000) << 32) / 1000000000;
    return seconds << 32 | fraction;
}

uint16_t sequenceOf(const std::vector<uint8_t>& packet)
{
    return static_cast<uint16_t>(packet[2] << 8 | packet[3]);
}

webrtc::I420VideoFrame emptyFrame(int width, int height)
{
    webrtc::I420VideoFrame frame;
    frame.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2);
    return frame;
}

} // namespace

struct FakeVideoSource::LayerState {
    explicit LayerState(const Layer& given) : layer(given), packetizer(given.ssrc) { }

    const Layer layer;
    // With the source's lock.
    std::set<int> receivers;
    // Set by a new receiver, by a PLI or FIR, or by a dropped key frame; sendFrame clears it when
    // it takes it up.
    bool keyWanted = false;
    LayerStats stats;
    // The source's thread's alone.
    std::unique_ptr<RawVp8Encoder> encoder;
    // Outlives the encoder, as does the history: sequence numbers and picture ids run on when a
    // layer falls idle and starts again.
    FakeVp8Packetizer packetizer;
    std::deque<std::vector<uint8_t>> history;
    std::chrono::steady_clock::time_point lastReport{};
};

FakeVideoSource::FakeVideoSource(FakeMediaServer& media, std::vector<Layer> layers, int framerate)
    : m_media(media), m_framerate(std::max(1, framerate))
{
    for (const Layer& layer : layers)
        m_layers.push_back(std::make_unique<LayerState>(layer));
}

FakeVideoSource::~FakeVideoSource()
{
    stop();
}

// Clears the receivers and moves the thread out under the lock, then joins without it, since run
// needs the lock to see m_stopping and return. A second call finds no thread to join.
void FakeVideoSource::stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        for (auto& layer : m_layers) {
            layer->receivers.clear();
            layer->stats.encoding = false;
        }
        thread = std::move(m_thread);
        m_wake.notify_all();
    }
    if (thread.joinable())
        thread.join();
}

// Needs no lock itself, because m_layers is filled in the constructor and stays as it is; the
// receivers, keyWanted and stats of the result do.
FakeVideoSource::LayerState* FakeVideoSource::layerOf(uint32_t ssrc)
{
    for (auto& layer : m_layers)
        if (layer->layer.ssrc == ssrc)
            return layer.get();
    return nullptr;
}

const FakeVideoSource::LayerState* FakeVideoSource::layerOf(uint32_t ssrc) const
{
    return const_cast<FakeVideoSource*>(this)->layerOf(ssrc);
}

bool FakeVideoSource::sends(uint32_t ssrc) const
{
    return layerOf(ssrc) != nullptr; // the layers never change
}

std::vector<uint32_t> FakeVideoSource::ssrcs() const
{
    std::vector<uint32_t> all;
    for (const auto& layer : m_layers)
        all.push_back(layer->layer.ssrc);
    return all;
}

bool FakeVideoSource::anyReceiver() const
{
    return std::any_of(m_layers.begin(), m_layers.end(), [](const auto& layer) { return !layer->receivers.empty(); });
}

void FakeVideoSource::setReceiving(uint32_t ssrc, int session, bool receiving)
{
    std::lock_guard<std::mutex> guard(m_lock);
    LayerState* layer = layerOf(ssrc);
    if (!layer || m_stopping)
        return;
    if (!receiving) {
        // No wake is needed: the thread notices at its next frame and lets an unused encoder go
        // then.
        layer->receivers.erase(session);
        layer->stats.encoding = !layer->receivers.empty();
        return;
    }
    // A new receiver cannot decode before a key frame.
    if (layer->receivers.insert(session).second)
        layer->keyWanted = true;
    layer->stats.encoding = true;
    // m_thread stays joinable until stop, so this starts just one thread, which blocks on m_lock
    // until this call returns.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_wake.notify_all();
}

void FakeVideoSource::removeSession(int session)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& layer : m_layers) {
        layer->receivers.erase(session);
        layer->stats.encoding = !layer->receivers.empty();
    }
}

void FakeVideoSource::onFeedback(const FakeMediaServer::Feedback& feedback)
{
    std::lock_guard<std::mutex> guard(m_lock);
    LayerState* layer = layerOf(feedback.ssrc);
    if (!layer || !layer->receivers.count(feedback.session))
        return;
    if (feedback.kind == FakeMediaServer::Feedback::Kind::Nack) {
        m_resends.push_back({feedback.session, feedback.ssrc, feedback.sequences});
        m_wake.notify_all();
        return;
    }
    // No wake here: the flag is read when the next frame is due, so several requests within one
    // frame period give one key frame, though keyFramesAsked counts each.
    layer->keyWanted = true;
    layer->stats.keyFramesAsked++;
}

FakeVideoSource::LayerStats FakeVideoSource::stats(uint32_t ssrc) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const LayerState* layer = layerOf(ssrc);
    return layer ? layer->stats : LayerStats();
}

void FakeVideoSource::run()
{
    // Counted from m_epoch rather than from the last frame, so rounding does not add up: at 30
    // frames per second frame 1 is due at 33333333 ns and frame 3 at exactly 100 ms.
    const auto frameTime = [this](int64_t number) {
        return m_epoch + std::chrono::nanoseconds(number * 1000000000 / m_framerate);
    };
    std::unique_lock<std::mutex> lock(m_lock);
    int64_t sent = -1;
    // Each branch that gives up the lock ends in continue, so m_stopping, the resends and the
    // receivers are looked at afresh afterwards.
    while (!m_stopping) {
        if (!m_resends.empty()) {
            const std::vector<Resend> requests = std::move(m_resends);
            m_resends.clear();
            lock.unlock();
            resend(requests);
            lock.lock();
            continue;
        }
        if (!anyReceiver()) {
            // Nobody receives: no encoders kept, nothing done until someone does.
            std::vector<std::unique_ptr<RawVp8Encoder>> idle;
            for (auto& layer : m_layers)
                idle.push_back(std::move(layer->encoder));
            lock.unlock();
            idle.clear();
            lock.lock();
            m_wake.wait(lock, [this] { return m_stopping || !m_resends.empty() || anyReceiver(); });
            continue;
        }
        const int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_epoch).count();
        // Rounded down to the newest frame due. 100 ms in, at 30 per second, this is 3; had frame
        // 1 been the last sent, frame 2 is skipped.
        const int64_t number = now * m_framerate / 1000000000;
        if (number > sent) {
            sent = number;
            lock.unlock();
            sendFrame(number);
            lock.lock();
            continue;
        }
        // Ends early just for a stop or a resend; a new receiver's notify leaves the predicate
        // false, and its key frame waits for the next frame time.
        m_wake.wait_until(lock, frameTime(number + 1), [this] { return m_stopping || !m_resends.empty(); });
    }
}

// On the source's thread, without the lock: frame `number` of every layer that someone receives.
void FakeVideoSource::sendFrame(int64_t number)
{
    // A copy of a layer's requests taken under m_lock, so that encoding and sending can go on
    // without it. A session removed meanwhile still gets this frame.
    struct Work {
        LayerState* layer;
        std::vector<int> receivers;
        bool key;
    };
    std::vector<Work> work;
    std::vector<std::unique_ptr<RawVp8Encoder>> idle;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& layer : m_layers) {
            if (layer->receivers.empty()) {
                idle.push_back(std::move(layer->encoder));
                continue;
            }
            work.push_back({layer.get(), {layer->receivers.begin(), layer->receivers.end()}, layer->keyWanted});
            // Cleared on taking, before encoding, so a request that arrives during the encode
            // counts for the next frame.
            layer->keyWanted = false;
        }
    }
    idle.clear();
    if (work.empty())
        return;
    const Layer& largest = m_layers.front()->layer;
    webrtc::I420VideoFrame source = emptyFrame(largest.width, largest.height);
    cricket::DrawTestPattern(&source, uint32_t(number));
    const uint32_t timestamp = uint32_t(number * (90000 / m_framerate));
    for (Work& item : work) {
        LayerState& state = *item.layer;
        const Layer& layer = state.layer;
        if (!state.encoder) {
            state.encoder = std::make_unique<RawVp8Encoder>(layer.width, layer.height, layer.kbps, m_framerate);
            // A new encoder has no earlier picture to refer to. Setting item.key also makes the
            // code below ask again if this frame is dropped.
            item.key = true;
        }
        std::vector<uint8_t> encoded;
        if (layer.width == largest.width && layer.height == largest.height) {
            encoded = state.encoder->encode(source, item.key);
        } else {
            webrtc::I420VideoFrame scaled = emptyFrame(layer.width, layer.height);
            // A failed scale leaves encoded empty and is handled below like a dropped frame.
            if (webrtc::ScaleCentre(source, &scaled))
                encoded = state.encoder->encode(scaled, item.key);
        }
        if (encoded.empty()) { // dropped by the encoder's rate control: a key frame still owed
            if (item.key) {
                std::lock_guard<std::mutex> guard(m_lock);
                state.keyWanted = true;
            }
            continue;
        }
        // A VP8 key frame has bit 0 of its first byte clear.
        const bool key = !(encoded[0] & 1);
        const std::vector<std::vector<uint8_t>> packets = state.packetizer.packetize(encoded, timestamp);
        for (const auto& packet : packets) {
            state.history.push_back(packet);
            if (state.history.size() > kHistory)
                state.history.pop_front();
        }
        m_media.sendOwnRtp(item.receivers, packets, false);
        const auto now = std::chrono::steady_clock::now();
        bool reported = false;
        // Checked just after a frame is sent, so the counts include it and a layer's reports are
        // at least a second apart.
        if (now - state.lastReport >= kReportInterval) {
            state.lastReport = now;
            reported = true;
            const uint64_t ntp = ntpNow(std::chrono::system_clock::now());
            const int64_t sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(now - m_epoch).count();
            // On the same scale as the frame timestamps, both counted from m_epoch: one second is
            // 1000000 * 90 / 1000 = 90000, the timestamp of frame 30 at 30 per second.
            const uint32_t rtpNow = uint32_t(sinceEpoch * 90 / 1000);
            for (const int receiver : item.receivers)
                m_media.sendSenderReport(receiver, layer.ssrc, ntp, rtpNow, state.packetizer.packetsSent(),
                                         state.packetizer.octetsSent());
        }
        std::lock_guard<std::mutex> guard(m_lock);
        state.stats.frames++;
        state.stats.keyFrames += key;
        state.stats.packets += packets.size();
        // Adds one per round of reports, however many receivers it went to.
        state.stats.senderReports += reported;
    }
}

// On the source's thread, without the lock: the NACKed packets still in their layer's history,
// to the session that asked.
void FakeVideoSource::resend(const std::vector<Resend>& requests)
{
    for (const Resend& request : requests) {
        LayerState* state = layerOf(request.ssrc);
        if (!state)
            continue;
        std::vector<std::vector<uint8_t>> packets;
        for (const uint16_t sequence : request.sequences) {
            const auto found = std::find_if(state->history.begin(), state->history.end(),
                                            [&](const auto& packet) { return sequenceOf(packet) == sequence; });
            if (found != state->history.end())
                packets.push_back(*found);
        }
        if (packets.empty())
            continue;
        // The stored bytes go out with their original sequence numbers and timestamps, and do not
        // raise the packetizer's counts, which the sender reports carry.
        m_media.sendOwnRtp({request.session}, packets, true);
        std::lock_guard<std::mutex> guard(m_lock);
        state->stats.resent += packets.size();
    }
}

} // namespace fakes
