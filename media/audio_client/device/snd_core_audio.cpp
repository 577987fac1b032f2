/*
 * Runs a speaker stream and, if wanted, a microphone stream of the sound server and exchanges
 * their samples with a 16 kHz mono client callback. A start picks the nodes, opens the streams,
 * builds buffers and processing, sets the volumes and then raises live, which lets IO cycles
 * through; a stop removes the listener and closes the streams before it frees anything. Captured
 * audio passes either the vqe2 chain or a compressor, and playback pulls from the client. Device
 * events come on another thread and reach the cycles through atomics; lasting trouble leads to a
 * request for a new layer.
 */
#include "media/audio_client/device/snd_core_audio.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/device/snd_backend.h"
#include "media/audio_client/device/snd_device_identity.h"
#include "media/audio_client/device/snd_device_monitor.h"
#include "media/audio_client/device/snd_gain_memory.h"
#include "media/audio_client/device/snd_io.h"
#include "media/audio_client/device/snd_recorder.h"
#include "media/audio_client/vqe/buffered_resampler.h"
#include "media/audio_client/vqe/vqe2.h"
#include "media/audio_client/vqe/vqe_biquad.h"
#include "media/audio_client/vqe/vqe_compressor.h"
#include "media/audio_client/vqe/vqe_format_converter.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// The rate of the client callback and of all processing; a node with another rate gets a resampler
// between itself and this.
constexpr uint32_t client_rate = 16000;
// Frames of every IO cycle: the server's usual quantum.
constexpr uint32_t cycle_frames = 512;
// Failed captures for longer than this ask for a new device layer.
constexpr uint64_t failed_render_limit_usec = 2000000;
// Below these the learnt gain of a direction is not worth remembering.
constexpr double save_mic_floor = 0.1;
constexpr double save_spk_floor = 0.02;
// A master volume below this at start is raised to the second.
constexpr double quiet_master = 0.1;
constexpr double raised_master = 0.25;
// A mirrored system volume below this mutes the speaker in use.
constexpr double mute_floor = 0.001;

// The speaker treatment of a laptop's own loudspeakers: chunk of the float copy on the stack.
constexpr uint32_t laptop_chunk = 256;

// The process-wide state: the one instance (guarded by instance_mutex, which a device-change
// callback may re-enter) and the device ids chosen at the last start.
std::recursive_mutex instance_mutex;
struct core_audio;
// core_destroy clears this under instance_mutex before the delete, so an event that arrives late
// finds null and not a freed instance.
core_audio* current = nullptr;
// Kept outside the instance, so the getters answer without a lock or an instance, and the ids stay
// readable after a stop.
std::atomic<uint32_t> input_device_id{0};
std::atomic<uint32_t> output_device_id{0};

// Where answers of volume writes made without waiting log their failures: they may come after
// the instance is gone, so they find the logger here (a leaf lock, never held over a call).
std::mutex answer_mutex;
qlog_logger* answer_logger = nullptr;

// Set on an IO thread while one of the layer's IO callbacks runs there.
thread_local bool in_cycle = false;

// The default clock; its unused parameter only fits the type of snd_core_audio_clock_fn.
uint64_t monotonic_usec(void*)
{
    return qsys_time_usec();
}

// Two Bluetooth UIDs name one headset when they agree up to the first colon after the first
// character, or up to the end of either, with at least one character compared.
bool same_headset(const std::string& a, const std::string& b)
{
    size_t i = 0;
    for (; i < a.size() && i < b.size(); ++i) {
        // "AA:in" and "AA:out" stop here at i = 2, where both have a colon, and match. "AA:in" and
        // "AB:in" already differ at i = 1. A colon on one side only is a mismatch.
        if (i > 0 && (a[i] == ':' || b[i] == ':'))
            return a[i] == b[i];
        if (a[i] != b[i])
            return false;
    }
    // Reached when one string is a prefix of the other; if either is empty nothing was compared,
    // and that is no match.
    return i > 0;
}

// What stands behind a snd_core_audio handle. Settings such as the uids, service and use_vqe
// outlast a stop; streams, IO objects and gains belong to one start. The two mutexes order the
// operations and the device events. IO cycles take neither: they read the atomics and, once live
// is true, objects that stay in place until the streams are closed.
struct core_audio : snd_core_audio {
    // Set at open.
    snd_core_audio_io_fn callback = nullptr;
    void* user = nullptr;
    int32_t client_format = SND_CORE_AUDIO_FORMAT_S16;
    float fallback_rate = 16000;
    int32_t input_channels = 1;
    qlog_logger* logger = nullptr;
    std::atomic<snd_recorder*> recorder{nullptr}; // read by the IO threads
    audio_client_s* client = nullptr;
    snd_core_audio_remake_fn remake = nullptr;
    snd_core_audio_clock_fn clock = monotonic_usec;
    void* clock_user = nullptr;

    // Recursive because core_start calls core_stop on failure while it already holds the lock.
    std::recursive_mutex mutex; // the instance mutex
    std::mutex listener_mutex;  // the back end's listener and what it changes

    int32_t service = 3;
    bool use_vqe = false;
    bool in_poly_mode = false;
    bool started = false;
    std::string input_uid;
    std::string output_uid;
    // Read by the capture thread; set them before start to change both at once.
    std::atomic<snd_metrics_callback> metrics{nullptr};
    std::atomic<void*> metrics_user{nullptr};
    snd_core_audio_change_fn change = nullptr;
    void* change_user = nullptr;

    // What one start made: the back end, its nodes and the streams.
    std::shared_ptr<snd_device_monitor> monitor;
    // Borrowed from the back end behind monitor, so it is valid only while monitor is held.
    snd_io* io = nullptr;
    std::string input_node; // empty without a microphone
    std::string output_node;
    std::string input_device_uid;
    std::string output_device_uid;
    std::string tracked_default_output;
    bool input_open = false;
    bool output_open = false;
    uint64_t listener_token = 0; // this start's
    uint64_t monitor_token = 0;  // the monitor's, for removal
    bool listening = false;
    double input_rate = 0;
    double output_rate = 0;
    double input_latency = 0;
    double output_latency = 0;
    // At most one of this and the next flag is true: two ends of the same headset count as
    // bluetooth_headset only, any other use of Bluetooth as bluetooth_in_use.
    bool bluetooth_in_use = false;
    bool bluetooth_headset = false;

    // Gains: dB of the device maximum (1.0 is 0 dB on the server's curve).
    float max_input_gain = 0;
    float max_output_gain = 0;
    float saved_input_gain = 0;
    float saved_output_gain = 0;
    bool output_saved = false;
    // Becomes 0 once the start could write the microphone's volume. At -1 the gain setter refuses
    // and teardown restores nothing.
    int32_t input_volume_element = -1;

    // The IO path's objects, made at start and freed after the streams closed.
    std::vector<int16_t> input_sample_buf;
    std::vector<int16_t> input_sample_buf_client;
    std::vector<int16_t> output_sample_buf;
    std::vector<float> output_float;
    std::vector<float> client_float; // float clients only
    vqe_format_converter* input_converter = nullptr;
    vqe_format_converter* output_converter = nullptr;
    vqe_format_converter* client_in_converter = nullptr;  // float clients: 16-bit to float
    vqe_format_converter* client_out_converter = nullptr; // float clients: float to 16-bit
    SpeexResamplerState* input_resampler = nullptr;
    buffered_resampler* output_resampler = nullptr;
    vqe2* chain = nullptr;
    vqe_compressor* mic_compressor = nullptr;
    vqe_compressor* spk_compressor = nullptr;
    vqe_biquad* spk_filters[3] = {};
    // Applied to the left channel, and only while laptop is true; 1.0 means no change.
    float channel0_scale = 1.0f;
    uint32_t output_frames = cycle_frames;

    // Shared with the IO threads.
    std::atomic<bool> live{false};
    std::atomic<bool> laptop{false};
    std::atomic<bool> remake_requested{false};
    // For both levels the value is stored before its flag is raised, and the capture thread lowers
    // the flag before it reads the value. A change that falls between those two steps is therefore
    // applied once more in the next cycle and not lost.
    std::atomic<bool> mic_level_pending{false};
    std::atomic<float> mic_level{0};
    std::atomic<bool> spk_level_pending{false};
    std::atomic<float> spk_level{0};
    // Capture thread only.
    uint64_t last_good_render = 0;
    bool render_seen = false;
    // Playback thread only.
    double next_playout_time = 0;
};

