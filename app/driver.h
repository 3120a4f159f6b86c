// Conversion driver: walks the input paths, mirrors folders into the output
// tree, unwraps containers, opens each measurement as a bus log and hands its
// frames to the record sink. Every outcome becomes a result flag.
#ifndef VANDREL_APP_DRIVER_H
#define VANDREL_APP_DRIVER_H

#include "app/app_options.h"
#include "app/busframe.h"
#include "app/buslog.h"
#include "app/passwords.h"
#include "app/record_sink.h"
#include "runtime/fsys.h"
#include "runtime/path_set.h"
#include "runtime/sstr.h"

// Result flags of one path, ORed over all inputs.
enum {
  CONV_OK = 0,
  CONV_NOT_FOUND = 1,
  CONV_NO_PASSWORD = 2,  // no password for the device, or decryption failed
  CONV_DECOMPRESS = 4,
  CONV_FAILED = 8,  // any other failure of a file
  CONV_STOP = 129   // unexpected node type, or a failed type query of an input
};

struct conv_walk_dir;
struct conv_held_input;
struct conv_sync_hold;

// Inputs to delete are held until their traces are made durable together:
// after this many inputs or trace bytes, and at the end of the run.
enum { CONV_FLUSH_INPUTS = 256 };
constexpr uint64_t CONV_FLUSH_BYTES = (uint64_t)1 << 30;

struct conv_driver {
  fsys* input_fs;   // not owned
  fsys* output_fs;  // not owned; may be input_fs
  bool create_dirs;
  const app_options* options;  // not owned
  record_sink* sink;           // not owned
  InputFileInfo previous;      // last file whose header was accepted
  BusLogFile* bus_log;         // open while one file is converted
  conv_walk_dir* walk;         // folders on the current walk path
  path_set converted;          // inputs taken in this run: by file and trace, and by path
  conv_held_input* held;       // converted inputs waiting to be deleted (-d)
  int64_t held_count;
  int64_t held_capacity;
  uint64_t held_bytes;    // size of their traces
  conv_sync_hold* holds;  // one per output file system of the held traces
  int64_t hold_count;
  int64_t hold_capacity;
};

// Null when a pointer is missing or memory runs out. Installs the MDF log bridge.
conv_driver* conv_driver_new(fsys* input_fs, fsys* output_fs, bool create_dirs,
                             const app_options* options, record_sink* sink);
void conv_driver_free(conv_driver* d);

// Converts every input (relative to the input root); the ORed flags, or 129 when an input's type
// cannot be queried.
// With delete-converted, every input whose trace holds all its CAN frames and
// is durable and still in place is gone when it returns.
int conv_driver_run(conv_driver* d, const sstr_vec* inputs);
// Converts one path; output is relative to the output root. A path whose type
// cannot be queried fails like any input (CONV_FAILED, after its lines). Inputs
// to delete may still be held when it returns: conv_driver_flush deletes them.
int conv_driver_convert_path(conv_driver* d, const sstr* input, const sstr* output);
// Makes the traces of the held inputs durable, then deletes each input whose
// trace is still the file written, in place and unchanged (no link followed),
// and which itself is unchanged but for what the batch's own removals did.
// Each input that has to be kept gets its closing line after the line that
// says why. The ORed flags of those inputs.
int conv_driver_flush(conv_driver* d);

#endif
