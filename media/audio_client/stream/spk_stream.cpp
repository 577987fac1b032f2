/*
 * Carries received speech from the transport to the sound device and watches the stream's health
 * on the way. A stream is allocated, initialised, given a device and started;
 * spk_stream_io_beginning then prepares it for one connection. Each service call drains the
 * transport, lets packets enter the jitter buffer through the receive path, and has one frame
 * produced into the signal buffer when there is room. The device callback empties that buffer on
 * its own schedule, so the flags and counters both sides touch are atomics. spk_stream_io_end
 * closes a connection but keeps the device, and destroy releases the rest.
 */
#include "media/audio_client/stream/spk_stream.h"

#include "media/audio_client/base/delay_line.h"
#include "media/audio_client/base/ntp_time.h"
#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/base/signal_buf.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/device/snd.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_dtls.h"
#include "media/audio_client/net/trn_transport.h"
#include "media/audio_client/playout/jitter_buffer.h"
#include "media/audio_client/stream/audio_cues.h"
#include "media/audio_client/stream/client_stats.h"
#include "media/audio_client/stream/signal_strength_table.h"
#include "media/audio_client/stream/spk_frame_production.h"
#include "media/audio_client/stream/spk_quality.h"
#include "media/audio_client/stream/spk_stream_shared.h"
#include "media/audio_client/stream/spk_sync_timing.h"
#include "media/audio_client/stream/stream_context.h"
#include "media/audio_client/vqe/vqe_level_estimator.h"
#include "media/audio_client/wire/auth_packet.h"
#include "media/audio_client/wire/qrp_header.h"
#include "media/audio_client/wire/rt_packet.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>

using namespace spk_stream_shared;

namespace {

// Stores the class when the caller asked for one and hands the code back, so a failing check can
// do both in its return statement.
int spkFail(int32_t* disconnect_class, int32_t cls, int code)
{
    if (disconnect_class)
        *disconnect_class = cls;
    return code;
}

// --- receiving ---

void noteSequence(spk_stream* stream, uint16_t s)
{
    // Keeps the latest accepted numbers in a ring, which lets a late packet be told from a
    // duplicate.
    auto remember = [stream](uint16_t seq) {
        stream->seq_history[stream->seq_history_index] = seq;
        stream->seq_history_index = (stream->seq_history_index + 1) % SPK_STREAM_SEQ_HISTORY;
        stream->seq_history_fill = std::min<uint32_t>(stream->seq_history_fill + 1, SPK_STREAM_SEQ_HISTORY);
    };
    // The first packet only sets the reference: the difference below becomes 0, so it changes no
    // count and is not remembered.
    if (!stream->have_last_seq) {
        stream->have_last_seq = true;
        stream->last_seq = s;
    }
    // The 16-bit difference is read as signed, so the wrap needs no special case: after 65535,
    // number 1 gives 2, which means one packet is missing.
    const auto d = static_cast<int16_t>(static_cast<uint16_t>(s - stream->last_seq));
    if (d > 1)
        stream->lost_packets += d - 1;
    // A late packet takes back the loss counted when it was skipped. If 13 follows 10, two are
    // counted lost; when 12 arrives the count drops to one, and a second 12 is found in the
    // history and ignored.
    if (d >= -SPK_STREAM_SEQ_HISTORY && d < 0) {
        const bool seen = std::find(stream->seq_history, stream->seq_history + stream->seq_history_fill, s)
            != stream->seq_history + stream->seq_history_fill;
        if (!seen) {
            --stream->lost_packets;
            remember(s);
        }
    }
    // Only a forward step moves the reference, so late packets and repeats of the newest one
    // cannot pull it back.
    if (d >= 1) {
        stream->last_seq = s;
        remember(s);
    }
}

// Parses one rt packet, takes the timing, loss, strength and poly data from it and leaves it to
// the jitter buffer. Returns 1 when the packet cannot be created or parsed, and those cases leave
// the stream's references untouched.
int spkReceiveRt(spk_stream* stream, const uint8_t* bytes, size_t length)
{
    // The DTLS transport's own arrival time is used only while no replacement clock is set, since
    // times from two clocks could not be compared. A time of 0 means none was available, and the
    // stream clock fills in.
    uint64_t receiveNs = 0;
    if (stream->transport == &trn_dtls && !stream->clock.now_nsec)
        receiveNs = trn_dtls_get_receive_time(stream->transport_handle);
    if (receiveNs == 0)
        receiveNs = stream_clock_nsec(stream->clock);
    rt_packet* packet = nullptr;
    if (rt_packet_create(&packet) != 0) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "Failed to create rt_packet");
        return 1;
    }
    if (packet->parse(packet, bytes, length) != 0) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "Failed to init rt_packet with buffer");
        packet->destroy(packet);
        return 1;
    }
    ++stream->packets_period;
    ++stream->packets_since_io;
    rt_packet_audio* audio = packet->audio;
    const uint32_t sample = audio->get_sample_time(audio);
    audio->set_receive_time(audio, receiveNs);
    // The time and the sample are kept as a pair, as are the server pair below: each ties a clock
    // reading to a position in the audio.
    stream->receive_ref_time = receiveNs;
    stream->receive_ref_sample = sample;
    spk_sync_note_skew(stream, sample, receiveNs / 1000);

    const uint64_t serverTime = audio->get_server_time(audio);
    // A server time of 0 means the packet carries none. Both values become doubles before the
    // subtraction because the offset may be negative, which unsigned values could not hold.
    // 5,000,000,000 ns against 4,500,000,000 ns gives 0.5 seconds.
    if (serverTime != 0) {
        stream->server_ref_time = serverTime;
        stream->server_ref_sample = sample;
        stream_context_put_server_time_offset(stream->context,
                                              (static_cast<double>(serverTime) - static_cast<double>(receiveNs)) / 1e9);
    }
    // The maximum is kept because packets can arrive out of order and an older one would report a
    // smaller total. The up-link quality is computed from the growth of this value.
    stream->largest_frames_lost = std::max(stream->largest_frames_lost, audio->get_total_frames_lost(audio));
    uint16_t pong = 0;
    if (audio->get_pong(audio, &pong) == 0)
        stream_context_match_pong(stream->context, pong,
                                  static_cast<int64_t>(receiveNs / 1000) - audio->get_pong_time_offset(audio));

    size_t strengthCount = 0;
    const rt_packet_signal_strength* strengths = packet->get_signal_strengths(packet, &strengthCount);
    if (strengthCount > 0) {
        for (size_t i = 0; i < strengthCount; ++i)
            stream->strengths->set(stream->strengths, static_cast<uint32_t>(strengths[i].profile_id),
                                   strengths[i].signal_strength);
        // Set after the loop so that the locally computed level replaces whatever the packet said
        // about the own profile.
        stream->strengths->set(stream->strengths, static_cast<uint32_t>(spk_stream_own_profile(stream)),
                               spk_quality_level(stream->own_quality));
        stream->strengths->notify(stream->strengths);
    }
    if (qrp::PolyMessage* poly = packet->get_poly_info(packet)) {
        // Detached from the packet before it is handed on, so the packet no longer refers to a
        // message that the context now has.
        packet->set_poly_info(packet, nullptr);
        stream_context_set_poly_candidates(stream->context, poly);
    }
    size_t ntpCount = 0;
    const rt_packet_ntp_timestamp* ntp = packet->get_ntp_timestamps(packet, &ntpCount);
    if (ntpCount > 0) {
        // The list belongs to the packet, which leaves this function with the jitter buffer, so
        // the stream keeps a copy. The old list is freed only once the new memory is there; when
        // memory is short, the earlier timestamps stay.
        auto* copy = static_cast<rt_packet_ntp_timestamp*>(malloc(ntpCount * sizeof(rt_packet_ntp_timestamp)));
        if (copy) {
            memcpy(copy, ntp, ntpCount * sizeof(rt_packet_ntp_timestamp));
            free(stream->profile_ntp);
            stream->profile_ntp = copy;
            stream->profile_ntp_count = ntpCount;
            stream->profile_ntp_sample = sample;
        }
    }
    spk_sync_update_timing(stream, packet, sample, serverTime != 0);
    if (stream->log_stats) {
        for (size_t i = 0; i < ntpCount; ++i) {
            char text[64];
            SPK_LOG(stream, QLOG_LOGGER_INFO, "timestamp p=%d ts=%llu  %s", ntp[i].profile_id,
                    static_cast<unsigned long long>(ntp[i].ntp_timestamp),
                    ntp_time_format(ntp[i].ntp_timestamp, text, sizeof text));
        }
    }
    noteSequence(stream, static_cast<uint16_t>(audio->get_seq(audio)));
    // Comes last because the jitter buffer takes the packet over here, and nothing above may read
    // it afterwards.
    stream->jitter_buffer->put(stream->jitter_buffer, packet);
    return 0;
}

