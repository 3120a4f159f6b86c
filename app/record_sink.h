// Output sink fed by the conversion driver: start of a file, one frame, end of
// a file. Concrete sinks begin with a record_sink.
#ifndef VANDREL_APP_RECORD_SINK_H
#define VANDREL_APP_RECORD_SINK_H

#include "app/busframe.h"
#include "runtime/fsys.h"

struct record_sink;

// An output file that an end_file left in place.
struct sink_output {
  const char* path;  // relative to the output root; valid until the next new_file
  int64_t path_len;
  fsys_stat_info file;  // its identity, size and times right after it got its name
  // A hold on its file system from before it was written (fsys_hold_for_sync),
  // 0 when none could be had. The caller of output_kept owns it.
  fsys_hold hold;
  int hold_error;  // why there is no hold (an errno value), 0 when there is one
};

struct record_sink_ops {
  // false: the driver stops handing frames for this file
  bool (*handle_record)(record_sink* sink, const BusFrame* frame);
  // false: the file's output cannot be started
  bool (*new_file)(record_sink* sink, const InputFileInfo* info);
  // false: the file's output cannot be finished. `whole`: every frame of the
  // input reached the sink; an output of part of them does not replace an
  // earlier output of the file. A failure for lack of space leaves errno
  // ENOSPC or EDQUOT.
  bool (*end_file)(record_sink* sink, const InputFileInfo* info, bool whole);
  // true when the last end_file left an output whole under its final name,
  // which *out then names. It is not yet durable: whoever needs it on the
  // disk (an input is to go) syncs it with fsys_sync_held through out->hold,
  // and releases the hold in any case.
  bool (*output_kept)(record_sink* sink, sink_output* out);
  // The CAN data and remote frames handed to it since the last new_file that its output cannot
  // hold (CAN FD frames in a format without them). An output that left any out is a trace of
  // part of the input.
  uint64_t (*frames_left_out)(record_sink* sink);
  // true when its output holds CAN FD frames: a line of frames an input lost counts a CAN FD
  // frame only then, as its output would never have held it otherwise.
  bool (*holds_can_fd)(record_sink* sink);
};

struct record_sink {
  const record_sink_ops* ops;
};

// Installs the base table, whose operations do nothing and return false.
// False only for a null sink.
bool record_sink_init(record_sink* sink);

#endif
