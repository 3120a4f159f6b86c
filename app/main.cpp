// Entry point of vandrel: parse the command line, convert every input, and
// return the ORed result flags as the exit code.
#include <malloc.h>

#include "app/application.h"
#include "app/driver.h"
#include "app/trc_writer.h"
#include "runtime/unfinished.h"

int main(int argc, char** argv) {
  // Memory freed after one input serves the next: given back to the system it would come back
  // as fresh pages, which cost more than the conversion of a small input. Reading stays within
  // its memory cap, so this keeps at most the largest input's peak.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  int exit_code = 129;
  app_state* app = app_new();
  if (!app) return exit_code;
  if (!app_parse_command_line(app, argc, argv, &exit_code)) {
    app_free(app);
    return exit_code;
  }
  trc_writer* sink = trc_writer_new(app->output_fs, app_trace_version(app));
  if (!sink) {
    app_free(app);
    return exit_code;
  }
  conv_driver* driver =
      conv_driver_new(app->input_fs, app->output_fs, true, &app->options, (record_sink*)sink);
  if (!driver) {
    trc_writer_free(sink);
    app_free(app);
    return exit_code;
  }
  // Ctrl-C and the like remove a trace still being written.
  unfinished_install_handlers();
  exit_code = conv_driver_run(driver, &app->input_paths);
  app_free(app);
  trc_writer_free(sink);
  conv_driver_free(driver);
  return exit_code;
}
