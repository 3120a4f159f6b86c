// File-system object: root handling, root-relative operations, path helpers and normalisation.
#include "runtime/fsys.h"

#include "runtime/fsys_temp_path.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void base_destroy(fsys*) {}
bool base_stat(fsys*, const char*, int64_t, fsys_stat_info*) { return false; }
bool base_list(fsys*, const char*, int64_t, fsys_listing*) { return false; }
bool base_make_dir(fsys*, const char*, int64_t) { return false; }

const fsys_ops base_ops = {base_destroy, base_stat, base_stat, base_list, base_make_dir,
                           nullptr,      nullptr,   nullptr,   nullptr,   nullptr,
                           nullptr,      nullptr,   nullptr};

// Runs use(root + path, length); `failed` when memory is short.
template <typename R, typename Use>
R at_full_path(fsys* fs, const char* path, int64_t len, R failed, Use use) {
  return fsys_with_temp_path(
      failed, [&](sstr* full) { return fsys_path_join(fs, path, len, full); }, use);
}

}  // namespace

bool fsys_init(fsys* fs, const char* root, int64_t len) {
  if (!fs || !root || len <= 0 || root[len - 1] != '/') return false;
  fs->ops = &base_ops;
  fs->root = sstr{};
  return sstr_assign(&fs->root, root, len) != nullptr;
}

fsys* fsys_new(const char* root, int64_t len) {
  fsys* fs = (fsys*)calloc(1, sizeof(fsys));
  if (fs && !fsys_init(fs, root, len)) {
    free(fs);
    return nullptr;
  }
  return fs;
}

void fsys_destroy(fsys* fs) {
  if (!fs) return;
  fs->ops->destroy(fs);
  sstr_drop(&fs->root);
}

void fsys_free(fsys* fs) {
  fsys_destroy(fs);
  free(fs);
}

bool fsys_stat(fsys* fs, const char* path, int64_t len, fsys_stat_info* out) {
  if (!fs || !out) return false;
  return at_full_path(fs, path, len, false,
                      [&](const char* full, int64_t n) { return fs->ops->stat(fs, full, n, out); });
}

bool fsys_lstat(fsys* fs, const char* path, int64_t len, fsys_stat_info* out) {
  if (!fs || !out) return false;
  return at_full_path(fs, path, len, false, [&](const char* full, int64_t n) {
    return fs->ops->lstat(fs, full, n, out);
  });
}

bool fsys_list(fsys* fs, const char* path, int64_t len, fsys_listing* out) {
  if (!fs || !out) return false;
  bool listed = at_full_path(fs, path, len, false, [&](const char* full, int64_t n) {
    return fs->ops->list(fs, full, n, out);
  });

  // Backends that list full paths: strip the root and one '/' after it.
  const int64_t root_len = sstr_len(&fs->root);
  if (root_len == 0) return listed;
  fsys_listing_iter it;
  fsys_listing_iter_init(&it, out);
  while (const fsys_listing_node* entry = fsys_listing_iter_next(&it)) {
    sstr* name = (sstr*)&entry->name;
    if (sstr_len(name) >= root_len &&
        memcmp(sstr_cstr(name), sstr_cstr(&fs->root), (size_t)root_len) == 0) {
      sstr_erase(name, 0, root_len);
      if (sstr_len(name) > 0 && sstr_cstr(name)[0] == '/') sstr_erase(name, 0, 1);
    }
  }
  return listed;
}

bool fsys_make_dir(fsys* fs, const char* path, int64_t len) {
  fsys_stat_info info;
  if (!fsys_stat(fs, path, len, &info)) return false;
  if (info.type == FSYS_DIRECTORY) return true;
  if (info.type != FSYS_MISSING) {
    errno = EEXIST;
    return false;
  }
  if (at_full_path(fs, path, len, false,
                   [&](const char* full, int64_t n) { return fs->ops->make_dir(fs, full, n); }))
    return true;
  // Another run on the same inputs may have made it in between.
  const int error = errno;
  if (fsys_stat(fs, path, len, &info) && info.type == FSYS_DIRECTORY) return true;
  errno = error;
  return false;
}

bool fsys_make_dirs(fsys* fs, const char* path, int64_t len, int64_t* failed_len) {
  sstr partial{};
  bool ok = true;
  for (int64_t i = 0; ok && i < len;) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    int64_t end = i;
    while (end < len && path[end] != '/') ++end;
    ok = sstr_append(&partial, "/", 1) && sstr_append(&partial, path + i, end - i) &&
         fsys_make_dir(fs, sstr_cstr(&partial), sstr_len(&partial));
    if (!ok && failed_len) *failed_len = end;
    i = end;
  }
  const int error = errno;
  sstr_drop(&partial);
  errno = error;
  return ok;
}

