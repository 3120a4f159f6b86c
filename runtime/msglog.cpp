#include "runtime/msglog.h"

#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <atomic>

int msglog_output_level = 255;

static msglog_format g_format = {32};
static msglog_output g_output = {0xFFFF, nullptr, msglog_output_stderr};
static const msglog_route g_default_route = {&g_format, &g_output};
static const char* g_tag_prefix = nullptr;

void msglog_set_output_level(int level) { msglog_output_level = level; }
void msglog_set_mem_width(unsigned width) { g_format.mem_width = width; }
void msglog_set_tag_prefix(const char* prefix) { g_tag_prefix = prefix; }

void msglog_set_output(unsigned mask, void* arg, msglog_output_fn callback) {
  g_output.mask = mask;
  g_output.arg = arg;
  g_output.callback = callback;
}

void msglog_output_stderr(msglog_message* msg, void*) {
  *msg->pos = '\n';
  ssize_t ignored = write(2, msg->buf, (size_t)(msg->pos - msg->buf + 1));
  (void)ignored;
}

// ---- local time, converted at most once per second across all callers ----

enum : uint32_t { CACHE_WRITING = 0x80000000u, CACHE_STALE = 0x40000000u };

static std::atomic<uint32_t> g_cache_mode{CACHE_STALE};
static time_t g_cache_secs;
static long g_cache_usecs;
static struct tm g_cache_tm;

static void local_time(const struct timeval* now, struct tm* out) {
  if (!(g_cache_mode.load() & (CACHE_WRITING | CACHE_STALE))) {
    uint32_t before = g_cache_mode.fetch_add(1);
    if (!(before & (CACHE_WRITING | CACHE_STALE))) {
      if (g_cache_secs == now->tv_sec) {
        *out = g_cache_tm;
        g_cache_mode.fetch_sub(1);
        return;
      }
      g_cache_mode.fetch_or(CACHE_STALE);
    }
    g_cache_mode.fetch_sub(1);
  }
  time_t secs = now->tv_sec;
  localtime_r(&secs, out);
  // Only a writer that finds no reader inside may refresh the cache.
  uint32_t expected = CACHE_STALE;
  if (g_cache_mode.compare_exchange_strong(expected, CACHE_WRITING | CACHE_STALE)) {
    g_cache_secs = now->tv_sec;
    g_cache_usecs = now->tv_usec;
    g_cache_tm = *out;
    g_cache_mode.fetch_and(~(CACHE_WRITING | CACHE_STALE));
  }
}

// ---- line building; every copy stops at the end position ----

static void put(msglog_message* m, const char* s, size_t n) {
  size_t room = (size_t)(m->end - m->pos);
  if (n > room) n = room;
  memcpy(m->pos, s, n);
  m->pos += n;
}

static void put_str(msglog_message* m, const char* s) {
  if (s) put(m, s, strlen(s));
}

static void put_sep(msglog_message* m, char c) {
  if (m->pos < m->end) *m->pos++ = c;
}

// Decimal number right-aligned in `width` columns, zero- or blank-padded; wider numbers take more
// room.
static void put_num(msglog_message* m, long long value, int width, char pad) {
  char tmp[24];
  char* p = tmp + sizeof tmp;
  unsigned long long v = value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
  do {
    *--p = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  if (value < 0) *--p = '-';
  int len = (int)(tmp + sizeof tmp - p);
  for (; len < width; ++len) *--p = pad;
  put(m, p, (size_t)(tmp + sizeof tmp - p));
}

static char level_letter(int level) { return level >= 1 && level <= 6 ? "VDIWEF"[level - 1] : '?'; }

// Returns where the level letter is.
static char* put_context(msglog_message* m) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm tm;
  local_time(&now, &tm);
  put_num(m, tm.tm_mon + 1, 2, '0');
  put_sep(m, '-');
  put_num(m, tm.tm_mday, 2, '0');
  put_sep(m, ' ');
  put_num(m, tm.tm_hour, 2, '0');
  put_sep(m, ':');
  put_num(m, tm.tm_min, 2, '0');
  put_sep(m, ':');
  put_num(m, tm.tm_sec, 2, '0');
  put_sep(m, '.');
  put_num(m, now.tv_usec / 1000, 3, '0');
  put_sep(m, ' ');
  put_num(m, getpid(), 5, ' ');
  put_sep(m, ' ');
  put_num(m, (long long)syscall(SYS_gettid), 5, ' ');
  put_sep(m, ' ');
  char* letter = m->pos;
  put_sep(m, level_letter(m->level));
  put_sep(m, ' ');
  return letter;
}

