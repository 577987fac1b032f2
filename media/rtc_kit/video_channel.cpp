/*
 * Carries VP8 video and its RTCP over SRTP in both directions. SendFrame cuts a frame into packets
 * and queues them, and pace() sends them at a rate drawn from the send estimate; OnPacket gives
 * RTP to its receive stream and lets RTCP adjust the estimate, ask for resends and request key
 * frames. Pacing, reporting and receiving are chains of delayed steps on the worker, each
 * scheduling its successor. m_lock guards the shared state and is released before calls to SRTP,
 * the send function, the streams or the key frame callback.
 */
#include "media/rtc_kit/video_channel.h"

#include <algorithm>
#include <cstring>

#include "media/kit_adaptations/logging.h"
#include "media/rtc_kit/session_description.h"
#include "media/rtc_kit/vp8_packetizer.h"

namespace cricket {
inline namespace kivo_kit {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock, so that a change of the system time does not distort intervals and jitter.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The wall clock here, because a sender report states absolute NTP time.
uint64_t ntpNow()
{
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    return NtpFromMicros(std::chrono::duration_cast<std::chrono::microseconds>(wall).count());
}

constexpr unsigned kPaceIntervalMs = 5;
constexpr unsigned kReceiveIntervalMs = 20;

// The middle 32 bits of the NTP time now, as a report block's last SR.
uint32_t compactNtpNow()
{
    // One unit is 1/65536 of a second, the same as in a report block's delay field, so onRtcp can
    // subtract one from the other directly.
    return static_cast<uint32_t>(ntpNow() >> 16);
}

} // namespace

VideoChannel::VideoChannel(std::shared_ptr<rtc::Thread> worker, SendFunction send, SrtpSession* send_srtp,
                           SrtpSession* recv_srtp, uint32_t report_ssrc, std::string cname)
    : m_worker(std::move(worker)), m_send(std::move(send)), m_sendSrtp(send_srtp), m_recvSrtp(recv_srtp),
      m_reportSsrc(report_ssrc), m_cname(std::move(cname))
{
}

VideoChannel::~VideoChannel()
{
    Stop(false);
}

void VideoChannel::SetSendSsrcs(const std::vector<uint32_t>& ssrcs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // An SSRC already present keeps its entry, and with it its sequence numbers, counts and resend
    // history; a peer would take restarted numbers for old or lost packets.
    for (uint32_t ssrc : ssrcs)
        if (!m_outgoing.count(ssrc))
            m_outgoing[ssrc] = Outgoing{ssrc, static_cast<uint16_t>(ssrc & 0x7fff), 0, 0, 0, 0, false, 0, {}, {}};
    // Packets of a removed SSRC that are already queued still go out, as the queue holds its own
    // references, but a NACK for them finds no history any more.
    for (auto it = m_outgoing.begin(); it != m_outgoing.end();)
        it = std::find(ssrcs.begin(), ssrcs.end(), it->first) == ssrcs.end() ? m_outgoing.erase(it) : std::next(it);
}

void VideoChannel::SetSendBitrateCap(uint64_t bps)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_estimate.SetCap(bps);
    m_capBps = bps;
}

void VideoChannel::SetKeyFrameRequestCallback(std::function<void(uint32_t)> callback)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_keyFrameRequest = std::move(callback);
}

// The step carries a weak reference to the current run's token. Stop drops the token, so a step
// still waiting then does nothing, and a later Start makes a new one, so an old chain cannot
// revive beside the new. This takes m_lock: callers must not hold it.
void VideoChannel::schedule(unsigned ms, void (VideoChannel::*step)())
{
    std::weak_ptr<bool> alive;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        alive = m_alive;
    }
    m_worker->PostDelayed(ms, [this, alive, step] {
        if (alive.lock())
            (this->*step)();
    });
}

