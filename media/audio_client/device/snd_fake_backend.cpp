#include "media/audio_client/device/snd_fake_backend.h"

#include <algorithm>
#include <cmath>

struct snd_fake_backend::stream {
    snd_direction direction = SND_DIRECTION_OUTPUT;
    std::string node; // the node's name (the default resolved at open)
    snd_io_format format;
    snd_io_handler callback;
    uint64_t origin_usec = 0;                           // the fake's clock at open
    uint64_t latency_usec = 0;                          // the node's latency at open
    uint64_t position = 0;                              // frames of the cycles done
    int failure = SND_OK;                               // once set, the stream is dead
    std::chrono::steady_clock::time_point paced_origin; // when frame 0 was due, paced
    std::vector<float> buffer;
    bool busy = false; // a cycle's callback runs
    std::thread::id runner;
};

namespace {

// The fake whose IO callback runs on this thread, if any.
thread_local const snd_fake_backend* t_in_callback = nullptr;

// The server's volume curve is cubic: a scalar's amplitude factor.
double amplitude_of(double scalar)
{
    return scalar > 0 ? scalar * scalar * scalar : 0;
}

std::chrono::steady_clock::duration frames_duration(uint64_t frames, uint32_t rate)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / rate));
}

uint64_t steady_usec()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

snd_fake_backend::snd_fake_backend() : m_clock(steady_usec) { }

snd_fake_backend::~snd_fake_backend()
{
    stop();
    join_pacer();
}

