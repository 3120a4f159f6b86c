#include "app/trc_writer.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/format.h"
#include "runtime/msglog.h"

enum {
  // Room for a frame line without its data bytes: counter, time column,
  // codes, identifier and DLC fields stay far below this.
  LINE_FIXED_ROOM = FORMAT_FIXED_MAX + 96,
};

#define LOG_ERROR(...)                                                   \
  do {                                                                   \
    if (msglog_output_level <= 5) msglog_write(5, nullptr, __VA_ARGS__); \
  } while (0)

// What a line on one of the trace's files tells after its name, where the system gave no reason.
enum failure_detail {
  DETAIL_NONE,
  DETAIL_NAMES_TAKEN,  // every temporary name of the trace is taken
  DETAIL_TEMP_TAKEN,   // another program took the trace's temporary file before its rename
};

// Tells a failure on one of the trace's files. The file is named from the output folder's
// absolute path, so that it is found from wherever the command ran, and right after the failure's
// words: where the logger cuts a long line, it cuts the system's reason (error, an errno value; 0
// for none) or the detail: for a trace whose every temporary name was taken, the list of those
// names, which only the user can clear; for one whose temporary file another program took, that
// file's name.
static void log_failure(trc_writer* w, const char* failure, const sstr* path, int error,
                        failure_detail detail = DETAIL_NONE) {
  if (msglog_output_level > 5) return;
  sstr shown{}, first{}, last{};
  const char* named = fsys_path_join(w->fs, sstr_cstr(path), sstr_len(path), &shown)
                          ? sstr_cstr(&shown)
                          : sstr_cstr(path);
  int64_t name_len = 0;
  const char* name = fsys_path_basename(sstr_cstr(path), sstr_len(path), &name_len);
  if (detail == DETAIL_NAMES_TAKEN && fsys_temp_name(name, name_len, 0, &first) &&
      fsys_temp_name(name, name_len, FSYS_TEMP_NAMES - 1, &last)) {
    LOG_ERROR("%s: %s, its temporary names %s to %s are all taken", failure, named,
              sstr_cstr(&first), sstr_cstr(&last));
  } else if (detail == DETAIL_TEMP_TAKEN) {
    int64_t temp_len = 0;
    const char* temp =
        fsys_path_basename(sstr_cstr(&w->temp_path), sstr_len(&w->temp_path), &temp_len);
    LOG_ERROR("%s: %s: another program took its temporary file %.*s", failure, named, (int)temp_len,
              temp);
  } else if (error != 0) {
    LOG_ERROR("%s: %s: %s", failure, named, strerror(error));
  } else {
    LOG_ERROR("%s: %s", failure, named);
  }
  sstr_drop(&shown);
  sstr_drop(&first);
  sstr_drop(&last);
}

// Writes everything pending. After a failure the file is lost: nothing more
// is written to it and the pending text is dropped.
static bool flush_pending(trc_writer* w) {
  int64_t n = sstr_len(&w->pending);
  errno = 0;
  if (n > 0 && !w->write_failed &&
      strm_write(w->output, sstr_data(&w->pending), (uint64_t)n) != n) {
    w->write_failed = true;
    w->write_error = errno;
  }
  sstr_set_len(&w->pending, 0);
  return !w->write_failed;
}

// Ends a line that was appended to the pending text; the text goes out once a
// whole piece has gathered.
static bool line_done(trc_writer* w) {
  if (sstr_len(&w->pending) < TRC_WRITE_PIECE) return true;
  if (!flush_pending(w)) {
    log_failure(w, "Could not write CAN data", &w->output_path, w->write_error);
    return false;
  }
  return true;
}

// ";$STARTTIME=" holds the start as a day number counted from 1899-12-30 with
// exactly ten fraction digits. The fraction is rounded here, not by the
// formatter, so that a fraction rounding up to a whole day carries into the
// day number.
static bool append_start_time(trc_writer* w) {
  double days = w->start_time / 86400.0 + 25569.0;
  if (!(days >= 0.0 && days < 1e15)) return false;
  double whole = floor(days);
  unsigned long day = (unsigned long)whole;
  unsigned long long fraction = (unsigned long long)llround((days - whole) * 1e10);
  if (fraction >= 10000000000ULL) {
    day += 1;
    fraction -= 10000000000ULL;
  }
  return sstr_append_format(&w->pending, ";$STARTTIME=%5lu.%010llu\n", day, fraction) > 0;
}

