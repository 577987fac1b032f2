/*
 * Keeps one value per profile id in a growing array, raises a flag when a set changes something
 * and lowers it once the callback has accepted the whole list, so several sets between two
 * notifies go out as one delivery.
 */
#include "media/audio_client/stream/signal_strength_table.h"

#include <cstdlib>
#include <new>

namespace {

// Updates the pair of that id (flagging a changed value) or appends a new one: 0, or 1 for no
// table or no memory.
int tableSet(signal_strength_table_t* table, uint32_t profile_id, int32_t value)
{
    if (!table)
        return 1;
    for (uint32_t i = 0; i < table->count; ++i) {
        if (table->list[i].profile_id == profile_id) {
            if (table->list[i].value != value) {
                table->list[i].value = value;
                table->changed = true;
            }
            return 0;
        }
    }
    if (table->count == table->capacity) {
        // Capacity goes 8, 16, 32 and so on. The result is held apart from table->list until it is
        // checked, because a failed realloc leaves the old block valid and the table must keep it.
        const uint32_t capacity = table->capacity ? table->capacity * 2 : 8;
        auto* list =
            static_cast<signal_strength_entry*>(realloc(table->list, capacity * sizeof(signal_strength_entry)));
        if (!list)
            return 1;
        table->list = list;
        table->capacity = capacity;
    }
    table->list[table->count++] = {profile_id, value};
    table->changed = true;
    return 0;
}

int tableNotify(signal_strength_table_t* table)
{
    if (!table || !table->changed || !table->callback)
        return 0;
    // A non-zero result leaves the flag set, so the next notify offers the list again.
    if (table->callback(table->list, table->count, table->context) == 0)
        table->changed = false;
    return 0;
}

int tableGet(signal_strength_table_t* table, const signal_strength_entry** list, uint32_t* count)
{
    if (!table)
        return 1;
    // The list stays the table's own: a later set that grows the array can move it, and destroy
    // frees it.
    if (list)
        *list = table->count ? table->list : nullptr;
    if (count)
        *count = table->count;
    return 0;
}

void tableDestroy(signal_strength_table_t* table)
{
    if (!table)
        return;
    free(table->list);
    delete table;
}

} // namespace

int signal_strength_table_create(signal_strength_callback callback, void* context, signal_strength_table_t** out)
{
    if (!out)
        return 1;
    auto* table = new (std::nothrow) signal_strength_table_t{};
    *out = table;
    if (!table)
        return 1;
    table->set = tableSet;
    table->notify = tableNotify;
    table->get = tableGet;
    table->destroy = tableDestroy;
    table->callback = callback;
    table->context = context;
    return 0;
}