void VideoChannel::Start()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_running)
            return;
        m_running = true;
        // With the flag clear the first queued frame wakes the pacer, and with the time reset the
        // pause before the start earns no sending budget.
        m_pacing = false;
        m_lastPace = Clock::now();
        // Live before anyone sees the channel running: a frame queued from the encoder's thread
        // wakes the pacer at once, and a step scheduled without it would never run, leaving the
        // pacer asleep with its queue filling for good.
        m_alive = std::make_shared<bool>(true);
    }
    bool receive;
    {
        // SetReceiveStreams may run between the two locked parts. Whoever sets m_receiving first
        // schedules the chain, so that there is just one.
        std::lock_guard<std::mutex> guard(m_lock);
        receive = !m_streams.empty() && !m_receiving;
        m_receiving = m_receiving || receive;
    }
    if (receive)
        schedule(kReceiveIntervalMs, &VideoChannel::receiveStep);
    // The first report soon after the start: the peer learns our CNAME and SSRCs early.
    schedule(100, &VideoChannel::reportStep);
}

void VideoChannel::Stop(bool bye)
{
    bool wasRunning;
    std::vector<std::shared_ptr<VideoReceiveStream>> streams;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Clearing m_running already turns away new frames, feedback and steps that look at it;
        // the token is dropped further down. The streams are stopped even when the channel was not
        // running.
        wasRunning = m_running;
        m_running = false;
        m_receiving = false;
        for (const auto& entry : m_streams)
            streams.push_back(entry.second);
    }
    // No frame is delivered once the channel has stopped.
    for (auto& stream : streams)
        stream->Stop();
    if (!wasRunning)
        return;
    // Wait out a step running on the worker, then no further step starts.
    m_worker->Invoke([this] {
        // Done on the worker, and so between two steps. m_lock is not held while waiting for this
        // task, since the step being waited for may need it.
        std::lock_guard<std::mutex> guard(m_lock);
        m_alive.reset();
    });
    // Sent after the chains have ended, so that no regular report follows the BYE.
    if (bye)
        report(true);
}

void VideoChannel::SendFrame(uint32_t ssrc, const uint8_t* frame, size_t length, uint32_t rtp_timestamp)
{
    // False means either that nothing was queued or that the pacer is already awake and will reach
    // the new packets by itself; in both cases no step is needed.
    if (!queueFrame(ssrc, frame, length, rtp_timestamp))
        return;
    // A frame made on the worker (the file engine's) is paced at once, without a turn of its loop.
    if (m_worker->IsCurrent())
        pace();
    else
        schedule(0, &VideoChannel::pace);
}

bool VideoChannel::queueFrame(uint32_t ssrc, const uint8_t* frame, size_t length, uint32_t rtp_timestamp)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_outgoing.find(ssrc);
    if (!m_running || found == m_outgoing.end() || length == 0)
        return false;
    Outgoing& out = found->second;
    // The counter runs on and the mask keeps the id to 15 bits, so 32767 is followed by 0.
    const auto payloads = PacketizeVp8(frame, length, out.pictureId++ & 0x7fff);
    for (size_t i = 0; i < payloads.size(); ++i) {
        RtpHeader header;
        // The marker goes on the frame's last packet: with three payloads, the one at i = 2. The
        // receiving side relies on it too, in countRtpLocked, to tell that a frame is complete.
        header.marker = i + 1 == payloads.size();
        header.payload_type = kVp8PayloadType;
        header.sequence = out.sequence++;
        header.timestamp = rtp_timestamp;
        header.ssrc = ssrc;
        // Kept unprotected and shared by the history and the queue: dropping it from the history
        // leaves a queued packet intact, and a resend is protected afresh.
        auto packet = std::make_shared<const Buffer>(WriteRtp(header, payloads[i].data(), payloads[i].size()));
        out.history[header.sequence] = packet;
        // Sequence numbers wrap at 65536, so their values do not tell age; this list does, and its
        // front is the packet to drop.
        out.order.push_back(header.sequence);
        while (out.order.size() > kHistoryPackets) {
            out.history.erase(out.order.front());
            out.order.pop_front();
        }
        out.packets++;
        // Payload bytes without the RTP header, as the octet count of a sender report is defined.
        out.octets += static_cast<uint32_t>(payloads[i].size());
        m_queue.push_back(std::move(packet));
    }
    out.timestamp = rtp_timestamp;
    out.frames++;
    // Taken together with the RTP timestamp above, because a sender report pairs the two and the
    // receiver derives its clock mapping from the pair. A report sent later repeats this pair and
    // does not take the time of its own sending.
    out.ntp = ntpNow();
    out.started = true;
    // The pacer sleeps while there is nothing to send; the first packets wake it.
    const bool wake = !m_pacing;
    m_pacing = true;
    return wake;
}

