// Files still being written, which an interrupted run must not leave behind. Their paths are
// kept in a small table; SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2 and SIGALRM
// remove every file in it and then end the process by the same signal, so the caller still sees
// the interruption. Every change of the table, and the file operation that goes with it, runs
// with those signals blocked: a signal never finds a file created but not yet in the table, or a
// path that names a renamed file.
//
// Each file in the table is held under an exclusive advisory lock (flock) until it is closed, so
// that a file that a killed process left behind can be told from one still being written.
#pragma once

// Installs the handlers; false when the system refuses one.
bool unfinished_install_handlers();

// Creates a new file for writing (never through a link, never over an existing name), locks it
// and keeps its path in the table. The descriptor, or -1 when the file cannot be created or the
// table is full; errno is EEXIST when the name is taken, by a file or by a link.
int unfinished_create(const char* path);
// Removes the regular file at path when no process holds its lock: a leftover of a killed run.
// True when the name is free afterwards.
bool unfinished_remove_leftover(const char* path);
// Renames a file, replacing what has the new name; the old path leaves the table.
bool unfinished_rename(const char* from, const char* to);
// Removes a file or an empty folder; the path leaves the table even when the removal fails.
bool unfinished_remove(const char* path);
