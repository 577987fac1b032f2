#include "media/audio_client/device/snd_pulse_stream.h"

#include "media/audio_client/base/qsys.h"
#include "media/audio_client/device/snd_backend.h"

#include <pulse/context.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// How many quanta the server keeps queued for playback.
constexpr uint32_t playback_quanta = 3;

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

struct snd_pulse_stream_callbacks {
    static void state(pa_stream*, void* data) { static_cast<snd_pulse_stream*>(data)->on_state(); }
    static void read(pa_stream*, size_t bytes, void* data) { static_cast<snd_pulse_stream*>(data)->on_read(bytes); }
    static void write(pa_stream*, size_t bytes, void* data) { static_cast<snd_pulse_stream*>(data)->on_write(bytes); }
    // A stream that ran dry or lost data has a new time line: the next callback asks for it.
    static void underflow(pa_stream*, void* data)
    {
        auto* self = static_cast<snd_pulse_stream*>(data);
        ++self->m_counts.underflows;
        self->m_anchored = false;
        self->m_timingAsked = {};
    }
    static void overflow(pa_stream*, void* data)
    {
        auto* self = static_cast<snd_pulse_stream*>(data);
        ++self->m_counts.overflows;
        self->m_anchored = false;
        self->m_timingAsked = {};
    }
    static void timing(pa_stream*, int success, void* data)
    {
        auto* self = static_cast<snd_pulse_stream*>(data);
        pa_operation_unref(self->m_timing);
        self->m_timing = nullptr;
        self->on_timing(success != 0);
    }
    static void kick(pa_mainloop_api* api, pa_defer_event* event, void* data)
    {
        api->defer_enable(event, 0);
        auto* self = static_cast<snd_pulse_stream*>(data);
        self->on_write(pa_stream_writable_size(self->m_stream));
    }
    static void watchdog(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
    {
        static_cast<snd_pulse_stream*>(data)->on_watchdog();
    }
};

snd_pulse_stream::snd_pulse_stream(snd_direction direction, const snd_io_format& format, snd_io_handler callback,
                                   counters& counts, std::function<void(snd_direction)> failed)
    : m_direction(direction), m_format(format), m_callback(std::move(callback)), m_counts(counts),
      m_failed(std::move(failed)), m_quantumSamples(static_cast<size_t>(format.frames) * format.channels)
{
}

snd_pulse_stream::~snd_pulse_stream()
{
    close();
}

int snd_pulse_stream::connect(pa_mainloop_api* api, pa_context* context, const std::string& node,
                              const snd_pulse_stream_options& options, std::function<void()> changed)
{
    m_api = api;
    m_options = options;
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = m_format.rate;
    spec.channels = static_cast<uint8_t>(m_format.channels);
    pa_proplist* properties = pa_proplist_new();
    if (!properties)
        return SND_ERR_NO_MEMORY;
    // A call: desktops prefer a headset for it and pause music.
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "phone");
    if (!options.filter_want.empty())
        pa_proplist_sets(properties, PA_PROP_FILTER_WANT, options.filter_want.c_str());
    if (!options.filter_suppress.empty())
        pa_proplist_sets(properties, PA_PROP_FILTER_SUPPRESS, options.filter_suppress.c_str());
    const char* name = m_direction == SND_DIRECTION_INPUT ? "kivo capture" : "kivo playback";
    m_stream = pa_stream_new_with_proplist(context, name, &spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!m_stream)
        return SND_ERR_NO_MEMORY;
    m_context = pa_context_ref(context);
    m_changed = std::move(changed);
    pa_stream_set_state_callback(m_stream, snd_pulse_stream_callbacks::state, this);

    const uint32_t quantum_bytes = static_cast<uint32_t>(m_quantumSamples * sizeof(float));
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    // The stream asks for its timing itself, at most every timing_interval while it runs (libpulse's
    // automatic updates come after every write and drop: a round trip a cycle).
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (options.dont_move)
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    const char* device = node.empty() ? nullptr : node.c_str();
    int status;
    if (m_direction == SND_DIRECTION_INPUT) {
        attr.fragsize = quantum_bytes;
        pa_stream_set_read_callback(m_stream, snd_pulse_stream_callbacks::read, this);
        status = pa_stream_connect_record(m_stream, device, &attr, flags);
    } else {
        attr.tlength = quantum_bytes * playback_quanta;
        attr.minreq = quantum_bytes;
        pa_stream_set_write_callback(m_stream, snd_pulse_stream_callbacks::write, this);
        pa_stream_set_underflow_callback(m_stream, snd_pulse_stream_callbacks::underflow, this);
        pa_stream_set_overflow_callback(m_stream, snd_pulse_stream_callbacks::overflow, this);
        status = pa_stream_connect_playback(m_stream, device, &attr, flags, nullptr, nullptr);
    }
    if (status < 0) {
        close();
        return SND_ERR_REFUSED;
    }
    return SND_OK;
}

std::string snd_pulse_stream::node() const
{
    const char* name = m_stream && m_state == state::ready ? pa_stream_get_device_name(m_stream) : nullptr;
    return name ? name : "";
}