bool VideoChannel::protectAndSend(const Buffer& packet, bool rtcp)
{
    // Protected in a copy on the stack (the history keeps the plain packet); a compound report
    // too long for it takes one on the heap.
    constexpr size_t kRoom = kSrtpMaxTrailer + 4;
    uint8_t stack[1500 + kRoom];
    Buffer heap;
    uint8_t* out = stack;
    // Protection lengthens the packet in place, so the buffer needs kRoom bytes after it. A packet
    // of exactly 1500 bytes still fits the stack.
    if (packet.size() + kRoom > sizeof stack) {
        heap.resize(packet.size() + kRoom);
        out = heap.data();
    }
    std::memcpy(out, packet.data(), packet.size());
    const int length = static_cast<int>(packet.size());
    const int room = static_cast<int>(packet.size() + kRoom);
    int protectedLength = 0;
    const bool ok = rtcp ? m_sendSrtp->ProtectRtcp(out, length, room, &protectedLength)
                         : m_sendSrtp->ProtectRtp(out, length, room, &protectedLength);
    const IcePacket sent{out, static_cast<size_t>(protectedLength)};
    // The order matters: when protection fails, m_send is not reached and the plain bytes do not
    // leave. Bytes count as sent only once the packet has been accepted.
    if (!ok || m_send(&sent, 1) != 1)
        return false;
    m_srtpSent += static_cast<uint64_t>(protectedLength);
    return true;
}

void VideoChannel::pace()
{
    std::vector<std::shared_ptr<const Buffer>> due;
    bool more = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running)
            return;
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - m_lastPace).count();
        m_lastPace = now;
        // At an estimate of 1000000 bits a second this is 312500 bytes a second, so a 5 ms turn
        // earns about 1562 bytes and an idle pacer saves up at most 15625. The limit keeps a frame
        // after a pause from leaving as one burst.
        const double rate = 2.5 * static_cast<double>(m_estimate.estimate()) / 8; // bytes a second
        m_budgetBytes = std::min(m_budgetBytes + rate * seconds, rate * 0.05);    // at most 50 ms saved up
        // A packet may go while any budget is left, which can take it below zero: 1562 lets two
        // packets of 1200 go and leaves -838, which later turns pay back first. So even a low rate
        // moves packets larger than one turn's earnings.
        while (!m_queue.empty() && m_budgetBytes > 0) {
            m_budgetBytes -= static_cast<double>(m_queue.front()->size());
            m_stats.packets_sent++;
            m_stats.bytes_sent += m_queue.front()->size();
            due.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        // Decided under the same lock as the queue: a frame queued later either sees the flag set
        // and relies on the next turn, or sees it clear and wakes the pacer itself.
        m_pacing = more = !m_queue.empty();
    }
    // Each packet protected into its own slot of the pacer's buffer, then all sent at once.
    constexpr size_t kRoom = kSrtpMaxTrailer + 4;
    size_t total = 0;
    for (const auto& packet : due)
        total += packet->size() + kRoom;
    // Grown to the full size before any slot is handed out, because the entries of ready point
    // into the buffer and a later resize would leave them dangling. No lock is needed, as pace()
    // runs on the worker alone.
    if (m_paceBuffer.size() < total)
        m_paceBuffer.resize(total);
    std::vector<IcePacket> ready;
    ready.reserve(due.size());
    size_t at = 0;
    for (const auto& packet : due) {
        uint8_t* slot = m_paceBuffer.data() + at;
        at += packet->size() + kRoom;
        std::memcpy(slot, packet->data(), packet->size());
        int protectedLength = 0;
        if (m_sendSrtp->ProtectRtp(slot, static_cast<int>(packet->size()), static_cast<int>(packet->size() + kRoom),
                                   &protectedLength))
            ready.push_back({slot, static_cast<size_t>(protectedLength)});
    }
    if (!ready.empty()) {
        // The result is taken as the number of packets accepted from the front, and is capped so
        // that the sum below stays within ready.
        const size_t sent = std::min(m_send(ready.data(), ready.size()), ready.size());
        uint64_t bytes = 0;
        for (size_t i = 0; i < sent; ++i)
            bytes += ready[i].length;
        m_srtpSent += bytes;
    }
    if (more)
        schedule(kPaceIntervalMs, &VideoChannel::pace);
}

