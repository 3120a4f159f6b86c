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
};

// Null when a pointer is missing or memory runs out. Installs the MDF log bridge.
conv_driver* conv_driver_new(fsys* input_fs, fsys* output_fs, bool create_dirs,
                             const app_options* options, record_sink* sink);
void conv_driver_free(conv_driver* d);

// Converts every input (relative to the input root); the ORed flags, or 129.
int conv_driver_run(conv_driver* d, const sstr_vec* inputs);
// Converts one path; output is relative to the output root.
int conv_driver_convert_path(conv_driver* d, const sstr* input, const sstr* output);

#endif
