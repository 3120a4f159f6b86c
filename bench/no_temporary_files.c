// Preloaded into a converter run by the benchmark (LD_PRELOAD) for --no-temporary-file: no
// temporary file can be made in any folder, neither one without a name (O_TMPFILE) nor a named
// one (mkostemp), as on disks that refuse them; every other file opens as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>

static int refused(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

#define OPEN_WRAPPER(name)                                                            \
  int name(const char* path, int flags, ...) {                                        \
    static int (*real)(const char*, int, ...);                                        \
    if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    if (refused(flags)) {                                                             \
      errno = EOPNOTSUPP;                                                             \
      return -1;                                                                      \
    }                                                                                 \
    mode_t mode = 0;                                                                  \
    if (flags & (O_CREAT | O_TMPFILE)) {                                              \
      va_list args;                                                                   \
      va_start(args, flags);                                                          \
      mode = va_arg(args, mode_t);                                                    \
      va_end(args);                                                                   \
    }                                                                                 \
    return real(path, flags, mode);                                                   \
  }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

int mkostemp(char* name, int flags) {
  (void)name;
  (void)flags;
  errno = EACCES;
  return -1;
}

int mkostemp64(char* name, int flags) { return mkostemp(name, flags); }