void snd_fake_backend::set_event_handler(event_fn handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

int snd_fake_backend::start()
{
    note_call("start");
    std::vector<snd_event> events;
    {
        std::lock_guard lock(m_mutex);
        int failure = take_failure("start");
        if (failure != SND_OK)
            return failure;
        if (!m_running)
            return SND_ERR_NO_SERVER;
        m_started = true;
        events.push_back(snd_event_of(SND_EVENT_SERVER_CONNECTED));
    }
    emit(events);
    return SND_OK;
}

void snd_fake_backend::stop()
{
    note_call("stop");
    stop_paced();
    close_stream(SND_DIRECTION_OUTPUT);
    close_stream(SND_DIRECTION_INPUT);
    std::lock_guard lock(m_mutex);
    m_started = false;
}

int snd_fake_backend::state(snd_server_state* out)
{
    note_call("state");
    std::lock_guard lock(m_mutex);
    int failure = take_failure("state");
    if (failure != SND_OK)
        return failure;
    if (!m_running)
        return SND_ERR_NO_SERVER;
    *out = m_state;
    return SND_OK;
}

int snd_fake_backend::set_volume(snd_direction direction, const std::string& node, double scalar)
{
    note_call("set_volume");
    return write("set_volume", direction, node, scalar, [&](snd_server_state& state) {
        if (!(scalar >= 0 && scalar <= 1))
            return static_cast<int>(SND_ERR_ARGUMENT);
        snd_node* found = state.find(direction, node);
        if (!found)
            return static_cast<int>(SND_ERR_NO_NODE);
        found->volume = scalar;
        return static_cast<int>(SND_OK);
    });
}

int snd_fake_backend::set_mute(snd_direction direction, const std::string& node, bool mute)
{
    note_call("set_mute");
    return write("set_mute", direction, node, mute ? 1 : 0, [&](snd_server_state& state) {
        snd_node* found = state.find(direction, node);
        if (!found)
            return static_cast<int>(SND_ERR_NO_NODE);
        found->mute = mute;
        return static_cast<int>(SND_OK);
    });
}

int snd_fake_backend::set_default(snd_direction direction, const std::string& node)
{
    note_call("set_default");
    return write("set_default", direction, node, 0, [&](snd_server_state& state) {
        if (!state.find(direction, node))
            return static_cast<int>(SND_ERR_NO_NODE);
        (direction == SND_DIRECTION_INPUT ? state.default_source : state.default_sink) = node;
        return static_cast<int>(SND_OK);
    });
}

int snd_fake_backend::set_volume_nowait(snd_direction direction, const std::string& node, double scalar,
                                        snd_answer_fn answer, void* user)
{
    if (!answer || !(scalar >= 0 && scalar <= 1) || node.size() > nowait_max_node)
        return SND_ERR_ARGUMENT;
    if (t_in_callback != this) {
        const int status = write("set_volume_nowait", direction, node, scalar, [&](snd_server_state& state) {
            snd_node* found = state.find(direction, node);
            if (!found)
                return static_cast<int>(SND_ERR_NO_NODE);
            found->volume = scalar;
            return static_cast<int>(SND_OK);
        });
        answer(user, status);
        return SND_OK;
    }
    std::lock_guard lock(m_mutex);
    if (!m_running)
        return SND_ERR_NO_SERVER;
    if (m_nowaitCount == nowait_capacity)
        return SND_ERR_BUSY;
    nowait_request& request = m_nowait[m_nowaitCount++];
    request.direction = direction;
    node.copy(request.node, node.size());
    request.node[node.size()] = '\0';
    request.scalar = scalar;
    request.answer = answer;
    request.user = user;
    return SND_OK;
}

void snd_fake_backend::carry_out_nowait()
{
    for (;;) {
        nowait_request request;
        {
            std::lock_guard lock(m_mutex);
            if (m_nowaitCount == 0)
                return;
            request = m_nowait[0];
            std::move(m_nowait + 1, m_nowait + m_nowaitCount, m_nowait);
            --m_nowaitCount;
        }
        const std::string node = request.node;
        const int status =
            write("set_volume_nowait", request.direction, node, request.scalar, [&](snd_server_state& state) {
                snd_node* found = state.find(request.direction, node);
                if (!found)
                    return static_cast<int>(SND_ERR_NO_NODE);
                found->volume = request.scalar;
                return static_cast<int>(SND_OK);
            });
        request.answer(request.user, status);
    }
}

void snd_fake_backend::note_call(const char* name)
{
    if (t_in_callback != this)
        return;
    std::lock_guard lock(m_mutex);
    m_callsInCycle.emplace_back(name);
}

int snd_fake_backend::write(const std::string& operation, snd_direction direction, const std::string& node,
                            double value, const std::function<int(snd_server_state&)>& apply)
{
    std::vector<snd_event> events;
    int status;
    {
        std::lock_guard lock(m_mutex);
        status = take_failure(operation);
        if (status == SND_OK && !m_running)
            status = SND_ERR_NO_SERVER;
        if (status == SND_OK) {
            snd_server_state after = m_state;
            status = apply(after);
            if (status == SND_OK) {
                events = snd_server_state_diff(m_state, after);
                m_state = std::move(after);
            }
        }
        m_journal.push_back({m_clock(), operation, direction, node, value, status});
    }
    emit(events);
    return status;
}

void snd_fake_backend::add_node(const snd_node& node)
{
    change([&](snd_server_state& state) {
        snd_node added = node;
        added.index = m_nextIndex++;
        if (snd_node* old = state.find(node.direction, node.name)) {
            added.index = old->index;
            *old = added;
            return;
        }
        // Outputs first, then inputs, as a server lists them.
        auto at = state.nodes.end();
        if (node.direction == SND_DIRECTION_OUTPUT)
            at = std::find_if(state.nodes.begin(), state.nodes.end(),
                              [](const snd_node& n) { return n.direction == SND_DIRECTION_INPUT; });
        state.nodes.insert(at, added);
    });
}

void snd_fake_backend::remove_node(snd_direction direction, const std::string& name)
{
    change([&](snd_server_state& state) {
        std::erase_if(state.nodes, [&](const snd_node& n) { return n.direction == direction && n.name == name; });
        std::string& default_node = direction == SND_DIRECTION_INPUT ? state.default_source : state.default_sink;
        if (default_node == name)
            default_node.clear();
    });
}

void snd_fake_backend::set_default_node(snd_direction direction, const std::string& name)
{
    change([&](snd_server_state& state) {
        (direction == SND_DIRECTION_INPUT ? state.default_source : state.default_sink) = name;
    });
}

void snd_fake_backend::add_default_pair(const std::string& speaker, const std::string& microphone)
{
    for (snd_direction direction : {SND_DIRECTION_OUTPUT, SND_DIRECTION_INPUT}) {
        snd_node node;
        node.direction = direction;
        node.name = direction == SND_DIRECTION_OUTPUT ? speaker : microphone;
        node.description = node.name;
        node.rate = 48000;
        node.channels = direction == SND_DIRECTION_OUTPUT ? 2 : 1;
        node.latency_usec = 20000;
        node.volume = 1.0;
        add_node(node);
        set_default_node(direction, node.name);
    }
}

void snd_fake_backend::press_volume_keys(snd_direction direction, const std::string& name, int presses)
{
    change([&](snd_server_state& state) {
        if (snd_node* node = state.find(direction, name))
            node->volume = std::clamp(node->volume + presses * volume_key_step, 0.0, 1.0);
    });
}

void snd_fake_backend::set_user_mute(snd_direction direction, const std::string& name, bool mute)
{
    change([&](snd_server_state& state) {
        if (snd_node* node = state.find(direction, name))
            node->mute = mute;
    });
}

void snd_fake_backend::set_active_port(snd_direction direction, const std::string& name, const std::string& port,
                                       snd_port_kind kind)
{
    change([&](snd_server_state& state) {
        if (snd_node* node = state.find(direction, name)) {
            node->active_port = port;
            node->port_kind = kind;
        }
    });
}

void snd_fake_backend::change(const std::function<void(snd_server_state&)>& edit)
{
    std::vector<snd_event> events;
    {
        std::lock_guard lock(m_mutex);
        snd_server_state after = m_state;
        edit(after);
        if (m_running)
            events = snd_server_state_diff(m_state, after);
        m_state = std::move(after);
    }
    emit(events);
}

void snd_fake_backend::set_server_running(bool running)
{
    std::vector<snd_event> events;
    {
        std::lock_guard lock(m_mutex);
        if (m_running == running)
            return;
        m_running = running;
        events.push_back(snd_event_of(running ? SND_EVENT_SERVER_CONNECTED : SND_EVENT_SERVER_LOST));
    }
    emit(events);
}

void snd_fake_backend::fail(const std::string& operation, int status, int times)
{
    std::lock_guard lock(m_mutex);
    m_failures[operation] = {status, times};
}

void snd_fake_backend::set_clock(std::function<uint64_t()> clock)
{
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

std::vector<snd_fake_write> snd_fake_backend::journal() const
{
    std::lock_guard lock(m_mutex);
    return m_journal;
}

snd_server_state snd_fake_backend::current() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

int snd_fake_backend::take_failure(const std::string& operation)
{
    auto it = m_failures.find(operation);
    if (it == m_failures.end() || it->second.second <= 0)
        return SND_OK;
    int status = it->second.first;
    if (--it->second.second == 0)
        m_failures.erase(it);
    return status;
}

void snd_fake_backend::emit(const std::vector<snd_event>& events)
{
    event_fn handler;
    {
        std::lock_guard lock(m_mutex);
        if (!m_started)
            return;
        handler = m_handler;
    }
    if (!handler)
        return;
    for (const snd_event& event : events)
        handler(event);
}

int snd_fake_backend::open_stream(snd_direction direction, const std::string& node, const snd_io_format& format,
                                  snd_io_handler callback)
{
    note_call("open_stream");
    {
        std::lock_guard lock(m_mutex);
        int failure = take_failure("open_stream");
        if (failure != SND_OK)
            return failure;
        if (!callback || !snd_io_format_valid(format) || m_streams[direction])
            return SND_ERR_ARGUMENT;
        if (!m_running)
            return SND_ERR_NO_SERVER;
        if (format.echo_cancel && !m_echoCancel)
            return SND_ERR_NOT_SUPPORTED;
        const snd_node* found = m_state.find(direction, node.empty() ? m_state.default_node(direction) : node);
        if (!found)
            return SND_ERR_NO_NODE;
        auto opened = std::make_shared<stream>();
        opened->direction = direction;
        opened->node = found->name;
        opened->format = format;
        opened->callback = std::move(callback);
        opened->origin_usec = m_clock();
        opened->latency_usec = found->latency_usec;
        opened->paced_origin = std::chrono::steady_clock::now();
        opened->buffer.resize(static_cast<size_t>(format.frames) * format.channels);
        if (direction == SND_DIRECTION_OUTPUT) {
            m_history.clear();
            m_historyStart = 0;
        }
        m_streams[direction] = std::move(opened);
    }
    m_io.notify_all();
    return SND_OK;
}

void snd_fake_backend::close_stream(snd_direction direction)
{
    note_call("close_stream");
    std::shared_ptr<stream> closed;
    {
        std::unique_lock lock(m_mutex);
        closed = std::move(m_streams[direction]);
        if (!closed)
            return;
        if (direction == SND_DIRECTION_OUTPUT) {
            m_history.clear();
            m_historyStart = 0;
        }
        const std::thread::id self = std::this_thread::get_id();
        m_io.wait(lock, [&] { return !closed->busy || closed->runner == self; });
    }
    m_io.notify_all();
}

void snd_fake_backend::queue_capture(const std::vector<float>& samples)
{
    std::lock_guard lock(m_mutex);
    m_captureQueue.insert(m_captureQueue.end(), samples.begin(), samples.end());
}

void snd_fake_backend::set_echo(std::chrono::microseconds delay, double gain)
{
    std::lock_guard lock(m_mutex);
    m_echoDelay = delay;
    m_echoGain = gain;
}

void snd_fake_backend::set_echo_cancel_available(bool available)
{
    std::lock_guard lock(m_mutex);
    m_echoCancel = available;
}

void snd_fake_backend::set_time_error(snd_direction direction, std::chrono::microseconds error)
{
    std::lock_guard lock(m_mutex);
    m_timeError[direction] = error;
}

void snd_fake_backend::set_cycle_hook(std::function<void(snd_direction, bool)> hook)
{
    std::lock_guard lock(m_mutex);
    m_cycleHook = std::move(hook);
}

std::vector<std::string> snd_fake_backend::calls_in_cycle() const
{
    std::lock_guard lock(m_mutex);
    return m_callsInCycle;
}

int snd_fake_backend::run_cycle(snd_direction direction)
{
    return cycle(direction, false);
}

int snd_fake_backend::run_cycles(int count)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_streams[SND_DIRECTION_OUTPUT] && !m_streams[SND_DIRECTION_INPUT])
            return SND_ERR_ARGUMENT;
    }
    for (int i = 0; i < count; ++i) {
        for (snd_direction direction : {SND_DIRECTION_OUTPUT, SND_DIRECTION_INPUT}) {
            {
                std::lock_guard lock(m_mutex);
                if (!m_streams[direction])
                    continue;
            }
            int status = cycle(direction, false);
            if (status != SND_OK)
                return status;
        }
    }
    return SND_OK;
}