// The caller holds m_lock. Each call closes a loss interval by moving the prior counts, so calling
// it for anything but a report would shorten the interval the next report covers.
std::vector<ReportBlock> VideoChannel::reportBlocksLocked()
{
    std::vector<ReportBlock> blocks;
    const auto now = Clock::now();
    for (auto& [ssrc, in] : m_incoming) {
        if (!in.started)
            continue;
        ReportBlock block;
        block.ssrc = ssrc;
        // cycles grows in steps of 65536 and leaves the low 16 bits free: one wrap and a highest
        // sequence of 5 give 65541. With a first sequence of 65530, expected is 12, and 10
        // received means 2 lost. Duplicates can make the loss negative.
        block.extended_highest_sequence = in.cycles | in.maxSequence;
        const uint64_t expected = uint64_t(block.extended_highest_sequence) - in.baseSequence + 1;
        block.cumulative_lost =
            static_cast<int32_t>(static_cast<int64_t>(expected) - static_cast<int64_t>(in.received));
        const int64_t expectedInterval = static_cast<int64_t>(expected - in.expectedPrior);
        const int64_t receivedInterval = static_cast<int64_t>(in.received - in.receivedPrior);
        const int64_t lostInterval = expectedInterval - receivedInterval;
        // In 256ths of the interval: 2 lost of 12 give 512 / 12 = 42. An interval without new
        // packets, or with more received than expected, reports 0.
        block.fraction_lost =
            expectedInterval > 0 && lostInterval > 0 ? static_cast<uint8_t>((lostInterval << 8) / expectedInterval) : 0;
        in.expectedPrior = expected;
        in.receivedPrior = in.received;
        in.lastFraction = block.fraction_lost;
        in.lastLost = block.cumulative_lost;
        block.jitter = static_cast<uint32_t>(in.jitter);
        // Until a sender report has been heard, both fields keep their defaults. Afterwards the
        // delay is given in 1/65536 s: half a second becomes 32768.
        if (in.lastSr != 0) {
            block.last_sr = in.lastSr;
            block.delay_since_last_sr = static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(now - in.lastSrAt).count() * 65536 / 1000000);
        }
        blocks.push_back(block);
    }
    return blocks;
}

