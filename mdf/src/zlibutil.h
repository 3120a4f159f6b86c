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
// Inflates one zlib stream from at most `count` bytes of `in` and appends it to `out`, which
// grows only as the stream really delivers bytes, and by at most `max_output` bytes: a size
// a stream merely claims costs nothing. On failure `out` holds what was inflated.
bool InflateStreamToVector(std::streambuf& in, std::vector<uint8_t>& out, uint64_t count,
                           uint64_t max_output);
// Inflates the whole vector into `out`; an empty input gives false.
bool InflateBytesToStream(const std::vector<uint8_t>& in, std::streambuf& out);
// Deflates `in` into the room of `out` (in.size() + 100 when empty, at least 100 bytes); `out`
// is shrunk to the bytes produced. True only when the whole stream fitted.
bool DeflateBytes(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);
// Deflates a file's bytes into `out`, which must hold them in at most the file's size.
bool DeflateFile(const std::string& file_name, std::vector<uint8_t>& out);

// Stores `columns`-byte rows column after column; bytes after the last full row stay put.
void TransposeBytes(std::vector<uint8_t>& data, uint64_t columns);
// The inverse of TransposeBytes for the same column count, on the bytes from `first` on.
void InverseTransposeBytes(std::vector<uint8_t>& data, uint64_t columns, size_t first = 0);

}  // namespace mdf