int snd_fake_backend::stream_failure_locked(const stream& s) const
{
    if (!m_running)
        return SND_ERR_NO_SERVER;
    if (!m_state.find(s.direction, s.node))
        return SND_ERR_NO_NODE;
    return SND_OK;
}

int snd_fake_backend::cycle(snd_direction direction, bool paced)
{
    std::shared_ptr<stream> s;
    uint64_t frame;
    double time;
    int lost;
    std::function<void(snd_direction, bool)> hook;
    {
        std::lock_guard lock(m_mutex);
        s = m_streams[direction];
        if (!s || m_paced != paced || s->busy)
            return SND_ERR_ARGUMENT;
        if (s->failure == SND_OK)
            s->failure = stream_failure_locked(*s);
        if (s->failure != SND_OK) {
            m_ioJournal.push_back({direction, s->position, 0, 0, s->failure});
            if (m_ioJournal.size() > io_journal_capacity)
                m_ioJournal.pop_front();
            return s->failure;
        }
        frame = s->position;
        const double origin = direction == SND_DIRECTION_INPUT
            ? (static_cast<double>(s->origin_usec) - static_cast<double>(s->latency_usec)) / 1e6
            : (static_cast<double>(s->origin_usec) + static_cast<double>(s->latency_usec)) / 1e6;
        time = origin + static_cast<double>(frame) / s->format.rate
            + std::chrono::duration<double>(m_timeError[direction]).count();
        lost = take_failure(direction == SND_DIRECTION_INPUT ? "capture" : "playback");
        std::fill(s->buffer.begin(), s->buffer.end(), 0.0f);
        if (lost == SND_OK && direction == SND_DIRECTION_INPUT)
            capture_locked(*s, s->buffer.data());
        s->busy = true;
        s->runner = std::this_thread::get_id();
        hook = m_cycleHook;
    }

    if (hook)
        hook(direction, true);
    const snd_fake_backend* outer = t_in_callback;
    t_in_callback = this;
    int status = s->callback(direction, lost == SND_OK ? s->buffer.data() : nullptr, s->format.frames, time);
    t_in_callback = outer;
    if (hook)
        hook(direction, false);
    if (lost != SND_OK)
        status = lost;
    carry_out_nowait();

    {
        std::lock_guard lock(m_mutex);
        s->busy = false;
        const uint32_t frames = s->format.frames;
        if (m_streams[direction] == s) {
            s->position += frames;
            if (direction == SND_DIRECTION_OUTPUT) {
                const uint32_t channels = s->format.channels;
                if (lost == SND_OK) {
                    m_played.insert(m_played.end(), s->buffer.begin(), s->buffer.end());
                    m_playedTotal += s->buffer.size();
                    const auto kept_samples = static_cast<size_t>(played_kept.count()) * s->format.rate * channels;
                    if (m_played.size() > kept_samples)
                        m_played.erase(m_played.begin(), m_played.end() - static_cast<ptrdiff_t>(kept_samples));
                }
                for (uint32_t i = 0; i < frames; ++i) {
                    float sum = 0;
                    for (uint32_t c = 0; lost == SND_OK && c < channels; ++c)
                        sum += s->buffer[static_cast<size_t>(i) * channels + c];
                    m_history.push_back(sum / static_cast<float>(channels));
                }
                const auto kept = static_cast<size_t>(
                    (static_cast<double>(echo_history.count()) + std::chrono::duration<double>(m_echoDelay).count())
                    * s->format.rate);
                while (m_history.size() > kept) {
                    m_history.pop_front();
                    ++m_historyStart;
                }
            }
        }
        m_ioJournal.push_back({direction, frame, frames, time, status});
        if (m_ioJournal.size() > io_journal_capacity)
            m_ioJournal.pop_front();
    }
    m_io.notify_all();
    return status;
}

