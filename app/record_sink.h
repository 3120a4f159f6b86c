// Output sink fed by the conversion driver: start of a file, one frame, end of
// a file. Concrete sinks begin with a record_sink.
#ifndef VANDREL_APP_RECORD_SINK_H
#define VANDREL_APP_RECORD_SINK_H

#include "app/busframe.h"

struct record_sink;

struct record_sink_ops {
  // false: the driver stops handing frames for this file
  bool (*handle_record)(record_sink* sink, const BusFrame* frame);
  // false: the file's output cannot be started
  bool (*new_file)(record_sink* sink, const InputFileInfo* info);
  // false: the file's output cannot be finished
  bool (*end_file)(record_sink* sink, const InputFileInfo* info);
  // true when the last end_file left an output safely in place: whole,
  // under its final name and on the disk. Only then may the input go.
  bool (*output_kept)(record_sink* sink);
};

struct record_sink {
  const record_sink_ops* ops;
};

// Installs the base table, whose operations do nothing and return false.
// False only for a null sink.
bool record_sink_init(record_sink* sink);

#endif