// Frees the stream and what it owns. spk_stream_alloc also calls it on a half-built stream, which
// is why members are checked before their destroy functions are called through them. The device
// must be closed already, because its callback reads the signal buffer.
void releaseAll(spk_stream* stream)
{
    if (stream->jitter_buffer)
        stream->jitter_buffer->destroy(stream->jitter_buffer);
    for (int i = 0; i < 5; ++i)
        spk_frame_free(*spk_frame_of(stream, i));
    free(stream->decode_buffer);
    if (stream->delay_line)
        stream->delay_line->destroy(stream->delay_line);
    if (stream->strengths)
        stream->strengths->destroy(stream->strengths);
    if (stream->frame_level)
        stream->frame_level->destroy(stream->frame_level);
    codec_free(stream->codec);
    if (stream->resampler)
        speex_resampler_destroy(static_cast<SpeexResamplerState*>(stream->resampler));
    trn_conn_rec_free(stream->record);
    free(stream->device_id);
    free(stream->profile_ntp);
    signal_buf_free(stream->signal_buffer);
    delete stream;
}

// Replaces the codec when the mode changes. The new codec and resampler are complete before the
// old ones are released, so a failure leaves the stream with a working set.
int spkSetCodec(spk_stream* stream, int32_t mode)
{
    if (mode < 1 || mode > 10) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "Speaker codec mode is not valid; mode=%d", mode);
        return SPK_STREAM_ERR_CODEC;
    }
    // The same mode keeps the codec object and with it the current frame size.
    if (codec_get_mode(stream->codec) == mode)
        return 0;
    codec_t* codec = codec_alloc();
    if (!codec) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "Error allocating new spk codec");
        return SPK_STREAM_ERR_NO_MEMORY;
    }
    int status = codec_init(codec, mode, nullptr);
    if (status != 0) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "Error initializing new spk codec: %d", status);
        codec_free(codec);
        return SPK_STREAM_ERR_CODEC;
    }
    const int rate = codec_sample_rate(codec);
    // A new resampler is needed only when the codec's rate changed and differs from the output
    // rate. The old codec's rate is read here, so that codec must not be freed earlier.
    if (rate != codec_sample_rate(stream->codec) && rate != kRate) {
        int error = 0;
        SpeexResamplerState* resampler = speex_resampler_init(1, static_cast<spx_uint32_t>(rate), kRate, 1, &error);
        if (!resampler) {
            codec_free(codec);
            return SPK_STREAM_ERR_RESAMPLER;
        }
        if (stream->resampler)
            speex_resampler_destroy(static_cast<SpeexResamplerState*>(stream->resampler));
        stream->resampler = resampler;
    }
    codec_free(stream->codec);
    stream->codec = codec;
    // Buffer sizes depend on this value, so spk_stream_io_beginning allocates them after the codec
    // is set.
    stream->codec_frame = static_cast<uint32_t>(codec_samples_per_frame(codec));
    trn_conn_rec_set_codec(stream->record, mode);
    return 0;
}

int32_t spkLossRateFromEnvironment(const char* name)
{
    int32_t rate = qsys_env_get_int(name, 0);
    // An unset variable gives 0 and no loss. A value outside 0 to 100, negative ones included,
    // counts as 100, which drops all packets.
    return rate > 100 || rate < 0 ? 100 : rate;
}

} // namespace

