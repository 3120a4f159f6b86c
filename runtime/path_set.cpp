/*
 * Keeps owned copies of paths in a text_table keyed by sstr; adding checks membership first, so
 * each path is stored once.
 */
#include "runtime/path_set.h"

bool path_set_contains(const path_set* set, const char* path, int64_t len) {
  return text_table_find(set, path, len) != nullptr;
}

bool path_set_add(path_set* set, const char* path, int64_t len) {
  if (path_set_contains(set, path, len)) return true;
  path_set_entry entry{};
  if (sstr_assign(&entry.key, path, len) && text_table_insert(set, &entry)) return true;
  // Reached only on failure: drops the copy made before a failed insert, or whatever a failed
  // assign left behind.
  sstr_drop(&entry.key);
  return false;
}

static void drop_entry(path_set_entry* entry) { sstr_drop(&entry->key); }

void path_set_free(path_set* set) { text_table_free(set, drop_entry); }