int snd_pulse_stream::start()
{
    if (m_state != state::ready || m_started)
        return SND_ERR_ARGUMENT;
    if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(m_stream)) {
        const uint32_t bytes = m_direction == SND_DIRECTION_INPUT ? attr->fragsize : attr->tlength;
        m_configuredLatency = static_cast<double>(bytes) / (sizeof(float) * m_format.channels) / m_format.rate;
    }
    try {
        (m_direction == SND_DIRECTION_INPUT ? m_ring : m_spare).assign(m_quantumSamples, 0.0f);
    } catch (const std::bad_alloc&) {
        return SND_ERR_NO_MEMORY;
    }
    m_ringFill = 0;
    m_watchdog =
        pa_context_rttime_new(m_context, pa_rtclock_now() + std::chrono::microseconds(watchdog_interval).count(),
                              snd_pulse_stream_callbacks::watchdog, this);
    if (!m_watchdog)
        return SND_ERR_NO_MEMORY;
    // The server asked for the first quanta while the stream was not started yet: they are
    // rendered on libpulse's thread, as every later one.
    if (m_direction == SND_DIRECTION_OUTPUT) {
        m_kick = m_api->defer_new(m_api, snd_pulse_stream_callbacks::kick, this);
        if (!m_kick)
            return SND_ERR_NO_MEMORY;
    }
    m_lastData = std::chrono::steady_clock::now();
    m_started = true;
    if (pa_operation* op = pa_stream_cork(m_stream, 0, nullptr, nullptr))
        pa_operation_unref(op);
    m_anchored = false;
    m_index = 0;
    m_timingAsked = {};
    update_timing(m_lastData);
    return SND_OK;
}

void snd_pulse_stream::close()
{
    m_closed = true;
    if (m_watchdog) {
        m_api->time_free(m_watchdog);
        m_watchdog = nullptr;
    }
    if (m_kick) {
        m_api->defer_free(m_kick);
        m_kick = nullptr;
    }
    if (m_timing) {
        pa_operation_cancel(m_timing);
        pa_operation_unref(m_timing);
        m_timing = nullptr;
    }
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pa_stream_set_overflow_callback(m_stream, nullptr, nullptr);
        if (pa_stream_get_state(m_stream) == PA_STREAM_READY || pa_stream_get_state(m_stream) == PA_STREAM_CREATING)
            pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context) {
        pa_context_unref(m_context);
        m_context = nullptr;
    }
}

void snd_pulse_stream::on_state()
{
    switch (pa_stream_get_state(m_stream)) {
    case PA_STREAM_READY: m_state = state::ready; break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        if (m_state == state::failed)
            return;
        m_state = state::failed;
        m_error = pa_context_errno(m_context);
        if (m_started && m_failed)
            m_failed(m_direction);
        break;
    default: return;
    }
    if (m_changed)
        m_changed();
}

void snd_pulse_stream::update_timing(std::chrono::steady_clock::time_point now)
{
    if (m_timing || (m_anchored && now - m_timingAsked < timing_interval))
        return;
    m_timingAsked = now;
    m_timing = pa_stream_update_timing_info(m_stream, snd_pulse_stream_callbacks::timing, this);
}

void snd_pulse_stream::on_timing(bool success)
{
    const pa_timing_info* info = success ? pa_stream_get_timing_info(m_stream) : nullptr;
    const bool capture = m_direction == SND_DIRECTION_INPUT;
    m_anchored = info && info->playing && !(capture ? info->write_index_corrupt : info->read_index_corrupt);
    if (!m_anchored)
        return;
    // The server's snapshot, taken on the wall clock, as a monotonic time.
    timeval wall_now;
    pa_gettimeofday(&wall_now);
    const double snapshot = seconds_now() - static_cast<double>(pa_timeval_diff(&wall_now, &info->timestamp)) / 1e6;
    const double source = static_cast<double>(info->source_usec) / 1e6;
    const double sink = static_cast<double>(info->sink_usec) / 1e6;
    // The anchor in the stream's own count of bytes read or written (libpulse's indices are
    // where the stream stands now).
    if (capture) {
        // The last byte in the server's queue was captured while what the source holds still
        // waited (a monitor's sink plays what it holds first).
        m_anchorIndex = m_index + (info->write_index - info->read_index);
        m_anchorTime = snapshot - source + sink;
    } else {
        // The byte the sink input reads next is heard once the sink played what it holds.
        m_anchorIndex = m_index + (info->read_index - info->write_index);
        m_anchorTime = snapshot + sink;
    }
}

bool snd_pulse_stream::time_of_index(double* time) const
{
    if (!m_anchored)
        return false;
    const double byte_rate = static_cast<double>(sizeof(float) * m_format.channels) * m_format.rate;
    *time = m_anchorTime + static_cast<double>(m_index - m_anchorIndex) / byte_rate;
    return true;
}

