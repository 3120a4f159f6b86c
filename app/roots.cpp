#include "app/roots.h"

#include <string.h>

#include "runtime/msglog.h"

// The parent folder of an absolute path, '/' included; false when the path
// has none (empty, "/", or a name right under the file-system root).
static bool parent_of(const sstr* path, int64_t* parent_len) {
  const char* p = sstr_cstr(path);
  int64_t n = sstr_len(path);
  if (n == 0 || (n == 1 && p[0] == '/')) return false;
  for (int64_t i = p[n - 1] == '/' ? n - 2 : n - 1; i >= 1; i--) {
    if (p[i] == '/') {
      *parent_len = i + 1;
      return true;
    }
  }
  return false;
}

// Whether two parent folders are one folder: the same text, or, for two spellings through
// symbolic links, the same existing folder.
static bool same_folder(const char* a, int64_t a_len, const char* b, int64_t b_len) {
  if (a_len == b_len && memcmp(a, b, (size_t)a_len) == 0) return true;
  fsys_stat_info a_info, b_info;
  return fsys_posix_stat(a, a_len, &a_info) && a_info.type == FSYS_DIRECTORY &&
         fsys_posix_stat(b, b_len, &b_info) && b_info.type == FSYS_DIRECTORY &&
         a_info.dev == b_info.dev && a_info.ino == b_info.ino;
}

int roots_common_root(sstr_vec* inputs, sstr* common_root) {
  const char* root = nullptr;
  int64_t root_len = 0;
  bool one_root = true;
  for (int64_t i = 0; i < inputs->count; i++) {
    const sstr* path = &inputs->items[i];
    int64_t len;
    if (!parent_of(path, &len)) {
      if (msglog_output_level <= 6)
        msglog_write(6, nullptr, "Could not find root for %.*s", (int)sstr_len(path),
                     sstr_cstr(path));
      return ROOTS_NO_COMMON_ROOT;
    }
    if (!root) {
      root = sstr_cstr(path);
      root_len = len;
    } else if (one_root) {
      one_root = same_folder(root, root_len, sstr_cstr(path), len);
    }
  }
  if (!root) return ROOTS_NO_COMMON_ROOT;
  if (!one_root) {
    if (msglog_output_level <= 6)
      msglog_write(6, nullptr, "No common root detected for all inputs");
    return ROOTS_NO_COMMON_ROOT;
  }
  if (!sstr_assign(common_root, root, root_len)) return ROOTS_NO_COMMON_ROOT;
  // Each input loses its own parent: under another spelling it is the same folder.
  for (int64_t i = 0; i < inputs->count; i++) {
    sstr* path = &inputs->items[i];
    int64_t len = 0;
    parent_of(path, &len);
    sstr_erase(path, 0, len);
  }
  return 0;
}

int roots_make_file_systems(const sstr* common_root, const sstr_vec* output_dirs, fsys** input_fs,
                            fsys** output_fs) {
  *input_fs = fsys_posix_new(sstr_cstr(common_root), sstr_len(common_root));
  *output_fs = *input_fs;
  if (!*input_fs) return ROOTS_UNUSABLE;
  if (!output_dirs || output_dirs->count == 0) return 0;
  const sstr* dir = &output_dirs->items[0];
  *output_fs = fsys_posix_new(sstr_cstr(dir), sstr_len(dir));
  if (!*output_fs) {
    if (msglog_output_level <= 5)
      msglog_write(5, nullptr, "Invalid output path: %s", sstr_cstr(dir));
    return ROOTS_UNUSABLE;
  }
  return 0;
}
