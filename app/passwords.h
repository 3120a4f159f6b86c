// Passwords for encrypted inputs: a hash table of key/password pairs, loaded
// from a passwords file. A device is looked up by its identifier
// written as eight upper-case hexadecimal digits, then by "default".
#ifndef VANDREL_APP_PASSWORDS_H
#define VANDREL_APP_PASSWORDS_H

#include <stdint.h>

#include "runtime/sstr.h"
#include "runtime/text_table.h"

struct password_entry {
  sstr key;
  sstr password;
};

// A zeroed record is an empty table. The table owns its keys and passwords.
typedef text_table<password_entry> password_table;

// Moves key and password into the table. False, with both left to the caller,
// when the key is already present or the table cannot grow.
bool password_table_insert(password_table* t, sstr* key, sstr* password);
// The password stored under the key, or null.
const sstr* password_table_find(const password_table* t, const char* key, int64_t key_len);
// The password for a device: its "%08X" key, else "default", else null.
const sstr* password_table_for_device(const password_table* t, uint32_t device_id);
// Releases every entry and both arrays, leaving an empty table.
void password_table_free(password_table* t);

// Loads the passwords file into the table: the single value of
// password_file_values (absolute and normalised), or "passwords.json" in the
// working directory when there is none. A missing default file gives an empty
// table; false (stop with exit code 129) when a given file cannot be opened or
// the pattern cannot be compiled. Passwords never reach the log.
bool passwords_load(password_table* t, const sstr_vec* password_file_values);

#endif
