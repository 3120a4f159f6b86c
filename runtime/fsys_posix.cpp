// POSIX backend of the file-system object.
#include "runtime/fsys.h"

#include "runtime/fsys_temp_path.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// Runs use(path) on a NUL-terminated copy of the byte range; `failed` when memory is short.
template <typename R, typename Use>
R at_copy(const char* path, int64_t len, R failed, Use use) {
  return fsys_with_temp_path(
      failed, [&](sstr* copy) { return sstr_assign(copy, path, len) != nullptr; },
      [&](const char* copy, int64_t) { return use(copy); });
}

}  // namespace

// stat (following symbolic links) of a byte range. A missing path is a successful answer.
bool fsys_posix_stat(const char* path, int64_t len, fsys_stat_info* out) {
  struct stat st;
  int err = 0;
  bool copied = at_copy(path, len, false, [&](const char* z) {
    err = stat(z, &st) == 0 ? 0 : errno;
    return true;
  });
  if (!copied) return false;
  *out = fsys_stat_info{};
  if (err != 0) {
    if (err != ENOENT) return false;
    out->type = FSYS_MISSING;
    return true;
  }
  out->dev = (uint64_t)st.st_dev;
  out->ino = (uint64_t)st.st_ino;
  if (S_ISREG(st.st_mode)) {
    out->type = FSYS_REGULAR;
    out->size = (uint64_t)st.st_size;
  } else if (S_ISDIR(st.st_mode)) {
    out->type = FSYS_DIRECTORY;
  } else {
    out->type = FSYS_OTHER;
  }
  return true;
}

namespace {

void posix_destroy(fsys*) {}

bool posix_stat(fsys*, const char* path, int64_t len, fsys_stat_info* out) {
  return fsys_posix_stat(path, len, out);
}

// Regular files and folders only; an entry that cannot be stat'ed is left out.
void posix_list(fsys*, const char* path, int64_t len, fsys_listing* out) {
  at_copy(path, len, false, [&](const char* dir) {
    DIR* d = opendir(dir);
    if (!d) return false;
    sstr entry_path{};
    while (struct dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      fsys_stat_info info;
      if (sstr_assign_printf(&entry_path, "%.*s/%s", (int)len, path, e->d_name) >= 0 &&
          fsys_posix_stat(sstr_cstr(&entry_path), sstr_len(&entry_path), &info) &&
          (info.type == FSYS_REGULAR || info.type == FSYS_DIRECTORY))
        fsys_listing_insert(out, e->d_name, (int64_t)strlen(e->d_name), &info);
    }
    sstr_drop(&entry_path);
    closedir(d);
    return true;
  });
}

bool posix_make_dir(fsys*, const char* path, int64_t len) {
  return at_copy(path, len, false, [](const char* z) { return mkdir(z, 0700) == 0; });
}

bool posix_remove(fsys*, const char* path, int64_t len) {
  return at_copy(path, len, false, [](const char* z) { return remove(z) == 0; });
}

strm* posix_open(fsys*, const char* path, int64_t len, unsigned flags) {
  int mode;
  switch (flags & (FSYS_OPEN_READ | FSYS_OPEN_WRITE)) {
    case FSYS_OPEN_READ | FSYS_OPEN_WRITE: mode = 2; break;
    case FSYS_OPEN_READ: mode = 0; break;
    case FSYS_OPEN_WRITE: mode = 1; break;
    default: return nullptr;
  }
  return at_copy(path, len, (strm*)nullptr,
                 [mode](const char* z) { return strm_open_file(z, mode); });
}

strm* posix_map(fsys*, const char* path, int64_t len) {
  return at_copy(path, len, (strm*)nullptr, strm_map_file);
}

const fsys_ops posix_ops = {posix_destroy, posix_stat, posix_list, posix_make_dir,
                            posix_remove,  posix_open, posix_map};

}  // namespace

fsys* fsys_posix_new(const char* root, int64_t len) {
  fsys* fs = fsys_new(root, len);
  if (!fs) return nullptr;
  fs->ops = &posix_ops;
  fsys_stat_info info;
  if (!fsys_posix_stat(sstr_cstr(&fs->root), sstr_len(&fs->root), &info) ||
      info.type != FSYS_DIRECTORY) {
    fsys_free(fs);
    return nullptr;
  }
  return fs;
}
