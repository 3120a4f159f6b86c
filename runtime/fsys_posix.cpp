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

namespace {

void info_of(const struct stat& st, fsys_stat_info* out) {
  *out = fsys_stat_info{};
  out->dev = (uint64_t)st.st_dev;
  out->ino = (uint64_t)st.st_ino;
  out->mtime_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
  out->ctime_ns = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
  out->nlink = (uint64_t)st.st_nlink;
  if (S_ISREG(st.st_mode)) {
    out->type = FSYS_REGULAR;
    out->size = (uint64_t)st.st_size;
  } else if (S_ISDIR(st.st_mode)) {
    out->type = FSYS_DIRECTORY;
  } else {
    out->type = FSYS_OTHER;
  }
}

// stat or lstat of a byte range. A missing path is a successful answer.
bool stat_as(int (*query)(const char*, struct stat*), const char* path, int64_t len,
             fsys_stat_info* out) {
  struct stat st;
  int err = 0;
  bool copied = at_copy(path, len, false, [&](const char* z) {
    err = query(z, &st) == 0 ? 0 : errno;
    return true;
  });
  if (!copied) return false;
  if (err != 0) {
    // A link loop leads nowhere, like a dangling link.
    if (err != ENOENT && err != ELOOP) {
      errno = err;
      return false;
    }
    *out = fsys_stat_info{};
    out->type = FSYS_MISSING;
    return true;
  }
  info_of(st, out);
  return true;
}

}  // namespace

bool fsys_posix_stat(const char* path, int64_t len, fsys_stat_info* out) {
  return stat_as(stat, path, len, out);
}

namespace {

void posix_destroy(fsys*) {}

bool posix_stat(fsys*, const char* path, int64_t len, fsys_stat_info* out) {
  return stat_as(stat, path, len, out);
}

bool posix_lstat(fsys*, const char* path, int64_t len, fsys_stat_info* out) {
  return stat_as(lstat, path, len, out);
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
    const int error = errno;  // why the listing stopped, for the caller's line
    sstr_drop(&entry_path);
    closedir(d);
    errno = error;
    return ok;
  });
}

bool posix_make_dir(fsys*, const char* path, int64_t len) {
  return at_copy(path, len, false, [](const char* z) { return mkdir(z, 0700) == 0; });
}

// What the removal leaves of the file is read through a descriptor that holds it, not the name.
bool posix_remove(fsys*, const char* path, int64_t len, fsys_stat_info* left) {
  return at_copy(path, len, false, [left](const char* z) {
    int fd = left ? open(z, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    bool removed = unfinished_remove(z);
    const int error = errno;  // why it failed, for the caller's line
    if (left) {
      struct stat st;
      if (fd >= 0 && fstat(fd, &st) == 0) {
        info_of(st, left);
      } else {
        *left = fsys_stat_info{};
        left->type = FSYS_MISSING;
      }
    }
    if (fd >= 0) close(fd);
    errno = error;
    return removed;
  });
}

strm* posix_open(fsys*, const char* path, int64_t len, unsigned flags) {
  return at_copy(path, len, (strm*)nullptr, [flags](const char* z) -> strm* {
    switch (flags & (FSYS_OPEN_READ | FSYS_OPEN_WRITE)) {
      case FSYS_OPEN_READ | FSYS_OPEN_WRITE: return strm_open_file(z, 2);
      case FSYS_OPEN_READ: return strm_open_input_file(z);
      case FSYS_OPEN_WRITE: return strm_open_file(z, 1);
      default: return nullptr;
    }
  });
}

bool posix_rename(fsys*, const char* from, int64_t from_len, const char* to, int64_t to_len) {
  return at_copy(from, from_len, false, [&](const char* z_from) {
    return at_copy(to, to_len, false,
                   [&](const char* z_to) { return unfinished_rename(z_from, z_to); });
  });
}

// A regular file at path that this process may not write to, or whose mode has no write bit
// at all (which root would otherwise write to all the same).
bool write_protected(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode) &&
         ((st.st_mode & 0222) == 0 || faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0);
}

// The output stream of a new replacement file, and its identity; null when either cannot be had,
// the descriptor then closed.
strm* replacement_stream(int fd, fsys_stat_info* created) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return nullptr;
  }
  strm* s = strm_new_output_file(fd);  // closes the descriptor when it fails
  if (s) info_of(st, created);
  return s;
}

