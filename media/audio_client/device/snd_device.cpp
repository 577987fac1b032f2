/*
 * Allocates and frees device records and the lists that own them, using the C allocator
 * throughout. A record starts zeroed, with copies of its two texts and its table of operations;
 * whoever builds it fills the other fields afterwards. Freeing a list goes through each record's
 * own destroy operation, so a record must not be freed separately once a list has accepted it.
 */
#include "media/audio_client/device/snd_device.h"

#include <cstdlib>
#include <cstring>

namespace {

// Also clears up half-built records: calloc left unset pointers null and free accepts null, so no
// field needs a test.
void device_destroy(snd_device_s* device)
{
    if (!device)
        return;
    free(device->identifier);
    free(device->name);
    free(device->node);
    free(device);
}

uint32_t device_flags(const snd_device_s* device)
{
    return device->flags;
}
const char* device_identifier(const snd_device_s* device)
{
    return device->identifier;
}
const char* device_name(const snd_device_s* device)
{
    return device->name;
}

} // namespace

int snd_device_create(snd_device_s** out, const char* identifier, const char* name, uint32_t flags)
{
    if (!out || !identifier || !name)
        return 2;
    *out = nullptr;
    auto* device = static_cast<snd_device_s*>(calloc(1, sizeof(snd_device_s)));
    if (!device)
        return 2;
    device->ops = {device_destroy, device_flags, device_identifier, device_name};
    device->identifier = strdup(identifier);
    device->name = strdup(name);
    device->flags = flags;
    if (!device->identifier || !device->name) {
        device_destroy(device);
        return 2;
    }
    *out = device;
    return 0;
}

int snd_device_list_alloc(snd_device_list** out, uint32_t capacity)
{
    if (!out)
        return 2;
    *out = nullptr;
    auto* list = static_cast<snd_device_list*>(calloc(1, sizeof(snd_device_list)));
    if (!list)
        return 2;
    // With capacity 0 the array stays null; count then equals capacity, so every add is refused
    // before the array is touched.
    if (capacity > 0) {
        list->devices = static_cast<snd_device_s**>(calloc(capacity, sizeof(snd_device_s*)));
        if (!list->devices) {
            free(list);
            return 2;
        }
    }
    list->capacity = capacity;
    *out = list;
    return 0;
}

int snd_device_list_add(snd_device_list* list, snd_device_s* device)
{
    // On refusal the record still belongs to the caller, who must destroy it.
    if (!list || !device || list->count >= list->capacity)
        return 2;
    list->devices[list->count++] = device;
    return 0;
}

void snd_device_list_free(snd_device_list* list)
{
    if (!list)
        return;
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->devices[i])
            list->devices[i]->ops.destroy(list->devices[i]);
    }
    free(list->devices);
    free(list);
}

bool service_type_has_mic(int service)
{
    return service == 1 || service == 3;
}
bool service_type_has_spk(int service)
{
    return service == 2 || service == 3;
}
