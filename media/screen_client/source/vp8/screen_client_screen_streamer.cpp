/*
 * Runs the presenter's encode-and-send cycle and supplies the link that ties it to a relay
 * connection. Creation fills a struct of function pointers; after that the caller drives it
 * through tick and notify. A tick first applies a pending remote control change, then the quality
 * control's decision, then checks the socket's backlog, and only then encodes and sends. Notify
 * mostly records or forwards events, so a remote control change waits for the next tick. Both work
 * on the same level, phase and quality control object without a lock.
 */
#include "media/screen_client/source/vp8/screen_client_screen_streamer.h"

#include "media/audio_client/base/qlog.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/async_socket.h"
#include "media/screen_client/source/screen_client_network_io.h"
#include "media/screen_client/source/screen_client_packet.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Streamer = screen_client_screen_streamer_s;

// Writes all of `bytes`: true, or false with errno set.
bool writeAll(int fd, const void* bytes, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        // EINTR means the call was interrupted before it wrote anything, so the same range is
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void closeDump(Streamer* s)
{
    // The descriptor doubles as the on/off switch: once it is -1, later frames skip the dump while
    // streaming goes on, and a second call does nothing.
    if (s->dump >= 0)
        ::close(s->dump);
    s->dump = -1;
}

// Applies a level to the encoder, the frame budget, the quality control and the socket's rate
// limit. It leaves s->level alone, which is how the tick can enter remote control and later return
// to the level held before. The remote control branch returns early, so target_kbps and
// frame_budget keep the values of the previous level.
int setQuality(Streamer* s, int level)
{
    const int err = s->encoder->set_quality_level(s->encoder, level);
    if (err != 0) {
        qlog_log(s->log, QLOG_ERROR, "screen_client_screen_streamer: failed setting quality %d", level);
        return err;
    }
    async_socket* socket = s->link.socket;
    if (level == QUALITY_REMOTE_CONTROL) {
        if (socket && socket->remove_rate_limit(socket) != 0)
            qlog_log(s->log, QLOG_WARNING,
                     "screen_client_screen_streamer: failed removing rate limit for remote control");
        return 0;
    }
    s->target_kbps = s->encoder->target_bitrate(s->encoder);
    // The byte share of one frame: 800 kbps at 10 frames a second gives 800 * 1000 / 8 / 10 =
    // 10000. Widening to 64 bits comes first so that the product cannot overflow an int.
    s->frame_budget = static_cast<int64_t>(s->target_kbps) * 1000 / 8 / s->frame_rate;
    s->qos->notify(s->qos, SCREEN_CLIENT_QOS_BITRATE_SET, s->target_kbps);
    // At 800 kbps this is 100000 bytes a second times 1.3, about 130000. A socket that refuses the
    // limit is only logged, and the level still counts as set.
    const auto rate = static_cast<size_t>(static_cast<double>(s->target_kbps) * 1000.0 / 8.0 * 1.3);
    if (socket && socket->set_rate_limit(socket, 10 * rate, 20 * rate, rate, 2 * rate, 200) != 0)
        qlog_log(s->log, QLOG_WARNING, "screen_client_screen_streamer: failed setting rate limit");
    return 0;
}

// Returns 0 both when frames went out and when the tick was skipped for backlog; a nonzero result
// comes from the encoder or the link.
int streamerOpTick(Streamer* s, const screen_client_source_s* source, int occluderCount,
                   const screen_client_occluder_s* occluders, bool forceKeyFrame, float* captureScale)
{
    ++s->frame_counter;
    // Kept in the struct because this tick may still be skipped for backlog; the request then
    // holds until a tick reaches the encoder.
    if (forceKeyFrame)
        s->force_key_frame = true;
    // Only the last phase written between two ticks is seen: a begin followed by an end before the
    // next tick runs just this branch, and the remote control level is never applied.
    if (s->remote_phase == SCREEN_CLIENT_REMOTE_END_PENDING) {
        if (setQuality(s, s->level) != 0)
            qlog_log(s->log, QLOG_ERROR,
                     "_screen_client_screen_streamer: REMOTE_CONTROLLED_END - failed to set quality to %d", s->level);
        qlog_log(s->log, QLOG_INFO, "_screen_client_screen_streamer: exiting remote control");
        s->qos->notify(s->qos, SCREEN_CLIENT_QOS_RESET, 0);
        s->remote_phase = SCREEN_CLIENT_REMOTE_NONE;
    } else if (s->remote_phase == SCREEN_CLIENT_REMOTE_BEGIN_PENDING) {
        // The phase moves on even when this fails, so the switch is tried once and not on every
        // tick.
        if (setQuality(s, QUALITY_REMOTE_CONTROL) != 0)
            qlog_log(s->log, QLOG_ERROR,
                     "_screen_client_screen_streamer: REMOTE_CONTROLLED_BEGIN - failed to set quality to "
                     "QUALITY_REMOTE_CONTROL");
        qlog_log(s->log, QLOG_INFO, "_screen_client_screen_streamer: entering remote control");
        s->remote_phase = SCREEN_CLIENT_REMOTE_ACTIVE;
    }
    // The end branch above has already cleared the phase, so quality control resumes in the same
    // tick that leaves remote control.
    if (s->qos_enabled && s->remote_phase != SCREEN_CLIENT_REMOTE_ACTIVE) {
        const int decision = s->qos->evaluate(s->qos);
        // The two guards keep the level within 1 to 3: at 2 an increase gives 3, and at 3 a
        // further increase is ignored.
        if (decision == SCREEN_CLIENT_QOS_INCREASE && s->level <= 2) {
            ++s->level;
            setQuality(s, s->level);
        } else if (decision == SCREEN_CLIENT_QOS_DECREASE && s->level >= 2) {
            --s->level;
            setQuality(s, s->level);
        }
    }
    async_socket* socket = s->link.socket;
    // With a budget of 10000 bytes, 10000 pending still encodes and 10001 skips. A skipped tick
    // reports the last known scale and leaves the key frame request and pending_frame_bytes for a
    // later tick.
    if (socket && static_cast<int64_t>(socket->get_pending_output(socket)) > s->frame_budget) {
        if (captureScale)
            *captureScale = s->capture_scale;
        return 0;
    }
    // The sent event is held back until a later tick finds the backlog within budget, so a frame
    // that still clogs the socket is not yet reported.
    if (s->pending_frame_bytes > 0) {
        s->qos->notify(s->qos, SCREEN_CLIENT_QOS_FRAME_SENT, s->pending_frame_bytes);
        s->pending_frame_bytes = 0;
    }
    if (s->force_key_frame) {
        qlog_log(s->log, QLOG_INFO, "_screen_client_screen_streamer_tick - force keyframe");
        s->encoder->force_key_frame(s->encoder);
        s->force_key_frame = false;
    }
    // The encoder gets a local copy to update, so a failed encode leaves the stored scale as it
    // was.
    float scale = s->capture_scale;
    if (s->encoder->encode(s->encoder, source, 1, occluderCount, occluders, &scale) != 0) {
        qlog_log(s->log, QLOG_ERROR, "screen transmit -- encoder failed to encode");
        return -1;
    }
    s->capture_scale = scale;
    if (captureScale)
        *captureScale = scale;
    const vpx_codec_cx_pkt_t* packet = nullptr;
    while (s->encoder->next_packet(s->encoder, &packet) == 1) {
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;
        const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
        const size_t length = packet->data.frame.sz;
        if (s->dump >= 0) {
            const auto size = static_cast<uint32_t>(length);
            // Both failure branches log errno before closeDump, whose close call may change it,
            // and the frame is sent to the link all the same.
            if (!writeAll(s->dump, &size, sizeof size)) {
                qlog_log(s->log, QLOG_WARNING,
                         "screen_client_screen_streamer: failed to write frame size to dump file: %s (%d)",
                         std::strerror(errno), errno);
                closeDump(s);
            } else if (!writeAll(s->dump, bytes, length)) {
                qlog_log(s->log, QLOG_WARNING,
                         "screen_client_screen_streamer: failed to write frame data to dump file: %s (%d)",
                         std::strerror(errno), errno);
                closeDump(s);
            }
        }
        // An unset send function counts as a failure. A failure ends the tick at once, before this
        // frame is recorded as pending.
        const int err = s->link.send_frame ? s->link.send_frame(bytes, length) : -1;
        if (err != 0)
            return err;
        s->pending_frame_bytes = static_cast<int64_t>(length);
        s->last_send = s->clock();
    }
    return 0;
}

void streamerOpNotify(Streamer* s, int event, const screen_client_source_s* source)
{
    switch (event) {
    case SCREEN_CLIENT_STREAMER_CONNECTION_OPEN:
        // Asked only when the connection opens; until then, or without a capability function, the
        // level is never adjusted by quality control.
        s->qos_enabled = s->link.has_capability && s->link.has_capability(SCREEN_CLIENT_CAPABILITY_QOS);
        break;
    case SCREEN_CLIENT_STREAMER_FRAME_ACKED: s->qos->notify(s->qos, SCREEN_CLIENT_QOS_FRAME_ACKED, 0); break;
    case SCREEN_CLIENT_STREAMER_CONNECTION_FAILED: s->qos->notify(s->qos, SCREEN_CLIENT_QOS_RESET, 0); break;
    case SCREEN_CLIENT_STREAMER_RESET:
        s->qos->notify(s->qos, SCREEN_CLIENT_QOS_RESET, 0);
        // Stored before the encoder is asked, so level 2 is what a later end of remote control
        // restores even if this call fails.
        s->level = 2;
        if (setQuality(s, 2) != 0)
            qlog_log(s->log, QLOG_ERROR,
                     "_screen_client_screen_streamer_notify: REMOTE_CONTROLLED_BEGIN - failed to set quality in reset");
        break;
    case REMOTE_CONTROLLED_BEGIN: s->remote_phase = SCREEN_CLIENT_REMOTE_BEGIN_PENDING; break;
    case REMOTE_CONTROLLED_END: s->remote_phase = SCREEN_CLIENT_REMOTE_END_PENDING; break;
    case SCREEN_CLIENT_STREAMER_SHARE_STARTED:
        s->encoder->notify(s->encoder, SCREEN_CLIENT_ENCODER_SHARE_STARTED, source);
        break;
    case SCREEN_CLIENT_STREAMER_SHARE_STOPPED:
        s->encoder->notify(s->encoder, SCREEN_CLIENT_ENCODER_SHARE_STOPPED, source);
        break;
    default: break;
    }
}

// Also cleans up a half-built streamer when creation fails, hence the null test. The encoder and
// the socket are left to their owners.
void streamerOpDestroy(Streamer* s)
{
    if (s->qos)
        s->qos->destroy(s->qos);
    closeDump(s);
    delete s;
}

} // namespace

