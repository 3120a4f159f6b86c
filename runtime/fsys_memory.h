// In-memory backend of the file-system object: every file is a memory stream held by the file
// system, so a conversion can run on given bytes with no side effect outside the process.
// Meant for a handful of files (lookups scan the entries). Paths collapse runs of '/' and lose
// a trailing '/'; folders are entries of their own, created by fsys_make_dir or by storing a
// file below them.
//
// Files behave as on POSIX: every open stream has its own position and sees the file's current
// bytes; a truncating open empties the file for every stream; a removed file stays readable
// through the streams still open on it.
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
