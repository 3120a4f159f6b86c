// Incremental LZSS decoder. It suspends whenever it runs out of input bits or output space and
// resumes exactly where it stopped, so input and output can come in pieces of any size.
//
// Bit stream: bits MSB first. Tag 1: 8-bit literal. Tag 0: index (window bits) and count
// (lookahead bits); copies count + 1 bytes from distance index + 1 back. The window starts
// zero-filled; the stream ends with the input.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct lzss_decoder {
  uint16_t input_size;         // bytes in the input buffer
  uint16_t input_index;        // next unread byte of the input buffer
  uint16_t output_count;       // bytes of the current back-reference still to copy
  uint16_t output_index;       // distance of the current back-reference
  uint16_t head_index;         // next write position in the window
  uint8_t state;               // 0..6
  uint8_t current_byte;        // input byte being consumed
  uint8_t bit_index;           // mask of its next bit; 0 when a new byte is needed
  uint8_t window_bits;         // 4..15
  uint8_t lookahead_bits;      // 3..window_bits - 1
  uint16_t input_buffer_size;  // capacity of the input buffer
  // Followed in the same allocation by the input buffer and the 2^window_bits window.
};

// Null when window bits are outside 4..15, the input buffer size is 0 or above 65535, the
// lookahead bits are below 3 or not below the window bits, or memory is short.
lzss_decoder* lzss_new(size_t input_buffer_size, int window_bits, int lookahead_bits);
void lzss_reset(lzss_decoder* d);
void lzss_free(lzss_decoder* d);

// Buffers up to n input bytes; *count = bytes taken. 1 when the input buffer is full (nothing
// taken), 0 otherwise, -1 for a null argument.
int lzss_sink(lzss_decoder* d, const uint8_t* bytes, size_t n, size_t* count);

// Decodes into out; *count = bytes produced. 1 when the output buffer is full (more may be
// pending), 0 when more input is needed, -1 for a null argument, -2 for a corrupt state.
int lzss_poll(lzss_decoder* d, uint8_t* out, size_t out_size, size_t* count);

// After the last input: 1 when output is still pending (keep polling), 0 when done, -1 for null.
int lzss_finish(lzss_decoder* d);
