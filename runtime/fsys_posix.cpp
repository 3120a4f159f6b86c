// POSIX backend of the file-system object.
#include "runtime/fsys.h"

#include "runtime/fsys_temp_path.h"
#include "runtime/unfinished.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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
  out->mtime_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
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

// Regular files, folders and the entries that cannot be stat'ed (a name gone in between is no
// entry any more; other kinds are no inputs).
bool posix_list(fsys*, const char* path, int64_t len, fsys_listing* out) {
  return at_copy(path, len, false, [&](const char* dir) {
    DIR* d = opendir(dir);
    if (!d) return false;
    sstr entry_path{};
    bool ok = true;
    for (;;) {
      errno = 0;
      struct dirent* e = readdir(d);
      if (!e) {
        ok &= errno == 0;
        break;
      }
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      fsys_stat_info info;
      if (sstr_assign_printf(&entry_path, "%.*s/%s", (int)len, path, e->d_name) < 0) {
        ok = false;
        continue;
      }
      if (!fsys_posix_stat(sstr_cstr(&entry_path), sstr_len(&entry_path), &info)) {
        info = fsys_stat_info{};
        info.type = FSYS_UNKNOWN;
      }
      if (info.type != FSYS_MISSING && info.type != FSYS_OTHER)
        ok &= fsys_listing_insert(out, e->d_name, (int64_t)strlen(e->d_name), &info);
    }
    sstr_drop(&entry_path);
    closedir(d);
    return ok;
  });
}

bool posix_make_dir(fsys*, const char* path, int64_t len) {
  return at_copy(path, len, false, [](const char* z) { return mkdir(z, 0700) == 0; });
}

bool posix_remove(fsys*, const char* path, int64_t len) {
  return at_copy(path, len, false, unfinished_remove);
}

// A new file is one the process has not finished: an interruption removes it.
strm* open_new(const char* path) {
  int fd = unfinished_create(path);
  if (fd < 0) return nullptr;
  strm* s = strm_new_synced_file(fd);
  if (!s) unfinished_remove(path);
  return s;
}

strm* posix_open(fsys*, const char* path, int64_t len, unsigned flags) {
  return at_copy(path, len, (strm*)nullptr, [flags](const char* z) -> strm* {
    if (flags & FSYS_OPEN_NEW) return (flags & FSYS_OPEN_READ) ? nullptr : open_new(z);
    switch (flags & (FSYS_OPEN_READ | FSYS_OPEN_WRITE)) {
      case FSYS_OPEN_READ | FSYS_OPEN_WRITE: return strm_open_file(z, 2);
      case FSYS_OPEN_READ: return strm_open_input_file(z);
      case FSYS_OPEN_WRITE: return strm_open_file(z, 1);
      default: return nullptr;
    }
  });
}

// fsync of the folder part of path ("." when there is none): the folder's entries survive a
// crash.
bool sync_folder_of(const char* path, int64_t len) {
  int64_t dir_len;
  fsys_path_dirname(path, len, &dir_len);
  return at_copy(path, dir_len, false, [](const char* dir) {
    int fd = open(*dir ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
  });
}

bool posix_rename(fsys*, const char* from, int64_t from_len, const char* to, int64_t to_len) {
  return at_copy(from, from_len, false,
                 [&](const char* z_from) {
                   return at_copy(to, to_len, false, [&](const char* z_to) {
                     return unfinished_rename(z_from, z_to);
                   });
                 }) &&
         sync_folder_of(to, to_len);
}

const fsys_ops posix_ops = {posix_destroy, posix_stat, posix_list,  posix_make_dir,
                            posix_remove,  posix_open, posix_rename};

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