void snd_fake_backend::capture_locked(stream& s, float* samples)
{
    const snd_node* source = m_state.find(SND_DIRECTION_INPUT, s.node);
    const double source_gain = source && !source->mute ? amplitude_of(source->volume) : 0;
    const stream* out = m_streams[SND_DIRECTION_OUTPUT].get();
    const snd_node* sink = out ? m_state.find(SND_DIRECTION_OUTPUT, out->node) : nullptr;
    const double echo_gain = sink && !sink->mute && !s.format.echo_cancel ? m_echoGain * amplitude_of(sink->volume) : 0;
    // A capture frame heard what was played at its capture time less the echo delay: in the
    // playback stream's seconds, the capture stream's own seconds plus this offset.
    double offset = 0;
    if (echo_gain != 0)
        offset = static_cast<double>(static_cast<int64_t>(s.origin_usec) - static_cast<int64_t>(out->origin_usec)
                                     - static_cast<int64_t>(s.latency_usec) - static_cast<int64_t>(out->latency_usec)
                                     - static_cast<int64_t>(m_echoDelay.count()))
            / 1e6;
    const uint32_t channels = s.format.channels;
    for (uint32_t i = 0; i < s.format.frames; ++i) {
        double value = 0;
        if (!m_captureQueue.empty()) {
            value = m_captureQueue.front();
            m_captureQueue.pop_front();
        }
        if (echo_gain != 0) {
            const double t = offset + static_cast<double>(s.position + i) / s.format.rate;
            const double heard = std::floor(t * out->format.rate + 0.5);
            if (heard >= static_cast<double>(m_historyStart)
                && heard < static_cast<double>(m_historyStart + m_history.size()))
                value += echo_gain * m_history[static_cast<size_t>(heard - static_cast<double>(m_historyStart))];
        }
        const auto sample = static_cast<float>(value * source_gain);
        std::fill_n(samples + static_cast<size_t>(i) * channels, channels, sample);
    }
}

