// In-memory backend of the file-system object.
#include "runtime/fsys_memory.h"

#include "runtime/fsys_temp_path.h"
#include "runtime/strm_range.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The bytes of one file, shared by its entry and every stream open on it.
struct memory_file {
  strm* content;  // growable memory stream; the handles keep their own positions
  int32_t refs;
  int64_t changes;  // stands in for the modification time
  // Set by fsys_memory_cut_while_read: once a read passes cut_after, the file is cut to cut_to.
  int64_t cut_after;
  int64_t cut_to;
  bool fail_closes;  // set by fsys_memory_fail_closes_of
};

struct memory_entry {
  sstr path;     // normalised full path
  int32_t type;  // FSYS_REGULAR or FSYS_DIRECTORY
  uint64_t ino;
  memory_file* file;  // regular files only
  unsigned denied;    // FSYS_MEMORY_DENY_* of a folder, or FSYS_MEMORY_DENY_READ of a file
};

struct memory_fsys {
  fsys base;
  memory_entry* entries;
  int32_t count;
  int32_t capacity;
  uint64_t next_ino;
  int64_t write_budget;   // bytes writes may still add; negative: no limit
  int64_t syncs;          // syncs made
  fsys_hold next_hold;    // holds handed out
  bool fail_next_sync;    // set by fsys_memory_fail_next_sync
  bool fail_next_close;   // set by fsys_memory_fail_next_close
  bool fail_next_hold;    // set by fsys_memory_fail_next_hold
  bool fail_next_rename;  // set by fsys_memory_fail_next_rename
};

// One open stream: a position over the shared bytes.
struct memory_handle {
  strm base;
  memory_fsys* fs;
  memory_file* file;
  int64_t pos;
  int64_t size_at_open;  // read-only streams hold reads to it; negative for the others
};

memory_file* new_file() {
  memory_file* f = (memory_file*)calloc(1, sizeof(memory_file));
  if (!f) return nullptr;
  f->content = strm_new_memory();
  if (!f->content) {
    free(f);
    return nullptr;
  }
  f->refs = 1;
  f->cut_after = -1;
  return f;
}

void release_file(memory_file* f) {
  if (f && --f->refs == 0) {
    strm_close(f->content);
    free(f);
  }
}

// Cuts the file to its first `size` bytes for every stream open on it.
bool truncate_file(memory_file* f, int64_t size = 0) {
  strm* cut = strm_new_memory();
  if (!cut) return false;
  bool copied = true;
  if (size > 0) {
    strm* head = strm_new_window(f->content, 0, size);
    copied = head && strm_copy_all(head, cut);
    strm_close(head);
  }
  if (!copied) {
    strm_close(cut);
    return false;
  }
  strm_close(f->content);
  f->content = cut;
  ++f->changes;
  return true;
}

// ---- streams ----

int64_t handle_read(strm* s, void* dst, uint64_t n) {
  memory_handle* h = (memory_handle*)s;
  memory_file* f = h->file;
  int64_t size = strm_size(f->content);
  if (size < 0) return -1;
  int64_t end = h->size_at_open >= 0 ? h->size_at_open : size;
  if (h->pos >= end) return 0;
  if ((uint64_t)(end - h->pos) < n) n = (uint64_t)(end - h->pos);
  // A file cut since it was opened: a read that cannot be whole fails, as on disk.
  if (h->size_at_open >= 0 && size < h->pos + (int64_t)n) return -1;
  if (strm_seek(f->content, h->pos, STRM_SEEK_SET) != h->pos) return -1;
  int64_t count = strm_read(f->content, dst, n);
  if (count > 0) h->pos += count;
  if (f->cut_after >= 0 && h->pos > f->cut_after) {
    f->cut_after = -1;
    if (!truncate_file(f, f->cut_to)) return -1;
  }
  return count;
}