// Whether some temporary name of path has nothing under it now. Only a name that lstat finds
// counts as taken: nothing there is opened, and a name that cannot be looked at is left to the
// link to find out. False with errno EEXIST when every name is taken, ENOMEM when memory is short.
bool temp_name_free(const char* path, int64_t len) {
  sstr temp{};
  int error = EEXIST;
  for (int attempt = 0; attempt < FSYS_TEMP_NAMES && error == EEXIST; ++attempt) {
    struct stat st;
    if (!fsys_temp_name(path, len, attempt, &temp))
      error = ENOMEM;
    else if (lstat(sstr_cstr(&temp), &st) != 0)
      error = 0;
  }
  sstr_drop(&temp);
  errno = error;
  return error == 0;
}

// Makes the file under the first temporary name that is free and sets temp to it.
strm* create_named(const char* path, int64_t len, sstr* temp, fsys_stat_info* created) {
  for (int attempt = 0; attempt < FSYS_TEMP_NAMES; ++attempt) {
    if (!fsys_temp_name(path, len, attempt, temp)) {
      errno = ENOMEM;
      return nullptr;
    }
    int fd = unfinished_create(sstr_cstr(temp));
    if (fd < 0) {
      if (errno != EEXIST) return nullptr;
      continue;
    }
    strm* s = replacement_stream(fd, created);
    if (!s) {
      const int error = errno;
      unfinished_remove(sstr_cstr(temp));
      errno = error;
    }
    return s;
  }
  errno = EEXIST;
  return nullptr;
}

// The file is made without a name where the file system allows it: nothing can take it for
// another's or leave it behind while it is written, and it gets a temporary name only to be
// renamed (see link_into_place). Elsewhere it is made under the first temporary name that is
// free, and an interruption removes it. A name that is taken is left as it is and the next name
// tried: whatever has it may be the user's (a partial download of a trace, say), which no lock or
// content tells from a killed run's leftover. Where every name is taken the trace could never be
// placed: a file without a name is not written then either.
strm* posix_open_replacement(fsys*, const char* path, int64_t len, sstr* temp,
                             fsys_stat_info* created) {
  if (at_copy(path, len, true, write_protected)) {
    errno = EACCES;
    return nullptr;
  }
  int64_t folder_len;
  fsys_path_dirname(path, len, &folder_len);
  int unnamed = at_copy(path, folder_len, -1, unfinished_create_unnamed);
  if (unnamed < 0) return create_named(path, len, temp, created);
  if (!temp_name_free(path, len)) {
    const int error = errno;
    close(unnamed);
    errno = error;
    return nullptr;
  }
  sstr_set_len(temp, 0);
  return replacement_stream(unnamed, created);
}

// The hold is a second descriptor of the open file (as a number one higher, 0 being none). It
// shares the file's open description, so it keeps the write-back errors of the whole file system
// from the file's creation on (each open file learns of an error once), and the file's lock
// through the close of the writing descriptor; it needs no read permission, which a trace made
// under a strict umask lacks.
fsys_hold posix_hold_for_sync(fsys*, strm* s) {
  int fd = strm_output_file_fd(s);
  int held = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return held < 0 ? 0 : (fsys_hold)held + 1;
}

// Removes the temporary file of a placing that failed for the reason error, which errno tells
// afterwards. Where the removal fails too, the file stays, and placed names it and says why.
void remove_failed(const char* temp, int error, fsys_placed* placed) {
  if (!unfinished_remove(temp)) {
    placed->stays_error = errno;
    if (!sstr_assign(&placed->stays, temp, (int64_t)strlen(temp))) sstr_set_len(&placed->stays, 0);
  }
  errno = error;
}

// The writing descriptor is closed first, so that what its close reports comes before the
// rename; the held descriptor then renames the file once it has its lock again and the
// temporary name still holds it. The lock is not lost in between where locks belong to the open
// file (flock); where the system drops them at any close, another program may take the file for
// a leftover in that moment, and the trace fails without touching what that program made.
int place_closed(strm* s, int held, const char* temp, const char* path, fsys_placed* placed) {
  bool closed = strm_close(s) == 0;
  const int close_error = errno;
  if (!unfinished_reclaim(held, temp)) {
    errno = closed ? 0 : close_error;  // another program took it: the system gave no reason
    return closed ? FSYS_TEMP_TAKEN : FSYS_NOT_CLOSED;
  }
  int placing = !closed                          ? FSYS_NOT_CLOSED
                : !unfinished_rename(temp, path) ? FSYS_NOT_RENAMED
                                                 : FSYS_PLACED;
  if (placing != FSYS_PLACED) {
    remove_failed(temp, closed ? errno : close_error, placed);
    return placing;
  }
  struct stat st;
  if (fstat(held, &st) != 0) return FSYS_NOT_RENAMED;
  info_of(st, &placed->file);
  return FSYS_PLACED;
}

