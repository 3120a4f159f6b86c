// The part of the application object that the conversion driver reads.
#ifndef VANDREL_APP_APP_OPTIONS_H
#define VANDREL_APP_APP_OPTIONS_H

#include <stdint.h>

#include "app/passwords.h"

struct app_options {
  bool delete_converted;
  bool no_append_root;
  bool non_interactive;  // accepted, read by nothing
  int64_t buffer_size;   // -1: the default read window
  password_table passwords;
};

#endif
