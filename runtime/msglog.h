// Logger: one formatted line per message, handed to an output callback (stderr by default).
// Levels 1..6 print as V D I W E F. The write functions never filter: call sites test
// `level >= msglog_output_level` before building any argument.
#pragma once

#include <stdarg.h>

#define MSGLOG_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Parts of a line, for the output mask.
enum {
  MSGLOG_PART_CONTEXT = 1,  // time, pid, tid, level letter
  MSGLOG_PART_TAG = 2,
  MSGLOG_PART_LOCATION = 4,
  MSGLOG_PART_MESSAGE = 8,
};

enum { MSGLOG_LINE_BUFFER = 512, MSGLOG_LINE_MAX = 510 };

// A message is written only when its level is at least this value; 255 silences everything.
extern int msglog_output_level;

struct msglog_location {
  const char* function;  // may be null
  const char* file;
  unsigned line;
};

struct msglog_mem {
  const void* data;
  unsigned size;
};

// The line handed to the output callback.
struct msglog_message {
  int level;
  const char* tag;
  char* buf;  // start of the line
  char* end;  // last position text may use; the output puts its terminator here at the latest
  char* pos;  // one past the last character written
  char* tag_start;
  char* tag_end;
  char* text;  // start of the message text
};

typedef void (*msglog_output_fn)(msglog_message* msg, void* arg);

struct msglog_format {
  unsigned mem_width;  // bytes per dump row
};

struct msglog_output {
  unsigned mask;
  void* arg;
  msglog_output_fn callback;
};

// How and where a line goes: its format and its output.
struct msglog_route {
  const msglog_format* format;
  const msglog_output* output;
};

// Core of every write: builds the line (and dump rows) and calls the output callback.
// Returns the length of the message line.
int msglog_emit(const msglog_route* route, const msglog_location* loc, const msglog_mem* mem,
                int level, const char* tag, const char* format, va_list args);

int msglog_write(int level, const char* tag, const char* format, ...) MSGLOG_PRINTF(3, 4);
int msglog_write_via(const msglog_route* route, int level, const char* tag, const char* format, ...)
    MSGLOG_PRINTF(4, 5);
int msglog_write_at(const char* function, const char* file, unsigned line, int level,
                    const char* tag, const char* format, ...) MSGLOG_PRINTF(6, 7);
int msglog_write_at_via(const char* function, const char* file, unsigned line,
                        const msglog_route* route, int level, const char* tag, const char* format,
                        ...) MSGLOG_PRINTF(7, 8);
int msglog_dump(int level, const char* tag, const void* data, unsigned size, const char* format,
                ...) MSGLOG_PRINTF(5, 6);
int msglog_dump_via(const msglog_route* route, int level, const char* tag, const void* data,
                    unsigned size, const char* format, ...) MSGLOG_PRINTF(6, 7);
int msglog_dump_at(const char* function, const char* file, unsigned line, int level,
                   const char* tag, const void* data, unsigned size, const char* format, ...)
    MSGLOG_PRINTF(8, 9);
int msglog_dump_at_via(const char* function, const char* file, unsigned line,
                       const msglog_route* route, int level, const char* tag, const void* data,
                       unsigned size, const char* format, ...) MSGLOG_PRINTF(9, 10);

// Holding: lines for the default output that a later step may still make moot wait, as
// formatted, and go out in their order once it cannot. A hold is for one input, read once or
// more: from msglog_hold on every line waits until msglog_hold_tell lets the waiting lines go.
// The lines written while msglog_in_read is true are the read's own, which every read of the input
// writes alike up to where the reads differ: a read done again (msglog_hold_redo) drops the lines
// still waiting, and skips the lines an earlier read wrote as long as it writes the same ones.
// Sealed, the waiting lines wait for the release while the input is read again: a line of the
// new read that one of them said already stands in for it and goes out in its place, and a line
// of the hold's level or above that goes out shows that the later step failed too: the lines
// waiting for the release then go out as written before it. The release may lower those of the
// first waiting lines that are of the hold's level or above, for lines whose weight is known only
// later (a failure that a second attempt made good). One hold at a time, from one thread. At most
// MSGLOG_HOLD_BYTES of lines wait: where a line finds no room, the waiting lines below the hold's
// level, which no release changes, go out in their order (a later read skips them like any line
// that went out), and the others keep waiting. Only where those alone fill three quarters of the
// room do they go out as written.
enum { MSGLOG_HOLD_BYTES = 64 * 1024 };
// True while a reader's call writes the lines of the read; set by the reader's caller.
extern bool msglog_in_read;
// True while a line is written that no later step can make moot: it goes out at once, also during
// a hold, and is none of a read's lines.
extern bool msglog_past_hold;
// Starts the hold of an input; `level` is the level of a line that shows a later step failed.
void msglog_hold(int level);
// Nothing can make the lines waiting for the read in progress moot any more: they go out.
void msglog_hold_tell();
// The read in progress is withdrawn and done again from its start.
void msglog_hold_redo();
// The waiting lines wait for the release while the input is read again from its start.
void msglog_hold_seal();
// The number of lines waiting, and of those that wait for the read in progress.
int msglog_held_lines();
int msglog_read_lines_waiting();
// Ends the hold and writes the waiting lines: those of the hold's level or above among the first
// `lowered` of them at `level` at most, the others as they were written. A line lowered below the
// output level is dropped, as its call site would have dropped it. A released line's tag is its
// formatted part alone: msg->tag is null.
void msglog_release(int lowered, int level);
// For a handler of a signal that ends the process: writes the lines still waiting to fd 2, each
// with its line feed, by write(2) alone (async-signal-safe), whatever the output callback: as
// they were written, or as the release in progress gives them. A line the output has had, or
// has been handed, is not written again.
void msglog_write_held_at_signal();

void msglog_set_output_level(int level);
void msglog_set_mem_width(unsigned width);
// The logger keeps the pointer, not a copy.
void msglog_set_tag_prefix(const char* prefix);
void msglog_set_output(unsigned mask, void* arg, msglog_output_fn callback);

// Default output: terminates the line with a line feed and writes it to fd 2 in one call.
void msglog_output_stderr(msglog_message* msg, void* arg);
