// In-memory backend of the file-system object: every file is a memory stream held by the file
// system, so a conversion can run on given bytes with no side effect outside the process.
// Meant for a handful of files (lookups scan the entries). Paths collapse runs of '/' and lose
// a trailing '/'; folders are entries of their own, created by fsys_make_dir or by storing a
// file below them.
//
// Files behave as on POSIX: every open stream has its own position and sees the file's current
// bytes; a truncating open empties the file for every stream; a removed file stays readable
// through the streams still open on it. A read-only stream holds the file to its size at open,
// as the POSIX backend does. The modification time is a count of the file's changes. Streams
// must be closed before the file system is freed.
//
// Besides storing files, a test can make the file system misbehave as a disk does: fill up,
// cut a file while it is read, deny access to a folder or a file, lose a folder during a run, fail
// a sync, a close, a rename or a hold.
#pragma once

#include "runtime/fsys.h"

#include <stdint.h>

// A file system with nothing but its root folder; null when the root is refused (see
// fsys_init) or memory is short.
fsys* fsys_memory_new(const char* root, int64_t len);

// Stores a copy of the bytes as the file at the root-relative path, replacing a file of that
// name and creating the folders above it. False when a folder is in the way, the object is not
// an in-memory file system, or memory is short.
bool fsys_memory_put(fsys* fs, const char* path, int64_t len, const void* data, uint64_t size);

// Writes together may add `bytes` more bytes; the write that would pass them fails whole, and
// every write after it, as on a full disk.
bool fsys_memory_fail_writes_after(fsys* fs, uint64_t bytes);

// Once a read of the file at the root-relative path passes byte `after`, the file is cut to its
// first `to` bytes, as another process truncating it would.
bool fsys_memory_cut_while_read(fsys* fs, const char* path, int64_t len, uint64_t after,
                                uint64_t to);

// Access a folder, or a file, denies, as its permission bits would to another user.
enum {
  FSYS_MEMORY_DENY_LIST = 1,    // it cannot be listed (no read permission)
  FSYS_MEMORY_DENY_SEARCH = 2,  // nothing below it can be stat'ed or opened (no search permission)
  FSYS_MEMORY_DENY_REMOVE = 4,  // nothing in it can be removed (no write permission)
  FSYS_MEMORY_DENY_MAKE = 8,    // no file or folder can be made in it (no write permission)
  FSYS_MEMORY_DENY_READ = 16,   // a file's only: it cannot be opened for reading
};
bool fsys_memory_restrict(fsys* fs, const char* path, int64_t len, unsigned denied);

// The number of successful fsys_sync_held calls; -1 for another file system.
int64_t fsys_memory_syncs(fsys* fs);
// The next fsys_sync_held fails with EIO, as one that learns of a lost write-back does; the one
// after it succeeds again.
bool fsys_memory_fail_next_sync(fsys* fs);
// The next close of a stream open for writing reports an error, as a network file system's does
// when it finds at close that written bytes were lost; the bytes stay as written.
bool fsys_memory_fail_next_close(fsys* fs);
// Every close of a stream on the file at the root-relative path reports an error (EIO), as one
// on a network or FUSE file system may; the stream is released all the same.
bool fsys_memory_fail_closes_of(fsys* fs, const char* path, int64_t len);
// The next rename fails with EIO, as on a failing disk or a network file system.
bool fsys_memory_fail_next_rename(fsys* fs);
// The next fsys_hold_for_sync gives no hold, errno EMFILE, as in a process out of descriptors.
bool fsys_memory_fail_next_hold(fsys* fs);

// Removes a file or a folder with everything below it, as another process cleaning up would.
// Streams open on its files keep reading and writing them.
bool fsys_memory_remove_tree(fsys* fs, const char* path, int64_t len);