// Maps a raw level to steps of 14, from 0 to 3, with -1 for values below -127. The division
// truncates toward zero: -13 gives 0 + 3 = 3, -20 gives -1 + 3 = 2, and -42 or lower ends at 0.
int32_t spk_stream_volume_level(int32_t level)
{
    if (level < -127)
        return -1;
    return std::min(3, std::max(0, level / 14 + 3));
}

spk_stream* spk_stream_alloc()
{
    auto* stream = new (std::nothrow) spk_stream{};
    if (!stream)
        return nullptr;
    stream->codec = codec_alloc();
    // Provisional sizes: the codec's real frame size arrives with the connection record.
    stream->codec_frame = SPK_STREAM_FRAME;
    stream->output_frame = SPK_STREAM_FRAME;
    stream->decode_buffer = static_cast<int16_t*>(calloc(SPK_STREAM_FRAME, sizeof(int16_t)));
    if (!stream->codec || !stream->decode_buffer) {
        releaseAll(stream);
        return nullptr;
    }
    // Feeds the draw that decides which packets the simulated loss drops.
    stream->random.seed(std::random_device{}());
    return stream;
}

// Makes the parts that outlive a single connection. After a failure the parts already made stay in
// the stream, and spk_stream_destroy releases them.
int spk_stream_init(spk_stream* stream, stream_context* context, const char* device_id, int32_t test_tone,
                    uint8_t no_audio, audio_client_report_sink volumes, void* volumes_context,
                    audio_client_report_sink strengths, void* strengths_context)
{
    if (!stream)
        return SPK_STREAM_ERR_FAILED;
    stream->context = context;
    stream->test_tone = test_tone;
    stream->no_audio = no_audio != 0;
    stream->volume_sink = volumes;
    stream->volume_context = volumes_context;
    stream->strength_sink = strengths;
    stream->strength_context = strengths_context;
    if (device_id && !(stream->device_id = strdup(device_id)))
        return SPK_STREAM_ERR_NO_MEMORY;
    stream->signal_buffer = signal_buf_alloc();
    if (!stream->signal_buffer || signal_buf_init(stream->signal_buffer, SPK_STREAM_SIGNAL_BUFFER, kRate) != 0)
        return SPK_STREAM_ERR_SIGNAL_BUFFER;
    stream->record = trn_conn_rec_alloc();
    if (!stream->record)
        return SPK_STREAM_ERR_NO_MEMORY;
    // The stream itself is the context for the strength callback, which finds the sink through it,
    // so the table must not outlive the stream.
    if (signal_strength_table_create(spk_quality_strength_adapter, stream, &stream->strengths) != 0)
        return SPK_STREAM_ERR_NO_MEMORY;
    if (vqe_level_estimator_create(&stream->frame_level) != 0)
        return SPK_STREAM_ERR_FAILED;
    if (delay_line_create(&stream->delay_line, kRate + SPK_STREAM_FRAME, SPK_STREAM_FRAME, 0, kDelayLineFade) != 0)
        return SPK_STREAM_ERR_FAILED;
    stream->simulated_loss_rate = spkLossRateFromEnvironment("AUDIO_CLIENT_SPK_STREAM_SIMULATED_LOSS_RATE");
    stream->log_stats = qsys_env_get_int("AUDIO_CLIENT_LOG_STATS", 0) != 0;
    // Set only after the whole setup succeeded; spk_stream_stop_audio refuses a stream without it.
    stream->running = true;
    return SPK_STREAM_OK;
}

int spk_stream_open_device(spk_stream* stream)
{
    if (!stream)
        return SPK_STREAM_ERR_DEVICE_OPEN;
    // A stream without audio and one whose device is already open both count as success, so a
    // repeated call opens nothing twice.
    if (stream->no_audio || stream->device)
        return 0;
    snd_s* snd = stream_context_get_snd(stream->context);
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    if (!snd || !api) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "no snd");
        return SPK_STREAM_ERR_DEVICE_OPEN;
    }
    // The device keeps the stream pointer for its callback, so the stream has to stay alive until
    // the device is closed.
    int status = api->spk_open(&stream->device, stream_context_get_owner(stream->context), stream->device_id,
                               _spk_stream_snd_callback, stream);
    if (status != 0) {
        // The open call received the address of this member, and other methods take a non-null
        // device as an open one.
        stream->device = nullptr;
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "snd_spk_open failed; device_id=%s err=%d",
                stream->device_id ? stream->device_id : "(null)", status);
        return SPK_STREAM_ERR_DEVICE_OPEN;
    }
    SPK_LOG(stream, QLOG_LOGGER_INFO, "snd spk opened");
    return 0;
}

void spk_stream_close_device(spk_stream* stream)
{
    if (!stream || !stream->device)
        return;
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    if (api)
        api->spk_close(stream->device);
    // Cleared even without a sound interface, so a second close does nothing and a later open can
    // try again.
    stream->device = nullptr;
    SPK_LOG(stream, QLOG_LOGGER_INFO, "snd spk closed");
}

// Starts the opened device. A failed start also closes it, so a retry has to go through
// spk_stream_open_device again.
int spk_stream_start_audio(spk_stream* stream)
{
    if (!stream)
        return SPK_STREAM_ERR_FAILED;
    SPK_LOG(stream, QLOG_LOGGER_INFO, "spk_stream_start_audio; audio=%d", stream->no_audio ? 0 : 1);
    if (stream->no_audio)
        return 0;
    if (!stream->device)
        return SPK_STREAM_ERR_FAILED;
    // The queue and flags are reset before the device starts, because its callback may run as soon
    // as it does and must find an empty buffer that waits for its startup fill.
    signal_buf_clear(stream->signal_buffer);
    stream->startup.store(true);
    stream->settled.store(false);
    stream->mic_gap = 0;
    stream->trimming.store(false);
    // Zeroed so that the callback logs its thresholds once more for the newly started device.
    stream->logged_high_size.store(0);
    stream->logged_startup_size.store(0);
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    int status = api ? api->spk_start(stream->device) : SPK_STREAM_ERR_FAILED;
    if (status != 0) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "failed to start snd spk; err=%d", status);
        spk_stream_close_device(stream);
        // A device that does not support the request is reported apart from one that merely failed
        // to start.
        return status == AUDIO_CLIENT_ERR_NOT_SUPPORTED ? SPK_STREAM_ERR_DEVICE_REFUSED : SPK_STREAM_ERR_DEVICE_START;
    }
    SPK_LOG(stream, QLOG_LOGGER_INFO, "snd spk started");
    return 0;
}