// The cast holds because handles with this table are made only by snd_core_audio_open, as
// core_audio objects.
core_audio* self_of(snd_core_audio* self)
{
    return static_cast<core_audio*>(self);
}

// ---- the client callback

int call_client(core_audio* a, int16_t* samples, uint32_t count, int32_t direction, double time)
{
    // A null pointer is passed on as it is, since there is nothing to convert.
    if (a->client_format == SND_CORE_AUDIO_FORMAT_S16 || !samples)
        return a->callback(samples, count, direction, a->user, time);
    // Float clients: the same 16 kHz samples as floats of full scale 1.0.
    float* floats = a->client_float.data();
    // The float buffer keeps the size it got at start, because growing it here would allocate on
    // an IO thread; the count is held to that size.
    count = std::min<uint32_t>(count, static_cast<uint32_t>(a->client_float.size()));
    if (direction == SND_DIRECTION_INPUT) {
        a->client_in_converter->convert(a->client_in_converter, samples, floats, count);
        return a->callback(floats, count, direction, a->user, time);
    }
    // Cleared first, so that what the callback leaves unwritten plays as silence. The conversion
    // runs even if the callback reports a failure, so samples is filled either way.
    std::fill_n(floats, count, 0.0f);
    const int status = a->callback(floats, count, direction, a->user, time);
    a->client_out_converter->convert(a->client_out_converter, floats, samples, count);
    return status;
}

// Null samples with a count of 0 tell the client that this direction's cycle is over. Every cycle
// that got past the live test ends with exactly one such call, on the error paths too, so a new
// early return needs one as well.
void end_of_cycle(core_audio* a, int32_t direction)
{
    a->callback(nullptr, 0, direction, a->user, 0);
}

// Can be reached from both IO threads and the device thread. The exchange lets only the first
// caller through and core_start lowers the flag again, so one start asks for at most one new
// layer. remake must do no more than queue the work: it is called from inside an IO cycle or with
// the instance locks held, and rebuilding there would close the very stream that is running.
void request_remake(core_audio* a)
{
    if (a->remake_requested.exchange(true))
        return;
    qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: unstable, recreating snd");
    if (a->remake)
        a->remake(a->client);
}

// ---- gain setters (the autogain's, through vqe2)

// The answer of a gain written without waiting; the user data points to its direction.
const snd_direction answer_input = SND_DIRECTION_INPUT;
const snd_direction answer_output = SND_DIRECTION_OUTPUT;

// May run after the instance is deleted, so it touches static data only: the direction constant
// behind user, and answer_logger, which core_destroy clears under the same lock.
void answered(void* user, int status)
{
    if (status == SND_OK)
        return;
    std::lock_guard lock(answer_mutex);
    if (*static_cast<const snd_direction*>(user) == SND_DIRECTION_INPUT)
        qlog_printf(answer_logger, QLOG_LOGGER_ERROR, "snd_core_audio: mic gain adj callback failed: %d", status);
    else
        qlog_printf(answer_logger, QLOG_LOGGER_ERROR, "snd_core_audio: spk gain adj callback failed: %d", status);
}

// Writes a volume: without waiting inside an IO cycle (the answer logs a failure; the next volume
// event reconciles), else waiting for the server.
int write_volume(core_audio* a, snd_direction direction, const std::string& node, double scalar)
{
    // Needs the monitor, which is why core_stop lets go of it only after teardown has written the
    // old gains.
    snd_backend& backend = a->monitor->backend();
    scalar = std::clamp(scalar, 0.0, 1.0);
    // Here SND_OK means only that the request was taken; the outcome goes to answered. The user
    // data is the address of a static constant, since the instance may be gone by then, and
    // answered only reads through it, so casting away const changes nothing.
    if (in_cycle)
        return backend.set_volume_nowait(
            direction, node, scalar, answered,
            const_cast<snd_direction*>(direction == SND_DIRECTION_INPUT ? &answer_input : &answer_output));
    return backend.set_volume(direction, node, scalar);
}

// x at or below 0: dB of the maximum; above 0: a volume scalar as it is.
double gain_scalar(float x, float max_gain)
{
    // With a maximum of 0 dB, x = -6 gives about 0.794 on the cubic curve and x = 0 gives 1.0,
    // whereas x = 0.5 is already a scalar and stays 0.5.
    return x <= 0 ? snd_volume_from_db(static_cast<double>(x) + max_gain) : static_cast<double>(x);
}

// Used in two ways: the chain holds it as its microphone gain callback, and prepare_input and
// teardown call it directly. The direct calls run outside a cycle, so they wait for the server and
// return its real outcome.
int set_input_gain(void* user, float x)
{
    auto* a = static_cast<core_audio*>(user);
    // Below 0 the start could not write this volume, so no later gain is tried either.
    if (a->input_volume_element < 0)
        return -1;
    const int err = write_volume(a, SND_DIRECTION_INPUT, a->input_node, gain_scalar(x, a->max_input_gain));
    if (err != SND_OK) {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: mic gain adj callback failed: %d", err);
        return -1;
    }
    return 0;
}

// There is no element test as for the microphone; teardown looks at output_saved before it calls
// this.
int set_output_gain(void* user, float x)
{
    auto* a = static_cast<core_audio*>(user);
    const int err = write_volume(a, SND_DIRECTION_OUTPUT, a->output_node, gain_scalar(x, a->max_output_gain));
    if (err != SND_OK) {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: spk gain adj callback failed: %d", err);
        return -1;
    }
    return 0;
}

// ---- the IO path

void mic_output(const int16_t* samples, uint32_t count, void* user, double first_time)
{
    auto* a = static_cast<core_audio*>(user);
    // The way processed samples reach the client when there is a chain. The cast only suits the
    // callback's non-const parameter, and the client's status is dropped because the chain's
    // output callback returns nothing.
    call_client(a, const_cast<int16_t*>(samples), count, SND_DIRECTION_INPUT, first_time);
}

void forward_metrics(const vqe2_metrics* record, void* user)
{
    auto* a = static_cast<core_audio*>(user);
    // Loaded once, so that a reset to null from another thread cannot come between the test and
    // the call.
    if (snd_metrics_callback callback = a->metrics.load())
        callback(record, a->metrics_user.load());
}

void chain_unstable(void* user)
{
    request_remake(static_cast<core_audio*>(user));
}

// Looks the clock up on each call, so the chain and the timer for failed captures run on the same
// clock.
uint64_t chain_clock(void* user)
{
    auto* a = static_cast<core_audio*>(user);
    return a->clock(a->clock_user);
}