void VideoChannel::report(bool bye)
{
    RtcpWriter writer;
    std::vector<uint32_t> ours;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Stop has cleared m_running by the time it asks for the BYE, so that one report has to
        // pass.
        if (!m_running && !bye)
            return;
        const auto blocks = reportBlocksLocked();
        bool first = true;
        // All SSRCs are gathered for a BYE, but only those that have sent a frame get a sender
        // report. The reception blocks go with the first of these, so that none is repeated; if
        // there is none, a receiver report carries them.
        for (const auto& [ssrc, out] : m_outgoing) {
            ours.push_back(ssrc);
            if (!out.started)
                continue;
            writer.SenderReport(ssrc, {out.ntp, out.timestamp, out.packets, out.octets},
                                first ? blocks : std::vector<ReportBlock>());
            first = false;
        }
        if (first)
            writer.ReceiverReport(m_reportSsrc, blocks);
        writer.Sdes(m_outgoing.empty() ? m_reportSsrc : m_outgoing.begin()->first, m_cname);
        // Without receive streams the estimate is not updated, and 0 keeps the REMB out of the
        // report.
        const uint64_t remb = m_streams.empty() ? 0 : m_receiveEstimate.Update(nowMs());
        if (remb > 0 && !bye) {
            std::vector<uint32_t> ssrcs;
            for (const auto& entry : m_streams)
                ssrcs.push_back(entry.first);
            writer.Remb(m_reportSsrc, remb, ssrcs);
            m_stats.rembs_sent++;
        }
        if (bye) {
            if (ours.empty())
                ours.push_back(m_reportSsrc);
            writer.Bye(ours);
        }
        m_stats.reports_sent++;
    }
    protectAndSend(writer.data(), true);
    // The next report is planned whether or not this one could be sent; the BYE ends the chain.
    if (!bye)
        schedule(kReportIntervalMs, &VideoChannel::reportStep);
}

void VideoChannel::reportStep()
{
    report(false);
}

void VideoChannel::OnPacket(const uint8_t* data, size_t length)
{
    // 12 bytes is the fixed RTP header, which lets onRtp read the SSRC without another check. RTP
    // and RTCP carry version 2 in the top two bits, where STUN has 0.
    if (length < 12 || length > 1500 || (data[0] >> 6) != 2)
        return; // STUN and anything else are not ours
    m_srtpReceived += length;
    // Unprotecting works in place, and the caller's bytes are const, so it gets a copy.
    std::vector<uint8_t> packet(data, data + length);
    if (IsRtcpPacket(packet.data(), packet.size()))
        onRtcp(packet.data(), packet.size());
    else
        onRtp(packet.data(), packet.size());
}

void VideoChannel::countFailure()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_stats.unprotect_failures++;
}

void VideoChannel::countUnknownSsrc()
{
    uint64_t dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        dropped = ++m_stats.rtp_unknown_ssrc;
    }
    // One line at 1, 2, 4, 8, … drops: the count, never the packets.
    if ((dropped & (dropped - 1)) == 0)
        RTC_LOG(LS_WARNING) << "RTP of SSRCs no receive stream has: " << dropped << " packets dropped";
}

void VideoChannel::onRtp(uint8_t* data, size_t length)
{
    // The SSRC is in the clear: a packet of an SSRC that no stream receives is dropped before SRTP
    // spends anything on it, and leaves no state behind there.
    const uint32_t ssrc = uint32_t(data[8]) << 24 | uint32_t(data[9]) << 16 | uint32_t(data[10]) << 8 | data[11];
    bool known;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        known = m_streams.count(ssrc) > 0;
    }
    if (!known)
        return countUnknownSsrc();
    int plain = 0;
    RtpHeader header;
    // From here on the length is plain, without the SRTP trailer. The header is parsed only after
    // the packet has been authenticated, so nothing below acts on forged fields.
    if (!m_recvSrtp->UnprotectRtp(data, static_cast<int>(length), &plain)
        || !ParseRtpHeader(data, static_cast<size_t>(plain), &header))
        return countFailure();
    const int64_t now = nowMs();
    std::shared_ptr<VideoReceiveStream> stream;
    {
        // Looked up again, because the streams may have changed while the lock was released for
        // decryption. The shared pointer keeps the stream alive for the call below, and counting
        // only for a stream that exists keeps m_incoming from gaining entries for others.
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_streams.find(header.ssrc);
        if (found != m_streams.end()) {
            stream = found->second;
            countRtpLocked(header, static_cast<size_t>(plain), now);
        }
    }
    if (!stream)
        return countUnknownSsrc(); // its stream went in the meantime
    stream->OnRtp(header, data, now);
}

