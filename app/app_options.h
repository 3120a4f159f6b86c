// The part of the application object that the conversion driver reads.
#ifndef VANDREL_APP_APP_OPTIONS_H
#define VANDREL_APP_APP_OPTIONS_H

#include <stdint.h>

#include "app/passwords.h"

// Buffer size when none is asked for: the driver reads through its own window.
constexpr int64_t APP_DEFAULT_BUFFER = INT64_MIN;

struct app_options {
  bool delete_converted;
  bool no_append_root;
  bool non_interactive;  // accepted, read by nothing
  int64_t buffer_size;   // bytes; negative: the whole file; APP_DEFAULT_BUFFER: none asked for
  password_table passwords;
};

#endif