// One microphone cycle: to 16-bit, to 16 kHz, to the recorder, then on to the client. With a chain
// the client is served through mic_output and the result is 0 even if the client fails. Without
// one, the compressor works in place and a failing client makes the result 1.
int capture_cycle(core_audio* a, const float* samples, uint32_t frames, double time)
{
    const uint64_t now = a->clock(a->clock_user);
    // The first cycle of a start sets the reference time. Without this a first failure would be
    // measured from zero or from the run before, and could ask for a new layer at once.
    if (!a->render_seen) {
        a->render_seen = true;
        a->last_good_render = now;
    }
    if (!samples) {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: capture failed %d", 1);
        // With 512 frames at 16 kHz a cycle lasts 32 ms, so the 63rd failure in a row after a good
        // cycle (2016 ms) is the first to pass the limit of 2 s.
        if (now - a->last_good_render > failed_render_limit_usec)
            request_remake(a);
        end_of_cycle(a, SND_DIRECTION_INPUT);
        return 1;
    }
    a->last_good_render = now;
    // The buffer was sized for cycle_frames at start and is not grown on an IO thread, so a longer
    // block is refused as a whole.
    if (frames > a->input_sample_buf.size()) {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: snd_sample_buf_realloc failed");
        end_of_cycle(a, SND_DIRECTION_INPUT);
        return 1;
    }
    int16_t* mic = a->input_sample_buf.data();
    if (a->input_converter->convert(a->input_converter, samples, mic, frames) != 0) {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: input_converter->convert failed");
        end_of_cycle(a, SND_DIRECTION_INPUT);
        return 1;
    }
    uint32_t count = frames;
    if (a->input_resampler) {
        // Speex takes both lengths as limits and returns the samples read and written. The count
        // can thus differ between cycles: 512 frames at 48 kHz give about 170 or 171 samples.
        spx_uint32_t in_length = frames;
        auto out_length = static_cast<spx_uint32_t>(a->input_sample_buf_client.size());
        const int err = speex_resampler_process_int(a->input_resampler, 0, mic, &in_length,
                                                    a->input_sample_buf_client.data(), &out_length);
        if (in_length < frames)
            qlog_printf(a->logger, QLOG_LOGGER_ERROR,
                        "snd_core_audio: mic resampler err: %d, in_length: %d, out_length: %d", err,
                        static_cast<int>(in_length), static_cast<int>(out_length));
        mic = a->input_sample_buf_client.data();
        count = out_length;
    }
    // Placed ahead of the chain and the compressor, so the near-end recording holds the microphone
    // signal before any processing.
    if (snd_recorder* recorder = a->recorder.load(std::memory_order_acquire))
        recorder->record(recorder, SND_RECORD_NEAR_END, mic, count);

    int status = 0;
    if (a->chain) {
        // The device thread only leaves its levels behind; they are passed to the chain here, the
        // speaker's too, so that while cycles run it is the capture thread that calls these
        // setters.
        if (a->mic_level_pending.exchange(false))
            a->chain->set_mic_level(a->chain, a->mic_level.load());
        if (a->spk_level_pending.exchange(false))
            a->chain->set_speaker_level(a->chain, a->spk_level.load());
        a->chain->write_input(a->chain, mic, count, time);
        if (a->chain->process(a->chain) == 2) {
            qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: timestamp based delay is too small");
            request_remake(a);
        }
    } else {
        if (a->mic_compressor)
            a->mic_compressor->process_int16(a->mic_compressor, mic, count);
        status = call_client(a, mic, count, SND_DIRECTION_INPUT, time) == 0 ? 0 : 1;
    }
    end_of_cycle(a, SND_DIRECTION_INPUT);
    return status;
}

// Works in pieces of laptop_chunk so that the float copy fits on the stack and nothing is
// allocated: 600 samples are treated as 256, 256 and 88.
void laptop_speaker(core_audio* a, int16_t* samples, uint32_t count)
{
    float chunk[laptop_chunk];
    for (uint32_t done = 0; done < count; done += laptop_chunk) {
        const uint32_t n = std::min(laptop_chunk, count - done);
        for (uint32_t i = 0; i < n; ++i)
            chunk[i] = static_cast<float>(samples[done + i]) * (1.0f / 32768.0f);
        for (vqe_biquad* filter : a->spk_filters)
            filter->process(filter, chunk, n);
        a->spk_compressor->process_float(a->spk_compressor, chunk, n);
        // The peak filter can lift the signal past full scale, and converting a float outside the
        // range of int16_t is undefined, hence the clamp before the cast.
        for (uint32_t i = 0; i < n; ++i)
            samples[done + i] = static_cast<int16_t>(std::clamp(chunk[i] * 32768.0f, -32768.0f, 32767.0f));
    }
}

// Makes *count samples at 16 kHz, called by playback_cycle directly or by the output resampler
// when it needs input. The order matters: the chain and the recorder get the signal after the
// high-pass and the laptop treatment, as it goes on to the loudspeaker. Moving a treatment below
// write_output would make the chain's copy differ from what is played.
void speaker_pull(int16_t* buffer, uint32_t* count, void* user)
{
    auto* a = static_cast<core_audio*>(user);
    // The client's status is not looked at below, so a client that fails or writes nothing has to
    // leave silence and not the previous block.
    std::fill_n(buffer, *count, static_cast<int16_t>(0));
    call_client(a, buffer, *count, SND_DIRECTION_OUTPUT, a->next_playout_time);
    if (a->chain)
        a->chain->high_pass(a->chain, buffer, *count);
    if (a->laptop.load(std::memory_order_relaxed) && a->spk_compressor)
        laptop_speaker(a, buffer, *count);
    if (a->chain)
        a->chain->write_output(a->chain, buffer, *count, a->next_playout_time);
    if (snd_recorder* recorder = a->recorder.load(std::memory_order_acquire))
        recorder->record(recorder, SND_RECORD_FAR_END, buffer, *count);
}

int playback_cycle(core_audio* a, float* samples, uint32_t frames, double time)
{
    if (!samples || frames > a->output_sample_buf.size()) {
        end_of_cycle(a, SND_DIRECTION_OUTPUT);
        return 1;
    }
    // Handed to speaker_pull through the instance, because the resampler's callback carries no
    // time. If the resampler pulls more than once in a cycle, each pull gets this same time.
    a->next_playout_time = time;
    int16_t* speaker = a->output_sample_buf.data();
    // With another device rate the resampler calls speaker_pull itself for the input it needs; at
    // 16 kHz a single direct pull fills the whole block.
    if (a->output_resampler) {
        if (a->output_resampler->process_buf(a->output_resampler, speaker, frames) != 0) {
            qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: output_resampler->process_buf failed");
            end_of_cycle(a, SND_DIRECTION_OUTPUT);
            return 1;
        }
    } else {
        uint32_t count = frames;
        speaker_pull(speaker, &count, a);
    }
    float* mono = a->output_float.data();
    const int status = a->output_converter->convert(a->output_converter, speaker, mono, frames);
    // Two channels; on a laptop's own loudspeakers the left one carries the scaled signal.
    const bool attenuate = a->laptop.load(std::memory_order_relaxed) && a->channel0_scale != 1.0f;
    // The output is interleaved stereo, so samples must hold 2 * frames floats. With a scale of
    // 0.0625 a mono value of 0.8 goes out as 0.05 on the left and 0.8 on the right.
    for (uint32_t i = 0; i < frames; ++i) {
        samples[2 * i] = attenuate ? mono[i] * a->channel0_scale : mono[i];
        samples[2 * i + 1] = mono[i];
    }
    end_of_cycle(a, SND_DIRECTION_OUTPUT);
    return status;
}

// Entry point of both streams. The acquire load of live pairs with the release store at the end of
// core_start, so a cycle that sees true also sees every object made before it. Earlier cycles
// return 0 and do not call the client at all, not even for the end of the cycle.
int io_cycle(core_audio* a, snd_direction direction, float* samples, uint32_t frames, double time)
{
    // Cycles of streams opened during start wait for it to finish (silence meanwhile).
    if (!a->live.load(std::memory_order_acquire))
        return 0;
    // Covers the whole cycle, so a gain the chain sets from within it is written without waiting.
    // The flag is per thread, so writes on other threads still wait.
    in_cycle = true;
    const int status = direction == SND_DIRECTION_INPUT ? capture_cycle(a, samples, frames, time)
                                                        : playback_cycle(a, samples, frames, time);
    in_cycle = false;
    return status;
}

// ---- device properties

// The laptop flag: the output is a built-in node on its loudspeakers and the input a built-in node
// on its own microphone.
bool laptop_of(const snd_server_state& state, const core_audio* a)
{
    const snd_node* out = state.find(SND_DIRECTION_OUTPUT, a->output_node);
    // Without a microphone this is null and the answer is false, so a start for the speaker alone
    // gets no laptop treatment.
    const snd_node* in = a->input_node.empty() ? nullptr : state.find(SND_DIRECTION_INPUT, a->input_node);
    return out && in && out->transport == SND_TRANSPORT_BUILT_IN && out->port_kind == SND_PORT_SPEAKER
        && in->transport == SND_TRANSPORT_BUILT_IN && in->port_kind == SND_PORT_MIC;
}