static bool write_header(trc_writer* w, const char* version_line, const char* columns_line) {
  int64_t before = sstr_len(&w->pending);
  sstr_append_format(&w->pending, "%s", version_line);
  bool ok = append_start_time(w);
  if (ok && columns_line) sstr_append_format(&w->pending, "%s", columns_line);
  if (!ok) {
    sstr_set_len(&w->pending, before);
    LOG_ERROR("Could not write CAN header");
    return false;
  }
  return true;
}

bool trc_header_v1(trc_writer* w) { return write_header(w, ";$FILEVERSION=1.1\n", nullptr); }

bool trc_header_v2(trc_writer* w) {
  return write_header(w, ";$FILEVERSION=2.1\n", ";$COLUMNS=N,O,T,B,I,d,L,D\n");
}

static double offset_ms(const trc_writer* w, const BusFrame* f) {
  return (f->time - w->start_time) * 1000.0;
}

// The pieces of a line, as "%*lld", "%d", "%0*X" and "%s" print them.
static char* put_decimal(char* p, uint64_t v, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  for (int pad = width - n; pad > 0; pad--) *p++ = ' ';
  while (n) *p++ = digits[--n];
  return p;
}

static char* put_hex(char* p, uint32_t v, int min_digits) {
  int n = 1;
  while (n < 8 && (v >> (4 * n)) != 0) n++;
  if (n < min_digits) n = min_digits;
  for (int i = n - 1; i >= 0; i--) *p++ = "0123456789ABCDEF"[(v >> (4 * i)) & 15];
  return p;
}

static char* put_text(char* p, const char* text, size_t n) {
  memcpy(p, text, n);
  return p + n;
}

// Start of a line: room for the whole line, data bytes included, so that no
// append after this one can fail.
static char* line_start(trc_writer* w, const BusFrame* f) {
  int64_t len = sstr_len(&w->pending);
  char* buf = sstr_reserve(&w->pending, len + LINE_FIXED_ROOM + 3 * sstr_len(&f->data));
  return buf ? buf + len : nullptr;
}

// The identifier in hex: 8 digits for an extended one, 4 right-aligned under them otherwise.
static inline char* put_id(char* p, const BusFrame* f) {
  uint32_t id = f->id & 0x1FFFFFFF;
  if (f->can.ide) return put_hex(p, id, 8);
  return put_hex(put_text(p, "    ", 4), id, 4);
}

// End of a line at p: the data bytes unless it is a remote frame, then the line break.
static inline bool line_end(trc_writer* w, const BusFrame* f, const char* p) {
  sstr_set_len(&w->pending, p - sstr_data(&w->pending));
  if (!f->can.rtr) sstr_append_hex(&w->pending, sstr_cstr(&f->data), sstr_len(&f->data), ' ', true);
  sstr_append(&w->pending, "\n", 1);
  return line_done(w);
}

bool trc_line_v1(trc_writer* w, const BusFrame* f) {
  if (f->can.edl) {
    ++w->frames_left_out;
    return true;
  }
  char* p = line_start(w, f);
  if (!p) {
    log_failure(w, "Could not write CAN data", &w->output_path, 0);
    return false;
  }
  p = put_decimal(p, (uint64_t)w->record_counter++, 6);
  p = put_text(p, ") ", 2);
  p = format_fixed(p, offset_ms(w, f), 11, 1);
  p = put_text(p, f->can.dir ? " Tx    " : " Rx    ", 7);
  p = put_id(p, f);
  *p++ = ' ';
  p = put_decimal(p, f->can.dlc, 0);
  p = put_text(p, "  ", 2);
  if (f->can.rtr) p = put_text(p, "RTR", 3);
  return line_end(w, f, p);
}

static const char* type_code_v2(const BusFrameCan* can) {
  if (can->edl) {
    if (can->esi && can->brs) return "BI";
    if (can->brs) return "FB";
    if (can->esi) return "FE";
    return "FD";
  }
  return can->rtr ? "RR" : "DT";
}

bool trc_line_v2(trc_writer* w, const BusFrame* f) {
  char* p = line_start(w, f);
  if (!p) return false;  // this writer reports by its result alone, unlike the 1.1 one
  p = put_decimal(p, (uint64_t)w->record_counter++, 7);
  *p++ = ' ';
  p = format_fixed(p, offset_ms(w, f), 13, 3);
  *p++ = ' ';
  p = put_text(p, type_code_v2(&f->can), 2);
  *p++ = ' ';
  p = put_decimal(p, f->channel, 0);
  *p++ = ' ';
  p = put_id(p, f);
  p = put_text(p, f->can.dir ? " Tx " : " Rx ", 4);
  p = put_decimal(p, f->can.dlc, 0);
  p = put_text(p, "    ", f->can.dlc < 10 ? 4 : 3);
  return line_end(w, f, p);
}