void VideoChannel::countRtpLocked(const RtpHeader& header, size_t length, int64_t now)
{
    m_stats.rtp_received++;
    m_receiveEstimate.OnPacket(now, length);
    if (header.marker)
        m_receiveEstimate.OnFrame(now, header.ssrc, header.timestamp);
    Incoming& in = m_incoming[header.ssrc];
    if (!in.started) {
        in.started = true;
        in.baseSequence = header.sequence;
        in.maxSequence = header.sequence;
    } else if (static_cast<int16_t>(header.sequence - in.maxSequence) > 0) {
        // The signed 16-bit difference tells forward from late across the wrap: after 65535,
        // sequence 2 is 3 ahead and, being the smaller number, adds a cycle. After that 65534 is 4
        // behind, so it counts as received but moves nothing.
        if (header.sequence < in.maxSequence)
            in.cycles += 0x10000;
        in.maxSequence = header.sequence;
    }
    in.received++;
    // Arrival in 90 kHz ticks, like the timestamp. The sender's clock offset is unknown but
    // cancels out between two packets, so the first one only sets the base. A packet 10 ms off its
    // spacing gives d = 900 and lifts a jitter of 0 to 56.25.
    const int64_t arrival = now * 90;
    const int64_t transit = arrival - static_cast<int64_t>(header.timestamp);
    if (in.haveTransit) {
        const double d = static_cast<double>(std::llabs(transit - in.lastTransit));
        in.jitter += (d - in.jitter) / 16;
    }
    in.lastTransit = transit;
    in.haveTransit = true;
}

void VideoChannel::onRtcp(uint8_t* data, size_t length)
{
    int plain = 0;
    RtcpContents contents;
    if (!m_recvSrtp->UnprotectRtcp(data, static_cast<int>(length), &plain)
        || !ParseRtcp(data, static_cast<size_t>(plain), &contents))
        return countFailure();
    // What the packet calls for is collected under the lock and carried out after it is released.
    std::vector<std::shared_ptr<const Buffer>> resend;
    std::vector<uint32_t> keyFrames;
    std::function<void(uint32_t)> keyFrameRequest;
    std::vector<std::pair<std::shared_ptr<VideoReceiveStream>, SenderInfo>> senderReports;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& report : contents.reports) {
            if (report.sender) {
                m_stats.sender_reports_received++;
                auto stream = m_streams.find(report.ssrc);
                if (stream != m_streams.end()) {
                    auto& in = m_incoming[report.ssrc];
                    // The same middle 32 bits the peer will compare when our report block returns
                    // them; the arrival time beside it gives the delay stated there. Kept only for
                    // SSRCs with a stream, so that other senders leave no entry.
                    in.lastSr = static_cast<uint32_t>(report.info.ntp >> 16);
                    in.lastSrAt = Clock::now();
                    senderReports.emplace_back(stream->second, report.info);
                }
            } else {
                m_stats.receiver_reports_received++;
            }
            for (const ReportBlock& block : report.blocks) {
                auto out = m_outgoing.find(block.ssrc);
                if (out == m_outgoing.end())
                    continue;
                m_stats.last_fraction_lost = block.fraction_lost;
                m_estimate.OnReceiverReport(block.fraction_lost, nowMs());
                out->second.reported = true;
                out->second.fractionLost = block.fraction_lost;
                out->second.cumulativeLost = block.cumulative_lost;
                // Zero means that the peer has not had a sender report from us yet, so there is
                // nothing to measure from.
                if (block.last_sr != 0) {
                    const uint32_t units = compactNtpNow() - block.last_sr - block.delay_since_last_sr;
                    // The subtraction wraps as unsigned, so a negative result shows up in the
                    // upper half of the range and the previous round trip is kept. 6554 units are
                    // 6554 * 1000 / 65536 = 100 ms.
                    if (units < 0x80000000u)
                        m_rttMs = static_cast<int>(uint64_t(units) * 1000 / 65536);
                }
            }
        }
        for (const auto& remb : contents.rembs)
            m_estimate.OnRemb(remb.bitrate);
        for (const auto& nack : contents.nacks) {
            m_stats.nacks_received++;
            auto out = m_outgoing.find(nack.media_ssrc);
            if (out == m_outgoing.end())
                continue;
            for (uint16_t sequence : nack.sequences) {
                // A packet already gone from the history is passed over in silence; the receiver
                // has to recover by other means, such as a key frame.
                auto packet = out->second.history.find(sequence);
                if (packet != out->second.history.end()) {
                    resend.push_back(packet->second);
                    m_stats.packets_resent++;
                    m_stats.bytes_resent += packet->second->size();
                }
            }
        }
        for (const auto& pli : contents.plis)
            keyFrames.push_back(pli.media_ssrc);
        for (const auto& fir : contents.firs)
            keyFrames.push_back(fir.media_ssrc);
        m_stats.key_frame_requests += keyFrames.size();
        // Copied, so that it can be called without the lock: a callback that queues a frame
        // through SendFrame would otherwise block on it.
        keyFrameRequest = m_keyFrameRequest;
    }
    for (auto& [stream, info] : senderReports)
        stream->OnSenderReport(info);
    // Resends go out at once, past the pacer's queue and budget, because the receiver is already
    // waiting for them.
    for (const auto& packet : resend)
        protectAndSend(*packet, false);
    if (keyFrameRequest)
        for (uint32_t ssrc : keyFrames)
            keyFrameRequest(ssrc);
}