int64_t handle_write(strm* s, const void* src, uint64_t n) {
  memory_handle* h = (memory_handle*)s;
  strm* content = h->file->content;
  int64_t size = strm_size(content);
  if (size < 0) return -1;
  // A full disk: the write that does not fit fails whole, and every later one.
  int64_t budget = h->fs->write_budget;
  if (budget >= 0) {
    if ((uint64_t)budget < n) {
      h->fs->write_budget = 0;
      return -1;
    }
    h->fs->write_budget = budget - (int64_t)n;
  }
  ++h->file->changes;
  // A position beyond the end fills the gap with zero bytes, as a file does.
  int64_t at = h->pos > size ? strm_seek(content, h->pos - size, STRM_SEEK_END)
                             : strm_seek(content, h->pos, STRM_SEEK_SET);
  if (at != h->pos) return -1;
  int64_t count = strm_write(content, src, n);
  if (count > 0) h->pos += count;
  return count;
}

int64_t handle_tell(strm* s) { return ((memory_handle*)s)->pos; }

int64_t handle_seek(strm* s, int64_t offset, int whence) {
  memory_handle* h = (memory_handle*)s;
  int64_t end = whence == STRM_SEEK_END ? strm_size(h->file->content) : 0;
  int64_t target = strm_range_seek_target(h->pos, end, offset, whence);
  if (target < 0) return -1;
  h->pos = target;
  return target;
}

int handle_close(strm* s) {
  memory_handle* h = (memory_handle*)s;
  bool lost = h->size_at_open < 0 && h->fs->fail_next_close;
  if (lost) h->fs->fail_next_close = false;
  const bool failed = lost || h->file->fail_closes;
  release_file(h->file);
  free(h);
  if (failed) errno = EIO;  // as a network file system's close does
  return failed ? -1 : 0;
}

const strm_ops handle_ops = {handle_read, handle_write, handle_tell, handle_seek, handle_close};

strm* new_handle(memory_fsys* m, memory_file* f, bool read_only) {
  memory_handle* h = (memory_handle*)calloc(1, sizeof(memory_handle));
  if (!h) return nullptr;
  h->base.ops = &handle_ops;
  h->fs = m;
  h->file = f;
  h->size_at_open = read_only ? strm_size(f->content) : -1;
  ++f->refs;
  return &h->base;
}

// ---- entries ----

// Runs of '/' collapse and a trailing '/' goes ("/" alone stays).
bool normalize(const char* path, int64_t len, sstr* out) {
  *out = sstr{};
  char* p = sstr_reserve(out, len);
  if (!p) return false;
  int64_t w = 0;
  for (int64_t r = 0; r < len; ++r)
    if (path[r] != '/' || w == 0 || p[w - 1] != '/') p[w++] = path[r];
  if (w > 1 && p[w - 1] == '/') --w;
  sstr_set_len(out, w);
  return true;
}

// Runs use(normalised path, length); `failed` when memory is short.
template <typename R, typename Use>
R at_normal_path(const char* path, int64_t len, R failed, Use use) {
  return fsys_with_temp_path(
      failed, [&](sstr* norm) { return normalize(path, len, norm); }, use);
}

// Length of the parent folder's path: up to the last '/', without it.
int64_t parent_len(const char* path, int64_t len) {
  int64_t dir_len;
  fsys_path_dirname(path, len, &dir_len);
  return dir_len > 0 ? dir_len - 1 : 0;
}

memory_entry* find(memory_fsys* m, const char* path, int64_t len) {
  for (int32_t i = 0; i < m->count; ++i)
    if (sstr_len(&m->entries[i].path) == len &&
        memcmp(sstr_cstr(&m->entries[i].path), path, (size_t)len) == 0)
      return &m->entries[i];
  return nullptr;
}

// True when a folder above the path denies the search for names in it.
bool hidden(memory_fsys* m, const char* path, int64_t len) {
  for (int64_t n = parent_len(path, len); n > 0; n = parent_len(path, n)) {
    const memory_entry* e = find(m, path, n);
    if (e && (e->denied & FSYS_MEMORY_DENY_SEARCH)) return true;
  }
  return false;
}