static bool trc_handle_record(record_sink* sink, const BusFrame* f) {
  trc_writer* w = (trc_writer*)sink;
  if (!w || !f) return false;
  if (!IsCanFrame(f->type)) return true;
  if (!w->output || w->write_failed) return false;
  if (!w->header_written) {
    w->start_time = f->time;
    if (!w->write_header(w)) return false;
    w->header_written = true;
  }
  return w->write_line(w, f);
}

// Writes what is pending; false when any of the file's text failed. A failure
// already logged is not logged again.
static bool finish_text(trc_writer* w) {
  bool failed_before = w->write_failed;
  bool written = flush_pending(w);
  if (!written && !failed_before)
    log_failure(w, "Could not write CAN data", &w->output_path, w->write_error);
  return written;
}

static void release_hold(trc_writer* w) {
  fsys_release_held(w->fs, w->hold);
  w->hold = 0;
}

// A file that cannot be removed stays: its line names it, for the user to remove.
static bool remove_file(trc_writer* w, const sstr* path) {
  errno = 0;
  if (fsys_remove(w->fs, sstr_cstr(path), sstr_len(path))) return true;
  log_failure(w, "Could not remove CAN file", path, errno);
  return false;
}

// Removes the unfinished trace while it is still open, and with it held as a file being written:
// its temporary name cannot hold another program's file by then. A trace without a name goes
// with its descriptor. Its text not yet written goes too.
static bool drop_output(trc_writer* w) {
  sstr_set_len(&w->pending, 0);
  bool removed = sstr_len(&w->temp_path) == 0 || remove_file(w, &w->temp_path);
  strm_close(w->output);
  w->output = nullptr;
  return removed;
}

static bool trc_new_file(record_sink* sink, const InputFileInfo* info) {
  trc_writer* w = (trc_writer*)sink;
  if (!w || !info) return false;
  if (w->output) drop_output(w);
  release_hold(w);
  w->write_failed = false;
  w->write_error = 0;
  w->output_kept = false;
  w->header_written = false;
  w->start_time = NAN;
  w->record_counter = 1;
  w->frames_left_out = 0;
  sstr_resize(&w->output_path, 0, 0);
  if (!sstr_append(&w->output_path, sstr_cstr(&info->output_base), sstr_len(&info->output_base)) ||
      !sstr_append(&w->output_path, "_CAN.trc", 8))
    return false;
  // A trace is known by its folder's identity and its name: one folder reached
  // through a link is still the same folder.
  sstr_resize(&w->trace_key, 0, 0);
  if (!fsys_entry_key(w->fs, sstr_cstr(&w->output_path), sstr_len(&w->output_path), &w->trace_key))
    return false;
  // Inputs that differ only in extension (a.mf4, a.MFE) share one trace, and
  // so do inputs reached through a linked folder; replacing the first one's
  // trace would lose its frames.
  if (path_set_contains(&w->kept_traces, sstr_cstr(&w->trace_key), sstr_len(&w->trace_key))) {
    log_failure(w, "Output file for CAN already written in this run", &w->output_path, 0);
    return false;
  }
  errno = 0;
  w->output = fsys_open_replacement(w->fs, sstr_cstr(&w->output_path), sstr_len(&w->output_path),
                                    &w->temp_path, &w->written);
  if (!w->output)
    log_failure(w, "Could not open output file for CAN", &w->output_path, errno,
                errno == EEXIST ? DETAIL_NAMES_TAKEN : DETAIL_NONE);
  return w->output != nullptr;
}

// No frame line was written: no file is left under the final name, not even a
// trace of an earlier run. Anything else there (a folder, a dangling link) is
// no trace and stays.
static bool earlier_trace_exists(trc_writer* w) {
  fsys_stat_info earlier;
  return !fsys_stat(w->fs, sstr_cstr(&w->output_path), sstr_len(&w->output_path), &earlier) ||
         earlier.type == FSYS_REGULAR;
}

static bool remove_earlier_trace(trc_writer* w) {
  return !earlier_trace_exists(w) || remove_file(w, &w->output_path);
}