int spk_stream_stop_audio(spk_stream* stream)
{
    if (!stream || !stream->running)
        return SPK_STREAM_ERR_FAILED;
    SPK_LOG(stream, QLOG_LOGGER_INFO, "spk_stream_stop_audio");
    // Without a device there is nothing to stop, and that is success. The device stays open after
    // a stop; closing is a separate step.
    if (!stream->device)
        return 0;
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    if (!api || api->spk_stop(stream->device) != 0)
        return SPK_STREAM_ERR_DEVICE_STOP;
    return 0;
}

int spk_stream_set_route(spk_stream* stream, int32_t route)
{
    if (!stream || !stream->device)
        return 0;
    // Makes the callback cut the queue back to its startup size, so audio that piles up during the
    // switch does not remain as delay.
    stream->trimming.store(true);
    // While the state is not active, the service loop does not count a full signal buffer toward a
    // device failure.
    stream_context_set_snd_state(stream->context, AUDIO_CLIENT_SND_RESTART);
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    return api && api->spk_set_route(stream->device, route) == 0 ? 0 : 1;
}

int32_t spk_stream_get_route(const spk_stream* stream)
{
    if (!stream || !stream->device)
        return 0;
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    return api ? api->spk_get_route(stream->device) : 0;
}

int spk_stream_set_device_id(spk_stream* stream, const char* device_id)
{
    if (!stream)
        return SPK_STREAM_ERR_FAILED;
    char* copy = nullptr;
    // Copied before the old id is freed, so a failed copy leaves the old one in place and the
    // caller may even pass the stream's own string. The id is used at the next device open; a null
    // id clears it.
    if (device_id && !(copy = strdup(device_id)))
        return SPK_STREAM_ERR_NO_MEMORY;
    free(stream->device_id);
    stream->device_id = copy;
    return 0;
}

// Prepares the stream for one connection: resets its figures, copies the record, sets the codec
// and then allocates what depends on the codec's frame size. It needs a stream whose init
// succeeded, since it uses the delay line without a check.
int spk_stream_io_beginning(spk_stream* stream, const trn_conn_rec* record, const trn_transport* transport,
                            void* transport_handle)
{
    if (!stream || !record)
        return SPK_STREAM_ERR_NO_MEMORY;
    SPK_LOG(stream, QLOG_LOGGER_INFO, "spk_stream_io_beginning");
    // Counters, references, skew and lists start afresh.
    stream->service_calls_period = 0;
    stream->service_calls_total = 0;
    stream->packets_period = 0;
    stream->packets_since_io = 0;
    stream->bytes_period = 0;
    stream->underruns_period.store(0);
    stream->underruns_total.store(0);
    stream->concealed_period = 0;
    stream->concealed_total = 0;
    stream->low_buffer_events.store(0);
    stream->trims.store(0);
    stream->too_full_run = 0;
    stream->too_full_total = 0;
    stream->not_ready_run = 0;
    stream->not_ready_period = 0;
    stream->shrink_drops = 0;
    stream->lost_packets = 0;
    std::fill(std::begin(stream->gap_histogram), std::end(stream->gap_histogram), 0u);
    stream->concealment_run = 0;
    // The minimums start at the largest value so that the first measurement replaces it. The
    // statistics show 0 if no measurement came.
    stream->jitter_min = INT32_MAX;
    stream->jitter_max = 0;
    stream->signal_min = UINT32_MAX;
    stream->signal_max = 0;
    stream->server_ref_time = stream->local_ref_time = stream->receive_ref_time = 0;
    stream->server_ref_sample = stream->local_ref_sample = stream->receive_ref_sample = 0;
    stream->skew_started = false;
    stream->skew_max = 0;
    stream->have_last_seq = false;
    stream->seq_history_fill = 0;
    stream->seq_history_index = 0;
    stream->largest_frames_lost = 0;
    stream->volumes.clear();
    stream->poly_volumes.clear();
    stream->timing_previous.clear();
    stream->timing_current.clear();
    free(stream->profile_ntp);
    stream->profile_ntp = nullptr;
    stream->profile_ntp_count = 0;
    stream->hangup_status = 0;
    stream->seen_packet = false;
    stream->last_lost = false;
    stream->pending_frame = false;
    stream->crossfade_open = false;
    stream->sync_delay_samples = 0;
    stream->ring_index = 0;
    stream->ring_fill = 0;
    stream->bad_events = 0;
    // Quality starts at its best, and with empty rings the loss rates are 0 as well, so a new
    // connection does not begin with a poor level.
    stream->own_quality = stream->up_quality = stream->down_quality = 1;
    stream->delay_line->reset(stream->delay_line);

    stream->transport = transport;
    stream->transport_handle = transport_handle;
    trn_conn_rec* copy = trn_conn_rec_dup(record);
    if (!copy)
        return SPK_STREAM_ERR_NO_MEMORY;
    // The old record goes only after the copy succeeded. The copy must be in place before the
    // codec is set, because spkSetCodec writes the mode into the stream's record.
    trn_conn_rec_free(stream->record);
    stream->record = copy;

    int status = spkSetCodec(stream, trn_conn_rec_get_codec(copy));
    if (status != 0) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "failed to set spk codec; error=%d", status);
        spk_stream_io_end(stream);
        return SPK_STREAM_ERR_NO_MEMORY;
    }
    // Allocated anew because the codec's frame may differ in length from that of the last
    // connection.
    free(stream->decode_buffer);
    stream->decode_buffer = static_cast<int16_t*>(calloc(stream->codec_frame, sizeof(int16_t)));
    if (!stream->decode_buffer) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "Error allocating sample buffer");
        spk_stream_io_end(stream);
        return SPK_STREAM_ERR_NO_MEMORY;
    }
    // Poly clients use their own kind of jitter buffer. The service loop makes the same choice
    // when the buffer was released during a connection.
    if (!stream->jitter_buffer) {
        status = stream_context_get_poly_mode(stream->context) == AUDIO_CLIENT_POLY_CLIENT
            ? jitter_buffer_create_poly_client(&stream->jitter_buffer, stream->codec_frame)
            : jitter_buffer_create(&stream->jitter_buffer, stream->codec_frame);
        if (status != 0) {
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "Failed to create jitter buffer; err=%d", status);
            spk_stream_io_end(stream);
            return SPK_STREAM_ERR_NO_MEMORY;
        }
    }
    // The frame records are used for audio before and after resampling, so each must hold the
    // longer of the two frame lengths.
    const uint32_t capacity = std::max<uint32_t>(stream->codec_frame, SPK_STREAM_FRAME);
    for (int i = 0; i < 5; ++i) {
        if (!spk_frame_alloc(*spk_frame_of(stream, i), capacity)) {
            spk_stream_io_end(stream);
            return SPK_STREAM_ERR_NO_MEMORY;
        }
    }

    const uint64_t now = spk_stream_now_usec(stream);
    stream->period_start = now;
    stream->startup.store(true);
    // Counting from now gives the server the full timeout for its first packet.
    stream->last_receive = now;
    stream->io_start = now;
    // Equal to the start time means that no cue has played yet; the statistics rely on this.
    stream->last_rumble = now;
    stream->mic_resume_time = 0;
    // The websocket transport is allowed 15 seconds of silence and others 10. A muted speaker
    // doubles this to 30 or 20.
    int32_t timeout = transport && transport->name && strcmp(transport->name, "trn_async_websocket") == 0 ? 15 : 10;
    if (trn_conn_rec_get_spk_mute(copy))
        timeout *= 2;
    stream->receive_timeout = timeout;
    stream->last_up_event = 0;
    stream->last_down_event = 0;
    stream->last_up_time = now;
    stream->last_down_time = now;
    stream->tone_phase = 0;
    // Set after all buffers are ready. Until then the callback discards queued audio and plays
    // silence with cues.
    stream->playing.store(true);
    return SPK_STREAM_OK;
}

