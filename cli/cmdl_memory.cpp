// Allocation helpers that never return null, the fatal-error path and the
// merge sort of the command-line parser.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "cli/cmdl.h"

namespace {

// Starts as cmdl_panic and never becomes null, because cmdl_set_panic puts the default back in
// place of null.
cmdl_panic_fn panic_fn = cmdl_panic;

void *checked(void *p) {
  // If a replaced panic function returns, the null is still passed back to the caller.
  if (!p) panic_fn("Out of memory!\n");
  return p;
}

}  // namespace

void cmdl_panic(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  // A nonempty EF_DUMPCORE makes the fatal path call abort instead of exiting with status 1.
  const char *dump = getenv("EF_DUMPCORE");
  if (dump && *dump) abort();
  exit(1);
}

void cmdl_set_panic(cmdl_panic_fn fn) { panic_fn = fn ? fn : cmdl_panic; }

void cmdl_warn(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void *cmdl_xmalloc(size_t size) { return checked(malloc(size)); }

void *cmdl_xcalloc(size_t count, size_t size) {
  // Zero sizes become one byte, so a null that calloc may return for zero is not mistaken for
  // running out of memory.
  if (count == 0 || size == 0) count = size = 1;
  return checked(calloc(count, size));
}

// As in cmdl_xcalloc, size 0 becomes 1 so that a null result always means failure.
void *cmdl_xrealloc(void *p, size_t size) { return checked(realloc(p, size ? size : 1)); }

void cmdl_xfree(void *p) { free(p); }

namespace {

// Merges [first, mid] and [mid + 1, last]; the left element is taken only when
// it compares below the right one.
void merge(char *base, size_t size, int first, int mid, int last,
           int (*compare)(const void *, const void *)) {
  // Both bounds are inclusive; for example, first 3 and last 6 merge four elements through a
  // buffer of 4 * size bytes.
  size_t count = (size_t)(last - first + 1);
  char *tmp = (char *)cmdl_xmalloc(count * size);
  int left = first, right = mid + 1;
  size_t out = 0;
  while (left <= mid && right <= last) {
    const char *l = base + (size_t)left * size;
    const char *r = base + (size_t)right * size;
    // When the two elements compare equal, the right one is taken first.
    if (compare(l, r) < 0) {
      memcpy(tmp + out * size, l, size);
      ++left;
    } else {
      memcpy(tmp + out * size, r, size);
      ++right;
    }
    ++out;
  }
  for (; left <= mid; ++left, ++out) memcpy(tmp + out * size, base + (size_t)left * size, size);
  for (; right <= last; ++right, ++out) memcpy(tmp + out * size, base + (size_t)right * size, size);
  memcpy(base + (size_t)first * size, tmp, count * size);
  cmdl_xfree(tmp);
}

}  // namespace

void cmdl_merge_sort(void *array, size_t element_size, int first, int last,
                     int (*compare)(const void *, const void *)) {
  if (first >= last) return;
  // With first 0 and last 4, mid is 2 and the halves are [0,2] and [3,4]; adding half the distance
  // to first avoids the sum first + last.
  int mid = first + (last - first) / 2;
  cmdl_merge_sort(array, element_size, first, mid, compare);
  cmdl_merge_sort(array, element_size, mid + 1, last, compare);
  merge((char *)array, element_size, first, mid, last, compare);
}