void snd_pulse_stream::first_callback()
{
    // Once per main-loop thread (a restarted back end runs a new one).
    thread_local bool asked = false;
    static std::atomic<bool> refusal_logged{false};
    if (asked)
        return;
    asked = true;
    if (int err = qsys_set_thread_precedence_high(); err != 0 && !refusal_logged.exchange(true))
        fprintf(stderr, "snd_pulse_backend: no real-time precedence for the audio thread; err=%d\n", err);
}

bool snd_pulse_stream::run(float* samples, double time)
{
    const int status = m_callback(m_direction, samples, m_format.frames, time);
    if (samples)
        ++m_counts.cycles;
    if (status != 0 && samples && m_direction == SND_DIRECTION_OUTPUT)
        std::fill(samples, samples + m_quantumSamples, 0.0f);
    return !m_closed;
}

void snd_pulse_stream::on_read(size_t readable)
{
    if (!m_started || m_closed)
        return;
    first_callback();
    m_lastData = std::chrono::steady_clock::now();
    update_timing(m_lastData);
    const double rate = m_format.rate;
    // The capture time of the first frame in the ring, then of every frame peeked after it: the
    // frame libpulse hands over next on the server's time line, or until that is known, the
    // configured latency ago.
    double next = 0;
    if (!time_of_index(&next))
        next = seconds_now() - m_configuredLatency;
    const double first = next - static_cast<double>(m_ringFill / m_format.channels) / rate;
    uint64_t frames_before = 0; // frames of the ring's quanta run in this callback
    const size_t frame_bytes = sizeof(float) * m_format.channels;
    // What libpulse said is readable, and no more: a last peek to find nothing left would cost a
    // system call (every libpulse call asks the process id); later data comes with its own call.
    while (readable > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0)
            return;
        readable -= std::min(readable, bytes);
        // A hole: what was lost is heard as silence, keeping the time line.
        if (!data)
            ++m_counts.overflows;
        const size_t samples = bytes / frame_bytes * m_format.channels;
        size_t taken = 0;
        while (taken < samples) {
            const size_t n = std::min(samples - taken, m_quantumSamples - m_ringFill);
            if (data)
                std::memcpy(m_ring.data() + m_ringFill, static_cast<const float*>(data) + taken, n * sizeof(float));
            else
                std::fill_n(m_ring.data() + m_ringFill, n, 0.0f);
            m_ringFill += n;
            taken += n;
            if (m_ringFill == m_quantumSamples) {
                m_ringFill = 0;
                if (!run(m_ring.data(), first + static_cast<double>(frames_before) / rate))
                    return;
                frames_before += m_format.frames;
            }
        }
        pa_stream_drop(m_stream);
        m_index += static_cast<int64_t>(bytes);
    }
}

void snd_pulse_stream::on_write(size_t bytes)
{
    if (!m_started || m_closed)
        return;
    first_callback();
    m_lastData = std::chrono::steady_clock::now();
    update_timing(m_lastData);
    const size_t quantum_bytes = m_quantumSamples * sizeof(float);
    // The next frame written is heard at its place on the server's time line (until that is known,
    // the configured latency from now), and no earlier than now: a place already past only says the
    // sink ran dry and went on without this stream.
    double next = 0;
    const double clock = seconds_now();
    if (!time_of_index(&next))
        next = clock + m_configuredLatency;
    const double now = std::max(next, clock);
    for (size_t k = 0; k < bytes / quantum_bytes; ++k) {
        const double time = now + static_cast<double>(k * m_format.frames) / m_format.rate;
        void* data = nullptr;
        size_t size = quantum_bytes;
        float* samples = m_spare.data();
        if (pa_stream_begin_write(m_stream, &data, &size) == 0 && data && size >= quantum_bytes)
            samples = static_cast<float*>(data);
        else if (data)
            pa_stream_cancel_write(m_stream);
        std::fill_n(samples, m_quantumSamples, 0.0f);
        if (!run(samples, time))
            return;
        // From the server's own buffer nothing is copied; from the spare one libpulse copies.
        if (pa_stream_write(m_stream, samples, quantum_bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        m_index += static_cast<int64_t>(quantum_bytes);
    }
}

void snd_pulse_stream::on_watchdog()
{
    if (m_closed)
        return;
    const auto now = std::chrono::steady_clock::now();
    const bool stalled = m_state == state::failed || now - m_lastData >= starving_after;
    // Re-armed first (the callback may close the stream): while data flows, for when it would have
    // been missing long enough; then every interval.
    const auto next = stalled
        ? watchdog_interval
        : std::max(watchdog_interval,
                   std::chrono::duration_cast<std::chrono::milliseconds>(m_lastData + starving_after - now));
    pa_context_rttime_restart(m_context, m_watchdog, pa_rtclock_now() + std::chrono::microseconds(next).count());
    if (!stalled)
        return;
    ++m_counts.watchdog_cycles;
    const double latency_now = m_configuredLatency;
    const double time = seconds_now() + (m_direction == SND_DIRECTION_INPUT ? -latency_now : latency_now);
    m_callback(m_direction, nullptr, m_format.frames, time);
}
