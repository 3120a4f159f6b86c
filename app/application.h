// The application object: declares the command-line options, parses them and
// owns everything they produce (switches, passwords, input paths relative to
// their common root, the input and output file systems, the trace version).
#ifndef VANDREL_APP_APPLICATION_H
#define VANDREL_APP_APPLICATION_H

#include <stdint.h>

#include "app/app_options.h"
#include "cli/cmdl.h"
#include "runtime/fsys.h"
#include "runtime/sstr.h"

struct app_state;

// Extension points of the application; any slot may be empty.
struct app_hooks {
  // Appends options to the growing table; false ends parsing (exit code 129).
  bool (*add_options)(app_state* app, struct app_arg_table* table);
  // Last step of a successful parse; its result becomes the parse result.
  bool (*after_parse)(app_state* app);
  // First step of app_free.
  void (*destroy)(app_state* app);
};

// Growable array of entry pointers, closed by the terminating entry once built.
struct app_arg_table {
  cmdl_entry** entries;
  int count;
  int capacity;
};
// Appends one entry; false when the entry is null or the table cannot grow.
bool app_arg_table_add(app_arg_table* table, cmdl_entry* entry);

struct app_state {
  const app_hooks* hooks;
  app_options options;
  sstr common_root;         // absolute, ends in '/'
  sstr_vec input_paths;     // relative to common_root after parsing
  sstr_vec password_files;  // absolute; at most one
  sstr_vec output_dirs;     // absolute; at most one
  sstr unresolved_path;     // the first path named that could not be looked up, if any
  int unresolved_error;     // why (an errno value); 0 when every path was
  fsys* input_fs;           // rooted at common_root
  fsys* output_fs;          // input_fs, or rooted at the output directory
  int32_t trace_version;    // 0 until parsed, then 1 or 2
};

// The tool's application (with the trace-format option), or null.
app_state* app_new(void);
// True when the conversion is to run; otherwise *exit_code is set.
bool app_parse_command_line(app_state* app, int argc, char** argv, int* exit_code);
void app_free(app_state* app);
int32_t app_trace_version(const app_state* app);

#endif
