#include "media/audio_client/device/snd_fake_backend.h"

#include <algorithm>
#include <cmath>

snd_fake_backend::snd_fake_backend() : m_clock([] { return uint64_t{0}; }) { }

void snd_fake_backend::set_event_handler(event_fn handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

int snd_fake_backend::start()
{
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
    std::lock_guard lock(m_mutex);
    m_started = false;
}

int snd_fake_backend::state(snd_server_state* out)
{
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
    return write("set_default", direction, node, 0, [&](snd_server_state& state) {
        if (!state.find(direction, node))
            return static_cast<int>(SND_ERR_NO_NODE);
        (direction == SND_DIRECTION_INPUT ? state.default_source : state.default_sink) = node;
        return static_cast<int>(SND_OK);
    });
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