// Paths without a parent (the top of a relative or absolute path) count as folders.
bool parent_is_folder(memory_fsys* m, const char* path, int64_t len) {
  int64_t n = parent_len(path, len);
  if (n == 0) return true;
  memory_entry* parent = find(m, path, n);
  return parent && parent->type == FSYS_DIRECTORY;
}

// Why nothing new can have the path, as an errno value; 0 where a file or folder can be made
// there: a folder above it hides it or its folder refuses new entries (EACCES), or that folder is
// missing (ENOENT) or no folder (ENOTDIR).
int cannot_make(memory_fsys* m, const char* path, int64_t len) {
  if (hidden(m, path, len)) return EACCES;
  int64_t n = parent_len(path, len);
  if (n == 0) return 0;
  const memory_entry* parent = find(m, path, n);
  if (!parent) return ENOENT;
  if (parent->type != FSYS_DIRECTORY) return ENOTDIR;
  return (parent->denied & FSYS_MEMORY_DENY_MAKE) ? EACCES : 0;
}

// Adds an entry with a copy of the path; the entry takes over one reference of the file.
memory_entry* add_entry(memory_fsys* m, const char* path, int64_t len, int32_t type,
                        memory_file* file) {
  if (m->count == m->capacity) {
    int32_t capacity = m->capacity ? m->capacity * 2 : 8;
    void* grown = realloc(m->entries, sizeof(memory_entry) * (size_t)capacity);
    if (!grown) return nullptr;
    m->entries = (memory_entry*)grown;
    m->capacity = capacity;
  }
  memory_entry* e = &m->entries[m->count];
  *e = memory_entry{};
  if (!sstr_assign(&e->path, path, len)) return nullptr;
  e->type = type;
  e->ino = ++m->next_ino;
  e->file = file;
  ++m->count;
  return e;
}

void drop_entry(memory_fsys* m, memory_entry* e) {
  sstr_drop(&e->path);
  release_file(e->file);
  *e = m->entries[--m->count];
}

// Creates every missing folder on the path: those above it, and the last component too when
// `whole` is set. False when a file is in the way or memory is short.
bool make_folders(memory_fsys* m, const char* path, int64_t len, bool whole) {
  for (int64_t end = 1; end <= len; ++end) {
    if (end < len ? path[end] != '/' : !whole) continue;
    memory_entry* e = find(m, path, end);
    if (e ? e->type != FSYS_DIRECTORY : !add_entry(m, path, end, FSYS_DIRECTORY, nullptr))
      return false;
  }
  return true;
}

// ---- operations on full paths ----

void memory_destroy(fsys* fs) {
  memory_fsys* m = (memory_fsys*)fs;
  while (m->count > 0) drop_entry(m, &m->entries[m->count - 1]);
  free(m->entries);
  m->entries = nullptr;
  m->capacity = 0;
}

void fill_info(const memory_entry* e, fsys_stat_info* out) {
  *out = fsys_stat_info{};
  out->type = e->type;
  out->dev = 1;
  out->ino = e->ino;
  if (e->type == FSYS_REGULAR) {
    int64_t size = strm_size(e->file->content);
    out->size = size > 0 ? (uint64_t)size : 0;
    out->mtime_ns = e->file->changes;
    out->ctime_ns = e->file->changes;
    out->nlink = 1;
  }
}

bool memory_stat(fsys* fs, const char* path, int64_t len, fsys_stat_info* out) {
  memory_fsys* m = (memory_fsys*)fs;
  return at_normal_path(path, len, false, [&](const char* p, int64_t n) {
    if (hidden(m, p, n)) {
      errno = EACCES;
      return false;
    }
    if (const memory_entry* e = find(m, p, n)) {
      fill_info(e, out);
    } else {
      *out = fsys_stat_info{};
      out->type = FSYS_MISSING;
    }
    return true;
  });
}

