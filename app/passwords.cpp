#include "app/passwords.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/fsys.h"
#include "runtime/msglog.h"
#include "runtime/rexp.h"
#include "runtime/strm.h"

bool password_table_insert(password_table* t, sstr* key, sstr* password) {
  if (!key || !password) return false;
  password_entry entry = {*key, *password};
  if (!text_table_insert(t, &entry)) return false;
  *key = sstr{};
  *password = sstr{};
  return true;
}

const sstr* password_table_find(const password_table* t, const char* key, int64_t key_len) {
  const password_entry* entry = text_table_find(t, key, key_len);
  return entry ? &entry->password : nullptr;
}

const sstr* password_table_for_device(const password_table* t, uint32_t device_id) {
  char key[9];
  snprintf(key, sizeof key, "%08X", device_id);
  const sstr* password = password_table_find(t, key, 8);
  return password ? password : password_table_find(t, "default", 7);
}

static void drop_entry(password_entry* entry) {
  sstr_drop(&entry->key);
  sstr_drop(&entry->password);
}

void password_table_free(password_table* t) { text_table_free(t, drop_entry); }

// A quoted key ("default" or hexadecimal digits), a colon and a quoted
// password that ends at the first double quote not escaped by a backslash;
// escapes stay in the password as written. Negated brackets never match a
// line feed, so a pair stays on one line. The digits are ASCII ones: \d
// would take the digits of every script, which no device key holds.
static const char pair_pattern[] =
    "\\s*\"(default|[a-fA-F0-9]*)\"\\s*:\\s*\"(([^\"\\\\]|\\\\.)*)\"\\s*,?\\s*";

// Reads the whole file into a NUL-terminated text; false on a short read.
static bool read_text(strm* file, sstr* text) {
  int64_t size = strm_size(file);
  if (size < 0 || !sstr_resize(text, size, 0)) return false;
  return size == 0 || strm_read(file, sstr_data(text), (uint64_t)size) == size;
}

static void insert_pair(password_table* t, const rexp_group* key_group,
                        const rexp_group* password_group) {
  sstr key{}, password{};
  bool is_default = key_group->length == 7 && memcmp(key_group->start, "default", 7) == 0;
  // Device keys are formed with upper-case digits; a key written in lower
  // case must still find its device.
  if (is_default)
    sstr_assign(&key, key_group->start, key_group->length);
  else
    key = sstr_map_case(key_group->start, key_group->length, SSTR_CASE_UPPER);
  sstr_assign(&password, password_group->start, password_group->length);
  if (!password_table_insert(t, &key, &password)) {
    if (msglog_output_level <= 4)
      msglog_write(4, nullptr, "Failed to insert key for \"%s\" in password storage",
                   sstr_cstr(&key));
    sstr_drop(&key);
    sstr_drop(&password);
  }
}

static bool parse_pairs(password_table* t, const char* text) {
  rexp re{};
  if (rexp_compile(&re, pair_pattern, 4) != 0) {
    if (msglog_output_level <= 5) msglog_write(5, nullptr, "Could not parse password file");
    rexp_free(&re);
    return false;
  }
  rexp_group groups[REXP_MAX_GROUPS + 1] = {};
  while (rexp_search(&re, text, groups, REXP_CONTINUE) == REXP_MATCH && groups[0].length > 0)
    insert_pair(t, &groups[1], &groups[2]);
  rexp_free(&re);
  return true;
}

bool passwords_load(password_table* t, const sstr_vec* password_file_values) {
  bool given = password_file_values && password_file_values->count > 0;
  sstr path{};
  if (given) {
    const sstr* value = &password_file_values->items[0];
    sstr_assign(&path, sstr_cstr(value), sstr_len(value));
  } else {
    sstr_assign(&path, "passwords.json", 14);
    fsys_normalize_path(&path);  // where the working folder cannot be looked up, no file is read
  }
  bool ok = true;
  strm* file = strm_open_file(sstr_cstr(&path), 0);
  if (!file) {
    if (given) {
      if (msglog_output_level <= 5)
        msglog_write(5, nullptr, "Failed to open password file at %s", sstr_cstr(&path));
      ok = false;
    }
  } else {
    sstr text{};
    if (read_text(file, &text)) ok = parse_pairs(t, sstr_cstr(&text));
    sstr_drop(&text);
    strm_close(file);
  }
  sstr_drop(&path);
  if (ok && msglog_output_level <= 3)
    msglog_write(3, nullptr, "%ld password(s) loaded", (long)t->count);
  return ok;
}