static void put_tag(msglog_message* m, const char* tag) {
  bool has_tag = tag && *tag;
  if (g_tag_prefix) {
    put_str(m, g_tag_prefix);
    if (has_tag) {
      if (m->pos > m->tag_start) put_sep(m, '.');
      put_str(m, tag);
    }
  } else if (has_tag) {
    put_str(m, tag);
  }
}

static void put_location(msglog_message* m, const msglog_location* loc) {
  put_str(m, loc->function);
  put_sep(m, '@');
  const char* file = loc->file ? loc->file : "";
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\') file = p + 1;
  put_str(m, file);
  put_sep(m, ':');
  put_num(m, loc->line, 0, ' ');
  put_sep(m, ' ');
}

// ---- holding ----

// A waiting line, followed by its bytes: its level, where its level letter (-1: none) and its
// parts are in them, and what it is among the lines of its read.
struct held_line {
  int level;
  int16_t letter;
  uint16_t length, tag_start, tag_end, text;
  bool replaces;  // it stands in for a line that waits for the release
  int32_t at;     // its place among the lines of its read; -1 for a line of no read
  uint64_t key;   // its level and text, as a later read's line is compared with it
};

// Every waiting line takes at least its header's bytes.
enum { HELD_MAX_LINES = MSGLOG_HOLD_BYTES / sizeof(held_line) };
// What became of a waiting line. A line is marked written before its output has it: a signal
// that comes during the write does not write it again.
enum : uint8_t { LINE_WAITS, LINE_REPLACED, LINE_WRITTEN };
// The key of a place in the ledger whose line did not go out; no line's key.
const uint64_t LINE_UNTOLD = 0;

bool msglog_in_read;
bool msglog_past_hold;

// The waiting lines lie in one of two rooms: making room copies the lines that keep waiting into
// the other one, so that a signal handler finds either room whole.
static char g_rooms[2][MSGLOG_HOLD_BYTES];
static std::atomic<uint8_t> g_room_states[2][HELD_MAX_LINES];
static int g_room;
static char* g_held = g_rooms[0];
static std::atomic<uint8_t>* g_line_state = g_room_states[0];
static size_t g_held_used;
// The room in use and how many lines it holds, in one word that a signal handler reads at once.
// A line is counted only once its bytes and state are in place.
static std::atomic<uint32_t> g_held_view{0};
enum : uint32_t { VIEW_ROOM_SHIFT = 24, VIEW_COUNT_MASK = (1u << VIEW_ROOM_SHIFT) - 1 };
static int held_count() { return (int)(g_held_view.load() & VIEW_COUNT_MASK); }
static void set_held_count(int count) {
  g_held_view.store((uint32_t)g_room << VIEW_ROOM_SHIFT | (uint32_t)count);
}
// Lines [0, g_sealed_count) wait for the release; the others for the read in progress.
static int g_sealed_count;
static size_t g_sealed_used;
// The release in progress lowers the lines before this one to g_lower_level at most.
static std::atomic<int> g_lower_end{0};
static std::atomic<int> g_lower_level{0};
static bool g_holding;
// A line of this level or above that goes out while lines wait for the release shows that the
// later step failed too; the release may lower such lines, so their level is not settled yet.
static int g_hold_level = INT_MAX;

// The read in progress: the place of its next line, whether it has said what the earlier reads
// said so far, and by place, from the first line of a read on, the keys of the lines that went
// out (LINE_UNTOLD where a line did not go out).
static int g_read_at;
static bool g_in_step;
static uint64_t* g_told;
static int g_told_count;
static int g_told_capacity;
// The next line waiting for the release to compare a line of the read with.
static int g_match_index;
static size_t g_match_offset;

// FNV-1a: two different lines share a key at odds of one in 2^64.
static uint64_t line_key(const msglog_message* m) {
  uint64_t key = 14695981039346656037ull ^ (uint64_t)(unsigned)m->level;
  for (const char* p = m->tag_start; p < m->pos; ++p)
    key = (key ^ (unsigned char)*p) * 1099511628211ull;
  return key != LINE_UNTOLD ? key : 1;
}