void VideoChannel::SetReceiveStreams(std::map<uint32_t, std::shared_ptr<VideoReceiveStream>> streams)
{
    std::vector<std::shared_ptr<VideoReceiveStream>> gone;
    std::vector<uint32_t> kept;
    bool start = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A stream leaves when its SSRC is gone or when another object takes the SSRC over. The
        // reception counts go with it, so that a new stream starts from its own first sequence
        // number.
        for (auto& [ssrc, stream] : m_streams)
            if (!streams.count(ssrc) || streams.at(ssrc) != stream) {
                gone.push_back(stream);
                m_incoming.erase(ssrc);
            }
        m_streams = std::move(streams);
        for (const auto& entry : m_streams)
            kept.push_back(entry.first);
        // Start leaves the receive chain alone while there are no streams, so the first ones to
        // arrive on a running channel begin it here.
        start = m_running && !m_streams.empty() && !m_receiving;
        m_receiving = m_receiving || start;
    }
    // SRTP keeps the state of the streams' SSRCs; RTCP senders beyond them keep theirs only while
    // they are among those heard last.
    m_recvSrtp->SetKeptInboundSsrcs(kept);
    for (auto& stream : gone)
        stream->Stop();
    if (start)
        schedule(kReceiveIntervalMs, &VideoChannel::receiveStep);
}

std::shared_ptr<VideoReceiveStream> VideoChannel::receive_stream(uint32_t ssrc) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_streams.find(ssrc);
    return found == m_streams.end() ? nullptr : found->second;
}

void VideoChannel::receiveStep()
{
    std::vector<std::shared_ptr<VideoReceiveStream>> streams;
    int rtt = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Clearing the flag as the chain ends is what allows Start or SetReceiveStreams to begin a
        // new one.
        m_receiving = m_running && !m_streams.empty();
        if (!m_receiving)
            return;
        for (const auto& entry : m_streams)
            streams.push_back(entry.second);
        rtt = m_rttMs;
    }
    const int64_t now = KitTimeMillis();
    for (auto& stream : streams)
        stream->Process(now, rtt);
    schedule(kReceiveIntervalMs, &VideoChannel::receiveStep);
}

