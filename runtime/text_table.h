// Open-addressing hash table of entries keyed by text: the entry type has an
// sstr member `key`. One control byte per slot (0 empty, else 0x80 | 7 bits of
// the key's hash), linear probing, load kept below about 85 % so that a probe
// always meets an empty slot. A zeroed table is empty; it owns its entries.
#ifndef VANDREL_RUNTIME_TEXT_TABLE_H
#define VANDREL_RUNTIME_TEXT_TABLE_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/sstr.h"

template <typename Entry>
struct text_table {
  Entry* entries;    // valid only where the control byte is not 0
  uint8_t* control;  // [capacity] = 0xFF
  int32_t count;
  int32_t capacity;  // 0 at the start, odd once allocated
};

namespace text_table_detail {

inline uint8_t control_byte(uint64_t hash) { return (uint8_t)(hash | 0x80); }

inline int32_t home_slot(uint64_t hash, int32_t capacity) {
  return (int32_t)(((hash & 0xFFFFFFFFu) * (uint64_t)capacity) >> 32);
}

inline int32_t next_slot(int32_t slot, int32_t capacity) {
  return slot + 1 == capacity ? 0 : slot + 1;
}

inline bool same_text(const sstr* a, const char* b, int64_t b_len) {
  return sstr_len(a) == b_len && memcmp(sstr_cstr(a), b, (size_t)b_len) == 0;
}

// Places an entry whose key is known to be absent; the table has a free slot.
template <typename Entry>
void place(Entry* entries, uint8_t* control, int32_t capacity, uint8_t ctrl, int32_t slot,
           const Entry* entry) {
  while (control[slot] != 0) slot = next_slot(slot, capacity);
  control[slot] = ctrl;
  entries[slot] = *entry;
}

template <typename Entry>
bool rebuild(text_table<Entry>* t, int32_t capacity) {
  Entry* entries = (Entry*)malloc(sizeof *entries * (size_t)capacity);
  uint8_t* control = (uint8_t*)calloc((size_t)capacity + 1, 1);
  if (!entries || !control) {
    free(entries);
    free(control);
    return false;
  }
  control[capacity] = 0xFF;
  for (int32_t i = 0; i < t->capacity; i++) {
    if (t->control[i] == 0) continue;
    uint64_t hash = sstr_hash(&t->entries[i].key);
    place(entries, control, capacity, control_byte(hash), home_slot(hash, capacity),
          &t->entries[i]);
  }
  free(t->entries);
  free(t->control);
  t->entries = entries;
  t->control = control;
  t->capacity = capacity;
  return true;
}

template <typename Entry>
bool grow_if_needed(text_table<Entry>* t) {
  if (t->count + 1 < (int32_t)((float)t->capacity * 0.85f)) return true;
  int32_t half = t->count * 3 / 2;
  if (half != t->count && t->capacity >= half) return true;
  return rebuild(t, ((int32_t)((float)half / 0.85f) + 4) | 1);
}

}  // namespace text_table_detail

// Moves the entry into the table. False, with the entry left to the caller,
// when its key is already present or the table cannot grow.
template <typename Entry>
bool text_table_insert(text_table<Entry>* t, Entry* entry) {
  using namespace text_table_detail;
  if (!t || !entry || !grow_if_needed(t)) return false;
  uint64_t hash = sstr_hash(&entry->key);
  uint8_t ctrl = control_byte(hash);
  for (int32_t slot = home_slot(hash, t->capacity);; slot = next_slot(slot, t->capacity)) {
    if (t->control[slot] == 0) {
      place(t->entries, t->control, t->capacity, ctrl, slot, entry);
      t->count++;
      *entry = Entry{};
      return true;
    }
    if (t->control[slot] == ctrl &&
        same_text(&t->entries[slot].key, sstr_cstr(&entry->key), sstr_len(&entry->key)))
      return false;
  }
}

// The entry stored under the key, or null.
template <typename Entry>
const Entry* text_table_find(const text_table<Entry>* t, const char* key, int64_t key_len) {
  using namespace text_table_detail;
  if (!t || t->count == 0 || !key) return nullptr;
  sstr probe{};
  if (!sstr_assign(&probe, key, key_len)) return nullptr;
  uint64_t hash = sstr_hash(&probe);
  sstr_drop(&probe);
  uint8_t ctrl = control_byte(hash);
  for (int32_t slot = home_slot(hash, t->capacity); t->control[slot] != 0;
       slot = next_slot(slot, t->capacity)) {
    if (t->control[slot] == ctrl && same_text(&t->entries[slot].key, key, key_len))
      return &t->entries[slot];
  }
  return nullptr;
}

// Drops every entry with drop_entry, frees both arrays and leaves an empty table.
template <typename Entry>
void text_table_free(text_table<Entry>* t, void (*drop_entry)(Entry*)) {
  if (!t) return;
  for (int32_t i = 0; i < t->capacity; i++)
    if (t->control[i] != 0) drop_entry(&t->entries[i]);
  free(t->entries);
  free(t->control);
  *t = text_table<Entry>{};
}

#endif
