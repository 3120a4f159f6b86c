// Table of unfinished files and the signal handler that removes them.
#include "runtime/unfinished.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/msglog.h"

namespace {

// The converter writes one file at a time; a few slots leave room for a caller that writes more.
enum { kSlots = 4 };

const int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                        SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ};

// A slot is in use while its first byte is not NUL. Only code running with the signals blocked
// writes the table, so the handler always reads whole paths.
char g_paths[kSlots][PATH_MAX];

void on_signal(int sig) {
  int saved = errno;
  for (int i = 0; i < kSlots; ++i)
    if (g_paths[i][0]) unlink(g_paths[i]);
  // The run ends here: lines that waited for a later step would never come out.
  msglog_write_held_at_signal();
  errno = saved;
  signal(sig, SIG_DFL);
  raise(sig);  // delivered once the handler returns and the signal is unblocked
}

// Blocks the signals for the lifetime of the object.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

int slot_of(const char* path) {
  for (int i = 0; i < kSlots; ++i)
    if (g_paths[i][0] && strcmp(g_paths[i], path) == 0) return i;
  return -1;
}

void forget(const char* path) {
  int slot = slot_of(path);
  if (slot >= 0) g_paths[slot][0] = '\0';
}

}  // namespace

int (*unfinished_lock)(int fd, int operation) = flock;

bool unfinished_install_handlers() {
  bool ok = true;
  for (int sig : kSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0) {
      ok = false;
      continue;
    }
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    ok &= sigaction(sig, &action, nullptr) == 0;
  }
  return ok;
}

namespace {

// True when path still names the file open as fd.
bool names_file(const char* path, int fd) {
  struct stat by_name, open_file;
  return lstat(path, &by_name) == 0 && fstat(fd, &open_file) == 0 &&
         by_name.st_dev == open_file.st_dev && by_name.st_ino == open_file.st_ino;
}

}  // namespace

namespace {

// A free slot of the table for a path; -1 with errno set when the path is too long or the table
// is full. Called with the signals blocked.
int free_slot(const char* path) {
  if (strlen(path) >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int i = 0; i < kSlots; ++i)
    if (!g_paths[i][0]) return i;
  errno = EMFILE;
  return -1;
}

// The entry of /proc through which an open file without a name is given one.
struct fd_entry {
  explicit fd_entry(int fd) { snprintf(path, sizeof path, "/proc/self/fd/%d", fd); }
  char path[32];
};

int open_unnamed(const char* folder) {
  return open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

}  // namespace

int (*unfinished_open_unnamed)(const char* folder) = open_unnamed;

int unfinished_create(const char* path) {
  SignalsBlocked blocked;
  int slot = free_slot(path);
  if (slot < 0) return -1;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // Between the creation and the lock another program may take the new file for a leftover: it
  // holds the lock and removes the file, or has removed it already and the name no longer names it.
  // Either way the name counts as taken. Any other failure to lock is a file system without
  // locks: the file is written all the same.
  bool taken = unfinished_lock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (taken || !names_file(path, fd)) {
    close(fd);
    errno = EEXIST;
    return -1;
  }
  memcpy(g_paths[slot], path, strlen(path) + 1);
  return fd;
}

int unfinished_create_unnamed(const char* folder) {
  int fd = unfinished_open_unnamed(folder);
  if (fd < 0) return -1;
  // Only its entry in /proc can give the file a name later: without one the file would be
  // written whole and then lost.
  fd_entry entry(fd);
  struct stat by_entry, open_file;
  if (stat(entry.path, &by_entry) != 0 || fstat(fd, &open_file) != 0 ||
      by_entry.st_dev != open_file.st_dev || by_entry.st_ino != open_file.st_ino) {
    close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  // Held like every file this program is writing, for the moment it has a name.
  unfinished_lock(fd, LOCK_EX | LOCK_NB);
  return fd;
}

bool unfinished_link(int fd, const char* path) {
  SignalsBlocked blocked;
  int slot = free_slot(path);
  if (slot < 0) return false;
  fd_entry entry(fd);
  if (linkat(AT_FDCWD, entry.path, AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0) return false;
  memcpy(g_paths[slot], path, strlen(path) + 1);
  return true;
}

bool unfinished_reclaim(int fd, const char* path) {
  // A lock that the open file still holds is taken again at once.
  bool taken = unfinished_lock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!taken && names_file(path, fd)) return true;
  SignalsBlocked blocked;
  forget(path);
  return false;
}

int unfinished_create_unlinked(const char* folder, const char* prefix) {
  char path[PATH_MAX];
  // The path may be shown to the user: a folder that ends with '/' gets no second one.
  size_t folder_len = strlen(folder);
  const char* separator = folder_len > 0 && folder[folder_len - 1] == '/' ? "" : "/";
  int len = snprintf(path, sizeof path, "%s%s%sXXXXXX", folder, separator, prefix);
  if (len < 0 || len >= (int)sizeof path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  SignalsBlocked blocked;
  int fd = mkostemp(path, O_CLOEXEC);
  if (fd < 0) return -1;
  // Held while it has a name, like every file this program is writing: whatever tells a killed
  // run's leftovers by their lock takes it for a live one.
  unfinished_lock(fd, LOCK_EX | LOCK_NB);
  if (unlink(path) == 0) return fd;
  // A file that keeps its name would keep the data written to it once the run ends: it is not
  // used, and stays empty where the user is told to find it.
  int error = errno;
  close(fd);
  // Each such file stays, whatever a second read of the input does: the line comes at once.
  if (msglog_output_level <= 4) {
    msglog_past_hold = true;
    msglog_write(4, "",
                 "Could not remove the name of the temporary file %s, which stays there, empty: %s",
                 path, strerror(error));
    msglog_past_hold = false;
  }
  errno = error;
  return -1;
}

bool unfinished_rename(const char* from, const char* to) {
  SignalsBlocked blocked;
  bool ok = rename(from, to) == 0;
  if (ok) forget(from);
  return ok;
}

bool unfinished_remove(const char* path) {
  SignalsBlocked blocked;
  bool ok = remove(path) == 0;
  const int error = errno;  // why it failed, for the caller's line
  forget(path);             // the caller is done with it, whether it went or is already gone
  errno = error;
  return ok;
}
