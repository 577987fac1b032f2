#pragma once

// The list of the machine's local interface addresses, as numeric host texts, in the order the
// interfaces were found and without duplicates.

struct qsys_address_entry {
    qsys_address_entry* next;
    char* address; // owned numeric host text
};

struct qsys_address_list {
    qsys_address_entry* first;
};

// 0 with a new (possibly empty) list in *out; -1 on failure (*out is then none).
int qsys_get_local_addresses(qsys_address_list** out);
// Frees every entry, its text and the head; null is ignored.
void qsys_address_list_free(qsys_address_list* list);
// A new list with copies of the texts in the same order: 0; -1 when the source is none or
// memory is short (nothing is left allocated).
int qsys_address_list_copy(const qsys_address_list* source, qsys_address_list** out);
// True when both lists exist, the first is not empty, and both hold the same texts in the same
// order.
bool qsys_address_list_equal(const qsys_address_list* a, const qsys_address_list* b);
// Number of entries; 0 for none.
int qsys_address_list_count(const qsys_address_list* list);
