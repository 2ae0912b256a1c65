// Field table: sets of 4 entries, newest first (field_table.h).
#include "conditions/field_table.h"

#include <cstdlib>
#include <cstring>

bool field_table_init(field_table *t) {
    // Zeroed (every entry empty), and a set to a cache line: 63 bytes more to align it.
    t->memory = std::calloc(1, FIELD_ENTRIES * sizeof(field_entry) + 63);
    if (t->memory == nullptr) {
        t->entries = nullptr;
        return false;
    }
    const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(t->memory) + 63) & ~std::uintptr_t(63);
    t->entries = reinterpret_cast<field_entry *>(at);
    return true;
}

void field_table_free(field_table *t) {
    std::free(t->memory);
    t->memory = nullptr;
    t->entries = nullptr;
}

void field_put(field_table *t, std::uint64_t key, std::uint64_t bits) {
    field_entry *set = t->entries + field_set_at(key);
    std::memmove(set + 1, set, (FIELD_WAYS - 1) * sizeof *set);
    set[0] = field_entry{key, bits};
}
