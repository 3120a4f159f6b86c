// The passwords file: the input is written to an in-memory file and loaded by its path into a
// password table the way the command line loads a given file. Every stored key must be
// "default" or upper-case hexadecimal digits, and an eight-digit key must be what its device
// finds.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "app/passwords.h"
#include "quiet_log.h"

namespace {

std::string g_path;
int g_fd = -1;

bool IsUpperHex(const sstr* key) {
  const char* text = sstr_cstr(key);
  for (int64_t i = 0; i < sstr_len(key); ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F'))) return false;
  return true;
}

void CheckEntry(const password_table* table, const password_entry* entry) {
  const sstr* key = &entry->key;
  const bool is_default = sstr_len(key) == 7 && memcmp(sstr_cstr(key), "default", 7) == 0;
  if (!is_default && !IsUpperHex(key)) __builtin_trap();
  if (sstr_len(key) == 8 && !is_default) {
    const uint32_t device = (uint32_t)strtoul(sstr_cstr(key), nullptr, 16);
    if (password_table_for_device(table, device) != &entry->password) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_log(0);
  // A file on disk would cost a journal write per input.
  g_fd = memfd_create("passwords.json", 0);
  if (g_fd < 0) __builtin_trap();
  g_path = "/proc/self/fd/" + std::to_string(g_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != (ssize_t)size) __builtin_trap();

  sstr_vec values{};
  sstr path{};
  if (!sstr_assign(&path, g_path.data(), (int64_t)g_path.size()) || !sstr_vec_push(&values, &path))
    __builtin_trap();
  password_table table{};
  if (!passwords_load(&table, &values)) __builtin_trap();
  for (int32_t slot = 0; slot < table.capacity; ++slot)
    if (table.control[slot] != 0) CheckEntry(&table, &table.entries[slot]);
  password_table_free(&table);
  sstr_vec_free(&values);
  return 0;
}
