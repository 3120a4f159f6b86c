// Shared steps of the stream kinds whose bytes lie in one range with a position over it.
#pragma once

#include <stdint.h>

// Copies up to n bytes of data[*pos, size) to dst and advances *pos by the count; 0 at or
// beyond the end.
int64_t strm_range_read(const uint8_t* data, uint64_t size, uint64_t* pos, void* dst, uint64_t n);

// Where a seek by offset from whence (STRM_SEEK_*) lands, for a stream at pos whose end is at
// end; -1 for an unknown whence, a negative base, a target before 0 or an overflow.
int64_t strm_range_seek_target(int64_t pos, int64_t end, int64_t offset, int whence);