// Takes one packet from the transport and sorts it by type. Returns 1 for a packet that could not
// be read and 0 otherwise, including for types it ignores and for simulated losses.
int spk_stream_receive(spk_stream* stream, const uint8_t* bytes, size_t length)
{
    if (!stream)
        return 1;
    // With a rate of 25, draws from 0 to 24 out of 0 to 99 drop the packet. It goes before it is
    // counted, so it does not hold off the receive timeout either.
    if (stream->simulated_loss_rate > 0
        && std::uniform_int_distribution<int32_t>(0, 99)(stream->random) < stream->simulated_loss_rate)
        return 0;
    // Counted before the header is checked, so a malformed packet still shows the service loop
    // that data is arriving.
    ++stream->received;
    stream->bytes_period += length;
    uint16_t type = 0;
    if (qrp_header_parse(bytes, length, &type, nullptr, nullptr) != QRP_HEADER_OK) {
        SPK_LOG(stream, QLOG_LOGGER_WARNING, "Received bad qrp packet; len=%d", static_cast<int>(length));
        return 1;
    }
    if (type == QRP_PACKET_TYPE_AUTH) {
        auth_packet* packet = nullptr;
        if (auth_packet_create(&packet) != 0) {
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "Failed to allocate auth packet");
            return 1;
        }
        int result = 0;
        if (packet->parse(packet, bytes, length) != 0) {
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "Failed to init auth packet from buffer");
            result = 1;
        } else if (packet->get_message_type(packet) == qrp::HANGUP) {
            const uint32_t status = packet->get_status(packet);
            // A stored status of 0 means no hangup, so a hangup without a status is recorded as
            // 301. The service loop acts on it after the transport returns.
            stream->hangup_status = status != 0 ? status : 301;
        } else {
            SPK_LOG(stream, QLOG_LOGGER_WARNING, "Ignoring unexpected auth packet type=%d",
                    static_cast<int>(packet->get_message_type(packet)));
        }
        packet->destroy(packet);
        return result;
    }
    if (type == QRP_PACKET_TYPE_RT) {
        if (!stream->jitter_buffer)
            return 0; // released: dropped until the next service makes a new one
        return spkReceiveRt(stream, bytes, length);
    }
    SPK_LOG(stream, QLOG_LOGGER_WARNING, "Ignoring unexpected qrp packet type=%d", type);
    return 0;
}

