/*
 * Decodes an LZSS bit stream in pieces: lzss_sink queues compressed bytes, and lzss_poll reads
 * them bit by bit through a state machine. That machine writes literals and back-reference copies
 * both to the caller's buffer and to a circular window. All progress (state, partial fields, bit
 * position, window head) lives in the decoder, so each call resumes where the last stopped. The
 * decoder, its input buffer and its window share one allocation.
 */
#include "runtime/lzss.h"

#include <stdlib.h>
#include <string.h>

enum {
  STATE_TAG,
  STATE_LITERAL,
  STATE_INDEX_HIGH,
  STATE_INDEX_LOW,
  STATE_COUNT_HIGH,
  STATE_COUNT_LOW,
  STATE_COPY,
};

// The input buffer starts right after the struct and the window right after it, matching
// lzss_new's single malloc.
static uint8_t* input_buffer(lzss_decoder* d) { return (uint8_t*)(d + 1); }
static uint8_t* window(lzss_decoder* d) { return input_buffer(d) + d->input_buffer_size; }
static size_t window_size(const lzss_decoder* d) { return (size_t)1 << d->window_bits; }

lzss_decoder* lzss_new(size_t input_buffer_size, int window_bits, int lookahead_bits) {
  if (window_bits < 4 || window_bits > 15 || input_buffer_size == 0 || input_buffer_size > 0xFFFF ||
      lookahead_bits < 3 || lookahead_bits >= window_bits)
    return nullptr;
  lzss_decoder* d =
      (lzss_decoder*)malloc(sizeof(lzss_decoder) + input_buffer_size + ((size_t)1 << window_bits));
  if (!d) return nullptr;
  d->input_buffer_size = (uint16_t)input_buffer_size;
  d->window_bits = (uint8_t)window_bits;
  d->lookahead_bits = (uint8_t)lookahead_bits;
  lzss_reset(d);
  return d;
}

void lzss_reset(lzss_decoder* d) {
  if (!d) return;
  // The window is zeroed too, so back references that reach before any output copy zeros.
  memset(input_buffer(d), 0, d->input_buffer_size + window_size(d));
  d->input_size = 0;
  d->input_index = 0;
  d->output_count = 0;
  d->output_index = 0;
  d->head_index = 0;
  d->state = STATE_TAG;
  d->current_byte = 0;
  d->bit_index = 0;
}

void lzss_free(lzss_decoder* d) { free(d); }

int lzss_sink(lzss_decoder* d, const uint8_t* bytes, size_t n, size_t* count) {
  if (!d || !bytes || !count) return -1;
  size_t free_space = (size_t)d->input_buffer_size - d->input_size;
  if (free_space == 0) {
    *count = 0;
    return 1;
  }
  // Space comes back only once every buffered byte is read, because next_byte then rewinds both
  // indices to 0.
  if (n > free_space) n = free_space;
  memcpy(input_buffer(d) + d->input_size, bytes, n);
  d->input_size = (uint16_t)(d->input_size + n);
  *count = n;
  return 0;
}

static unsigned unread_bits(const lzss_decoder* d) {
  // bit_index holds one set bit, the next one to read, so the position of that bit plus one is the
  // number of bits left: 0x80 gives 8, 0x01 gives 1, and 0 gives none.
  return d->bit_index ? (unsigned)__builtin_ctz(d->bit_index) + 1 : 0;
}

static void next_byte(lzss_decoder* d) {
  d->current_byte = input_buffer(d)[d->input_index++];
  if (d->input_index == d->input_size) d->input_index = d->input_size = 0;
  d->bit_index = 0x80;
}

// Reads n (1..8) bits MSB first; false without consuming anything when too few bits are available.
static bool read_bits(lzss_decoder* d, unsigned n, unsigned* value) {
  unsigned have = unread_bits(d);
  // Because n is at most 8, one more byte always completes the read. Failure is therefore only
  // possible when no buffered byte remains.
  if (d->input_index >= d->input_size && have < n) return false;
  unsigned v = 0;
  if (have < n) {
    v = have ? d->current_byte & ((1u << have) - 1) : 0;
    n -= have;
    next_byte(d);
    have = 8;
  }
  v = (v << n) | ((d->current_byte >> (have - n)) & ((1u << n) - 1));
  // For example, with 3 bits left and n = 5, the read takes those 3 bits and then the top 2 of the
  // next byte, which leaves bit_index at 0x20, or 6 bits.
  d->bit_index = have == n ? 0 : (uint8_t)(1u << (have - n - 1));
  *value = v;
  return true;
}

