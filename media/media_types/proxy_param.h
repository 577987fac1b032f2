#pragma once

// The proxy record that the application hands to every media client.
//
// Whoever holds a filled record owns its three texts (allocated with malloc/strdup) and
// releases them with proxy_param_clear. A record whose every field is zero means a direct
// connection.

#include <cstdint>

// Proxy types.
enum proxy_type : int32_t {
    PROXY_TYPE_DIRECT = 0,
    PROXY_TYPE_WPAD = 1,
    PROXY_TYPE_PAC = 2,
    PROXY_TYPE_HTTP = 3,
    PROXY_TYPE_SOCKS = 4,
};

struct proxy_param_s {
    char* host = nullptr; // owned, may be none
    uint16_t port = 0;
    int32_t type = PROXY_TYPE_DIRECT;
    char* user = nullptr;     // owned, may be none
    char* password = nullptr; // owned, may be none
};

// All texts none, port and type 0.
void proxy_param_init(proxy_param_s* record);
// Frees host, user and password and sets every field to zero; the record itself stays.
void proxy_param_clear(proxy_param_s* record);
inline void proxy_param_clear(proxy_param_s& record)
{
    proxy_param_clear(&record);
}
// Copies port and type and a copy of each text the source holds. The destination's old texts
// are not freed: pass a cleared destination. 0 on success; 1 when a copy failed (the
// destination is then cleared) or an argument is missing.
int proxy_param_copy(proxy_param_s* destination, const proxy_param_s* source);
// True when the record exists, has a non-empty host, a port and a type other than direct.
bool proxy_param_is_set(const proxy_param_s* record);
// "direct", "wpad", "pac", "http", "socks"; "unknown" for any other value.
const char* proxy_type_name(int32_t type);
