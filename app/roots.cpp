#include "app/roots.h"

#include "runtime/msglog.h"
#include "runtime/path_set.h"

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

int roots_common_root(sstr_vec* inputs, sstr* common_root) {
  path_set parents{};
  const sstr* first_parent = nullptr;
  int64_t first_len = 0;
  int result = 0;
  for (int64_t i = 0; i < inputs->count && result == 0; i++) {
    const sstr* path = &inputs->items[i];
    int64_t len;
    if (!parent_of(path, &len)) {
      if (msglog_output_level <= 6)
        msglog_write(6, nullptr, "Could not find root for %.*s", (int)sstr_len(path),
                     sstr_cstr(path));
      result = ROOTS_NO_COMMON_ROOT;
      break;
    }
    if (path_set_contains(&parents, sstr_cstr(path), len)) continue;
    if (!path_set_add(&parents, sstr_cstr(path), len)) {
      result = ROOTS_NO_COMMON_ROOT;
      break;
    }
    if (!first_parent) {
      first_parent = path;
      first_len = len;
    }
  }
  if (result == 0 && parents.count == 0) result = ROOTS_NO_COMMON_ROOT;
  if (result == 0 && parents.count > 1) {
    if (msglog_output_level <= 6)
      msglog_write(6, nullptr, "No common root detected for all inputs");
    result = ROOTS_NO_COMMON_ROOT;
  }
  if (result == 0 && !sstr_assign(common_root, sstr_cstr(first_parent), first_len))
    result = ROOTS_NO_COMMON_ROOT;
  path_set_free(&parents);
  if (result != 0) return result;
  for (int64_t i = 0; i < inputs->count; i++) {
    sstr* path = &inputs->items[i];
    int64_t k = first_len < sstr_len(path) ? first_len : sstr_len(path);
    sstr_erase(path, 0, k);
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
