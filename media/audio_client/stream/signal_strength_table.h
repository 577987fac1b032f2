#pragma once

// Signal strength table: the participants' signal strengths as (profile id, value) pairs, with a
// change flag and a callback that hands the whole list to the application. Not locked: one
// thread uses it (the callback runs on that thread).

#include <cstdint>

struct signal_strength_entry {
    uint32_t profile_id;
    int32_t value;
};

// Gets the list and its count; 0 means delivered (the change flag is then cleared).
using signal_strength_callback = int (*)(const signal_strength_entry* list, uint32_t count, void* context);

struct signal_strength_table_t {
    int (*set)(signal_strength_table_t* table, uint32_t profile_id, int32_t value);
    int (*notify)(signal_strength_table_t* table);
    int (*get)(signal_strength_table_t* table, const signal_strength_entry** list, uint32_t* count);
    void (*destroy)(signal_strength_table_t* table);

    signal_strength_callback callback;
    void* context;
    signal_strength_entry* list;
    uint32_t count;
    bool changed;
    uint32_t capacity;
};

// 0 with the table in *out, or 1 when memory is exhausted.
int signal_strength_table_create(signal_strength_callback callback, void* context, signal_strength_table_t** out);