// Turns a volume event into a level for the chain, in dB relative to the maximum, which the
// capture thread picks up later. An event for an output can also be mirrored onto the speaker in
// use. The mirrored write then raises an event of its own for output_node, and that one brings the
// new level to the chain.
void volume_changed(core_audio* a, const snd_event& event)
{
    if (event.direction == SND_DIRECTION_INPUT) {
        if (event.node == a->input_node && a->chain) {
            // A volume of 0.5 is about -18.06 dB, and with the maximum at 0 dB that is also the
            // level stored.
            a->mic_level.store(static_cast<float>(snd_volume_to_db(event.volume)) - a->max_input_gain);
            a->mic_level_pending.store(true);
        }
        return;
    }
    // The system volume follows the user onto a speaker that is not the default one.
    if (event.node == a->tracked_default_output && a->output_node != event.node && event.volume >= 0
        && event.volume <= 1) {
        // Reached only when the default output and the speaker in use are different nodes;
        // otherwise the write would answer its own event. Volumes above 1.0 are not mirrored
        // because set_volume takes at most 1.0.
        snd_backend& backend = a->monitor->backend();
        // A volume of 0.0005 mutes the speaker and leaves its volume alone. 0.4 sets the volume
        // first and unmutes afterwards, so the speaker does not come back at its old level.
        if (event.volume < mute_floor) {
            const int status = backend.set_mute(SND_DIRECTION_OUTPUT, a->output_node, true);
            qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: set mute device=%u mute=%d status=%d",
                        output_device_id.load(), 1, status);
        } else {
            int status = backend.set_volume(SND_DIRECTION_OUTPUT, a->output_node, event.volume);
            qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: set master volume device=%u volume=%f status=%d",
                        output_device_id.load(), event.volume, status);
            status = backend.set_mute(SND_DIRECTION_OUTPUT, a->output_node, false);
            qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: set mute device=%u mute=%d status=%d",
                        output_device_id.load(), 0, status);
        }
    }
    if (event.node == a->output_node && a->chain) {
        a->spk_level.store(static_cast<float>(snd_volume_to_db(event.volume)) - a->max_output_gain);
        a->spk_level_pending.store(true);
    }
}

// Ignores nodes that are not in use. A port event works the laptop flag out again from a fresh
// state, so plugging headphones into a laptop ends the loudspeaker treatment while the streams run
// on. A new input rate is only logged: the streams and resamplers keep the rate of the start.
void node_changed(core_audio* a, const snd_event& event)
{
    const bool in_use = (event.direction == SND_DIRECTION_INPUT && event.node == a->input_node)
        || (event.direction == SND_DIRECTION_OUTPUT && event.node == a->output_node);
    if (!in_use)
        return;
    snd_server_state state;
    if (a->monitor->backend().state(&state) != SND_OK)
        return; // the flag stays as it was
    const snd_node* node = state.find(event.direction, event.node);
    if (event.type == SND_EVENT_PORT_CHANGED) {
        a->laptop.store(laptop_of(state, a));
        return;
    }
    if (node && event.direction == SND_DIRECTION_INPUT && node->rate != a->input_rate)
        qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: update nominal sample rate input %f",
                    static_cast<double>(node->rate));
}

// Every event of the back end while started, on the device thread.
void device_event(uint64_t token, const snd_event& event)
{
    // The lock order is instance_mutex, the instance's mutex, then listener_mutex, and other code
    // must keep to it. Holding the first from the lookup onwards makes core_destroy on another
    // thread wait until the event is done.
    std::lock_guard process(instance_mutex);
    core_audio* a = current;
    if (!a)
        return;
    std::lock_guard instance(a->mutex);
    std::lock_guard listener(a->listener_mutex);
    // An event meant for an earlier start carries an older token and is dropped here, even if the
    // instance has been started again or replaced since.
    if (!a->listening || a->listener_token != token)
        return;
    switch (event.type) {
    case SND_EVENT_VOLUME_CHANGED: volume_changed(a, event); break;
    case SND_EVENT_DEFAULT_CHANGED:
        // Only the name is noted, to know whose volume to mirror. The running stream stays on its
        // node, and a new default can be chosen only at the next start.
        if (event.direction == SND_DIRECTION_OUTPUT)
            a->tracked_default_output = event.node;
        break;
    case SND_EVENT_PORT_CHANGED:
    case SND_EVENT_NODE_CHANGED: node_changed(a, event); break;
    case SND_EVENT_NODE_REMOVED:
        if ((event.direction == SND_DIRECTION_INPUT && event.node == a->input_node)
            || (event.direction == SND_DIRECTION_OUTPUT && event.node == a->output_node)) {
            qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: device in use went away");
            request_remake(a);
        }
        break;
    case SND_EVENT_SERVER_LOST:
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: sound server lost");
        request_remake(a);
        break;
    case SND_EVENT_STREAM_FAILED:
        // The back end's stream failed for good (its node gone, or the server): the layer is made
        // again on the devices there are now, as for a device that went away.
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: stream failed");
        request_remake(a);
        break;
    case SND_EVENT_NODE_ADDED:
    case SND_EVENT_SERVER_CONNECTED: break;
    }
}

// ---- start and stop

void free_io_objects(core_audio* a)
{
    // The cycles use these objects without a lock, so the streams must be closed before this runs.
    // Each pointer is set to null after its destroy, so a second run, or one after a half-finished
    // start, frees only what exists.
    a->input_sample_buf = {};
    a->input_sample_buf_client = {};
    a->output_sample_buf = {};
    a->output_float = {};
    a->client_float = {};
    if (a->input_resampler)
        speex_resampler_destroy(a->input_resampler);
    a->input_resampler = nullptr;
    if (a->output_resampler)
        a->output_resampler->destroy(a->output_resampler);
    a->output_resampler = nullptr;
    if (a->mic_compressor)
        a->mic_compressor->destroy(a->mic_compressor);
    a->mic_compressor = nullptr;
    if (a->spk_compressor)
        a->spk_compressor->destroy(a->spk_compressor);
    a->spk_compressor = nullptr;
    for (vqe_biquad*& filter : a->spk_filters) {
        if (filter)
            filter->destroy(filter);
        filter = nullptr;
    }
}

// The gains the autogain arrived at, remembered for the device pair.
void save_autogain(core_audio* a)
{
    snd_server_state state;
    // Read afresh, because the volumes the nodes have now are what the autogain arrived at.
    // teardown therefore calls this before it restores the old gains; the other way round the old
    // values would be remembered.
    const int err = a->monitor->backend().state(&state);
    const snd_node* in = err == SND_OK ? state.find(SND_DIRECTION_INPUT, a->input_node) : nullptr;
    if (!in) {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR,
                    "snd_core_audio: _snd_core_audio_vqe_save_autogain - failed getting input volume");
        return;
    }
    const snd_node* out = state.find(SND_DIRECTION_OUTPUT, a->output_node);
    if (!out) {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR,
                    "snd_core_audio: _snd_core_audio_vqe_save_autogain - failed getting output volume err: %d",
                    SND_ERR_NO_NODE);
        return;
    }
    const double in_scalar = in->volume;
    const double out_scalar = out->volume;
    // The floors are applied per direction: with the microphone at 0.05 and the speaker at 0.5
    // only the speaker's gain is stored. When both are too low the gain memory is left alone.
    if (in_scalar < save_mic_floor && out_scalar < save_spk_floor)
        return;
    const auto mic_gain = static_cast<float>(snd_volume_to_db(in_scalar) - a->max_input_gain);
    const auto spk_gain = static_cast<float>(snd_volume_to_db(out_scalar) - a->max_output_gain);
    char key[SND_GAIN_MEMORY_KEY_SIZE];
    const char* in_uid = a->input_device_uid.c_str();
    const char* out_uid = a->output_device_uid.c_str();
    // The key itself is not used further, since the store calls take the uids again. Trying both
    // beforehand means that neither gain is stored if one of the keys cannot be made.
    if (snd_gain_memory_key(in_uid, out_uid, SND_GAIN_MEMORY_MIC, key, sizeof key) != 0
        || snd_gain_memory_key(in_uid, out_uid, SND_GAIN_MEMORY_SPK, key, sizeof key) != 0) {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR,
                    "snd_core_audio: _snd_core_audio_vqe_save_autogain - failed generating pref keys");
        return;
    }
    std::shared_ptr<snd_gain_memory> memory = snd_gain_memory_shared();
    if (in_scalar >= save_mic_floor) {
        qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: persisting mic gain: %f dB",
                    static_cast<double>(mic_gain));
        snd_gain_memory_store(memory.get(), in_uid, out_uid, SND_GAIN_MEMORY_MIC, mic_gain);
    }
    if (out_scalar >= save_spk_floor) {
        qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: persisting spk gain: %f dB",
                    static_cast<double>(spk_gain));
        snd_gain_memory_store(memory.get(), in_uid, out_uid, SND_GAIN_MEMORY_SPK, spk_gain);
    }
    if (snd_gain_memory_sync(memory.get()) != SND_GAIN_MEMORY_OK)
        qlog_printf(a->logger, QLOG_LOGGER_ERROR,
                    "snd_core_audio: _snd_core_audio_vqe_save_autogain - failed to sync preferences");
}

