/*
 * Gives a record sink its default operations: each handler rejects its call by returning false,
 * and the left-out frame count is zero. record_sink_init points a sink at this shared table.
 */
#include "app/record_sink.h"

static bool base_handle_record(record_sink*, const BusFrame*) { return false; }

static bool base_new_file(record_sink*, const InputFileInfo*) { return false; }

static bool base_end_file(record_sink*, const InputFileInfo*, bool) { return false; }

static bool base_output_kept(record_sink*, sink_output*) { return false; }

static uint64_t base_frames_left_out(record_sink*) { return 0; }

static bool base_holds_can_fd(record_sink*) { return false; }

static const record_sink_ops base_ops = {base_handle_record,   base_new_file,
                                         base_end_file,        base_output_kept,
                                         base_frames_left_out, base_holds_can_fd};

bool record_sink_init(record_sink* sink) {
  if (!sink) return false;
  // Only ops is set, so any other fields of the sink keep whatever they held before.
  sink->ops = &base_ops;
  return true;
}