int snd_fake_backend::start_paced()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_paced)
            return SND_ERR_ARGUMENT;
    }
    // An IO thread told to stop from its own callback may still be ending.
    join_pacer();
    {
        std::lock_guard lock(m_mutex);
        m_paced = true;
        const auto now = std::chrono::steady_clock::now();
        for (const std::shared_ptr<stream>& s : m_streams) {
            if (s)
                s->paced_origin = now - frames_duration(s->position, s->format.rate);
        }
    }
    m_pacer = std::thread([this] { pace(); });
    return SND_OK;
}

void snd_fake_backend::stop_paced()
{
    bool on_pacer;
    {
        std::lock_guard lock(m_mutex);
        m_paced = false;
        on_pacer = m_pacerId == std::this_thread::get_id();
    }
    m_io.notify_all();
    if (!on_pacer)
        join_pacer();
}

void snd_fake_backend::join_pacer()
{
    if (m_pacer.joinable())
        m_pacer.join();
}

void snd_fake_backend::pace()
{
    std::unique_lock lock(m_mutex);
    m_pacerId = std::this_thread::get_id();
    while (m_paced) {
        // The stream whose next cycle is due first: a playback cycle when its first frame is
        // due, a capture cycle when its last frame has been heard.
        bool any = false;
        snd_direction next = SND_DIRECTION_OUTPUT;
        std::chrono::steady_clock::time_point due;
        for (snd_direction direction : {SND_DIRECTION_OUTPUT, SND_DIRECTION_INPUT}) {
            stream* s = m_streams[direction].get();
            if (!s)
                continue;
            if (s->failure == SND_OK)
                s->failure = stream_failure_locked(*s);
            if (s->failure != SND_OK)
                continue;
            const uint64_t frames = s->position + (direction == SND_DIRECTION_INPUT ? s->format.frames : 0);
            const auto at = s->paced_origin + frames_duration(frames, s->format.rate);
            if (!any || at < due) {
                any = true;
                next = direction;
                due = at;
            }
        }
        if (!any) {
            m_io.wait(lock);
            continue;
        }
        if (due > std::chrono::steady_clock::now()) {
            m_io.wait_until(lock, due);
            continue;
        }
        lock.unlock();
        cycle(next, true);
        lock.lock();
    }
    m_pacerId = {};
}

std::vector<snd_fake_cycle> snd_fake_backend::io_journal() const
{
    std::lock_guard lock(m_mutex);
    return {m_ioJournal.begin(), m_ioJournal.end()};
}

std::vector<float> snd_fake_backend::played() const
{
    std::lock_guard lock(m_mutex);
    return {m_played.begin(), m_played.end()};
}

uint64_t snd_fake_backend::played_total() const
{
    std::lock_guard lock(m_mutex);
    return m_playedTotal;
}

std::vector<float> snd_fake_backend::played_since(uint64_t from, size_t most, uint64_t* total) const
{
    std::lock_guard lock(m_mutex);
    if (total)
        *total = m_playedTotal;
    const uint64_t fresh = m_playedTotal > from ? m_playedTotal - from : 0;
    const auto count = static_cast<size_t>(std::min<uint64_t>({fresh, most, m_played.size()}));
    return {m_played.end() - static_cast<ptrdiff_t>(count), m_played.end()};
}