screen_client_streamer_link_s screen_client_streamer_link_for(screen_client_network_io* io)
{
    screen_client_streamer_link_s link;
    link.socket = screen_client_network_io_transport(io);
    link.send_frame = [io](const uint8_t* frame, size_t length) {
        screen_client_packet packet;
        // The frame is copied into the packet's own payload, so the encoder's buffer is not needed
        // once the copy is done.
        uint8_t* payload = screen_client_packet_allocate(&packet, SCREEN_CLIENT_PACKET_FRAME, 0, length);
        if (!payload)
            return -1;
        std::memcpy(payload, frame, length);
        return screen_client_network_io_send(io, &packet);
    };
    link.has_capability = [io](uint32_t capability) {
        // The answer must equal the whole mask: for capability 8, a result of 8 is yes and 0 is
        // no.
        return screen_client_network_io_capabilities(io, static_cast<long>(capability))
            == static_cast<long>(capability);
    };
    return link;
}

int screen_client_screen_streamer_create(screen_client_screen_streamer_s** out, qlog_s* log,
                                         screen_client_output_encoder_s* encoder, screen_client_streamer_link_s link,
                                         int frame_rate, std::function<uint64_t()> clock)
{
    if (!out || !encoder || frame_rate < 1)
        return -1;
    // From here the out pointer is written only at the very end, so a failed creation leaves the
    // caller's variable untouched.
    if (!link.socket) {
        qlog_log(log, QLOG_ERROR, "screen_client_screen_streamer: failed getting underlying transport socket");
        return -1;
    }
    auto* s = new (std::nothrow) Streamer();
    if (!s)
        return -1;
    s->tick = streamerOpTick;
    s->notify = streamerOpNotify;
    s->destroy = streamerOpDestroy;
    s->link = std::move(link);
    s->log = log;
    s->encoder = encoder;
    s->clock = clock ? std::move(clock) : std::function<uint64_t()>(qsys_time_usec);
    s->frame_rate = frame_rate;
    s->level = 2;
    // Must precede setQuality, which notifies this object. The socket and clock are read from the
    // struct because the parameters have been moved from.
    if (screen_client_presenter_qos_create(&s->qos, log, s->link.socket, s->clock) != 0) {
        qlog_log(log, QLOG_ERROR, "screen_client_screen_streamer: unable to create frame history");
        streamerOpDestroy(s);
        return -1;
    }
    if (setQuality(s, 2) != 0) {
        streamerOpDestroy(s);
        return -1;
    }
    if (const auto path = qsys_env_get_string("SCREEN_DUMP", nullptr)) {
        // Frames of the user's screen: readable by the user only.
        s->dump = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The mode given to open applies only to a file it creates, so fchmod narrows one that
        // already existed. A dump that cannot be opened fails the creation, while a later write
        // error only ends the dump.
        if (s->dump < 0 || ::fchmod(s->dump, 0600) != 0) {
            const int err = errno;
            qlog_log(log, QLOG_ERROR, "screen_client_screen_streamer: could not open dump file '%s': %s (%d)",
                     path->c_str(), std::strerror(err), err);
            streamerOpDestroy(s);
            return -1;
        }
        qlog_log(log, QLOG_INFO, "screen_client_screen_streamer: dumping encoded VP8 packets to '%s'", path->c_str());
    }
    *out = s;
    return 0;
}