// The trace is closed before it gets its final name, so that a write the file system reports
// lost only at the close never costs an earlier trace; the hold, taken from its own descriptor,
// keeps it held as a file being written meanwhile, so that no other program takes it for a
// leftover, and sees every write error since the trace was created.
static bool trc_end_file(record_sink* sink, const InputFileInfo*, bool whole) {
  trc_writer* w = (trc_writer*)sink;
  if (!w) return false;
  w->output_kept = false;
  if (!w->output) return false;  // the start failed
  if (!finish_text(w)) {
    drop_output(w);
    errno = w->write_error;
    return false;
  }
  // Frames of part of the input neither replace nor remove an earlier trace,
  // which may hold them all.
  if (!whole && earlier_trace_exists(w)) {
    log_failure(w, "Kept the earlier CAN file, the input was not read whole", &w->output_path, 0);
    drop_output(w);
    return false;
  }
  if (!w->header_written || w->record_counter == 1) {
    bool removed = drop_output(w);
    return remove_earlier_trace(w) && removed;
  }
  w->hold = fsys_hold_for_sync(w->fs, w->output);
  w->hold_error = w->hold ? 0 : errno;
  errno = 0;
  fsys_placed placed{};
  int placing = fsys_place_replacement(w->fs, w->output, w->hold, sstr_data(&w->temp_path),
                                       sstr_len(&w->temp_path), sstr_data(&w->output_path),
                                       sstr_len(&w->output_path), &placed);
  w->output = nullptr;
  if (placing != FSYS_PLACED) {
    int error = errno;  // a close that found the disk full is told like a write that did
    log_failure(w,
                placing == FSYS_NOT_CLOSED ? "Could not close CAN file"
                                           : "Could not move CAN file into place",
                &w->output_path, error,
                placing == FSYS_NAMES_TAKEN  ? DETAIL_NAMES_TAKEN
                : placing == FSYS_TEMP_TAKEN ? DETAIL_TEMP_TAKEN
                                             : DETAIL_NONE);
    if (sstr_len(&placed.stays) > 0)
      log_failure(w, "Could not remove CAN file", &placed.stays, placed.stays_error);
    sstr_drop(&placed.stays);
    release_hold(w);
    errno = error;
    return false;
  }
  w->written = placed.file;
  w->output_kept = true;
  path_set_add(&w->kept_traces, sstr_cstr(&w->trace_key), sstr_len(&w->trace_key));
  return true;
}

static bool trc_output_kept(record_sink* sink, sink_output* out) {
  trc_writer* w = (trc_writer*)sink;
  if (!w || !w->output_kept) return false;
  if (out) {
    out->path = sstr_cstr(&w->output_path);
    out->path_len = sstr_len(&w->output_path);
    out->file = w->written;
    out->hold = w->hold;
    out->hold_error = w->hold_error;
    w->hold = 0;
  }
  return true;
}

static uint64_t trc_frames_left_out(record_sink* sink) {
  trc_writer* w = (trc_writer*)sink;
  return w ? w->frames_left_out : 0;
}

// Format 1.1 leaves CAN FD frames out as its lines come.
static bool trc_holds_can_fd(record_sink* sink) {
  trc_writer* w = (trc_writer*)sink;
  return w && w->write_line != trc_line_v1;
}

static const record_sink_ops trc_writer_ops = {trc_handle_record,   trc_new_file,
                                               trc_end_file,        trc_output_kept,
                                               trc_frames_left_out, trc_holds_can_fd};

trc_writer* trc_writer_new(fsys* fs, int version) {
  if (version != 1 && version != 2) return nullptr;
  trc_writer* w = (trc_writer*)calloc(1, sizeof *w);
  if (!w) return nullptr;
  record_sink_init((record_sink*)w);
  w->ops = &trc_writer_ops;
  w->fs = fs;
  w->write_header = version == 1 ? trc_header_v1 : trc_header_v2;
  w->write_line = version == 1 ? trc_line_v1 : trc_line_v2;
  w->start_time = NAN;
  w->record_counter = 1;
  // A piece less one byte, then the line that completes it: one CAN FD
  // frame's worth, so that only oversized data bytes ever grow the buffer.
  if (!sstr_reserve(&w->pending, TRC_WRITE_PIECE + LINE_FIXED_ROOM + 3 * 64)) {
    free(w);
    return nullptr;
  }
  return w;
}

void trc_writer_free(trc_writer* w) {
  if (!w) return;
  if (w->output) drop_output(w);
  release_hold(w);
  sstr_drop(&w->output_path);
  sstr_drop(&w->temp_path);
  sstr_drop(&w->trace_key);
  sstr_drop(&w->pending);
  path_set_free(&w->kept_traces);
  free(w);
}