bool fsys_remove(fsys* fs, const char* path, int64_t len) {
  if (!fs || !fs->ops->remove) return false;
  return at_full_path(fs, path, len, false, [&](const char* full, int64_t n) {
    return fs->ops->remove(fs, full, n, nullptr);
  });
}

bool fsys_remove_name(fsys* fs, const char* path, int64_t len, fsys_stat_info* left) {
  if (!fs || !left || !fs->ops->remove) return false;
  return at_full_path(fs, path, len, false, [&](const char* full, int64_t n) {
    return fs->ops->remove(fs, full, n, left);
  });
}

strm* fsys_open(fsys* fs, const char* path, int64_t len, unsigned flags) {
  if (!fs || !fs->ops->open) return nullptr;
  return at_full_path(fs, path, len, (strm*)nullptr, [&](const char* full, int64_t n) {
    return fs->ops->open(fs, full, n, flags);
  });
}

bool fsys_rename(fsys* fs, const char* from, int64_t from_len, const char* to, int64_t to_len) {
  if (!fs || !fs->ops->rename) return false;
  return at_full_path(fs, from, from_len, false, [&](const char* full_from, int64_t from_n) {
    return at_full_path(fs, to, to_len, false, [&](const char* full_to, int64_t to_n) {
      return fs->ops->rename(fs, full_from, from_n, full_to, to_n);
    });
  });
}

strm* fsys_open_replacement(fsys* fs, const char* path, int64_t len, sstr* temp,
                            fsys_stat_info* created) {
  if (!fs || !temp || !created || !fs->ops->open_replacement) {
    errno = EINVAL;
    return nullptr;
  }
  // A name the file system cannot hold would be found out only at the rename, after the whole
  // file was written.
  int64_t name_len;
  fsys_path_basename(path, len, &name_len);
  if (name_len > FSYS_NAME_MAX) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  return at_full_path(fs, path, len, (strm*)nullptr, [&](const char* full, int64_t n) -> strm* {
    strm* s = fs->ops->open_replacement(fs, full, n, temp, created);
    // The backend names the file by its full path, which begins with the root; a file without a
    // name has none.
    if (s) sstr_erase(temp, 0, sstr_len(&fs->root));
    return s;
  });
}

int fsys_place_replacement(fsys* fs, strm* s, fsys_hold hold, const char* temp, int64_t temp_len,
                           const char* path, int64_t len, fsys_placed* placed) {
  if (!s) return FSYS_NOT_RENAMED;
  int placing = -1;  // the backend was not reached: s is still open
  if (fs && placed && fs->ops->place_replacement) {
    sstr_set_len(&placed->stays, 0);
    placing = at_full_path(fs, path, len, -1, [&](const char* full, int64_t n) {
      if (temp_len == 0) return fs->ops->place_replacement(fs, s, hold, "", 0, full, n, placed);
      return at_full_path(fs, temp, temp_len, -1, [&](const char* full_temp, int64_t temp_n) {
        return fs->ops->place_replacement(fs, s, hold, full_temp, temp_n, full, n, placed);
      });
    });
    // The backend names the file that stays by its full path, which begins with the root.
    const int error = errno;
    if (sstr_len(&placed->stays) > 0) sstr_erase(&placed->stays, 0, sstr_len(&fs->root));
    errno = error;
  }
  if (placing >= 0) return placing;
  strm_close(s);
  return FSYS_NOT_RENAMED;
}

fsys_hold fsys_hold_for_sync(fsys* fs, strm* s) {
  if (!fs || !s || !fs->ops->hold_for_sync) {
    errno = EINVAL;
    return 0;
  }
  return fs->ops->hold_for_sync(fs, s);
}

bool fsys_sync_held(fsys* fs, fsys_hold hold) {
  return fs && hold != 0 && fs->ops->sync_held && fs->ops->sync_held(fs, hold);
}

void fsys_release_held(fsys* fs, fsys_hold hold) {
  if (fs && hold != 0 && fs->ops->release_held) fs->ops->release_held(fs, hold);
}

bool fsys_temp_name(const char* path, int64_t len, int attempt, sstr* out) {
  if (attempt < 0 || attempt >= FSYS_TEMP_NAMES) return false;
  char suffix[8];
  int suffix_len = attempt ? snprintf(suffix, sizeof suffix, ".part%d", attempt)
                           : snprintf(suffix, sizeof suffix, ".part");
  int64_t base_len;
  const char* base = fsys_path_basename(path, len, &base_len);
  int64_t keep = base_len;
  if (keep > FSYS_NAME_MAX - suffix_len) {
    keep = FSYS_NAME_MAX - suffix_len;
    while (keep > 0 && ((unsigned char)base[keep] & 0xC0) == 0x80) --keep;
  }
  return sstr_assign(out, path, base - path + keep) && sstr_append(out, suffix, suffix_len);
}