// Frees what the IO path used; with a microphone, remembers the learnt gains and puts the
// device gains back.
void teardown(core_audio* a)
{
    free_io_objects(a);
    // Without a microphone core_start skipped prepare_input and prepare_output, so there is no
    // learnt gain to store and no old one to restore.
    const bool mic = service_type_has_mic(a->service) && !a->input_node.empty();
    if (mic && a->chain)
        save_autogain(a);
    // Destroyed after the gains were saved, since its presence tells that the autogain was at
    // work, and before they are put back, so that the holder of the gain setters is gone by then.
    if (a->chain)
        a->chain->destroy(a->chain);
    a->chain = nullptr;
    if (mic && a->monitor) {
        // An original volume of 0.5 was saved as about -18.06 dB and comes back through
        // gain_scalar as 0.5.
        if (a->input_volume_element >= 0 && set_input_gain(a, a->saved_input_gain) != 0)
            qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: failed restoring gain of input device");
        if (a->output_saved && set_output_gain(a, a->saved_output_gain) != 0)
            qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: failed restoring gain of output device");
    }
    a->input_volume_element = -1;
    a->output_saved = false;
}

// live goes down first, so cycles that begin from now on return at once. The buffers are freed
// soon after, so close_stream has to return with no cycle still running. open_streams also uses
// this to take back a half-made pair, and the open flags keep it from closing a stream that was
// not opened.
void close_streams(core_audio* a)
{
    a->live.store(false, std::memory_order_release);
    if (a->io && a->input_open)
        a->io->close_stream(SND_DIRECTION_INPUT);
    if (a->io && a->output_open)
        a->io->close_stream(SND_DIRECTION_OUTPUT);
    a->input_open = false;
    a->output_open = false;
}

// Clears the token under listener_mutex but calls the monitor with that lock released, so a
// listener waiting for it is not held up by the removal. A copy of the listener that runs later
// finds listening false and returns.
void remove_listener(core_audio* a)
{
    uint64_t token = 0;
    {
        std::lock_guard listener(a->listener_mutex);
        a->listening = false;
        token = a->monitor_token;
        a->listener_token = 0;
        a->monitor_token = 0;
    }
    if (token && a->monitor)
        a->monitor->remove_listener(token);
}

// Serves as the clean-up of a failed start too, which works because core_start sets started before
// it makes anything. The order is fixed: events off, streams closed, objects freed and gains
// restored, and only then is the monitor released, as the restore still writes through it.
// Stopping an instance that is not started succeeds and does nothing.
int core_stop(snd_core_audio* self)
{
    if (!self)
        return SND_CORE_AUDIO_ERR_NONE;
    core_audio* a = self_of(self);
    std::lock_guard lock(a->mutex);
    if (!a->started)
        return SND_CORE_AUDIO_OK;
    qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: stopping; self=%p", static_cast<void*>(a));
    remove_listener(a);
    close_streams(a);
    teardown(a);
    a->io = nullptr;
    a->monitor.reset();
    a->started = false;
    return SND_CORE_AUDIO_OK;
}

// A failed start: logs the line, undoes what was made, answers the status.
int start_failed(core_audio* a, int status)
{
    // core_start still holds the instance's mutex here, and core_stop locks it a second time on
    // the same thread.
    core_stop(a);
    return status;
}

// The node a stored UID names, else the default of that direction.
const snd_node* choose_node(const snd_server_state& state, snd_direction direction, const std::string& uid)
{
    // A uid that matches no node falls through to the default, so a stored device that is
    // unplugged does not fail the start. The result points into state and must not outlive it.
    if (!uid.empty()) {
        for (const snd_node& node : state.nodes) {
            if (node.direction == direction && snd_device_uid(state, node) == uid)
                return &node;
        }
    }
    return state.find(direction, state.default_node(direction));
}

int open_streams(core_audio* a, bool mic, bool system)
{
    // One channel in and two out are fixed here, and capture_cycle and playback_cycle rely on
    // them. A cycle of 512 frames lasts 32 ms at 16 kHz and about 10.7 ms at 48 kHz.
    snd_io_format in_format{static_cast<uint32_t>(a->input_rate), 1, cycle_frames};
    snd_io_format out_format{static_cast<uint32_t>(a->output_rate), 2, cycle_frames};
    in_format.echo_cancel = system;
    out_format.echo_cancel = system;
    // Holds the bare instance pointer, so the streams must be closed before the instance is
    // deleted; core_destroy sees to that through core_stop.
    auto handler = [a](snd_direction direction, float* samples, uint32_t frames, double time) {
        return io_cycle(a, direction, samples, frames, time);
    };
    int err = SND_OK;
    if (mic) {
        err = a->io->open_stream(SND_DIRECTION_INPUT, a->input_node, in_format, handler);
        a->input_open = err == SND_OK;
    }
    // A microphone that fails keeps the speaker from being opened, and a speaker that fails closes
    // the microphone again below. The caller ends up with every stream it asked for or with none.
    if (err == SND_OK) {
        err = a->io->open_stream(SND_DIRECTION_OUTPUT, a->output_node, out_format, handler);
        a->output_open = err == SND_OK;
    }
    if (err != SND_OK)
        close_streams(a);
    return err;
}

// Allocates beforehand what the cycles need, so that they do not have to. The streams are already
// open, but live is still false, so no cycle sees a half-made set. What was made before a failure
// is left for start_failed to free.
int make_io_objects(core_audio* a, bool mic)
{
    try {
        a->input_sample_buf.assign(cycle_frames, 0);
        a->output_sample_buf.assign(cycle_frames, 0);
        a->output_float.assign(cycle_frames, 0.0f);
    } catch (const std::bad_alloc&) {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: snd_sample_buf_init input_sample_buf failed");
        return SND_CORE_AUDIO_ERR_STREAM;
    }
    qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: input buffer initial max size %d",
                static_cast<int>(cycle_frames));
    qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: output buffer initial max size %d",
                static_cast<int>(cycle_frames));
    a->output_frames = cycle_frames;
    if (mic && a->input_rate != client_rate) {
        int err = 0;
        a->input_resampler = speex_resampler_init(1, static_cast<spx_uint32_t>(a->input_rate), client_rate, 3, &err);
        if (!a->input_resampler) {
            qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: failed to init speex input_resampler err: %d",
                        err);
            return SND_CORE_AUDIO_ERR_STREAM;
        }
        // Rounded up so that a whole cycle fits: 512 frames at 48 kHz come to 170.67 samples and
        // need 171, and at 8 kHz they need 1024.
        const auto client_frames =
            static_cast<size_t>(std::ceil(static_cast<double>(cycle_frames) * client_rate / a->input_rate));
        try {
            a->input_sample_buf_client.assign(client_frames, 0);
        } catch (const std::bad_alloc&) {
            qlog_printf(a->logger, QLOG_LOGGER_ERROR,
                        "snd_core_audio: snd_sample_buf_init input_sample_buf_client failed");
            return SND_CORE_AUDIO_ERR_STREAM;
        }
    }
    // Not tied to the microphone as the input resampler is, because every start opens a speaker
    // stream.
    if (a->output_rate != client_rate) {
        const int err =
            buffered_resampler_create(&a->output_resampler, client_rate, static_cast<uint32_t>(a->output_rate),
                                      a->output_frames, 3, speaker_pull, a);
        if (err != 0) {
            qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: buffered_resampler_create failed error: %d",
                        err);
            return SND_CORE_AUDIO_ERR_STREAM;
        }
    }
    if (a->client_format == SND_CORE_AUDIO_FORMAT_FLOAT) {
        try {
            a->client_float.assign(VQE2_BUFFER_SAMPLES, 0.0f);
        } catch (const std::bad_alloc&) {
            return SND_CORE_AUDIO_ERR_STREAM;
        }
    }
    return SND_CORE_AUDIO_OK;
}

