#include "runtime/msglog.h"

#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <atomic>

int msglog_output_level = 255;

static msglog_format g_format = {32};
static msglog_output g_output = {0xFFFF, nullptr, msglog_output_stderr};
static const msglog_spec g_default_spec = {&g_format, &g_output};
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

// A waiting line, followed by its bytes: its level, and where its level letter (-1: none) and its
// parts are in them.
struct held_line {
  int level;
  int16_t letter;
  uint16_t length, tag_start, tag_end, text;
};

static char g_held[MSGLOG_HOLD_BYTES];
static size_t g_held_used;
// Counted only once a line's bytes are in place, and a line counts as out only once its output
// had it: a signal handler may read them at any moment.
static std::atomic<int> g_held_count{0};
static std::atomic<int> g_held_out{0};
// The level of the hold's lines (INT_MAX: no hold); whether it takes lines, and whether it is
// sealed.
static int g_hold_level = INT_MAX;
static bool g_holding;
static bool g_sealed;

// Writes the waiting lines, the first `lowered` of them at `level` at most, and empties the hold.
static void write_held(int lowered, int level) {
  size_t at = 0;
  const int count = g_held_count.load();
  for (int i = 0; i < count; ++i) {
    held_line h;
    memcpy(&h, g_held + at, sizeof h);
    char buf[MSGLOG_LINE_BUFFER];
    memcpy(buf, g_held + at + sizeof h, h.length);
    at += sizeof h + h.length;
    msglog_message m;
    m.level = h.level;
    if (i < lowered && level < h.level) {
      if (level < msglog_output_level) {
        g_held_out.store(i + 1);
        continue;
      }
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
    g_held_out.store(i + 1);
  }
  g_held_count.store(0);
  g_held_out.store(0);
  g_held_used = 0;
}

static void end_hold() {
  g_hold_level = INT_MAX;
  g_holding = false;
  g_sealed = false;
}

static bool hold_line(const msglog_message* m, const char* letter) {
  const size_t length = (size_t)(m->pos - m->buf);
  if (g_held_used + sizeof(held_line) + length > sizeof g_held) {
    // More than may wait: every line goes out as written, from the first waiting one on.
    write_held(0, 0);
    end_hold();
    return false;
  }
  const held_line h = {m->level,
                       (int16_t)(letter ? letter - m->buf : -1),
                       (uint16_t)length,
                       (uint16_t)(m->tag_start - m->buf),
                       (uint16_t)(m->tag_end - m->buf),
                       (uint16_t)(m->text - m->buf)};
  memcpy(g_held + g_held_used, &h, sizeof h);
  memcpy(g_held + g_held_used + sizeof h, m->buf, length);
  g_held_used += sizeof h + length;
  g_held_count.store(g_held_count.load() + 1);
  return true;
}

// Nothing waits outside a hold: every release and every overflow empties it.
void msglog_hold(int level) {
  g_hold_level = level;
  g_holding = false;
  g_sealed = false;
}

void msglog_hold_seal() {
  g_holding = false;
  g_sealed = true;
}

int msglog_held_lines() { return g_held_count.load(); }

void msglog_release(int lowered, int level) {
  end_hold();
  write_held(lowered, level);
}

void msglog_write_held_at_signal() {
  const int count = g_held_count.load();
  const int out = g_held_out.load();
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    held_line h;
    memcpy(&h, g_held + at, sizeof h);
    if (i >= out) {
      char line[MSGLOG_LINE_BUFFER];
      memcpy(line, g_held + at + sizeof h, h.length);
      line[h.length] = '\n';
      ssize_t ignored = write(2, line, (size_t)h.length + 1);
      (void)ignored;
    }
    at += sizeof h + h.length;
  }
}

// Hands a finished line to its output, unless a hold keeps it. `letter` is where its level letter
// is, null when it has none.
static void deliver(const msglog_output* out, msglog_message* m, const char* letter) {
  if (out == &g_output) {
    if (m->level >= g_hold_level && g_sealed) {
      // The later step failed as well: what waited is not moot, and goes out before this line.
      write_held(0, 0);
      end_hold();
    } else if (m->level >= g_hold_level) {
      g_holding = true;
    }
    if (g_holding && hold_line(m, letter)) return;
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

int msglog_emit(const msglog_spec* spec, const msglog_location* loc, const msglog_mem* mem,
                int level, const char* tag, const char* format, va_list args) {
  if (!spec) spec = &g_default_spec;
  const msglog_output* out = spec->output;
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
  if (n > 0)
    m.pos = n > m.end - m.pos ? m.end : m.pos + n;
  else
    *m.pos = '\0';
  int length = (int)(m.pos - m.buf);
  deliver(out, &m, letter);

  if (mem && mem->data && mem->size) emit_dump(&m, out, mem, spec->format->mem_width, letter);
  return length;
}

// ---- the eight entry points ----

int msglog_write(int level, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = msglog_emit(&g_default_spec, nullptr, nullptr, level, tag, format, args);
  va_end(args);
  return r;
}

int msglog_write_spec(const msglog_spec* spec, int level, const char* tag, const char* format,
                      ...) {
  va_list args;
  va_start(args, format);
  int r = msglog_emit(spec, nullptr, nullptr, level, tag, format, args);
  va_end(args);
  return r;
}

int msglog_write_at(const char* function, const char* file, unsigned line, int level,
                    const char* tag, const char* format, ...) {
  msglog_location loc = {function, file, line};
  va_list args;
  va_start(args, format);
  int r = msglog_emit(&g_default_spec, &loc, nullptr, level, tag, format, args);
  va_end(args);
  return r;
}

int msglog_write_at_spec(const char* function, const char* file, unsigned line,
                         const msglog_spec* spec, int level, const char* tag, const char* format,
                         ...) {
  msglog_location loc = {function, file, line};
  va_list args;
  va_start(args, format);
  int r = msglog_emit(spec, &loc, nullptr, level, tag, format, args);
  va_end(args);
  return r;
}

int msglog_dump(int level, const char* tag, const void* data, unsigned size, const char* format,
                ...) {
  msglog_mem mem = {data, size};
  va_list args;
  va_start(args, format);
  int r = msglog_emit(&g_default_spec, nullptr, &mem, level, tag, format, args);
  va_end(args);
  return r;
}

int msglog_dump_spec(const msglog_spec* spec, int level, const char* tag, const void* data,
                     unsigned size, const char* format, ...) {
  msglog_mem mem = {data, size};
  va_list args;
  va_start(args, format);
  int r = msglog_emit(spec, nullptr, &mem, level, tag, format, args);
  va_end(args);
  return r;
}

int msglog_dump_at(const char* function, const char* file, unsigned line, int level,
                   const char* tag, const void* data, unsigned size, const char* format, ...) {
  msglog_location loc = {function, file, line};
  msglog_mem mem = {data, size};
  va_list args;
  va_start(args, format);
  int r = msglog_emit(&g_default_spec, &loc, &mem, level, tag, format, args);
  va_end(args);
  return r;
}

int msglog_dump_at_spec(const char* function, const char* file, unsigned line,
                        const msglog_spec* spec, int level, const char* tag, const void* data,
                        unsigned size, const char* format, ...) {
  msglog_location loc = {function, file, line};
  msglog_mem mem = {data, size};
  va_list args;
  va_start(args, format);
  int r = msglog_emit(spec, &loc, &mem, level, tag, format, args);
  va_end(args);
  return r;
}