// A back reference's index and count are fields of `bits` bits stored as one less than their
// value: those above the low 8 bits come first (only when there are more than 8), then the low
// ones.
static bool read_high_bits(lzss_decoder* d, unsigned bits, uint16_t* field) {
  unsigned v;
  // This is called only when bits exceeds 8. With 11 window bits it reads 3 high bits here, and
  // read_low_bits then reads 8.
  if (!read_bits(d, bits - 8u, &v)) return false;
  *field = (uint16_t)(v << 8);
  return true;
}

static bool read_low_bits(lzss_decoder* d, unsigned bits, uint16_t* field) {
  unsigned v;
  if (!read_bits(d, bits > 8 ? 8u : bits, &v)) return false;
  *field = (uint16_t)((*field | v) + 1);
  return true;
}

int lzss_poll(lzss_decoder* d, uint8_t* out, size_t out_size, size_t* count) {
  if (!d || !out || !count) return -1;
  if (d->state > STATE_COPY) return -2;
  uint8_t* win = window(d);
  const unsigned mask = (unsigned)window_size(d) - 1;
  size_t produced = 0;
  int result = 0;
  unsigned v;
  for (;;) {
    switch (d->state) {
      case STATE_TAG:
        if (!read_bits(d, 1, &v)) goto done;
        if (v)
          d->state = STATE_LITERAL;
        else if (d->window_bits > 8)
          d->state = STATE_INDEX_HIGH;
        else {
          // With no high part to overwrite it, the previous distance must be cleared before
          // read_low_bits ORs into it.
          d->output_index = 0;
          d->state = STATE_INDEX_LOW;
        }
        break;
      case STATE_LITERAL:
        // The check comes before the literal's bits are read, so a full output leaves them
        // unconsumed.
        if (produced == out_size) {
          result = 1;
          goto done;
        }
        if (!read_bits(d, 8, &v)) goto done;
        win[d->head_index & mask] = (uint8_t)v;
        d->head_index = (uint16_t)((d->head_index + 1) & mask);
        out[produced++] = (uint8_t)v;
        d->state = STATE_TAG;
        break;
      case STATE_INDEX_HIGH:
        if (!read_high_bits(d, d->window_bits, &d->output_index)) goto done;
        d->state = STATE_INDEX_LOW;
        break;
      case STATE_INDEX_LOW:
        if (!read_low_bits(d, d->window_bits, &d->output_index)) goto done;
        // read_low_bits ORs into output_count, so it must start at zero.
        d->output_count = 0;
        d->state = d->lookahead_bits > 8 ? STATE_COUNT_HIGH : STATE_COUNT_LOW;
        break;
      case STATE_COUNT_HIGH:
        if (!read_high_bits(d, d->lookahead_bits, &d->output_count)) goto done;
        d->state = STATE_COUNT_LOW;
        break;
      case STATE_COUNT_LOW:
        if (!read_low_bits(d, d->lookahead_bits, &d->output_count)) goto done;
        d->state = STATE_COPY;
        break;
      case STATE_COPY: {
        if (produced == out_size) {
          result = 1;
          goto done;
        }
        size_t n = out_size - produced;
        if (n > d->output_count) n = d->output_count;
        unsigned head = d->head_index;
        const unsigned distance = d->output_index;
        for (size_t i = 0; i < n; ++i) {
          // Copying one byte at a time lets a copy overlap its own output. A distance of 1, for
          // example, repeats the last byte count times.
          uint8_t b = win[(head - distance) & mask];
          win[head] = b;
          out[produced++] = b;
          head = (head + 1) & mask;
        }
        d->head_index = (uint16_t)head;
        d->output_count = (uint16_t)(d->output_count - n);
        // A copy cut short by a full output stays in STATE_COPY, keeping its remaining count.
        if (d->output_count == 0) d->state = STATE_TAG;
        break;
      }
    }
  }
done:
  *count = produced;
  return result;
}

int lzss_finish(lzss_decoder* d) {
  if (!d) return -1;
  // Bits left in current_byte are not counted here.
  return d->state == STATE_COPY || d->input_index < d->input_size ? 1 : 0;
}
