// Files still being written, which an interrupted run must not leave behind. Their paths are
// kept in a small table; SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM and
// SIGXFSZ remove every file in it and then end the process by the same signal, so the caller still
// sees the interruption. Every change of the table, and the file operation that goes with it, runs
// with those signals blocked: a signal never finds a file created but not yet in the table, or a
// path that names a renamed file.
//
// Each file in the table is held under an exclusive advisory lock (flock) until it is closed, so
// that a program telling a killed process's leftovers by their lock takes it for a live one. On a
// file system that has no locks the files are written without one. This program itself never
// removes a file it did not make: one that a killed run left behind stays, like the user's.
#pragma once

// Installs the handlers; false when the system refuses one.
bool unfinished_install_handlers();

// Creates a new file for writing (never through a link, never over an existing name), locks it
// when the file system has locks, and keeps its path in the table. The descriptor, or -1 when the
// file cannot be created or the table is full; errno is EEXIST when the name is taken, by a file
// or by a link. The file stays locked until its last descriptor is closed.
int unfinished_create(const char* path);
// Opens a new file without a name (O_TMPFILE) in folder for writing, to be given a name with
// unfinished_link once it is whole, and locks it when the file system has locks. -1 with errno set
// where the folder's file system has no such files (FUSE, NFS, vfat), or where the file could not
// be given a name later (no /proc).
int unfinished_create_unnamed(const char* folder);
// Gives the file open as fd, from unfinished_create_unnamed, the name path, never over anything
// that has it (errno EEXIST then), and keeps the path in the table. False with errno set.
bool unfinished_link(int fd, const char* path);
// Takes the lock of a file from unfinished_create again through fd, another descriptor of it,
// after one of its descriptors was closed: where flock is emulated by POSIX locks, any close of
// the file drops it. True when path still names the file, held as before; otherwise another
// program took it for a leftover meanwhile, and path leaves the table with nothing removed.
bool unfinished_reclaim(int fd, const char* path);
// Makes a file for reading and writing under a new name in folder (prefix and six letters or
// digits) and removes the name at once, for data that lives in the open file only; the signals
// stay blocked while the name exists and nothing is written before it is gone, so an interruption
// leaves none behind and a kill (SIGKILL) at most an empty file. No file in the folder is ever
// removed for its name: one of that pattern may be the user's. The descriptor, or -1 with errno
// set; a file whose name cannot be removed is not handed out, and a warning names it.
int unfinished_create_unlinked(const char* folder, const char* prefix);
// Renames a file, replacing what has the new name; the old path leaves the table.
bool unfinished_rename(const char* from, const char* to);
// Removes a file or an empty folder; the path leaves the table even when the removal fails.
bool unfinished_remove(const char* path);

// How the files are locked: flock, unless a test stands in for a file system without locks.
extern int (*unfinished_lock)(int fd, int operation);
// How a file without a name is opened in a folder: open with O_TMPFILE, unless a test stands in
// for a file system without such files.
extern int (*unfinished_open_unnamed)(const char* folder);
