// Input roots: every input must lie directly in one folder, the common root.
// The inputs are rebased onto it, and the input and output file systems are
// rooted at it (or, for the output, at the output directory).
#ifndef VANDREL_APP_ROOTS_H
#define VANDREL_APP_ROOTS_H

#include "runtime/fsys.h"
#include "runtime/sstr.h"

enum { ROOTS_NO_COMMON_ROOT = 132, ROOTS_UNUSABLE = 129 };

// Finds the common parent folder of the absolute inputs, stores it (ending in
// '/', spelled as the first input's) and makes every input relative to it,
// keeping order and duplicates. Parents spelled differently are one folder
// when they are the same existing directory. 0 on success, else
// ROOTS_NO_COMMON_ROOT.
int roots_common_root(sstr_vec* inputs, sstr* common_root);

// Creates the input file system at the common root and the output file system
// at the single output directory, or shares the input one when there is none.
// The created objects are stored as they are made (the caller releases them,
// the shared one once). 0 on success, else ROOTS_UNUSABLE.
int roots_make_file_systems(const sstr* common_root, const sstr_vec* output_dirs, fsys** input_fs,
                            fsys** output_fs);

#endif
