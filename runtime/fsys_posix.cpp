// POSIX backend of the file-system object.
#include "runtime/fsys.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

// stat (following symbolic links) of a byte range. A missing path is a successful answer.
bool fsys_posix_stat(const char* path, int64_t len, fsys_stat_info* out) {
  sstr z{};
  if (!sstr_assign(&z, path, len)) return false;
  struct stat st;
  int r = stat(sstr_cstr(&z), &st);
  int err = errno;
  sstr_drop(&z);
  *out = fsys_stat_info{};
  if (r != 0) {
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
  sstr dir{};
  if (!sstr_assign(&dir, path, len)) return;
  DIR* d = opendir(sstr_cstr(&dir));
  if (d) {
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
  }
  sstr_drop(&dir);
}

bool posix_make_dir(fsys*, const char* path, int64_t len) {
  sstr z{};
  if (!sstr_assign(&z, path, len)) return false;
  bool ok = mkdir(sstr_cstr(&z), 0700) == 0;
  sstr_drop(&z);
  return ok;
}

bool posix_remove(fsys*, const char* path, int64_t len) {
  sstr z{};
  if (!sstr_assign(&z, path, len)) return false;
  bool ok = remove(sstr_cstr(&z)) == 0;
  sstr_drop(&z);
  return ok;
}

strm* posix_open(fsys*, const char* path, int64_t len, unsigned flags) {
  int mode;
  switch (flags & (FSYS_OPEN_READ | FSYS_OPEN_WRITE)) {
    case FSYS_OPEN_READ | FSYS_OPEN_WRITE: mode = 2; break;
    case FSYS_OPEN_READ: mode = 0; break;
    case FSYS_OPEN_WRITE: mode = 1; break;
    default: return nullptr;
  }
  sstr z{};
  if (!sstr_assign(&z, path, len)) return nullptr;
  strm* s = strm_open_file(sstr_cstr(&z), mode);
  sstr_drop(&z);
  return s;
}

strm* posix_map(fsys*, const char* path, int64_t len) {
  sstr z{};
  if (!sstr_assign(&z, path, len)) return nullptr;
  strm* s = strm_map_file(sstr_cstr(&z));
  sstr_drop(&z);
  return s;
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