// Runs one pass: receive, check for failures, produce a frame, update the figures. A nonzero
// result means the stream cannot go on, and disconnect_class tells whether audio, transport or a
// hangup was the cause.
int spk_stream_service(spk_stream* stream, int32_t* disconnect_class)
{
    if (!stream)
        return spkFail(disconnect_class, SPK_STREAM_CLASS_LOCAL_AUDIO, SPK_STREAM_ERR_FAILED);
    // With a test tone the network is left alone; the pass writes one frame of sine and returns
    // before the health checks and counters.
    if (stream->test_tone > 0) {
        int16_t tone[SPK_STREAM_FRAME];
        for (int16_t& sample : tone) {
            // The phase counter runs on across calls, so consecutive frames join without a jump.
            // The amplitude is a fifth of full scale, about 6554.
            const double phase = 2 * std::numbers::pi * stream->test_tone * stream->tone_phase++ / kRate;
            sample = static_cast<int16_t>(std::lround(0.2 * 32768 * std::sin(phase)));
        }
        if (signal_buf_write(stream->signal_buffer, tone, SPK_STREAM_FRAME, 0) != 0) {
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "Signal buffer failure; aborting spk stream.");
            return spkFail(disconnect_class, SPK_STREAM_CLASS_LOCAL_AUDIO, SPK_STREAM_ERR_FAILED);
        }
        return 0;
    }
    // Restores the buffer after spk_stream_release_jitter_buffer, before the transport is asked
    // for packets that need it.
    if (!stream->jitter_buffer) {
        int status = stream_context_get_poly_mode(stream->context) == AUDIO_CLIENT_POLY_CLIENT
            ? jitter_buffer_create_poly_client(&stream->jitter_buffer, stream->codec_frame)
            : jitter_buffer_create(&stream->jitter_buffer, stream->codec_frame);
        if (status != 0) {
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "Failed to create jitter buffer; err=%d", status);
            return spkFail(disconnect_class, SPK_STREAM_CLASS_LOCAL_AUDIO, SPK_STREAM_ERR_FAILED);
        }
    }
    // Both are set up by spk_stream_io_beginning, so this catches a service call outside a
    // connection.
    if (!stream->current.samples || !stream->transport)
        return spkFail(disconnect_class, SPK_STREAM_CLASS_LOCAL_AUDIO, SPK_STREAM_ERR_FAILED);

    // The zero timeout means the pass never waits for data. The limit on rounds keeps a burst of
    // packets from delaying the audio frame.
    for (int pass = 0; pass < kReceivePasses; ++pass) {
        const uint64_t before = stream->received;
        int status = stream->transport->service(stream->transport_handle, 0);
        // A timeout only says that nothing was waiting, so it is not a failure.
        if (status != TRN_OK && status != TRN_TIMEOUT) {
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "trn transport service failure; err=%d", status);
            return spkFail(disconnect_class, SPK_STREAM_CLASS_TRANSPORT, SPK_STREAM_ERR_NO_MEMORY);
        }
        // Checked before the loop can end, so a hangup takes effect in the same pass that received
        // it.
        if (stream->hangup_status != 0) {
            const uint32_t hangup = stream->hangup_status;
            SPK_LOG(stream, QLOG_LOGGER_INFO, "server hung up; status=%u", hangup);
            const int code = hangup == 301 ? SPK_STREAM_HANGUP_301
                : hangup == 302            ? SPK_STREAM_HANGUP_302
                : hangup == 500            ? SPK_STREAM_HANGUP_500
                : hangup == 503            ? SPK_STREAM_HANGUP_503
                                           : SPK_STREAM_HANGUP_OTHER;
            return spkFail(disconnect_class, SPK_STREAM_CLASS_HANGUP, code);
        }
        if (stream->received == before)
            break;
        stream->last_receive = spk_stream_now_usec(stream);
    }
    const uint64_t now = spk_stream_now_usec(stream);
    // Catches a connection that has gone silent without an error from the transport; only rounds
    // that brought a packet move last_receive.
    if (now - stream->last_receive > static_cast<uint64_t>(stream->receive_timeout) * kSecond) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "trn transport received no data for the past %d seconds",
                stream->receive_timeout);
        return spkFail(disconnect_class, SPK_STREAM_CLASS_TRANSPORT, SPK_STREAM_ERR_NO_DATA);
    }
    const bool muted = spk_stream_speaker_muted(stream);
    // A device that stays unready ends the stream, but not while the speaker is muted or the last
    // frame was lost.
    if (!stream->last_lost && !muted && stream->not_ready_run >= kNotReadyLimit) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "spk: snd not ready for %d consecutive frames, spk stream failed",
                static_cast<int>(stream->not_ready_run));
        return spkFail(disconnect_class, SPK_STREAM_CLASS_LOCAL_AUDIO, SPK_STREAM_ERR_DEVICE);
    }
    const int32_t depth = stream->jitter_buffer->size(stream->jitter_buffer);
    stream->jitter_min = std::min(stream->jitter_min, depth);
    stream->jitter_max = std::max(stream->jitter_max, depth);

    const uint32_t length = signal_buf_length(stream->signal_buffer);
    const uint32_t available = signal_buf_available(stream->signal_buffer);
    // One sample of the length is not counted as space. With a length of 1000 and 600 queued, 399
    // are left, and a frame is produced only if it is shorter than that.
    const uint32_t space = length - 1 - available;
    bool produced = false;
    if (space > stream->output_frame) {
        spk_stream_produce_frame(stream);
        produced = true;
        // A run of full passes enters the total only when it ends, so the statistics do not
        // include one still in progress.
        stream->too_full_total += stream->too_full_run;
        stream->too_full_run = 0;
    } else if (stream_context_get_snd_state(stream->context) == AUDIO_CLIENT_SND_ACTIVE) {
        // An active device should drain the buffer, so a long run of full passes means that it has
        // stopped taking audio. A single pass with room resets the run.
        if (++stream->too_full_run >= kTooFullLimit && !stream->last_lost && !muted) {
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "spk: signal buf too full for %d consecutive frames, spk stream failed",
                    static_cast<int>(stream->too_full_run));
            return spkFail(disconnect_class, SPK_STREAM_CLASS_LOCAL_AUDIO, SPK_STREAM_ERR_DEVICE);
        }
    }
    const uint32_t fill = signal_buf_available(stream->signal_buffer) + (produced ? stream->output_frame : 0);
    stream->signal_min = std::min(stream->signal_min, fill);
    stream->signal_max = std::max(stream->signal_max, fill);

    const int32_t gap = stream_context_get_mic_gap_count(stream->context);
    // Notes the moment the microphone's gap count falls back to the limit. The old count must be
    // compared before it is overwritten; the rumble cue stays silent for a while after this time.
    if (stream->mic_gap > kMicGapResumed && gap <= kMicGapResumed)
        stream->mic_resume_time = now;
    stream->mic_gap = gap;

    // Runs on the first pass and then on each fifth. The loss rates divide by five frames per
    // sample, so this interval and that divisor have to change together.
    if (stream->service_calls_total % 5 == 0)
        spk_quality_check(stream);
    ++stream->service_calls_period;
    ++stream->service_calls_total;
    return 0;
}