// Without a second descriptor the file keeps its lock only while the writing one is open: a sync
// learns all that a close could report, and the close comes after the rename.
int place_synced(strm* s, int fd, const char* temp, const char* path, fsys_placed* placed) {
  int placing = fsync(fd) != 0                   ? FSYS_NOT_CLOSED
                : !unfinished_rename(temp, path) ? FSYS_NOT_RENAMED
                                                 : FSYS_PLACED;
  int error = errno;
  struct stat st;
  if (placing != FSYS_PLACED) {
    remove_failed(temp, error, placed);
  } else if (fstat(fd, &st) != 0) {
    placing = FSYS_NOT_RENAMED;
    error = errno;
  } else {
    info_of(st, &placed->file);
  }
  strm_close(s);  // nothing is left for it to write back
  if (placing != FSYS_PLACED) errno = error;
  return placing;
}

// Gives the whole file open as fd, which has no name, the first free temporary name beside path
// and renames it from there onto path. A link never replaces what has its name, so whatever has
// a temporary name stays as it is, and the file has one only for this moment. FSYS_NAMES_TAKEN
// when every one is taken by then.
int link_into_place(int fd, const char* path, int64_t len, fsys_placed* placed) {
  sstr temp{};
  int placing = FSYS_NAMES_TAKEN;
  for (int attempt = 0; attempt < FSYS_TEMP_NAMES && placing == FSYS_NAMES_TAKEN; ++attempt) {
    if (!fsys_temp_name(path, len, attempt, &temp)) {
      placing = FSYS_NOT_RENAMED;
    } else if (unfinished_link(fd, sstr_cstr(&temp))) {
      placing = unfinished_rename(sstr_cstr(&temp), path) ? FSYS_PLACED : FSYS_NOT_RENAMED;
      if (placing != FSYS_PLACED) remove_failed(sstr_cstr(&temp), errno, placed);
    } else if (errno != EEXIST) {
      placing = FSYS_NOT_RENAMED;
    }
  }
  const int error = errno;
  sstr_drop(&temp);
  errno = error;
  if (placing != FSYS_PLACED) return placing;
  struct stat st;
  if (fstat(fd, &st) != 0) return FSYS_NOT_RENAMED;
  info_of(st, &placed->file);
  return FSYS_PLACED;
}

// A file without a name is closed, or synced where there is no hold, before it gets one, as a
// named file is before its rename.
int place_unnamed(strm* s, fsys_hold hold, const char* path, int64_t len, fsys_placed* placed) {
  return at_copy(path, len, -1, [&](const char* z) {
    int fd = strm_output_file_fd(s);
    if (fd < 0) {
      strm_close(s);
      return (int)FSYS_NOT_RENAMED;
    }
    if (hold) {
      if (strm_close(s) != 0) return (int)FSYS_NOT_CLOSED;
      return link_into_place((int)(hold - 1), z, len, placed);
    }
    int placing = fsync(fd) != 0 ? (int)FSYS_NOT_CLOSED : link_into_place(fd, z, len, placed);
    const int error = errno;
    strm_close(s);  // nothing is left for it to write back
    errno = error;
    return placing;
  });
}

int posix_place_replacement(fsys*, strm* s, fsys_hold hold, const char* temp, int64_t temp_len,
                            const char* path, int64_t len, fsys_placed* placed) {
  if (temp_len == 0) return place_unnamed(s, hold, path, len, placed);
  return at_copy(temp, temp_len, -1, [&](const char* z_temp) {
    return at_copy(path, len, -1, [&](const char* z) {
      int fd = strm_output_file_fd(s);
      if (fd < 0) {
        strm_close(s);
        return (int)FSYS_NOT_RENAMED;
      }
      return hold ? place_closed(s, (int)(hold - 1), z_temp, z, placed)
                  : place_synced(s, fd, z_temp, z, placed);
    });
  });
}

// One syncfs makes every file written to the file system durable, with its folder entry: one
// wait for the disk however many traces a batch holds.
bool posix_sync_held(fsys*, fsys_hold hold) { return syncfs((int)(hold - 1)) == 0; }

void posix_release_held(fsys*, fsys_hold hold) { close((int)(hold - 1)); }

const fsys_ops posix_ops = {posix_destroy,
                            posix_stat,
                            posix_lstat,
                            posix_list,
                            posix_make_dir,
                            posix_remove,
                            posix_open,
                            posix_rename,
                            posix_open_replacement,
                            posix_place_replacement,
                            posix_hold_for_sync,
                            posix_sync_held,
                            posix_release_held};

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
