/*
 * Builds the command-line option table, parses argv against it and turns the result into the
 * application state the converter runs on. build_table adds entries in a fixed order: the generic
 * switches, the password file, any options the add_options hook adds, the output directory, the
 * input paths and the terminating entry. Path entries reach the app through on_parsed callbacks
 * that normalise each path into the app's vectors and remember the first one that could not be
 * looked up. app_parse_command_line then picks help, version, a parse-error exit code or
 * apply_options, which sets the logger level and switches, loads passwords, finds the common root
 * and builds the file systems. app_free releases everything the parse produced, calling the
 * destroy hook first.
 */
#include "app/application.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "app/passwords.h"
#include "app/roots.h"
#include "runtime/msglog.h"

#ifndef VANDREL_VERSION
#define VANDREL_VERSION "unknown"
#endif
#ifndef VANDREL_REVISION
#define VANDREL_REVISION "unknown"
#endif

namespace {

const char kProgramName[] = "vandrel";
// Exit codes: 129 for usage, help and any failure after the scan (unless roots returns its own),
// 130 when the first error is a missing value, 131 for a bad value, and 134 for other parse
// errors, whose messages are printed.
const int kExitUsage = 129;
const int kExitMissingValue = 130;
const int kExitBadValue = 131;
const int kExitParseError = 134;
const int kMaxParseErrors = 20;

// Logger output level for each verbosity 0 to 5.
const int kOutputLevels[] = {255, 6, 5, 4, 3, 3};

// Every value of a path entry made absolute and normalised into paths. The first path that cannot
// be looked up is kept with the reason, to be told once the logger's level is known: nothing
// named by it can be converted, found or written.
int collect_paths(cmdl_file* file, sstr_vec* paths, app_state* app) {
  // 3 is the code app_path_error reports as an allocation failure; one failing path does not stop
  // the remaining ones from being collected.
  int result = 0;
  for (int i = 0; i < file->count; ++i) {
    sstr path{};
    if (!sstr_assign(&path, file->paths[i], (int64_t)strlen(file->paths[i]))) {
      result = 3;
      continue;
    }
    // Only the first unresolved path is recorded, and later ones are still pushed. errno 0 after a
    // failure falls back to ENOENT so that unresolved_error stays non-zero and apply_options still
    // sees it.
    if (!fsys_normalize_path(&path) && app->unresolved_error == 0) {
      app->unresolved_error = errno != 0 ? errno : ENOENT;
      if (!sstr_assign(&app->unresolved_path, sstr_cstr(&path), sstr_len(&path))) result = 3;
    }
    // The string is dropped here only when the push fails; after a successful push it is left to
    // the vector.
    if (!sstr_vec_push(paths, &path)) {
      sstr_drop(&path);
      result = 3;
    }
  }
  return result;
}

// on_parsed of the path entries, with the application as user pointer.
int app_collect_inputs(void* entry, void* user_ptr) {
  app_state* app = (app_state*)user_ptr;
  return collect_paths((cmdl_file*)entry, &app->input_paths, app);
}

// Same as app_collect_inputs, for -O/--output-directory into output_dirs.
int app_collect_output_dirs(void* entry, void* user_ptr) {
  app_state* app = (app_state*)user_ptr;
  return collect_paths((cmdl_file*)entry, &app->output_dirs, app);
}

// Same as app_collect_inputs, for -p/--password-file into password_files.
int app_collect_password_files(void* entry, void* user_ptr) {
  app_state* app = (app_state*)user_ptr;
  return collect_paths((cmdl_file*)entry, &app->password_files, app);
}

// Adds text only for code 3, the allocation failure from collect_paths; any other code leaves buf
// untouched.
void app_path_error(void*, void*, cmdl_textbuf* buf, int code, const char*, const char*) {
  if (code == 3) cmdl_textbuf_append(buf, "internal error, could not allocate memory");
}

// No value selects version 2. Otherwise only the first value counts, compared without case, so "-f
// VERSION1" gives 1. Any other text returns 1 and leaves trace_version as it was.
int app_parse_trace_format(void* entry, void* user_ptr) {
  cmdl_string* format = (cmdl_string*)entry;
  app_state* app = (app_state*)user_ptr;
  if (format->count == 0) {
    app->trace_version = 2;
    return 0;
  }
  if (strcasecmp(format->values[0], "version1") == 0) {
    app->trace_version = 1;
    return 0;
  }
  if (strcasecmp(format->values[0], "version2") == 0) {
    app->trace_version = 2;
    return 0;
  }
  return 1;
}

// Message for a rejected trace format: it quotes the first value and names the option by its short
// and long forms.
void app_trace_format_error(void* entry, void*, cmdl_textbuf* buf, int, const char*, const char*) {
  cmdl_string* format = (cmdl_string*)entry;
  cmdl_textbuf_printf(buf, "invalid value \"%s\" to option ", format->values[0]);
  cmdl_textbuf_append_option(buf, format->hdr.short_opts, format->hdr.long_opts, format->hdr.label,
                             "\n");
}

// The tool's add_options hook. The entry carries app as its user pointer, so the parse callback
// can write trace_version.
bool add_trace_format(app_state* app, app_arg_table* table) {
  return app_arg_table_add(
      table, &cmdl_string_optional("f", "trace-format", "{version1,version2}",
                                   "which trace version to output, defaults to 2.1",
                                   app_parse_trace_format, app_trace_format_error, app)
                  ->hdr);
}

// Only add_options is set; after_parse and destroy stay empty for this tool.
const app_hooks kToolHooks = {add_trace_format, nullptr, nullptr};

// The option entries the application reads after parsing.
struct app_entries {
  cmdl_flag* help;
  cmdl_flag* version;
  cmdl_int* verbosity;
  cmdl_flag* non_interactive;
  cmdl_flag* delete_converted;
  cmdl_flag* no_append_root;
  cmdl_int* buffer;
};

// Each add short-circuits the chain, so the first failure stops it. Whatever was added stays in
// table for the caller to free. Hook options land after the password file and before the output
// directory and the inputs.
bool build_table(app_state* app, int argc, app_arg_table* table, app_entries* e) {
  e->help = cmdl_flag_optional(nullptr, "help", "display this help and exit");
  e->version = cmdl_flag_optional("v", "version", "display tool version and exit");
  e->verbosity = cmdl_int_optional(nullptr, "verbosity", "<n>",
                                   "verbosity level (0 to 4, 0=disable, 4=verbose, default=2)");
  e->non_interactive =
      cmdl_flag_optional(nullptr, "non-interactive", "does not print any progress output");
  e->delete_converted =
      cmdl_flag_optional("d", "delete-converted", "deletes files after conversion if specified");
  e->no_append_root =
      cmdl_flag_optional("X", "no-append-root", "do not add \"_out\" when converting folders");
  e->buffer = cmdl_int_optional("b", "buffer", "<n>",
                                "buffer size in bytes. 0 disables and -1 takes entire file");
  bool ok =
      app_arg_table_add(table, &e->help->hdr) && app_arg_table_add(table, &e->version->hdr) &&
      app_arg_table_add(table, &e->verbosity->hdr) &&
      app_arg_table_add(table, &e->non_interactive->hdr) &&
      app_arg_table_add(table, &e->delete_converted->hdr) &&
      app_arg_table_add(table, &e->no_append_root->hdr) &&
      app_arg_table_add(table, &e->buffer->hdr) &&
      app_arg_table_add(
          table, &cmdl_file_optional("p", "password-file", nullptr,
                                     "path to decryption passwords file (default=passwords.json)",
                                     app_collect_password_files, app_path_error, app)
                      ->hdr);
  if (!ok) return false;
  if (app->hooks->add_options && !app->hooks->add_options(app, table)) return false;
  // The positional entry takes at least 1 path and at most argc - 1. With argc of 1 or less, the
  // upper bound is clamped to 1 so it never falls below the minimum; for example, argc 4 allows up
  // to 3 inputs.
  int max_inputs = argc - 1 < 1 ? 1 : argc - 1;
  // The -i entry is a flag whose long name carries the input syntax, so it takes no value; input
  // paths are taken by the nameless positional entry after it.
  return app_arg_table_add(
             table, &cmdl_file_optional("O", "output-directory", nullptr, "path to output files",
                                        app_collect_output_dirs, app_path_error, app)
                         ->hdr) &&
         app_arg_table_add(
             table, &cmdl_flag_optional("i", "input-files=<file(s)/folder(s)>",
                                        "paths to input files/folders (must have common root)")
                         ->hdr) &&
         app_arg_table_add(
             table, &cmdl_file_new(nullptr, nullptr, "file(s)/folder(s)", 1, max_inputs, nullptr,
                                   app_collect_inputs, app_path_error, app)
                         ->hdr) &&
         app_arg_table_add(table, &cmdl_table_end_new(kMaxParseErrors)->hdr);
}

void print_usage(cmdl_entry** table) {
  fputs("Usage: vandrel", stdout);
  cmdl_print_usage_line(stdout, table, "\n\n");
  cmdl_print_option_help(stdout, table, "  %-40s %s\n");
}

void print_version() {
  printf("Version: %s\n", VANDREL_VERSION);
  printf("Build date: %s\n", __DATE__);
  printf("GIT SHA: %s%s\n", VANDREL_REVISION, "");
}

// Exit code for the first recorded parse error, printing the errors when no
// quiet code applies.
int parse_error_exit(cmdl_entry** table, int count) {
  // build_table adds the terminating entry last, so it sits at index count - 1.
  cmdl_table_end* end = (cmdl_table_end*)table[count - 1];
  // Only the first recorded error decides the exit code.
  int code = end->codes[0];
  bool known_entry = false;
  // A bad value gives the quiet 131 only when its entry is one of this table's entries. A missing
  // value gives 130 in any case, and only the remaining errors are printed.
  for (int i = 0; i < count; ++i) known_entry |= table[i] == end->entries[0];
  if (known_entry && code == CMDL_ERR_INVALID) return kExitBadValue;
  if (code == CMDL_ERR_MISSING_VALUE) return kExitMissingValue;
  cmdl_print_errors(stdout, end, kProgramName);
  return kExitParseError;
}

// Everything after a successful scan of the command line; false with *exit_code set.
bool apply_options(app_state* app, const app_entries& e, int* exit_code) {
  // A verbosity outside 0 to 5 ends with 131 before anything else is applied. Without the option
  // the level is 5, the same as verbosity 2; verbosity 4 gives 3, and 0 gives 255, which silences
  // every level up to 6.
  if (e.verbosity->count > 0) {
    int32_t v = e.verbosity->values[0];
    if (v < 0 || v > 5) {
      *exit_code = kExitBadValue;
      return false;
    }
    msglog_set_output_level(kOutputLevels[v]);
  } else {
    msglog_set_output_level(5);
  }
  app->options.delete_converted = e.delete_converted->count > 0;
  app->options.no_append_root = e.no_append_root->count > 0;
  app->options.non_interactive = e.non_interactive->count > 0;
  // The int entry's value is widened to int64_t: "-b -1" stores -1 (whole file), while no -b keeps
  // APP_DEFAULT_BUFFER.
  app->options.buffer_size =
      e.buffer->count > 0 ? (int64_t)e.buffer->values[0] : APP_DEFAULT_BUFFER;
  // A path that cannot be looked up (a folder on its way the user may not search, or a working
  // folder that is gone) has no type to query.
  if (app->unresolved_error != 0) {
    // The message is written at level 6, so every verbosity except 0 shows it.
    if (msglog_output_level <= 6)
      msglog_write(6, nullptr, "Could not stat path %s: %s", sstr_cstr(&app->unresolved_path),
                   strerror(app->unresolved_error));
    *exit_code = kExitUsage;
    return false;
  }

  if (!passwords_load(&app->options.passwords, &app->password_files)) {
    *exit_code = kExitUsage;
    return false;
  }
  // Both roots functions return 0 on success and otherwise the exit code itself; the file systems
  // are made only once a common root is found.
  int roots = roots_common_root(&app->input_paths, &app->common_root);
  if (roots == 0)
    roots = roots_make_file_systems(&app->common_root, &app->output_dirs, &app->input_fs,
                                    &app->output_fs);
  if (roots != 0) {
    *exit_code = roots;
    return false;
  }
  // Without an after_parse hook, a parse that reached this point succeeds.
  return app->hooks->after_parse ? app->hooks->after_parse(app) : true;
}

}  // namespace

