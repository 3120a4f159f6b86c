// Preloaded into a program (LD_PRELOAD), stands in for a FUSE file system that refuses deletion
// in the folder that VANDREL_FUSE_STAND_IN names, where no such file system can be mounted: the
// folder's file system tells FUSE's magic number, and a name removed there is renamed to a hidden
// one instead, as FUSE does with an open file's name, the file and its bytes staying.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>
#include <unistd.h>

// Whether the path names the stand-in folder, whichever way it is written.
static int is_stand_in(const char* path) {
  const char* folder = getenv("VANDREL_FUSE_STAND_IN");
  char want[PATH_MAX], have[PATH_MAX];
  return folder && realpath(folder, want) && realpath(path, have) && strcmp(want, have) == 0;
}

static int stand_in_statfs(const char* symbol, const char* path, struct statfs* out) {
  int (*real)(const char*, struct statfs*) =
      (int (*)(const char*, struct statfs*))dlsym(RTLD_NEXT, symbol);
  int result = real(path, out);
  if (result == 0 && is_stand_in(path)) out->f_type = FUSE_SUPER_MAGIC;
  return result;
}

int statfs(const char* path, struct statfs* out) { return stand_in_statfs("statfs", path, out); }

int statfs64(const char* path, struct statfs64* out) {
  return stand_in_statfs("statfs64", path, (struct statfs*)out);
}

int unlink(const char* path) {
  char folder[PATH_MAX];
  const char* slash = strrchr(path, '/');
  if (!slash)
    snprintf(folder, sizeof folder, ".");
  else
    snprintf(folder, sizeof folder, "%.*s", slash == path ? 1 : (int)(slash - path), path);
  int (*real)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
  if (!is_stand_in(folder)) return real(path);
  static unsigned hidden_count;
  char hidden[PATH_MAX + 32];
  snprintf(hidden, sizeof hidden, "%s/.fuse_hidden%08x%08u", folder, (unsigned)getpid(),
           ++hidden_count);
  return rename(path, hidden);
}
