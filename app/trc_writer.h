// Record sink that writes the CAN frames of each input file as a PEAK CAN
// trace file, format 1.1 or 2.1, named <output base>_CAN.trc. Lines are
// gathered in one buffer and written in pieces of TRC_WRITE_PIECE bytes or
// more. Format 1.1 has no CAN FD frames: they are left out, and counted.
//
// A trace appears only whole: it is written to a new file beside its final
// name (without a name where the file system allows it), closed, and then
// renamed onto that name from a temporary one, replacing what was there (a
// link included, never written through). Nothing waits for the disk here; a
// caller that needs a trace durable syncs its file system through the hold that
// output_kept hands over. A trace whose writing, close or rename fails is
// removed and its final name left alone (where the removal fails too, it stays
// under its temporary name, and a line names it after the line on what failed);
// one that gets no frame line leaves no trace under its final name, an earlier
// run's included. The trace of an input that was not read whole never replaces
// or removes an earlier trace.
#ifndef VANDREL_APP_TRC_WRITER_H
#define VANDREL_APP_TRC_WRITER_H

#include <stdint.h>

#include "app/record_sink.h"
#include "runtime/fsys.h"
#include "runtime/path_set.h"
#include "runtime/sstr.h"
#include "runtime/strm.h"

enum { TRC_WRITE_PIECE = 1 << 20 };

struct trc_writer {
  const record_sink_ops* ops;
  fsys* fs;  // output file system, not owned
  bool (*write_header)(trc_writer* w);
  bool (*write_line)(trc_writer* w, const BusFrame* frame);
  strm* output;            // the open trace file (under temp_path), or null
  sstr output_path;        // final name, relative to the output root
  sstr temp_path;          // name the trace is written under until it is whole; empty for none
  fsys_stat_info written;  // the file under temp_path; once renamed, its state then
  fsys_hold hold;          // on the last kept trace's file system, until output_kept takes it
  int hold_error;          // why the last kept trace has no hold (an errno value), else 0
  sstr trace_key;          // the trace in kept_traces: its folder's identity and its name
  bool header_written;
  double start_time;         // time of the first CAN frame of the file; NaN until then
  int64_t record_counter;    // number of the next frame line, 1 at the start of a file
  uint64_t frames_left_out;  // CAN FD frames of the file that format 1.1 left out
  sstr pending;              // trace text not yet written; reused for every file
  bool write_failed;         // a write to the current output failed; the rest is dropped
  int write_error;           // errno of that write, 0 when it set none
  bool output_kept;          // the last end_file renamed its trace into place
  path_set kept_traces;      // trace files kept in this run, never overwritten
};

// version 1 writes trace format 1.1, version 2 format 2.1; anything else, or
// no memory, gives null.
trc_writer* trc_writer_new(fsys* fs, int version);
// Removes an unfinished trace and releases the writer (null allowed).
void trc_writer_free(trc_writer* w);

bool trc_header_v1(trc_writer* w);
bool trc_header_v2(trc_writer* w);
bool trc_line_v1(trc_writer* w, const BusFrame* frame);
bool trc_line_v2(trc_writer* w, const BusFrame* frame);

#endif
