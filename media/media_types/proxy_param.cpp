/*
 * Manages the life of a proxy record: initialising, deep copying and releasing its three heap
 * texts, plus two small queries on its type and completeness. Init overwrites the pointers without
 * freeing them, so it suits only a record that owns nothing yet; clear frees first and then relies
 * on init to reset.
 */
#include "media/media_types/proxy_param.h"

#include <cstdlib>
#include <cstring>

void proxy_param_init(proxy_param_s* record)
{
    if (!record)
        return;
    record->host = nullptr;
    record->port = 0;
    record->type = PROXY_TYPE_DIRECT;
    record->user = nullptr;
    record->password = nullptr;
}

void proxy_param_clear(proxy_param_s* record)
{
    if (!record)
        return;
    free(record->host);
    free(record->user);
    free(record->password);
    // Nulling the freed pointers makes a second clear harmless, as free accepts null.
    proxy_param_init(record);
}

namespace {

// A copy of text in *target; false when the copy could not be made.
bool copyText(char** target, const char* text)
{
    // A missing text is no failure: the target keeps the null it was given beforehand.
    if (!text)
        return true;
    *target = strdup(text);
    return *target != nullptr;
}

} // namespace

int proxy_param_copy(proxy_param_s* destination, const proxy_param_s* source)
{
    if (!destination || !source)
        return 1;
    destination->port = source->port;
    destination->type = source->type;
    // All three pointers are nulled before the first copy, so that a failure halfway lets the
    // clear below free only what was really allocated.
    destination->host = nullptr;
    destination->user = nullptr;
    destination->password = nullptr;
    if (!copyText(&destination->host, source->host) || !copyText(&destination->user, source->user)
        || !copyText(&destination->password, source->password)) {
        proxy_param_clear(destination);
        return 1;
    }
    return 0;
}

bool proxy_param_is_set(const proxy_param_s* record)
{
    return record && record->host && record->host[0] != '\0' && record->port != 0 && record->type != PROXY_TYPE_DIRECT;
}

const char* proxy_type_name(int32_t type)
{
    switch (type) {
    case PROXY_TYPE_DIRECT: return "direct";
    case PROXY_TYPE_WPAD: return "wpad";
    case PROXY_TYPE_PAC: return "pac";
    case PROXY_TYPE_HTTP: return "http";
    case PROXY_TYPE_SOCKS: return "socks";
    default: return "unknown";
    }
}