bool memory_list(fsys* fs, const char* path, int64_t len, fsys_listing* out) {
  memory_fsys* m = (memory_fsys*)fs;
  return at_normal_path(path, len, false, [&](const char* dir, int64_t dir_len) {
    const memory_entry* folder = find(m, dir, dir_len);
    if (!folder || folder->type != FSYS_DIRECTORY || hidden(m, dir, dir_len) ||
        (folder->denied & FSYS_MEMORY_DENY_LIST)) {
      errno = !folder ? ENOENT : folder->type != FSYS_DIRECTORY ? ENOTDIR : EACCES;
      return false;
    }
    bool ok = true;
    for (int32_t i = 0; i < m->count; ++i) {
      const memory_entry* e = &m->entries[i];
      const char* p = sstr_cstr(&e->path);
      int64_t n = sstr_len(&e->path);
      int64_t parent = parent_len(p, n);
      if (n > parent + 1 && parent == dir_len && memcmp(p, dir, (size_t)parent) == 0) {
        fsys_stat_info info;
        fill_info(e, &info);
        if (folder->denied & FSYS_MEMORY_DENY_SEARCH) {
          info = fsys_stat_info{};
          info.type = FSYS_UNKNOWN;
        }
        ok &= fsys_listing_insert(out, p + parent + 1, n - parent - 1, &info);
      }
    }
    return ok;
  });
}

bool memory_make_dir(fsys* fs, const char* path, int64_t len) {
  memory_fsys* m = (memory_fsys*)fs;
  return at_normal_path(path, len, false, [m](const char* p, int64_t n) {
    int error = find(m, p, n) ? EEXIST : cannot_make(m, p, n);
    if (error == 0 && add_entry(m, p, n, FSYS_DIRECTORY, nullptr)) return true;
    errno = error != 0 ? error : ENOMEM;
    return false;
  });
}

// True when the folder holding the path keeps its entries from being removed.
bool pinned(memory_fsys* m, const char* p, int64_t n) {
  const memory_entry* parent = find(m, p, parent_len(p, n));
  return parent && (parent->denied & FSYS_MEMORY_DENY_REMOVE);
}

// Without links, a removed file has no name left.
bool memory_remove(fsys* fs, const char* path, int64_t len, fsys_stat_info* left) {
  memory_fsys* m = (memory_fsys*)fs;
  return at_normal_path(path, len, false, [m, left](const char* p, int64_t n) {
    const bool denied = hidden(m, p, n) || pinned(m, p, n);
    memory_entry* e = denied ? nullptr : find(m, p, n);
    bool ok = e != nullptr;
    // A folder goes only when empty.
    for (int32_t i = 0; ok && e->type == FSYS_DIRECTORY && i < m->count; ++i) {
      const sstr* other = &m->entries[i].path;
      ok = !(parent_len(sstr_cstr(other), sstr_len(other)) == n && &m->entries[i] != e &&
             memcmp(sstr_cstr(other), p, (size_t)n) == 0);
    }
    if (left) {
      *left = fsys_stat_info{};
      left->type = FSYS_MISSING;
      if (ok) fill_info(e, left);
      left->nlink = 0;
    }
    if (ok) drop_entry(m, e);
    if (!ok) errno = denied ? EACCES : e ? ENOTEMPTY : ENOENT;
    return ok;
  });
}

// A new empty file at the normalised full path, open for writing; null when memory is short.
strm* create_file(memory_fsys* m, const char* p, int64_t n) {
  memory_file* f = new_file();
  if (f && add_entry(m, p, n, FSYS_REGULAR, f)) return new_handle(m, f, false);
  release_file(f);
  return nullptr;
}