namespace {

struct walk_step {
  uint64_t dev, ino;
  const walk_step* parent;
};

bool list_tree(fsys* fs, const char* path, int64_t len, fsys_listing* out, const walk_step* walk) {
  fsys_listing listing{};
  bool whole = fsys_list(fs, path, len, &listing);
  fsys_listing_iter it;
  fsys_listing_iter_init(&it, &listing);
  while (const fsys_listing_node* entry = fsys_listing_iter_next(&it)) {
    sstr name{};
    bool ok = len == 0 || (sstr_append(&name, path, len) && sstr_append(&name, "/", 1));
    if (ok && sstr_append(&name, sstr_cstr(&entry->name), sstr_len(&entry->name)) &&
        !fsys_listing_find(out, sstr_cstr(&name))) {
      fsys_listing_insert(out, sstr_cstr(&name), sstr_len(&name), &entry->value);
      bool on_walk = false;
      for (const walk_step* w = walk; w; w = w->parent)
        on_walk |= w->dev == entry->value.dev && w->ino == entry->value.ino;
      if (entry->value.type == FSYS_DIRECTORY && !on_walk) {
        walk_step here = {entry->value.dev, entry->value.ino, walk};
        whole &= list_tree(fs, sstr_cstr(&name), sstr_len(&name), out, &here);
      }
    }
    sstr_drop(&name);
  }
  fsys_listing_free(&listing);
  return whole;
}

}  // namespace

bool fsys_list_tree(fsys* fs, const char* path, int64_t len, fsys_listing* out) {
  fsys_stat_info info;
  if (!fsys_stat(fs, path, len, &info)) return false;
  walk_step top = {info.dev, info.ino, nullptr};
  return list_tree(fs, path, len, out, &top);
}

bool fsys_entry_key(fsys* fs, const char* path, int64_t len, sstr* key) {
  int64_t dir_len, name_len;
  fsys_path_dirname(path, len, &dir_len);
  const char* name = fsys_path_basename(path, len, &name_len);
  fsys_stat_info folder;
  if (!fsys_stat(fs, path, dir_len, &folder) || folder.type != FSYS_DIRECTORY)
    return sstr_append(key, "p", 1) && sstr_append(key, path, len);
  char id[1 + 2 * sizeof(uint64_t)] = {'f'};
  memcpy(id + 1, &folder.dev, sizeof folder.dev);
  memcpy(id + 1 + sizeof folder.dev, &folder.ino, sizeof folder.ino);
  return sstr_append(key, id, sizeof id) && sstr_append(key, name, name_len);
}

// ---- path helpers ----

const char* fsys_path_basename(const char* path, int64_t len, int64_t* out_len) {
  int64_t start = len;
  while (start > 0 && path[start - 1] != '/') --start;
  *out_len = len - start;
  return path + start;
}

const char* fsys_path_extension(const char* path, int64_t len, int64_t* out_len) {
  int64_t base_len;
  const char* base = fsys_path_basename(path, len, &base_len);
  for (int64_t i = base_len; i > 0; --i) {
    if (base[i - 1] == '.') {
      *out_len = base_len - i;
      return base + i;
    }
  }
  *out_len = 0;
  return base + base_len;
}

const char* fsys_path_stem(const char* path, int64_t len, int64_t* out_len) {
  int64_t base_len, ext_len;
  const char* base = fsys_path_basename(path, len, &base_len);
  fsys_path_extension(base, base_len, &ext_len);
  bool has_dot = memchr(base, '.', (size_t)base_len) != nullptr;
  *out_len = has_dot && ext_len > 0 ? base_len - ext_len - 1 : base_len;
  return base;
}

const char* fsys_path_dirname(const char* path, int64_t len, int64_t* out_len) {
  int64_t base_len;
  fsys_path_basename(path, len, &base_len);
  *out_len = len - base_len;
  return path;
}

bool fsys_path_is_absolute(const char* path, int64_t len) { return len >= 1 && path[0] == '/'; }

bool fsys_path_join(fsys* fs, const char* path, int64_t len, sstr* out) {
  return out && sstr_append(out, sstr_cstr(&fs->root), sstr_len(&fs->root)) &&
         sstr_append(out, path, len);
}

// ---- working directory and normalisation ----

