#pragma once
// zlib helpers for compressed data blocks and embedded attachments (zlib stream format,
// default window and memory settings), and the byte transposition of compressed data blocks.
// Every helper reports failure as false; bytes already written to an output stream stay there.
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

namespace mdf {

// Deflates all of `in` into `out` at the default level, in 16 KiB pieces.
bool DeflateStream(std::streambuf& in, std::streambuf& out);
// Inflates one zlib stream from `in` into `out`; true when the stream's end was reached.
bool InflateStream(std::streambuf& in, std::streambuf& out);
// Inflates one zlib stream from at most `count` bytes of `in` into `out`. The stream may not
// expand beyond `max_output` bytes: the caller passes the size the data must have, so a
// hostile stream cannot grow the output without limit.
bool InflateStreamBytes(std::streambuf& in, std::streambuf& out, uint64_t count,
                        uint64_t max_output);
// Inflates one zlib stream from at most `count` bytes of `in`, read in pieces that double up
// to 1 MiB through `pieces` (kept by the caller for reuse), into `out` from `start` (at most its
// size) on, and counts the bytes in `produced`. `out` grows only as the stream really delivers
// bytes, to at most `start + max_output` bytes (its capacity too), so a size a stream merely
// claims costs nothing; it is never shrunk, so a buffer kept from call to call costs no fresh
// memory. True when the stream ended within `max_output` bytes.
bool InflateStreamInto(std::streambuf& in, uint64_t count, std::vector<uint8_t>& pieces,
                       std::vector<uint8_t>& out, size_t start, uint64_t max_output,
                       uint64_t& produced);
// InflateStreamInto behind the bytes `out` holds, with `out` cut behind the inflated bytes. On
// failure, including no memory, `out` holds what was inflated.
bool InflateStreamToVector(std::streambuf& in, std::vector<uint8_t>& out, uint64_t count,
                           uint64_t max_output);
// Inflates the whole vector into `out`; an empty input gives false.
bool InflateBytesToStream(const std::vector<uint8_t>& in, std::streambuf& out);
// Inflates `in` into `out`, which the caller sizes to the expected length; `out` is shrunk to
// the bytes produced. True only when all input was used and the stream ended; after a zlib
// error `out` keeps its size.
bool InflateBytes(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);
// Deflates `in` into the room of `out` (in.size() + 100 when empty, at least 100 bytes); `out`
// is shrunk to the bytes produced. True only when the whole stream fitted.
bool DeflateBytes(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);
// Deflates a file's bytes into `out`, which must hold them in at most the file's size.
bool DeflateFile(const std::string& file_name, std::vector<uint8_t>& out);

// Stores `columns`-byte rows column after column; bytes after the last full row stay put.
void TransposeBytes(std::vector<uint8_t>& data, uint64_t columns);
// The inverse of TransposeBytes for the same column count, on `count` bytes from `first` on (by
// default all up to the end).
void InverseTransposeBytes(std::vector<uint8_t>& data, uint64_t columns, size_t first = 0,
                           size_t count = SIZE_MAX);

}  // namespace mdf