// Turns the counts since the last report into rates, hands them to the client's statistics, logs
// them when asked and starts a new period.
void spk_stream_report_stats(spk_stream* stream, uint64_t now_usec)
{
    // A period of zero or negative length would divide by zero or wrap the unsigned difference.
    if (!stream || now_usec <= stream->period_start)
        return;
    // The factor scales counts to one second. After 5,000,000 microseconds it is 0.2, so 250
    // packets give 50 per second and 40,000 bytes give 64 kbit/s.
    const double f = 1e6 / static_cast<double>(now_usec - stream->period_start);
    const double fps = stream->packets_period * f;
    const double kbps = static_cast<double>(stream->bytes_period) * f * 8 / 1000;
    // Concealed frames as a percentage of passes; the checks avoid a division by zero before the
    // first pass.
    const double loss =
        stream->service_calls_period ? 100.0 * stream->concealed_period / stream->service_calls_period : 0;
    const double totalLoss = stream->service_calls_total
        ? 100.0 * static_cast<double>(stream->concealed_total) / stream->service_calls_total
        : 0;
    const int32_t jitterMin = stream->jitter_min == INT32_MAX ? 0 : stream->jitter_min;
    const double signalMin = stream->signal_min == UINT32_MAX ? 0 : stream->signal_min * 1000.0 / kRate;
    // Samples become milliseconds here: at 16 kHz, 320 samples are 20 ms.
    const double signalMax = stream->signal_max * 1000.0 / kRate;
    const double skew = static_cast<double>(stream->skew_max) / 1000;
    if (client_stats* stats = stream_context_get_stats(stream->context)) {
        client_stats_set(stats, 5, static_cast<float>(fps));
        client_stats_set(stats, 8, static_cast<float>(kbps));
        client_stats_set(stats, 15, static_cast<float>(stream->underruns_period.load()));
        client_stats_set(stats, 7, static_cast<float>(jitterMin));
        client_stats_set(stats, 6, static_cast<float>(stream->jitter_max));
        client_stats_set(stats, 13, static_cast<float>(signalMax));
        client_stats_set(stats, 11, static_cast<float>(stream->low_buffer_events.load()));
        client_stats_set(stats, 12, static_cast<float>(stream->trims.load()));
        client_stats_set(stats, 14, static_cast<float>(stream->not_ready_period));
        client_stats_set(stats, 9, static_cast<float>(loss));
        client_stats_set(stats, 10, static_cast<float>(stream->too_full_total));
        client_stats_set(stats, 16, static_cast<float>(skew));
        client_stats_set(stats, 23, static_cast<float>(stream->sync_delay_ms));
        client_stats_set(stats, 24, static_cast<float>(stream->lost_packets));
    }
    if (stream->log_stats) {
        SPK_LOG(stream, QLOG_LOGGER_INFO,
                "Spk: micstren=%.3f spkstren=%.3f fps=%.3f kbps=%1.0f drop=%d under=%d tunder=%d jbmin=%d jbmax=%d "
                "sigbufmin=%.2f sigbufmax=%.2f loss=%1.1f%% tloss=%1.1f%%",
                stream->up_quality, stream->down_quality, fps, kbps, static_cast<int>(stream->not_ready_period),
                static_cast<int>(stream->underruns_period.load()), static_cast<int>(stream->underruns_total.load()),
                jitterMin, stream->jitter_max, signalMin, signalMax, loss, totalLoss);
        // Seconds from the start of the connection to the last cue, or 0 if none has played.
        const double rumble = stream->last_rumble > stream->io_start
            ? static_cast<double>(stream->last_rumble - stream->io_start) / 1e6
            : 0;
        SPK_LOG(stream, QLOG_LOGGER_INFO,
                "Spk: lost=%d oruns=%d rumble=%1.1f maxskew=%.2f ping=%.2f syncdelay=%.2f playdelay=%.2f",
                stream->lost_packets, static_cast<int>(stream->too_full_total), rumble, skew,
                static_cast<double>(stream_context_get_round_trip_time(stream->context)) / 1000, stream->sync_delay_ms,
                stream->play_delay_ms);
        const uint32_t* g = stream->gap_histogram;
        SPK_LOG(stream, QLOG_LOGGER_INFO, "Spk: gaps %d %d %d %d %d %d %d %d %d %d %d %d", g[0], g[1], g[2], g[3], g[4],
                g[5], g[6], g[7], g[8], g[9], g[10], g[11]);
    }
    // Only the figures of the period restart. Lost packets, trims, low-buffer events and the
    // overall totals run on until the next connection.
    stream->period_start = now_usec;
    stream->packets_period = 0;
    stream->bytes_period = 0;
    stream->underruns_period.store(0);
    stream->concealed_period = 0;
    stream->service_calls_period = 0;
    stream->not_ready_period = 0;
    stream->jitter_min = INT32_MAX;
    stream->jitter_max = 0;
    stream->signal_min = UINT32_MAX;
    stream->signal_max = 0;
    stream->skew_max = 0;
}

// Drops the queued packets together with the buffer. Until the next service call makes a new one,
// incoming rt packets are discarded.
void spk_stream_release_jitter_buffer(spk_stream* stream)
{
    if (stream && stream->jitter_buffer) {
        stream->jitter_buffer->destroy(stream->jitter_buffer);
        stream->jitter_buffer = nullptr;
    }
}

void spk_stream_io_end(spk_stream* stream)
{
    if (!stream)
        return;
    // Cleared first so that the callback turns to silence before the connection's buffers go. The
    // record, codec and device stay for a following connection. The failure exits of
    // spk_stream_io_beginning use this method too.
    stream->playing.store(false);
    spk_stream_release_jitter_buffer(stream);
    for (int i = 0; i < 5; ++i)
        spk_frame_free(*spk_frame_of(stream, i));
    stream->transport = nullptr;
    stream->transport_handle = nullptr;
}

int spk_stream_set_rumble_strips(spk_stream* stream, uint8_t enable)
{
    if (!stream)
        return SPK_STREAM_ERR_FAILED;
    // Read at each quality check, so a change takes effect without a restart.
    stream->rumble_strips = enable != 0;
    SPK_LOG(stream, QLOG_LOGGER_INFO, "rumble strips %s", enable ? "enabled" : "disabled");
    return 0;
}

bool spk_stream_get_rumble_strips(const spk_stream* stream)
{
    return stream && stream->rumble_strips;
}

void spk_stream_set_frame_callback(spk_stream* stream, spk_stream_frame_callback callback, void* context)
{
    if (!stream)
        return;
    stream->frame_callback = callback;
    stream->frame_context = context;
}