bool fsys_current_dir(sstr* out) {
  sstr_set_len(out, 0);
  // A deep archive tree's working folder may take the system's whole path length, and more where
  // it was reached step by step: the buffer grows until the path fits.
  for (int64_t capacity = 256;; capacity *= 2) {
    char* buf = sstr_reserve(out, capacity);
    if (buf && getcwd(buf, (size_t)sstr_capacity(out) + 1)) break;
    if (!buf || errno != ERANGE) {
      const int error = buf ? errno : ENOMEM;
      sstr_set_len(out, 0);
      errno = error;
      return false;
    }
  }
  sstr_set_len(out, (int64_t)strlen(sstr_data(out)));
  if (sstr_len(out) == 0 || sstr_cstr(out)[sstr_len(out) - 1] != '/')
    if (!sstr_append(out, "/", 1)) return false;
  fsys_normalize_path(out);  // the text stands even where the folder cannot be looked up
  return true;
}

namespace {

// Takes the last component off an absolute path without trailing '/' (empty for the root) the
// way ".." does in the kernel: the parent of the folder the path names. A real folder's parent is
// the path without its last component, whatever links lie before it; a symbolic link's is its
// target's parent, so the link is resolved first. False when the path names no folder (missing,
// not a folder, unreadable): a ".." after it names nothing.
bool to_parent_folder(sstr* path) {
  if (sstr_len(path) == 0) return true;  // ".." of the root is the root
  struct stat st;
  if (stat(sstr_cstr(path), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (lstat(sstr_cstr(path), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    char* target = realpath(sstr_cstr(path), nullptr);
    bool resolved = target && sstr_assign(path, target, (int64_t)strlen(target));
    free(target);
    if (!resolved) return false;
  }
  int64_t len = sstr_len(path);
  while (len > 0 && sstr_cstr(path)[len - 1] != '/') --len;
  sstr_set_len(path, len > 0 ? len - 1 : 0);
  return true;
}

// Drops "." components and resolves ".." components of an absolute path whose slashes are
// single. From a ".." that cannot be resolved on, the path stays as it is: it names nothing.
void resolve_dot_components(sstr* path) {
  const char* p = sstr_cstr(path);
  const int64_t len = sstr_len(path);
  sstr out{};
  bool ok = true;
  for (int64_t i = 0; ok && i < len;) {
    int64_t end = i + 1;  // the component is p[i + 1, end), p[i] being its '/'
    while (end < len && p[end] != '/') ++end;
    const int64_t n = end - i - 1;
    const bool dot = n == 1 && p[i + 1] == '.';
    const bool dot_dot = n == 2 && p[i + 1] == '.' && p[i + 2] == '.';
    if (dot_dot && !to_parent_folder(&out)) {
      ok = sstr_append(&out, p + i, len - i) != nullptr;
      break;
    }
    if (n > 0 && !dot && !dot_dot) ok = sstr_append(&out, p + i, end - i) != nullptr;
    i = end;
  }
  const int64_t out_len = sstr_len(&out);
  if (ok && (out_len == 0 || (p[len - 1] == '/' && sstr_cstr(&out)[out_len - 1] != '/')))
    ok = sstr_append(&out, "/", 1) != nullptr;
  if (ok) {
    sstr_drop(path);
    *path = out;
  } else {
    sstr_drop(&out);
  }
}

}  // namespace

bool fsys_normalize_path(sstr* path) {
  char* p = sstr_data(path);
  int64_t len = sstr_len(path), w = 0;
  for (int64_t r = 0; r < len; ++r) {
    char c = p[r] == '\\' ? '/' : p[r];
    if (c == '/' && w > 0 && p[w - 1] == '/') continue;
    p[w++] = c;
  }
  sstr_set_len(path, w);

  if (!fsys_path_is_absolute(sstr_cstr(path), sstr_len(path))) {
    // The working directory's text is enough to name the path, even where a folder above it
    // cannot be searched: the stat below then tells why the path cannot be looked up.
    sstr cwd{};
    if (!fsys_current_dir(&cwd) || !sstr_append(&cwd, sstr_cstr(path), sstr_len(path))) {
      const int error = errno;
      sstr_drop(&cwd);
      errno = error;
      return false;
    }
    sstr_drop(path);
    *path = cwd;
  }
  resolve_dot_components(path);

  // Stat without trailing slashes: "file/" would fail with ENOTDIR for a regular file.
  len = sstr_len(path);
  int64_t stat_len = len;
  while (stat_len > 1 && sstr_cstr(path)[stat_len - 1] == '/') --stat_len;
  fsys_stat_info info;
  if (!fsys_posix_stat(sstr_cstr(path), stat_len, &info)) return false;
  bool ends_with_slash = len > 0 && sstr_cstr(path)[len - 1] == '/';
  if (info.type == FSYS_DIRECTORY && !ends_with_slash)
    sstr_append(path, "/", 1);
  else if (info.type == FSYS_REGULAR && ends_with_slash)
    sstr_set_len(path, len - 1);
  return true;
}
