/*
 * Turns a snapshot of the server's nodes into a device list. Nodes are first grouped by UID, so
 * the two directions of one device come together, then each group is written out as one record per
 * direction. The list is sized exactly from the groups before it is filled. Only the UID-to-id
 * table outlives a call; it has its own lock, while the rest works on the caller's state.
 */
#include "media/audio_client/device/snd_device_identity.h"

#include "media/audio_client/device/snd_backend.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

bool is_hidden(const snd_node& node)
{
    return node.monitor || node.autoloaded;
}

// Hidden nodes don't count, so a card's monitor source does not stop its real microphone from
// taking the card's name as UID.
size_t listed_nodes_of_card(const snd_server_state& state, const std::string& card, snd_direction direction)
{
    size_t count = 0;
    for (const snd_node& node : state.nodes) {
        if (node.direction == direction && node.card == card && !is_hidden(node))
            ++count;
    }
    return count;
}

// Points into the state's nodes, so the state must stay unchanged while entries are in use.
struct entry {
    std::string uid;
    const snd_node* input = nullptr;
    const snd_node* output = nullptr;
};

int add_entry(snd_device_list* list, const snd_server_state& state, const std::string& uid, const snd_node& node)
{
    const bool input = node.direction == SND_DIRECTION_INPUT;
    uint32_t flags = input ? SND_DEVICE_FLAG_INPUT : SND_DEVICE_FLAG_OUTPUT;
    if (node.name == state.default_node(node.direction))
        flags |= SND_DEVICE_FLAG_DEFAULT;
    if (node.transport == SND_TRANSPORT_BUILT_IN)
        flags |= SND_DEVICE_FLAG_BUILT_IN;
    if (node.transport == SND_TRANSPORT_NETWORK)
        flags |= SND_DEVICE_FLAG_NETWORK;
    snd_device_s* device = nullptr;
    int status = snd_device_create(&device, uid.c_str(), node.description.c_str(), flags);
    if (status != 0)
        return status;
    // The list does not own the record yet, so until the add succeeds each failure has to destroy
    // it here.
    device->node = strdup(node.name.c_str());
    if (!device->node) {
        device->ops.destroy(device);
        return SND_ERR_NO_MEMORY;
    }
    device->id = snd_device_id_for_uid(uid);
    device->transport = node.transport;
    device->rate = node.rate;
    device->latency = static_cast<double>(node.latency_usec) / 1e6;
    device->volume = node.volume;
    device->volume_db = snd_volume_to_db(node.volume);
    device->mute = node.mute ? 1 : 0;
    status = snd_device_list_add(list, device);
    if (status != 0)
        device->ops.destroy(device);
    return status;
}

} // namespace

uint32_t snd_device_id_for_uid(const std::string& uid)
{
    static std::mutex mutex;
    static std::map<std::string, uint32_t> ids;
    static uint32_t last = 0;
    if (uid.empty())
        return 0;
    std::lock_guard lock(mutex);
    // try_emplace leaves a known UID's id alone; only a new one gets the 0 placeholder, replaced
    // at once under the same lock. The first UID gets 1, the second 2.
    auto [it, added] = ids.try_emplace(uid, 0);
    if (added)
        it->second = ++last;
    return it->second;
}

std::string snd_device_uid(const snd_server_state& state, const snd_node& node)
{
    if (is_hidden(node))
        return {};
    // A card with one input and two outputs gives its input the card's name, while both outputs
    // keep their own node names and become separate devices.
    if (!node.card.empty() && listed_nodes_of_card(state, node.card, node.direction) == 1)
        return node.card;
    return node.name;
}

int snd_device_list_build(const snd_server_state& state, snd_device_list** out)
{
    if (!out)
        return SND_ERR_ARGUMENT;
    *out = nullptr;
    std::vector<entry> devices;
    for (const snd_node& node : state.nodes) {
        std::string uid = snd_device_uid(state, node);
        if (uid.empty() || node.description.empty())
            continue;
        auto it = std::find_if(devices.begin(), devices.end(), [&](const entry& e) { return e.uid == uid; });
        // Inserting may move the vector's storage, so the iterator is taken from insert and the
        // slot reference below is bound only afterwards.
        if (it == devices.end())
            it = devices.insert(devices.end(), entry{uid});
        const snd_node*& slot = node.direction == SND_DIRECTION_INPUT ? it->input : it->output;
        // If two nodes share UID and direction, the first in the state's order wins.
        if (!slot)
            slot = &node;
    }
    // A headset with both directions adds 2 and a lone speaker 1, giving capacity 3, so the adds
    // below cannot run out of room.
    uint32_t capacity = 0;
    for (const entry& e : devices)
        capacity += (e.input ? 1 : 0) + (e.output ? 1 : 0);
    snd_device_list* list = nullptr;
    int status = snd_device_list_alloc(&list, capacity);
    if (status != 0)
        return status;
    for (const entry& e : devices) {
        for (const snd_node* node : {e.input, e.output}) {
            if (!node)
                continue;
            status = add_entry(list, state, e.uid, *node);
            if (status != 0) {
                snd_device_list_free(list);
                return status;
            }
        }
    }
    *out = list;
    return SND_OK;
}