strm* memory_open(fsys* fs, const char* path, int64_t len, unsigned flags) {
  memory_fsys* m = (memory_fsys*)fs;
  unsigned mode = flags & (FSYS_OPEN_READ | FSYS_OPEN_WRITE);
  if (mode == 0) return nullptr;
  return at_normal_path(path, len, (strm*)nullptr, [=](const char* p, int64_t n) {
    const bool denied = hidden(m, p, n);
    memory_entry* e = denied ? nullptr : find(m, p, n);
    int error = denied ? EACCES : !e ? ENOENT : e->type != FSYS_REGULAR ? EISDIR : 0;
    if (e && e->type == FSYS_REGULAR && (mode & FSYS_OPEN_READ) &&
        (e->denied & FSYS_MEMORY_DENY_READ))
      error = EACCES;
    if (!e && mode == FSYS_OPEN_WRITE) error = cannot_make(m, p, n);
    strm* s = nullptr;
    if (error == 0 && e) {
      if (mode != FSYS_OPEN_WRITE || truncate_file(e->file))
        s = new_handle(m, e->file, mode == FSYS_OPEN_READ);
    } else if (error == 0) {
      s = create_file(m, p, n);
    }
    if (!s) errno = error != 0 ? error : ENOMEM;
    return s;
  });
}

// Without processes of its own, a taken name is never a leftover: the next one is tried.
strm* memory_open_replacement(fsys* fs, const char* path, int64_t len, sstr* temp,
                              fsys_stat_info* created) {
  memory_fsys* m = (memory_fsys*)fs;
  int attempt = 0;
  for (; fsys_temp_name(path, len, attempt, temp); ++attempt) {
    int error = ENOMEM;  // unless the name is taken, or cannot be made
    strm* s = at_normal_path(sstr_cstr(temp), sstr_len(temp), (strm*)nullptr,
                             [&](const char* p, int64_t n) -> strm* {
                               error = cannot_make(m, p, n);
                               if (error != 0 || find(m, p, n)) return nullptr;
                               strm* made = create_file(m, p, n);
                               if (made)
                                 fill_info(find(m, p, n), created);
                               else
                                 error = ENOMEM;
                               return made;
                             });
    if (s) return s;
    if (error != 0) {
      errno = error;
      return nullptr;
    }
  }
  if (attempt == FSYS_TEMP_NAMES) errno = EEXIST;
  return nullptr;
}

bool memory_rename(fsys* fs, const char* from, int64_t from_len, const char* to, int64_t to_len) {
  memory_fsys* m = (memory_fsys*)fs;
  return at_normal_path(from, from_len, false, [&](const char* f, int64_t fn) {
    return at_normal_path(to, to_len, false, [&](const char* t, int64_t tn) {
      memory_entry* source = find(m, f, fn);
      memory_entry* target = find(m, t, tn);
      if (m->fail_next_rename) {
        m->fail_next_rename = false;
        errno = EIO;  // as a failing disk, or a network file system, reports
        return false;
      }
      if (!source || source->type != FSYS_REGULAR || hidden(m, f, fn) || hidden(m, t, tn) ||
          !parent_is_folder(m, t, tn) || (target && target->type != FSYS_REGULAR)) {
        errno = target && target->type != FSYS_REGULAR ? EISDIR : ENOENT;
        return false;
      }
      if (source == target) return true;
      sstr path{};
      if (!sstr_assign(&path, t, tn)) return false;
      sstr_drop(&source->path);
      source->path = path;
      if (target) drop_entry(m, target);  // moves the last entry into its slot
      return true;
    });
  });
}

memory_handle* handle_of(strm* s) {
  return s && s->ops == &handle_ops ? (memory_handle*)s : nullptr;
}