void VideoChannel::SendNack(uint32_t ssrc, const std::vector<uint16_t>& sequences)
{
    RtcpWriter writer;
    // An RTCP compound packet has to open with a report. This one is empty, so the loss interval
    // of the regular reports is left untouched.
    writer.ReceiverReport(m_reportSsrc, {});
    writer.Nack(m_reportSsrc, ssrc, sequences);
    sendFeedback(writer);
}

void VideoChannel::SendKeyFrameRequest(uint32_t ssrc, bool fir)
{
    RtcpWriter writer;
    writer.ReceiverReport(m_reportSsrc, {});
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Each FIR takes a new number, by which the peer tells a fresh request from a repeated
        // one; a PLI carries none. The counter is shared by all SSRCs and so is advanced under the
        // lock.
        if (fir)
            writer.Fir(m_reportSsrc, ssrc, ++m_firSequence);
        else
            writer.Pli(m_reportSsrc, ssrc);
    }
    sendFeedback(writer);
}

void VideoChannel::sendFeedback(const RtcpWriter& writer)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // No feedback leaves before Start or once Stop has begun.
        if (!m_running)
            return;
    }
    protectAndSend(writer.data(), true);
}

uint64_t VideoChannel::send_bitrate_cap() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_capBps;
}

uint64_t VideoChannel::receive_estimate() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_receiveEstimate.estimate();
}

int VideoChannel::bucket_delay_ms() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    uint64_t bytes = 0;
    for (const auto& packet : m_queue)
        bytes += packet->size();
    // The same rate as in pace(), and the two must change together. With an estimate of 1000000
    // bits a second, 31250 queued bytes take 100 ms.
    const double rate = 2.5 * static_cast<double>(m_estimate.estimate()) / 8;
    return rate > 0 ? static_cast<int>(static_cast<double>(bytes) * 1000 / rate) : 0;
}

int VideoChannel::rtt_ms() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_rttMs;
}

std::map<uint32_t, VideoChannel::SendSsrcStats> VideoChannel::send_ssrc_stats() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::map<uint32_t, SendSsrcStats> out;
    for (const auto& [ssrc, o] : m_outgoing)
        out[ssrc] = {o.packets, o.octets, o.frames, o.reported, o.fractionLost, o.cumulativeLost};
    return out;
}

std::map<uint32_t, VideoChannel::ReceiveSsrcStats> VideoChannel::receive_ssrc_stats() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::map<uint32_t, ReceiveSsrcStats> out;
    for (const auto& [ssrc, in] : m_incoming) {
        if (!m_streams.count(ssrc))
            continue;
        ReceiveSsrcStats entry;
        entry.packets = in.received;
        if (in.started) {
            // Computed as in reportBlocksLocked but without moving the prior counts, so that
            // reading the statistics does not disturb the reports. The loss fraction below is the
            // one from the last report.
            const uint64_t expected = uint64_t(in.cycles | in.maxSequence) - in.baseSequence + 1;
            entry.lost = static_cast<int64_t>(expected) - static_cast<int64_t>(in.received);
        }
        entry.fraction_lost = in.lastFraction;
        entry.jitter = static_cast<uint32_t>(in.jitter);
        out[ssrc] = entry;
    }
    return out;
}

uint64_t VideoChannel::send_estimate() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_estimate.estimate();
}

VideoChannel::Stats VideoChannel::stats() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The two SRTP byte counts are atomics, updated without the lock, and so are filled in
    // separately.
    Stats stats = m_stats;
    stats.srtp_bytes_sent = m_srtpSent.load();
    stats.srtp_bytes_received = m_srtpReceived.load();
    return stats;
}

} // namespace kivo_kit
} // namespace cricket