static held_line line_header(size_t offset) {
  held_line h;
  memcpy(&h, g_held + offset, sizeof h);
  return h;
}

static bool told_at(int at) { return at >= 0 && at < g_told_count && g_told[at] != LINE_UNTOLD; }

// A line of a read went out: a later read need not write it again. Lines go out out of their
// order where some of them wait longer than others: the places between stay untold. A place
// already told keeps its line. A ledger that cannot grow only costs a later read's skipping.
static void note_told(int at, uint64_t key) {
  if (at < 0 || told_at(at)) return;
  if (at >= g_told_capacity) {
    if (at > INT_MAX / 2) return;
    int capacity = g_told_capacity ? g_told_capacity : 256;
    while (capacity <= at) capacity *= 2;
    void* grown = realloc(g_told, sizeof *g_told * (size_t)capacity);
    if (!grown) return;
    g_told = (uint64_t*)grown;
    g_told_capacity = capacity;
  }
  for (; g_told_count <= at; ++g_told_count) g_told[g_told_count] = LINE_UNTOLD;
  g_told[at] = key;
}

// Hands the waiting line at `offset` to the output, lowered when the release in progress lowers
// it, marked written first.
static void write_line(int index, size_t offset) {
  const held_line h = line_header(offset);
  g_line_state[index].store(LINE_WRITTEN);
  note_told(h.at, h.key);
  char buf[MSGLOG_LINE_BUFFER];
  memcpy(buf, g_held + offset + sizeof h, h.length);
  msglog_message m;
  m.level = h.level;
  const int level = g_lower_level.load();
  if (index < g_lower_end.load() && level < h.level && h.level >= g_hold_level) {
    if (level < msglog_output_level) return;
    m.level = level;
    if (h.letter >= 0) buf[h.letter] = level_letter(level);
  }
  m.tag = nullptr;  // the caller's text is gone
  m.buf = buf;
  m.end = buf + MSGLOG_LINE_MAX;
  m.pos = buf + h.length;
  m.tag_start = buf + h.tag_start;
  m.tag_end = buf + h.tag_end;
  m.text = buf + h.text;
  g_output.callback(&m, g_output.arg);
}

// Writes the lines that wait for the release, as written.
static void write_sealed() {
  size_t offset = 0;
  for (int i = 0; i < g_sealed_count; ++i) {
    const held_line h = line_header(offset);
    if (g_line_state[i].load() == LINE_WAITS) write_line(i, offset);
    offset += sizeof h + h.length;
  }
}

// Writes the lines that wait for the read in progress, in their order, and lets them go. One that
// shows that the later step failed too writes what waited for the release first.
static void write_read_lines() {
  const int count = held_count();
  size_t offset = g_sealed_used;
  for (int i = g_sealed_count; i < count; ++i) {
    const held_line h = line_header(offset);
    if (h.level >= g_hold_level && !h.replaces) write_sealed();
    write_line(i, offset);
    offset += sizeof h + h.length;
  }
  set_held_count(g_sealed_count);
  g_held_used = g_sealed_used;
}

// Writes every waiting line as written: those waiting for the release, then those of the read.
static void write_all_waiting() {
  write_sealed();
  write_read_lines();
  set_held_count(0);
  g_held_used = 0;
  g_sealed_count = 0;
  g_sealed_used = 0;
}

// Makes room for `size` more bytes. The waiting lines whose level is settled, below the hold's
// level, go out in their order (a later read skips them, as it skips any line that went out),
// and the lines that keep waiting, with those standing in for them, move to the other room. False
// when these alone, with the new line, take more than three quarters of it: room is made again only
// after a quarter of it came since, so that each line is copied a few times at most, however many
// lines come while open ones fill most of the room.
static bool make_room(size_t size) {
  const int count = held_count();
  size_t offset = 0;
  for (int i = 0; i < count; ++i) {
    const held_line h = line_header(offset);
    if (h.level < g_hold_level && g_line_state[i].load() == LINE_WAITS) write_line(i, offset);
    offset += sizeof h + h.length;
  }
  const int to = 1 - g_room;
  char* room = g_rooms[to];
  std::atomic<uint8_t>* states = g_room_states[to];
  size_t used = 0;
  int kept = 0;
  int sealed_kept = 0;
  size_t sealed_used = 0;
  offset = 0;
  for (int i = 0; i < count; ++i) {
    const held_line h = line_header(offset);
    const size_t bytes = sizeof h + h.length;
    const uint8_t state = g_line_state[i].load();
    if (state == LINE_WAITS || (state == LINE_REPLACED && !told_at(h.at))) {
      memcpy(room + used, g_held + offset, bytes);
      states[kept].store(state);
      used += bytes;
      ++kept;
      if (i < g_sealed_count) {
        sealed_kept = kept;
        sealed_used = used;
      }
    }
    offset += bytes;
  }
  g_room = to;
  g_held = room;
  g_line_state = states;
  g_held_used = used;
  g_sealed_count = sealed_kept;
  g_sealed_used = sealed_used;
  g_match_index = 0;
  g_match_offset = 0;
  set_held_count(kept);
  return used + size <= MSGLOG_HOLD_BYTES / 4 * 3;
}