// Nothing else takes the file in between: it is closed, then renamed, or removed when either
// fails; where the removal fails too, it stays.
int memory_place_replacement(fsys* fs, strm* s, fsys_hold, const char* temp, int64_t temp_len,
                             const char* path, int64_t len, fsys_placed* placed) {
  memory_fsys* m = (memory_fsys*)fs;
  memory_handle* h = handle_of(s);
  bool ours = h && at_normal_path(temp, temp_len, false, [&](const char* p, int64_t n) {
                const memory_entry* e = find(m, p, n);
                return e && e->file == h->file;
              });
  bool closed = strm_close(s) == 0;  // the entry keeps the file
  if (!ours) return closed ? FSYS_TEMP_TAKEN : FSYS_NOT_CLOSED;
  int placing = !closed                                         ? FSYS_NOT_CLOSED
                : !memory_rename(fs, temp, temp_len, path, len) ? FSYS_NOT_RENAMED
                                                                : FSYS_PLACED;
  if (placing != FSYS_PLACED) {
    const int error = errno;  // of the close or the rename
    if (!memory_remove(fs, temp, temp_len, nullptr)) {
      placed->stays_error = errno;
      if (!sstr_assign(&placed->stays, temp, temp_len)) sstr_set_len(&placed->stays, 0);
    }
    errno = error;
    return placing;
  }
  return at_normal_path(path, len, (int)FSYS_NOT_RENAMED, [&](const char* p, int64_t n) {
    fill_info(find(m, p, n), &placed->file);
    return (int)FSYS_PLACED;
  });
}

// Everything is as durable as it gets already: a hold only counts, and a sync fails when told to.
fsys_hold memory_hold_for_sync(fsys* fs, strm* s) {
  memory_fsys* m = (memory_fsys*)fs;
  if (!handle_of(s) || m->fail_next_hold) {
    m->fail_next_hold = false;
    errno = EMFILE;
    return 0;
  }
  return ++m->next_hold;
}

bool memory_sync_held(fsys* fs, fsys_hold) {
  memory_fsys* m = (memory_fsys*)fs;
  if (m->fail_next_sync) {
    m->fail_next_sync = false;
    errno = EIO;  // what a sync that learns of a lost write-back reports
    return false;
  }
  ++m->syncs;
  return true;
}

void memory_release_held(fsys*, fsys_hold) {}

// Writes the bytes as the file at the normalised full path, replacing a file of that name and
// creating the folders above it.
bool store(memory_fsys* m, const char* p, int64_t n, const void* data, uint64_t size) {
  if (!make_folders(m, p, n, false)) return false;
  memory_entry* e = find(m, p, n);
  if (!e) {
    memory_file* f = new_file();
    e = f ? add_entry(m, p, n, FSYS_REGULAR, f) : nullptr;
    if (!e) release_file(f);
  } else if (e->type != FSYS_REGULAR || !truncate_file(e->file)) {
    return false;
  }
  return e && strm_write(e->file->content, data, size) == (int64_t)size;
}

const fsys_ops memory_ops = {memory_destroy,
                             memory_stat,
                             memory_stat,
                             memory_list,
                             memory_make_dir,
                             memory_remove,
                             memory_open,
                             memory_rename,
                             memory_open_replacement,
                             memory_place_replacement,
                             memory_hold_for_sync,
                             memory_sync_held,
                             memory_release_held};

}  // namespace

fsys* fsys_memory_new(const char* root, int64_t len) {
  memory_fsys* m = (memory_fsys*)calloc(1, sizeof(memory_fsys));
  if (!m || !fsys_init(&m->base, root, len)) {
    free(m);
    return nullptr;
  }
  m->base.ops = &memory_ops;
  m->write_budget = -1;
  bool made = at_normal_path(root, len, false,
                             [m](const char* p, int64_t n) { return make_folders(m, p, n, true); });
  if (!made) {
    fsys_free(&m->base);
    return nullptr;
  }
  return &m->base;
}

namespace {

// Runs use(m, normalised full path, length) for a root-relative path; false when fs is not an
// in-memory file system or memory is short.
template <typename Use>
bool at_memory_path(fsys* fs, const char* path, int64_t len, Use use) {
  if (!fs || fs->ops != &memory_ops) return false;
  memory_fsys* m = (memory_fsys*)fs;
  return fsys_with_temp_path(
      false, [&](sstr* full) { return fsys_path_join(fs, path, len, full); },
      [&](const char* full, int64_t full_len) {
        return at_normal_path(full, full_len, false,
                              [&](const char* p, int64_t n) { return use(m, p, n); });
      });
}

bool is_below(const sstr* path, const char* folder, int64_t n) {
  return sstr_len(path) > n && sstr_cstr(path)[n] == '/' &&
         memcmp(sstr_cstr(path), folder, (size_t)n) == 0;
}

}  // namespace