// Builds the processing for the path chosen by core_start. On the vqe path there is a chain; on
// the other chain stays null, and that null is what the cycles, the volume events and the prepare
// functions test to tell the paths apart. The speaker compressor and the filters are made on both
// paths, since a port event can turn laptop on while the streams run.
int make_processing(core_audio* a, bool mic)
{
    if (vqe_compressor_create(&a->spk_compressor) != 0) {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: spk vqe_compressor_create failed");
        return SND_CORE_AUDIO_ERR_STREAM;
    }
    if (a->use_vqe) {
        qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: using vqe");
        // One sixteenth, about 24 dB down.
        a->channel0_scale = 0.0625f;
        a->spk_compressor->set(a->spk_compressor, -10.0f, 0.125f, 6.0f);
        const int delay_check = qsys_env_get_int("AUDIO_CLIENT_SND_CHECK_DELAY_ESTIMATE", 0) != 0 ? 1 : 0;
        // The instance goes along as user data of each callback, so the chain must be destroyed
        // before the instance is.
        const int err =
            vqe2_create(&a->chain, a->logger, mic_output, a, set_input_gain, set_output_gain, a, forward_metrics, a,
                        chain_unstable, a, static_cast<uint8_t>(delay_check), a->in_poly_mode ? 1 : 0);
        if (err != 0) {
            qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: failed creating vqe2. err: %d", err);
            return SND_CORE_AUDIO_ERR_STREAM;
        }
        vqe2_set_clock(a->chain, chain_clock, a);
        // Bluetooth at one end, or at two ends that are not the same headset, turns timestamps
        // off. A single headset keeps them and is reported as likely to cancel echo itself.
        if (a->bluetooth_in_use)
            a->chain->set_use_timestamps(a->chain, 0);
        if (a->bluetooth_headset)
            a->chain->set_builtin_ec_likely(a->chain, 1);
    } else {
        // The server cancels the echo; the layer only evens out the levels.
        a->channel0_scale = 1.0f;
        a->spk_compressor->set(a->spk_compressor, -8.0f, 0.25f, 4.5f);
        if (mic) {
            if (vqe_compressor_create(&a->mic_compressor) != 0) {
                qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: mic vqe_compressor_create failed");
                return SND_CORE_AUDIO_ERR_STREAM;
            }
            a->mic_compressor->set(a->mic_compressor, -4.0f, 0.25f, 3.0f);
        }
    }
    // The laptop loudspeakers' treatment: two 250 Hz high-passes and a 400 Hz peak at 16 kHz.
    const double designs[3][4] = {{VQE_BIQUAD_HIGH_PASS, 0.015625, 0.707, 1.0},
                                  {VQE_BIQUAD_HIGH_PASS, 0.015625, 0.707, 1.0},
                                  {VQE_BIQUAD_PEAK, 0.025, 0.5, 4.0}};
    // The frequencies are fractions of the sampling rate: 0.015625 of 16 kHz is 250 Hz and 0.025
    // is 400 Hz. This fits only because speaker_pull filters before the resampler.
    for (int i = 0; i < 3; ++i) {
        if (vqe_biquad_create(&a->spk_filters[i]) != 0
            || a->spk_filters[i]->set(a->spk_filters[i], static_cast<int>(designs[i][0]), designs[i][1], designs[i][2],
                                      designs[i][3])
                != 0)
            return SND_CORE_AUDIO_ERR_STREAM;
    }
    return SND_CORE_AUDIO_OK;
}

// Raises the microphone to full volume and counts every later gain downwards from there. The old
// volume is kept in dB for teardown. With a chain, a gain remembered for this pair of devices is
// then applied in place of the maximum. Since in is a snapshot taken before these writes,
// in.volume remains the old value.
void prepare_input(core_audio* a, const snd_node& in)
{
    snd_backend& backend = a->monitor->backend();
    a->input_volume_element = -1;
    if (in.mute) {
        if (backend.set_mute(SND_DIRECTION_INPUT, in.name, false) == SND_OK)
            qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: auto unmuted input");
        else
            qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: failed to auto unmute input");
    }
    // A node has one volume: element 0.
    const double original = in.volume;
    // This write doubles as the test whether the volume can be set at all: only on success does
    // the element leave -1, and without that neither the autogain nor the restore touches the
    // input.
    if (backend.set_volume(SND_DIRECTION_INPUT, in.name, 1.0) == SND_OK) {
        a->input_volume_element = 0;
        a->max_input_gain = static_cast<float>(snd_volume_to_db(1.0));
        a->saved_input_gain = static_cast<float>(snd_volume_to_db(original)) - a->max_input_gain;
        qlog_printf(a->logger, QLOG_LOGGER_INFO,
                    "snd_core_audio: set gain on input device to %f original gain was %f dB element is %d", 1.0,
                    static_cast<double>(a->saved_input_gain), 0);
    } else {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: failed setting gain on input device element %d", 0);
    }
    // Without a chain no one adjusts the gain afterwards, so the microphone stays at full volume
    // until the stop.
    if (!a->chain)
        return;
    a->chain->set_mic_level(a->chain, 0);
    float persisted = 0;
    if (snd_gain_memory_lookup(snd_gain_memory_shared().get(), a->input_device_uid.c_str(),
                               a->output_device_uid.c_str(), SND_GAIN_MEMORY_MIC, &persisted)
        == 0) {
        qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: using persisted mic gain: %f dB",
                    static_cast<double>(persisted));
        set_input_gain(a, persisted);
        a->chain->set_persisted_mic_level(a->chain, persisted);
    } else {
        qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: found no persisted autogain info for mic");
    }
}

// Unlike the microphone, the speaker is not taken to its maximum. With a chain, a remembered gain
// is used if it is quieter than the present volume, or if that volume is 0. If none is used, a
// volume below 0.1 is raised to 0.25 and one above is left as it is.
void prepare_output(core_audio* a, const snd_node& out)
{
    snd_backend& backend = a->monitor->backend();
    if (out.mute) {
        if (backend.set_mute(SND_DIRECTION_OUTPUT, out.name, false) == SND_OK)
            qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: auto unmuted output");
        else
            qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: failed to auto unmute output");
    }
    a->max_output_gain = static_cast<float>(snd_volume_to_db(1.0));
    const double master = out.volume;
    float current_gain = static_cast<float>(snd_volume_to_db(master)) - a->max_output_gain;
    a->saved_output_gain = current_gain;
    a->output_saved = true;
    qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: output master volume level = %f", master);
    if (a->chain) {
        float persisted = 0;
        if (snd_gain_memory_lookup(snd_gain_memory_shared().get(), a->input_device_uid.c_str(),
                                   a->output_device_uid.c_str(), SND_GAIN_MEMORY_SPK, &persisted)
            == 0) {
            // At a volume of 0.5, about -18.06 dB, a remembered -30 dB is used and -6 dB is not. A
            // volume of 0 makes current_gain minus infinity, which nothing can be below, so it
            // needs its own test.
            if (persisted < current_gain || master == 0) {
                qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: using persisted spk gain: %f dB",
                            static_cast<double>(persisted));
                set_output_gain(a, persisted);
                a->chain->set_speaker_level(a->chain, persisted);
                return;
            }
            qlog_printf(a->logger, QLOG_LOGGER_INFO,
                        "snd_core_audio: not using persisted spk gain: %f dB current gain: %f dB",
                        static_cast<double>(persisted), static_cast<double>(current_gain));
        } else {
            qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: found no persisted autogain info for spk");
        }
    }
    if (master < quiet_master) {
        snd_server_state state;
        const snd_node* now = nullptr;
        // The new volume is read back and not assumed, so the chain is told the level the server
        // reports. If the write or the reading fails, now stays null and the level from before is
        // used.
        if (backend.set_volume(SND_DIRECTION_OUTPUT, out.name, raised_master) == SND_OK
            && backend.state(&state) == SND_OK && (now = state.find(SND_DIRECTION_OUTPUT, out.name)))
            qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: automatic output volume success level = %f",
                        now->volume);
        else
            qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: automatic output volume failed");
        if (now)
            current_gain = static_cast<float>(snd_volume_to_db(now->volume)) - a->max_output_gain;
    }
    if (a->chain)
        a->chain->set_speaker_level(a->chain, current_gain);
}

