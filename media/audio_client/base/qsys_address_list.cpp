/*
 * Builds, copies, compares, counts and frees a singly linked list of the numeric IPv4 and IPv6
 * texts of the local interfaces. Reading the interfaces and copying a list share one append step
 * with a tail pointer, which keeps the order without walking the list again. Nodes and texts come
 * from the C allocator and belong to the list; when an allocation fails halfway, the partial list
 * is freed before -1 is returned.
 */
#include "media/audio_client/base/qsys_address_list.h"

#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

namespace {

// Numeric host texts are at most this long here.
constexpr size_t hostTextSize = 128;

bool contains(const qsys_address_list* list, const char* address)
{
    for (const qsys_address_entry* entry = list->first; entry; entry = entry->next) {
        if (strcmp(entry->address, address) == 0)
            return true;
    }
    return false;
}

// Appends a copy of the text after *tail; false when memory is short.
bool append(qsys_address_list* list, qsys_address_entry** tail, const char* address)
{
    // The zeroed node has a null next, so it ends the list as soon as it is linked.
    auto* entry = static_cast<qsys_address_entry*>(calloc(1, sizeof(qsys_address_entry)));
    if (!entry)
        return false;
    entry->address = strdup(address);
    if (!entry->address) {
        free(entry);
        return false;
    }
    // A null tail means that the list has no entry yet. Callers start with null and pass the same
    // variable on each call.
    if (*tail)
        (*tail)->next = entry;
    else
        list->first = entry;
    *tail = entry;
    return true;
}

} // namespace

int qsys_get_local_addresses(qsys_address_list** out)
{
    if (!out)
        return -1;
    *out = nullptr;
    struct ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return -1;
    auto* list = static_cast<qsys_address_list*>(calloc(1, sizeof(qsys_address_list)));
    if (!list) {
        freeifaddrs(interfaces);
        return -1;
    }
    qsys_address_entry* tail = nullptr;
    for (struct ifaddrs* item = interfaces; item; item = item->ifa_next) {
        const struct sockaddr* address = item->ifa_addr;
        if (!address)
            continue;
        // The length must match the family; other families, such as the link-layer entries Linux
        // lists, are skipped.
        socklen_t length;
        if (address->sa_family == AF_INET)
            length = sizeof(struct sockaddr_in);
        else if (address->sa_family == AF_INET6)
            length = sizeof(struct sockaddr_in6);
        else
            continue;
        char host[hostTextSize];
        // An address that cannot be written as text is left out and does not fail the call.
        if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        if (contains(list, host))
            continue;
        if (!append(list, &tail, host)) {
            qsys_address_list_free(list);
            freeifaddrs(interfaces);
            return -1;
        }
    }
    freeifaddrs(interfaces);
    *out = list;
    return 0;
}

void qsys_address_list_free(qsys_address_list* list)
{
    if (!list)
        return;
    qsys_address_entry* entry = list->first;
    while (entry) {
        // The link is read before its node is freed.
        qsys_address_entry* next = entry->next;
        free(entry->address);
        free(entry);
        entry = next;
    }
    free(list);
}

int qsys_address_list_copy(const qsys_address_list* source, qsys_address_list** out)
{
    if (!out)
        return -1;
    *out = nullptr;
    // No source is a failure, while an empty source gives a new empty list.
    if (!source)
        return -1;
    auto* list = static_cast<qsys_address_list*>(calloc(1, sizeof(qsys_address_list)));
    if (!list)
        return -1;
    qsys_address_entry* tail = nullptr;
    for (const qsys_address_entry* entry = source->first; entry; entry = entry->next) {
        if (!append(list, &tail, entry->address)) {
            qsys_address_list_free(list);
            return -1;
        }
    }
    *out = list;
    return 0;
}

bool qsys_address_list_equal(const qsys_address_list* a, const qsys_address_list* b)
{
    // Two empty lists do not count as equal.
    if (!a || !b || !a->first)
        return false;
    const qsys_address_entry* x = a->first;
    const qsys_address_entry* y = b->first;
    for (; x && y; x = x->next, y = y->next) {
        if (strcmp(x->address, y->address) != 0)
            return false;
    }
    // Both walks must end together: "A, B" against "A" matches once, then x still points at B and
    // the result is false.
    return !x && !y;
}

int qsys_address_list_count(const qsys_address_list* list)
{
    int count = 0;
    for (const qsys_address_entry* entry = list ? list->first : nullptr; entry; entry = entry->next)
        ++count;
    return count;
}
