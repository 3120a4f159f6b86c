// A set of paths, compared byte for byte. A zeroed set is empty; it owns copies
// of its paths.
#ifndef VANDREL_RUNTIME_PATH_SET_H
#define VANDREL_RUNTIME_PATH_SET_H

#include <stdint.h>

#include "runtime/sstr.h"
#include "runtime/text_table.h"

struct path_set_entry {
  sstr key;
};

typedef text_table<path_set_entry> path_set;

// Whether the path is in the set.
bool path_set_contains(const path_set* set, const char* path, int64_t len);
// Adds a copy of the path; true when it is in the set afterwards, false when
// memory runs out.
bool path_set_add(path_set* set, const char* path, int64_t len);
// Releases every path, leaving an empty set.
void path_set_free(path_set* set);

#endif