// Works from one snapshot of the server's state. The streams are opened before the IO objects are
// made, because opening them can still switch the path to vqe and with it the output rate that the
// resampler depends on. A failure after started is set goes through start_failed, which takes back
// what was made; a second start is refused and leaves the running one as it is.
int core_start(snd_core_audio* self)
{
    core_audio* a = self_of(self);
    std::lock_guard lock(a->mutex);
    const uint64_t began = qsys_time_usec();
    if (a->started) {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: snd_core_audio_start already started");
        return SND_CORE_AUDIO_FAILED;
    }
    a->started = true;
    a->remake_requested.store(false);
    a->render_seen = false;
    a->monitor = snd_device_monitor::shared();
    a->io = a->monitor ? a->monitor->backend().io() : nullptr;

    // The server's state: nodes, rates, latencies, transports.
    snd_server_state state;
    const int read = a->monitor ? a->monitor->backend().state(&state) : SND_ERR_NO_SERVER;
    if (read == SND_ERR_NO_SERVER || !a->io) {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: failed to find audio component");
        return start_failed(a, SND_CORE_AUDIO_ERR_STREAM);
    }
    if (read != SND_OK) {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: error getting device parameters: %d (line %d)", read,
                    __LINE__);
        return start_failed(a, SND_CORE_AUDIO_ERR_DEVICE);
    }
    const bool mic = service_type_has_mic(a->service);
    const snd_node* in = mic ? choose_node(state, SND_DIRECTION_INPUT, a->input_uid) : nullptr;
    const snd_node* out = choose_node(state, SND_DIRECTION_OUTPUT, a->output_uid);
    if ((mic && !in) || !out) {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: error getting device parameters: %d (line %d)",
                    SND_ERR_NO_NODE, __LINE__);
        return start_failed(a, SND_CORE_AUDIO_ERR_DEVICE);
    }
    // in and out point into the local state, so everything needed after the start is copied into
    // the instance.
    a->input_node = in ? in->name : std::string();
    a->output_node = out->name;
    a->input_device_uid = in ? snd_device_uid(state, *in) : std::string();
    a->output_device_uid = snd_device_uid(state, *out);
    a->tracked_default_output = state.default_sink;
    input_device_id.store(snd_device_id_for_uid(a->input_device_uid));
    output_device_id.store(snd_device_id_for_uid(a->output_device_uid));
    a->input_rate = in ? in->rate : 0;
    a->input_latency = in ? static_cast<double>(in->latency_usec) / 1e6 : 0;
    a->output_rate = out->rate;
    a->output_latency = static_cast<double>(out->latency_usec) / 1e6;

    const bool in_bluetooth = in && in->transport == SND_TRANSPORT_BLUETOOTH;
    const bool out_bluetooth = out->transport == SND_TRANSPORT_BLUETOOTH;
    a->bluetooth_in_use = in_bluetooth || out_bluetooth;
    a->bluetooth_headset = false;
    // One headset at both ends is taken out of bluetooth_in_use again, so it does not force the
    // vqe path below.
    if (in_bluetooth && out_bluetooth && same_headset(a->input_device_uid, a->output_device_uid)) {
        a->bluetooth_in_use = false;
        a->bluetooth_headset = true;
    }
    qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: nominal sample rate input %f   output %f", a->input_rate,
                a->output_rate);
    qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: latency input %f msec.   output %f msec.",
                a->input_latency * 1000, a->output_latency * 1000);

    // The path.
    if (a->service == 2 || a->bluetooth_in_use) {
        qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: forcing vqe");
        // This overwrites the setting itself, so later starts of the same instance stay on the vqe
        // path until use_vqe is set again.
        a->use_vqe = true;
    }
    a->laptop.store(laptop_of(state, a));

    // The streams (their cycles pass silence until the start is done). The rates are the nodes';
    // no rate falls back; the system path plays at the input rate.
    if (a->input_rate == 0)
        a->input_rate = a->fallback_rate;
    if (a->output_rate == 0)
        a->output_rate = a->fallback_rate;
    int err = SND_OK;
    if (!a->use_vqe) {
        qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: path: system echo cancelling");
        const double device_output_rate = a->output_rate;
        // Both directions share one rate on this path; without a microphone that is the fallback
        // rate. The device's own rate is kept in case the path has to be given up.
        a->output_rate = a->input_rate;
        err = open_streams(a, mic, true);
        // Only missing support leads to the other path; any other error fails the start.
        // open_streams has left nothing open, so the second attempt begins anew, with the
        // speaker's own rate.
        if (err == SND_ERR_NOT_SUPPORTED) {
            qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: forcing vqe");
            a->use_vqe = true;
            a->output_rate = device_output_rate;
        }
    }
    if (a->use_vqe) {
        qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: path: vqe");
        err = open_streams(a, mic, false);
    }
    if (err != SND_OK) {
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: create audio units error: %d (line %d)", err,
                    __LINE__);
        return start_failed(a, err == SND_ERR_NO_NODE ? SND_CORE_AUDIO_ERR_DEVICE : SND_CORE_AUDIO_ERR_STREAM);
    }
    qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: set input device: %u", input_device_id.load());
    qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: set output device: %u", output_device_id.load());
    qlog_printf(a->logger, QLOG_LOGGER_INFO,
                "snd_core_audio: setting audio unit sample rate        input %f   output %f", a->input_rate,
                a->output_rate);

    if (int status = make_io_objects(a, mic); status != SND_CORE_AUDIO_OK)
        return start_failed(a, status);
    if (int status = make_processing(a, mic); status != SND_CORE_AUDIO_OK)
        return start_failed(a, status);

    // Comes after the steps that can fail, so a start that fails has not changed the mute or
    // volume of a device.
    if (mic) {
        prepare_input(a, *in);
        prepare_output(a, *out);
    }

    // Listen to the server, then let the cycles through.
    {
        // The listener finds the instance itself (a copy of it may run after its removal) and
        // knows it by the start's own token.
        static std::atomic<uint64_t> next_token{1};
        // Counting starts at 1 because 0 stands for no start. The counter is shared by all
        // instances, so a token also tells apart an instance that was replaced.
        const uint64_t token = next_token++;
        // An event that comes at once waits in device_event for the instance's mutex, which is
        // held here, and so finds the fields below already set.
        const uint64_t monitor_token =
            a->monitor->add_listener([token](const snd_event& event) { device_event(token, event); });
        std::lock_guard listener(a->listener_mutex);
        a->listening = true;
        a->listener_token = token;
        a->monitor_token = monitor_token;
    }
    a->live.store(true, std::memory_order_release);
    qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: snd_core_audio_start took %.2f msec.",
                static_cast<double>(qsys_time_usec() - began) / 1000);
    return SND_CORE_AUDIO_OK;
}

// ---- the table's other operations

int core_set_input_uid(snd_core_audio* self, const char* uid)
{
    core_audio* a = self_of(self);
    std::lock_guard lock(a->mutex);
    // Null and an empty string both mean the default device. Only core_start reads the uid, so a
    // running stream is not moved.
    a->input_uid = uid ? uid : "";
    return SND_CORE_AUDIO_OK;
}

int core_set_output_uid(snd_core_audio* self, const char* uid)
{
    core_audio* a = self_of(self);
    std::lock_guard lock(a->mutex);
    a->output_uid = uid ? uid : "";
    return SND_CORE_AUDIO_OK;
}