void spk_stream_destroy(spk_stream* stream)
{
    if (!stream)
        return;
    // The device is stopped and closed before the memory goes, because its callback uses the
    // stream and the signal buffer. The result of the stop is ignored so that closing follows in
    // any case.
    spk_stream_stop_audio(stream);
    spk_stream_close_device(stream);
    releaseAll(stream);
}

// Fills the device's request from the signal buffer. It first limits the queue, then waits for the
// startup fill, then plays. Returns 1 only without a stream or sample buffer; silence and
// underruns count as success.
int _spk_stream_snd_callback(int16_t* samples, uint32_t count, void* user_data, snd_handle* handle, double time)
{
    auto* stream = static_cast<spk_stream*>(user_data);
    if (!stream || !samples)
        return 1;
    // Silence goes in first, so an early return leaves no stale samples, and cues can still be
    // mixed over it.
    std::fill(samples, samples + count, int16_t{0});
    audio_cues* cues = stream_context_get_cues(stream->context);
    auto mixCues = [&] {
        if (cues)
            cues->mix(cues, samples, count);
    };
    if (!stream->playing.load()) {
        // Emptied so that audio from an ended connection is not heard when playing starts again.
        signal_buf_clear(stream->signal_buffer);
        mixCues();
        return 0;
    }
    const uint32_t available = signal_buf_available(stream->signal_buffer);
    const uint32_t length = signal_buf_length(stream->signal_buffer);
    const uint32_t frame = stream->output_frame;
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    const uint32_t device = api && handle ? api->spk_get_io_size(handle) : 0;
    // The queue may reach two device requests plus 16 frames. For a count of 320, a device size of
    // 512 and a frame of 320 that is 1024 + 5120 = 6144 samples, or 384 ms at 16 kHz.
    uint32_t high = 2 * std::max(count, device) + 16 * frame;
    // The limit leaves room for one more frame in the buffer. The check keeps the unsigned
    // subtraction from wrapping.
    if (frame < length)
        high = std::min(high, length - frame);
    // One device request plus one frame: 512 + 320 = 832 samples in the same example, or 52 ms.
    const uint32_t startupSize = std::max(device, count) + frame;
    // Logged only when the value grows, since this runs for each device request.
    if (high > stream->logged_high_size.load()) {
        stream->logged_high_size.store(high);
        SPK_LOG(stream, QLOG_LOGGER_INFO, "spk: signal_buffer_high_size = %.2f msec.", high * 1000.0 / kRate);
    }
    if (startupSize > stream->logged_startup_size.load()) {
        stream->logged_startup_size.store(startupSize);
        SPK_LOG(stream, QLOG_LOGGER_INFO, "spk: signal_buffer_startup_fill_size = %.2f msec.",
                startupSize * 1000.0 / kRate);
    }
    uint32_t queued = available;
    // Starts a trim above the high mark and cuts down to the much lower startup size, so the queue
    // does not hover at the limit. With 7000 queued, 6168 samples are skipped and 832 remain.
    if (queued > high)
        stream->trimming.store(true);
    if (stream->trimming.load()) {
        if (queued > startupSize) {
            signal_buf_skip(stream->signal_buffer, queued - startupSize);
            queued = startupSize;
            stream->trims.fetch_add(1);
            // The output counts as settled again only when a later callback needs no cut; until
            // then the rumble cue is held back.
            stream->settled.store(false);
        } else {
            stream->trimming.store(false);
            stream->settled.store(true);
        }
    } else {
        stream->settled.store(true);
    }
    if (stream->startup.load()) {
        // A buffer shorter than the startup size could never reach it, and the stream would stay
        // silent.
        if (length < startupSize)
            SPK_LOG(stream, QLOG_LOGGER_WARNING,
                    "spk: signal_buf_length of %d is likely too small for _spk_stream_snd_callback, startup_size is %d",
                    static_cast<int>(length), static_cast<int>(startupSize));
        // Audio stays queued while this builds up, which gives playback a reserve against uneven
        // production.
        if (queued < startupSize) {
            mixCues();
            return 0;
        }
        SPK_LOG(stream, QLOG_LOGGER_INFO, "spk: request %d, available %d, startup_size %d", static_cast<int>(count),
                static_cast<int>(queued), static_cast<int>(startupSize));
        stream->startup.store(false);
    }
    // On an underrun nothing is read: the device gets silence and the short remainder stays queued
    // for the next request. The startup wait is not armed again.
    if (queued < count) {
        SPK_LOG(stream, QLOG_LOGGER_WARNING, "spk underrun - request %d, available %d", static_cast<int>(count),
                static_cast<int>(queued));
        stream->underruns_period.fetch_add(1);
        stream->underruns_total.fetch_add(1);
    } else {
        uint32_t read = 0;
        double stamp = 0;
        int status = signal_buf_read(stream->signal_buffer, samples, count, &read, &stamp);
        if (status != 0)
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "signal_buf_read failed; err=%d", status);
        else if (read < count)
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "signal_buf_read is short by=%d samples",
                    static_cast<int>(count - read));
        // The stamp belongs to the samples just read. The two poly modes report its distance from
        // the device time as playout delay; other modes pass both times on as a clock pair, unless
        // the stamp is 0.
        const int32_t poly = stream_context_get_poly_mode(stream->context);
        if (poly == AUDIO_CLIENT_POLY_BRAIN_SERVING || poly == AUDIO_CLIENT_POLY_CLIENT)
            stream_context_put_poly_playout_delay(stream->context, time - stamp);
        else if (stamp != 0)
            stream_context_set_clock_offset(stream->context, time, stamp);
        // The low mark is the smallest of the request, the frame and a known device size. Falling
        // below it after a read counts as a near miss, although this request was served.
        uint32_t low = std::min(count, frame);
        if (device > 0 && device < low)
            low = device;
        if (signal_buf_available(stream->signal_buffer) < low)
            stream->low_buffer_events.fetch_add(1);
    }
    // Cues come after the read because the read writes into the same samples and would replace
    // them.
    mixCues();
    return 0;
}

void spk_stream_set_clock(spk_stream* stream, stream_clock_fn now_nsec, void* context)
{
    // Setting a clock function also makes the receive path ignore the DTLS arrival time, so that
    // all times come from this clock.
    if (stream)
        stream->clock = {now_nsec, context};
}
