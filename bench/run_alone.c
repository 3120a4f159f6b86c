// Started by the benchmark in place of a converter: runs the converter as a child of this small
// program and reports what the kernel counted for the converter alone. A process forked from the
// benchmark keeps the benchmark's resident pages as its high-water mark through exec, so a
// converter started straight from the benchmark is charged with the benchmark's memory (tens of
// MiB after a large layout); forked from here, it is charged with this program's few pages at most.
//
//   bench_run_alone PRELOAD BINARY [ARGS...]
//
// PRELOAD (empty for none) becomes the converter's LD_PRELOAD, so that the preloaded libraries
// load into the converter only. Descriptor 3 takes the report: "started PID\n" once the converter
// is forked, then "ended STATUS USER_US SYSTEM_US MAXRSS_KIB\n" with STATUS as wait4 gives it.
// Exits 0 once the converter is reported, 127 when it could not be run or waited for.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kReport = 3 };

static long long Microseconds(struct timeval t) {
  return (long long)t.tv_sec * 1000000 + t.tv_usec;
}

int main(int argc, char** argv) {
  if (argc < 3 || fcntl(kReport, F_SETFD, FD_CLOEXEC) != 0) return 127;
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    if (argv[1][0] != '\0' && setenv("LD_PRELOAD", argv[1], 1) != 0) _exit(127);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  if (dprintf(kReport, "started %d\n", (int)pid) < 0) return 127;
  int status = 0;
  struct rusage usage;
  pid_t waited;
  do {
    waited = wait4(pid, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) return 127;
  if (dprintf(kReport, "ended %d %lld %lld %ld\n", status, Microseconds(usage.ru_utime),
              Microseconds(usage.ru_stime), usage.ru_maxrss) < 0) {
    return 127;
  }
  return 0;
}