uint32_t core_get_input_device(snd_core_audio*)
{
    return input_device_id.load();
}

uint32_t core_get_output_device(snd_core_audio*)
{
    return output_device_id.load();
}

// Once per burst of device changes, on the device thread.
void device_list_changed()
{
    // The monitor's callback has no user data, so the instance is looked up here. The lock stays
    // held during the call, which keeps another thread from destroying the instance meanwhile.
    std::lock_guard process(instance_mutex);
    core_audio* a = current;
    if (a && a->change)
        a->change(a, a->change_user);
}

int core_set_device_change_callback(snd_core_audio* self, snd_core_audio_change_fn callback, void* user)
{
    core_audio* a = self_of(self);
    std::lock_guard lock(a->mutex);
    std::shared_ptr<snd_device_monitor> monitor = snd_device_monitor::shared();
    // Taken off while change and change_user are rewritten, because device_list_changed reads the
    // two without the instance's mutex.
    if (monitor)
        monitor->set_device_change_callback(nullptr);
    a->change = callback;
    a->change_user = user;
    if (monitor && callback)
        monitor->set_device_change_callback(device_list_changed);
    return SND_CORE_AUDIO_OK;
}

int core_set_param(snd_core_audio* self, int32_t number, int32_t value)
{
    core_audio* a = self_of(self);
    std::lock_guard lock(a->mutex);
    switch (number) {
    // This value and the poly mode are read while a start builds its path, so a change made while
    // running counts from the next start.
    case SND_PARAM_USE_VQE:
        a->use_vqe = value != 0;
        qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: Param set; use_vqe=%d", value);
        return SND_CORE_AUDIO_OK;
    case SND_PARAM_IN_POLY_MODE:
        a->in_poly_mode = value != 0;
        qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: Param set; in_poly_mode=%d", value);
        return SND_CORE_AUDIO_OK;
    case SND_PARAM_SERVICE:
        a->service = value;
        qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: Param set; service=%d", value);
        return SND_CORE_AUDIO_OK;
    default:
        qlog_printf(a->logger, QLOG_LOGGER_ERROR, "snd_core_audio: Set param failed; unknown param=%d", number);
        return SND_CORE_AUDIO_ERR_PARAM;
    }
}

int core_set_diagnostic(snd_core_audio* self, snd_recorder* recorder)
{
    core_audio* a = self_of(self);
    std::lock_guard lock(a->mutex);
    // The release pairs with the acquire loads in the IO cycles, so they see the recorder as it
    // was set up before this call. The instance does not own the recorder and never frees it, so
    // it must outlive the cycles that may use it.
    a->recorder.store(recorder, std::memory_order_release);
    return SND_CORE_AUDIO_OK;
}

int core_set_metrics_callback(snd_core_audio* self, snd_metrics_callback callback, void* user)
{
    core_audio* a = self_of(self);
    std::lock_guard lock(a->mutex);
    a->metrics.store(nullptr);
    // Stored before the callback, so a capture cycle that reads the new callback also finds the
    // user data that belongs to it.
    a->metrics_user.store(user);
    a->metrics.store(callback);
    return SND_CORE_AUDIO_OK;
}

// The converters last from open to destroy and not just for one start, which is why
// free_io_objects leaves them alone. Those that were not made are null. The pointers are not
// cleared, as the instance is deleted right after.
void destroy_converters(core_audio* a)
{
    for (vqe_format_converter* converter :
         {a->input_converter, a->output_converter, a->client_in_converter, a->client_out_converter}) {
        if (converter)
            converter->destroy(converter);
    }
}

// Takes instance_mutex before core_stop takes the instance's own, the same order as device_event.
// The streams are closed, the change callback is removed and answer_logger and current are cleared
// before the delete, because events and volume answers may still arrive afterwards and must not
// find the instance.
void core_destroy(snd_core_audio* self)
{
    if (!self)
        return;
    core_audio* a = self_of(self);
    qlog_printf(a->logger, QLOG_LOGGER_INFO, "snd_core_audio: destroy self=%p", static_cast<void*>(a));
    std::lock_guard process(instance_mutex);
    core_stop(a);
    if (a->change) {
        // The shared monitor is asked for again, since core_stop has already dropped the
        // instance's own reference.
        if (std::shared_ptr<snd_device_monitor> monitor = snd_device_monitor::shared())
            monitor->set_device_change_callback(nullptr);
    }
    {
        std::lock_guard lock(answer_mutex);
        answer_logger = nullptr;
    }
    destroy_converters(a);
    if (current == a)
        current = nullptr;
    delete a;
}

} // namespace

// Makes the one instance of the process and refuses while another lives. The sound server is not
// touched before core_start; here only the converters and the settings are made. Once out is known
// not to be null, *out is null unless the call succeeds.
int snd_core_audio_open(snd_core_audio** out, int32_t input_channels, int32_t client_format,
                        snd_core_audio_io_fn callback, void* user, qlog_logger* logger, float fallback_rate,
                        snd_recorder* recorder, audio_client_s* client, snd_core_audio_remake_fn remake)
{
    if (!out)
        return SND_CORE_AUDIO_FAILED;
    *out = nullptr;
    if (!callback)
        return SND_CORE_AUDIO_ERR_NONE;
    if (client_format != SND_CORE_AUDIO_FORMAT_S16 && client_format != SND_CORE_AUDIO_FORMAT_FLOAT)
        return SND_CORE_AUDIO_FAILED;
    std::lock_guard process(instance_mutex);
    if (current)
        return SND_CORE_AUDIO_FAILED;
    auto* a = new (std::nothrow) core_audio;
    if (!a)
        return SND_CORE_AUDIO_FAILED;
    a->ops = {core_start,
              core_stop,
              core_set_input_uid,
              core_set_output_uid,
              core_get_input_device,
              core_get_output_device,
              core_set_device_change_callback,
              core_set_param,
              core_set_diagnostic,
              core_set_metrics_callback,
              core_destroy};
    a->callback = callback;
    a->user = user;
    a->client_format = client_format;
    a->input_channels = input_channels;
    a->logger = logger;
    // Zero, a negative rate and NaN all fail the comparison and become 16000.
    a->fallback_rate = fallback_rate > 0 ? fallback_rate : 16000;
    a->recorder.store(recorder);
    a->client = client;
    a->remake = remake;
    // Device samples are floats; the chain works on 16-bit samples, and a float client gets
    // floats made from them.
    bool made = vqe_format_converter_create(&a->input_converter, VQE_CONVERT_FLOAT_TO_INT16_DITHER) == 0
        && vqe_format_converter_create(&a->output_converter, VQE_CONVERT_INT16_TO_FLOAT) == 0;
    // Each step runs only if the one before it succeeded; pointers that were not reached stay
    // null, and destroy_converters skips them.
    if (made && client_format == SND_CORE_AUDIO_FORMAT_FLOAT)
        made = vqe_format_converter_create(&a->client_in_converter, VQE_CONVERT_INT16_TO_FLOAT) == 0
            && vqe_format_converter_create(&a->client_out_converter, VQE_CONVERT_FLOAT_TO_INT16) == 0;
    if (!made) {
        destroy_converters(a);
        delete a;
        return SND_CORE_AUDIO_FAILED;
    }
    {
        std::lock_guard lock(answer_mutex);
        answer_logger = logger;
    }
    // Set when nothing can fail any more, so current never points to a half-made instance.
    current = a;
    qlog_printf(logger, QLOG_LOGGER_INFO, "snd_core_audio: open self=%p", static_cast<void*>(a));
    *out = a;
    return SND_CORE_AUDIO_OK;
}

// Null goes back to the monotonic clock and drops the user data. Call it while stopped: the cycles
// read these two plain fields without the mutex.
void snd_core_audio_set_clock(snd_core_audio* self, snd_core_audio_clock_fn clock, void* user)
{
    if (!self)
        return;
    core_audio* a = self_of(self);
    std::lock_guard lock(a->mutex);
    a->clock = clock ? clock : monotonic_usec;
    a->clock_user = clock ? user : nullptr;
}