// One slot past count always holds nullptr, so after any successful add entries is a
// null-terminated array. Capacity grows 0 → 4 → 10 → 19, with capacity + 1 slots allocated. A null
// entry (a failed constructor) returns false without touching the table.
bool app_arg_table_add(app_arg_table* table, cmdl_entry* entry) {
  if (!entry) return false;
  if (table->count == table->capacity) {
    int capacity = table->capacity * 3 / 2 + 4;
    void* grown = realloc(table->entries, sizeof(cmdl_entry*) * (size_t)(capacity + 1));
    // On failure realloc leaves the old array in place, still owned by the table.
    if (!grown) return false;
    table->entries = (cmdl_entry**)grown;
    table->capacity = capacity;
  }
  table->entries[table->count++] = entry;
  table->entries[table->count] = nullptr;
  return true;
}

// calloc zeroes every field, so strings and vectors start empty and trace_version and
// unresolved_error start at 0; only the hooks and the buffer default need setting.
app_state* app_new(void) {
  app_state* app = (app_state*)calloc(1, sizeof(app_state));
  if (!app) return nullptr;
  app->hooks = &kToolHooks;
  app->options.buffer_size = APP_DEFAULT_BUFFER;
  return app;
}

bool app_parse_command_line(app_state* app, int argc, char** argv, int* exit_code) {
  *exit_code = kExitUsage;
  app_arg_table table{};
  app_entries e{};
  bool built = build_table(app, argc, &table, &e);
  // On a failed build, or a table cmdl_table_has_null rejects, each added entry is released one by
  // one and the result is false with exit code 129.
  if (!built || cmdl_table_has_null(table.entries)) {
    for (int i = 0; i < table.count; ++i) cmdl_xfree(table.entries[i]);
    free(table.entries);
    return false;
  }

  // Parsing runs before the checks below, so help wins even over parse errors; no arguments at all
  // also prints usage. Help exits with 129, version with 0.
  int errors = cmdl_parse(argc, argv, table.entries);
  bool go_on = false;
  if (e.help->count > 0 || argc == 1) {
    print_usage(table.entries);
  } else if (e.version->count > 0) {
    print_version();
    *exit_code = 0;
  } else if (errors > 0) {
    *exit_code = parse_error_exit(table.entries, table.count);
  } else {
    go_on = apply_options(app, e, exit_code);
  }
  fflush(stdout);
  // The entries are freed here; the app keeps only what the callbacks and apply_options copied out
  // of them.
  cmdl_table_free(table.entries);
  free(table.entries);
  return go_on;
}

// destroy runs first, while every other member is still live.
void app_free(app_state* app) {
  if (!app) return;
  if (app->hooks && app->hooks->destroy) app->hooks->destroy(app);
  password_table_free(&app->options.passwords);
  sstr_drop(&app->common_root);
  sstr_drop(&app->unresolved_path);
  sstr_vec_free(&app->input_paths);
  sstr_vec_free(&app->password_files);
  sstr_vec_free(&app->output_dirs);
  // output_fs may be the same object as input_fs, so it is freed only when distinct, which keeps
  // that object from being freed twice.
  if (app->output_fs && app->output_fs != app->input_fs) fsys_free(app->output_fs);
  if (app->input_fs) fsys_free(app->input_fs);
  free(app);
}

// Gives 0 for a null app, the same as for an app not yet parsed.
int32_t app_trace_version(const app_state* app) { return app ? app->trace_version : 0; }