static void hold_line(const msglog_message* m, const char* letter, int at, uint64_t key,
                      bool replaces) {
  const size_t length = (size_t)(m->pos - m->buf);
  const size_t size = sizeof(held_line) + length;
  // Where the lines whose level a later step may still change fill the room alone, they go out
  // as written: memory stays bounded, and no line is lost.
  if (g_held_used + size > MSGLOG_HOLD_BYTES && !make_room(size)) write_all_waiting();
  const int count = held_count();
  const held_line h = {m->level,
                       (int16_t)(letter ? letter - m->buf : -1),
                       (uint16_t)length,
                       (uint16_t)(m->tag_start - m->buf),
                       (uint16_t)(m->tag_end - m->buf),
                       (uint16_t)(m->text - m->buf),
                       replaces,
                       at,
                       key};
  memcpy(g_held + g_held_used, &h, sizeof h);
  memcpy(g_held + g_held_used + sizeof h, m->buf, length);
  g_held_used += size;
  g_line_state[count].store(LINE_WAITS);
  set_held_count(count + 1);
}

// What the line waiting for the release at the read's place `at` is to the read's line there.
enum sealed_match { NO_SEALED_LINE, SAME_WAITING, SAME_WRITTEN, DIFFERENT };

static sealed_match match_sealed(int at, uint64_t key) {
  while (g_match_index < g_sealed_count) {
    const held_line h = line_header(g_match_offset);
    if (h.at >= at) {
      if (h.at > at) return NO_SEALED_LINE;
      if (h.key != key) return DIFFERENT;
      if (g_line_state[g_match_index].load() != LINE_WAITS) return SAME_WRITTEN;
      g_line_state[g_match_index].store(LINE_REPLACED);
      return SAME_WAITING;
    }
    g_match_offset += sizeof h + h.length;
    ++g_match_index;
  }
  return NO_SEALED_LINE;
}

// Takes a line of the default output while a hold is on: it waits, unless an earlier read wrote
// it already.
static void take_line(const msglog_message* m, const char* letter) {
  // A read beyond INT_MAX lines is not compared any more.
  const bool of_read = msglog_in_read && g_read_at < INT_MAX;
  const int at = of_read ? g_read_at++ : -1;
  const uint64_t key = of_read ? line_key(m) : 0;
  bool replaces = false;
  if (of_read && g_in_step) {
    if (told_at(at)) {
      if (g_told[at] == key) return;
      // From here on this read says something else: what it writes is new.
      g_in_step = false;
      g_told_count = at;
    } else {
      switch (match_sealed(at, key)) {
        case SAME_WRITTEN: note_told(at, key); return;
        case SAME_WAITING: replaces = true; break;
        case DIFFERENT: g_in_step = false; break;
        case NO_SEALED_LINE: break;
      }
    }
  }
  hold_line(m, letter, at, key, replaces);
}

void msglog_hold(int level) {
  set_held_count(0);
  g_held_used = 0;
  g_sealed_count = 0;
  g_sealed_used = 0;
  g_holding = true;
  g_hold_level = level;
  g_told_count = 0;
  msglog_hold_redo();
}

void msglog_hold_tell() { write_read_lines(); }