bool fsys_memory_put(fsys* fs, const char* path, int64_t len, const void* data, uint64_t size) {
  return at_memory_path(fs, path, len, [&](memory_fsys* m, const char* p, int64_t n) {
    return store(m, p, n, data, size);
  });
}

bool fsys_memory_fail_writes_after(fsys* fs, uint64_t bytes) {
  if (!fs || fs->ops != &memory_ops || bytes > (uint64_t)INT64_MAX) return false;
  ((memory_fsys*)fs)->write_budget = (int64_t)bytes;
  return true;
}

bool fsys_memory_cut_while_read(fsys* fs, const char* path, int64_t len, uint64_t after,
                                uint64_t to) {
  if (after > (uint64_t)INT64_MAX || to > (uint64_t)INT64_MAX) return false;
  return at_memory_path(fs, path, len, [&](memory_fsys* m, const char* p, int64_t n) {
    memory_entry* e = find(m, p, n);
    if (!e || e->type != FSYS_REGULAR) return false;
    e->file->cut_after = (int64_t)after;
    e->file->cut_to = (int64_t)to;
    return true;
  });
}

bool fsys_memory_fail_closes_of(fsys* fs, const char* path, int64_t len) {
  return at_memory_path(fs, path, len, [&](memory_fsys* m, const char* p, int64_t n) {
    memory_entry* e = find(m, p, n);
    if (!e || e->type != FSYS_REGULAR) return false;
    e->file->fail_closes = true;
    return true;
  });
}

bool fsys_memory_restrict(fsys* fs, const char* path, int64_t len, unsigned denied) {
  return at_memory_path(fs, path, len, [&](memory_fsys* m, const char* p, int64_t n) {
    memory_entry* e = find(m, p, n);
    if (!e || (e->type == FSYS_DIRECTORY) == (denied == FSYS_MEMORY_DENY_READ)) return false;
    e->denied = denied;
    return true;
  });
}

bool fsys_memory_fail_next_close(fsys* fs) {
  if (!fs || fs->ops != &memory_ops) return false;
  ((memory_fsys*)fs)->fail_next_close = true;
  return true;
}

bool fsys_memory_fail_next_rename(fsys* fs) {
  if (!fs || fs->ops != &memory_ops) return false;
  ((memory_fsys*)fs)->fail_next_rename = true;
  return true;
}

bool fsys_memory_fail_next_hold(fsys* fs) {
  if (!fs || fs->ops != &memory_ops) return false;
  ((memory_fsys*)fs)->fail_next_hold = true;
  return true;
}

bool fsys_memory_fail_next_sync(fsys* fs) {
  if (!fs || fs->ops != &memory_ops) return false;
  ((memory_fsys*)fs)->fail_next_sync = true;
  return true;
}

int64_t fsys_memory_syncs(fsys* fs) {
  return fs && fs->ops == &memory_ops ? ((memory_fsys*)fs)->syncs : -1;
}

bool fsys_memory_remove_tree(fsys* fs, const char* path, int64_t len) {
  return at_memory_path(fs, path, len, [&](memory_fsys* m, const char* p, int64_t n) {
    if (!find(m, p, n)) return false;
    for (int32_t i = m->count - 1; i >= 0; --i) {
      const sstr* other = &m->entries[i].path;
      if (is_below(other, p, n)) drop_entry(m, &m->entries[i]);
    }
    memory_entry* e = find(m, p, n);  // the drops may have moved it
    drop_entry(m, e);
    return true;
  });
}