void msglog_hold_redo() {
  // A line that waits for the release again waits on its own where its stand-in is dropped.
  size_t offset = 0;
  for (int i = 0; i < g_sealed_count; ++i) {
    const held_line h = line_header(offset);
    if (!told_at(h.at) && g_line_state[i].load() == LINE_REPLACED)
      g_line_state[i].store(LINE_WAITS);
    offset += sizeof h + h.length;
  }
  set_held_count(g_sealed_count);
  g_held_used = g_sealed_used;
  g_read_at = 0;
  g_in_step = true;
  g_match_index = 0;
  g_match_offset = 0;
}

void msglog_hold_seal() {
  g_sealed_count = held_count();
  g_sealed_used = g_held_used;
  msglog_hold_redo();
}

int msglog_held_lines() {
  int waiting = 0;
  const int count = held_count();
  for (int i = 0; i < count; ++i) waiting += g_line_state[i].load() == LINE_WAITS;
  return waiting;
}

int msglog_read_lines_waiting() { return held_count() - g_sealed_count; }

void msglog_release(int lowered, int level) {
  // The lowered lines end after the `lowered`th waiting one.
  const int count = held_count();
  int lower_end = 0;
  for (int waiting = 0; lower_end < count && waiting < lowered; ++lower_end)
    waiting += g_line_state[lower_end].load() == LINE_WAITS;
  g_lower_level.store(level);
  g_lower_end.store(lower_end);
  write_all_waiting();
  g_lower_end.store(0);
  g_holding = false;
  g_hold_level = INT_MAX;
}

void msglog_write_held_at_signal() {
  const uint32_t view = g_held_view.load();
  const char* held = g_rooms[view >> VIEW_ROOM_SHIFT];
  const std::atomic<uint8_t>* states = g_room_states[view >> VIEW_ROOM_SHIFT];
  const int count = (int)(view & VIEW_COUNT_MASK);
  const int lower_end = g_lower_end.load();
  const int level = g_lower_level.load();
  size_t offset = 0;
  for (int i = 0; i < count; ++i) {
    held_line h;
    memcpy(&h, held + offset, sizeof h);
    const bool lowered = i < lower_end && level < h.level && h.level >= g_hold_level;
    if (states[i].load() == LINE_WAITS && !(lowered && level < msglog_output_level)) {
      char line[MSGLOG_LINE_BUFFER];
      memcpy(line, held + offset + sizeof h, h.length);
      if (lowered && h.letter >= 0) line[h.letter] = level_letter(level);
      line[h.length] = '\n';
      ssize_t ignored = write(2, line, (size_t)h.length + 1);
      (void)ignored;
    }
    offset += sizeof h + h.length;
  }
}

// Hands a finished line to its output, unless a hold keeps it. `letter` is where its level letter
// is, null when it has none.
static void deliver(const msglog_output* out, msglog_message* m, const char* letter) {
  if (out == &g_output && g_holding && !msglog_past_hold) {
    take_line(m, letter);
    return;
  }
  out->callback(m, out->arg);
}

static void emit_dump(msglog_message* m, const msglog_output* out, const msglog_mem* mem,
                      unsigned width, const char* letter) {
  if (width == 0 || (size_t)(m->end - m->text) < 3 * (size_t)width + 2) return;
  static const char hex[] = "0123456789abcdef";
  const unsigned char* bytes = (const unsigned char*)mem->data;
  for (unsigned offset = 0; offset < mem->size; offset += width) {
    unsigned n = mem->size - offset < width ? mem->size - offset : width;
    char* p = m->text;
    for (unsigned i = 0; i < n; ++i) {
      *p++ = hex[bytes[offset + i] >> 4];
      *p++ = hex[bytes[offset + i] & 15];
    }
    char* text_column = m->text + 2 * (size_t)width + 2;
    while (p < text_column) *p++ = ' ';
    for (unsigned i = 0; i < n; ++i)
      *p++ = isprint(bytes[offset + i]) ? (char)bytes[offset + i] : '?';
    m->pos = p;
    deliver(out, m, letter);
  }
}

// Where a line is cut at its room's end, the cut may fall inside a UTF-8 character (a name outside
// ASCII): that character goes whole, so that no line ends in part of one. The new end.
static char* whole_characters_end(char* begin, char* end) {
  char* lead = end;
  while (lead > begin && ((unsigned char)lead[-1] & 0xC0) == 0x80) --lead;
  if (lead == begin) return end;
  --lead;
  const unsigned char c = (unsigned char)*lead;
  const int length = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return end - lead < length ? lead : end;
}

int msglog_emit(const msglog_route* route, const msglog_location* loc, const msglog_mem* mem,
                int level, const char* tag, const char* format, va_list args) {
  if (!route) route = &g_default_route;
  const msglog_output* out = route->output;
  char buf[MSGLOG_LINE_BUFFER];
  msglog_message m;
  m.level = level;
  m.tag = tag;
  m.buf = buf;
  m.end = buf + MSGLOG_LINE_MAX;
  m.pos = buf;

  const char* letter = (out->mask & MSGLOG_PART_CONTEXT) ? put_context(&m) : nullptr;
  m.tag_start = m.pos;
  if (out->mask & MSGLOG_PART_TAG) put_tag(&m, tag);
  m.tag_end = m.pos;
  if (m.tag_end > m.tag_start) put_sep(&m, ' ');
  if (loc && (out->mask & MSGLOG_PART_LOCATION)) put_location(&m, loc);
  m.text = m.pos;
  *m.pos = '\0';

  if (!(out->mask & MSGLOG_PART_MESSAGE)) {
    deliver(out, &m, letter);
    return (int)(m.pos - m.buf);
  }
  int n = vsnprintf(m.pos, (size_t)(m.end - m.pos) + 1, format ? format : "", args);
  if (n > m.end - m.pos) {
    m.pos = whole_characters_end(m.pos, m.end);
    *m.pos = '\0';
  } else if (n > 0) {
    m.pos += n;
  } else {
    *m.pos = '\0';
  }
  int length = (int)(m.pos - m.buf);
  deliver(out, &m, letter);

  if (mem && mem->data && mem->size) emit_dump(&m, out, mem, route->format->mem_width, letter);
  return length;
}

// ---- the eight entry points ----

int msglog_write(int level, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = msglog_emit(&g_default_route, nullptr, nullptr, level, tag, format, args);
  va_end(args);
  return r;
}

int msglog_write_via(const msglog_route* route, int level, const char* tag, const char* format,
                     ...) {
  va_list args;
  va_start(args, format);
  int r = msglog_emit(route, nullptr, nullptr, level, tag, format, args);
  va_end(args);
  return r;
}

int msglog_write_at(const char* function, const char* file, unsigned line, int level,
                    const char* tag, const char* format, ...) {
  msglog_location loc = {function, file, line};
  va_list args;
  va_start(args, format);
  int r = msglog_emit(&g_default_route, &loc, nullptr, level, tag, format, args);
  va_end(args);
  return r;
}

int msglog_write_at_via(const char* function, const char* file, unsigned line,
                        const msglog_route* route, int level, const char* tag, const char* format,
                        ...) {
  msglog_location loc = {function, file, line};
  va_list args;
  va_start(args, format);
  int r = msglog_emit(route, &loc, nullptr, level, tag, format, args);
  va_end(args);
  return r;
}

int msglog_dump(int level, const char* tag, const void* data, unsigned size, const char* format,
                ...) {
  msglog_mem mem = {data, size};
  va_list args;
  va_start(args, format);
  int r = msglog_emit(&g_default_route, nullptr, &mem, level, tag, format, args);
  va_end(args);
  return r;
}

int msglog_dump_via(const msglog_route* route, int level, const char* tag, const void* data,
                    unsigned size, const char* format, ...) {
  msglog_mem mem = {data, size};
  va_list args;
  va_start(args, format);
  int r = msglog_emit(route, nullptr, &mem, level, tag, format, args);
  va_end(args);
  return r;
}

int msglog_dump_at(const char* function, const char* file, unsigned line, int level,
                   const char* tag, const void* data, unsigned size, const char* format, ...) {
  msglog_location loc = {function, file, line};
  msglog_mem mem = {data, size};
  va_list args;
  va_start(args, format);
  int r = msglog_emit(&g_default_route, &loc, &mem, level, tag, format, args);
  va_end(args);
  return r;
}

int msglog_dump_at_via(const char* function, const char* file, unsigned line,
                       const msglog_route* route, int level, const char* tag, const void* data,
                       unsigned size, const char* format, ...) {
  msglog_location loc = {function, file, line};
  msglog_mem mem = {data, size};
  va_list args;
  va_start(args, format);
  int r = msglog_emit(route, &loc, &mem, level, tag, format, args);
  va_end(args);
  return r;
}
