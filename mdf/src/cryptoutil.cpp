/*
 * Computes MD5 digests of files with code of its own. Md5 gathers input into 64-byte blocks,
 * Md5Transform mixes each whole block into the four-word state, and Finish appends the padding and
 * the bit length before reading the digest out of the state. CreateMd5FileChecksum feeds the file
 * through Md5 in fixed-size pieces, and Md5FileHexText turns the digest into hexadecimal text.
 * Finish itself feeds bytes through Update, so each Md5 object takes all its Update calls before
 * its one Finish call.
 */
#include "cryptoutil.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "mdf/mdflogstream.h"
#include "mdfhelper.h"

namespace mdf {
namespace {

constexpr size_t kFilePieceSize = 10000;

// Only called with shifts from kShift, all between 4 and 23, so the right shift by 32 - n stays
// below 32.
uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Byte 0 is the lowest: bytes 01 02 03 04 give 0x04030201.
uint32_t LoadLittleEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}

// Runs the MD5 block transform over `count` whole 64-byte blocks.
void Md5Transform(uint32_t state[4], const uint8_t* blocks, size_t count) {
  // Per-step shift amounts and the sine-derived constants of the four rounds.
  static constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                     5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                     4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                     6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  static constexpr uint32_t kSine[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  for (size_t block = 0; block < count; ++block) {
    uint32_t words[16];
    for (int i = 0; i < 16; ++i) words[i] = LoadLittleEndian32(blocks + 64 * block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int step = 0; step < 64; ++step) {
      uint32_t f;
      int word;
      // Each round takes the message words in its own order: round two starts at word 1 and steps
      // by 5 (step 16 gives 81 % 16 = 1), round three starts at word 5 and steps by 3, round four
      // starts at word 0 and steps by 7.
      if (step < 16) {
        f = (b & c) | (~b & d);
        word = step;
      } else if (step < 32) {
        f = (d & b) | (~d & c);
        word = (5 * step + 1) % 16;
      } else if (step < 48) {
        f = b ^ c ^ d;
        word = (3 * step + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        word = (7 * step) % 16;
      }
      const uint32_t next = b + RotateLeft(a + f + kSine[step] + words[word], kShift[step]);
      // The four variables shift one place per step, and after 64 steps they are added to the
      // state rather than replacing it.
      a = d;
      d = c;
      c = b;
      b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}

class Md5 {
 public:
  // count_ % 64 is the number of bytes already waiting in buffer_. Those are topped up first, and
  // if the block is still short the call ends there; otherwise whole blocks are transformed
  // straight from data, and the remainder, under 64 bytes, is kept in buffer_.
  void Update(const uint8_t* data, size_t size) {
    const size_t waiting = static_cast<size_t>(count_ % 64);
    count_ += size;
    if (waiting > 0) {
      const size_t fill = std::min(size, 64 - waiting);
      std::memcpy(buffer_ + waiting, data, fill);
      data += fill;
      size -= fill;
      if (waiting + fill < 64) return;
      Md5Transform(state_, buffer_, 1);
    }
    Md5Transform(state_, data, size / 64);
    std::memcpy(buffer_, data + size / 64 * 64, size % 64);
  }

  std::array<uint8_t, 16> Finish() {
    const uint64_t bit_count = count_ * 8;
    uint8_t padding[72] = {0x80};
    const size_t waiting = static_cast<size_t>(count_ % 64);
    // Padding brings the length to 56 modulo 64 so that the 8-byte length completes a block: 3
    // waiting bytes take 53 padding bytes, 60 take 60. The padding is 0x80 followed by zeros, and
    // its 72 bytes cover the largest pad, 64.
    const size_t pad = waiting < 56 ? 56 - waiting : 120 - waiting;
    uint8_t length[8];
    // The message length in bits, lowest byte first.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bit_count >> (8 * i));
    Update(padding, pad);
    Update(length, 8);
    std::array<uint8_t, 16> digest{};
    // Each state word gives four digest bytes, lowest byte first, starting with state_[0].
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(state_[i / 4] >> (8 * (i % 4)));
    return digest;
  }

 private:
  uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint64_t count_ = 0;  // bytes processed
  uint8_t buffer_[64] = {};
};

}  // namespace

bool CreateMd5FileChecksum(const std::string& file_name, std::vector<uint8_t>& md5) {
  // Bytes already held stay as they are on failure, so only a true return leaves a digest here.
  md5.resize(16, 0);
  try {
    if (!std::filesystem::exists(file_name)) {
      MDF_ERROR() << "Failed to create MD5 file checksum. File: " << file_name
                  << ". Error: The file doesn't exist";
      return false;
    }
    FILE* file = nullptr;
    if (OpenCFile(file, file_name.c_str(), "rb") != 0 || file == nullptr) {
      MDF_ERROR() << "Failed to create MD5 file checksum. File: " << file_name
                  << ". Error: Failed to open the file";
      return false;
    }
    Md5 md5_state;
    std::vector<uint8_t> piece(kFilePieceSize);
    size_t got;
    while ((got = fread(piece.data(), 1, piece.size(), file)) > 0) {
      md5_state.Update(piece.data(), got);
    }
    // A read error must not pass for the end of the file.
    const bool read_failed = ferror(file) != 0;
    fclose(file);
    if (read_failed) {
      MDF_ERROR() << "Failed to create MD5 file checksum. File: " << file_name
                  << ". Error: Failed to read the file";
      return false;
    }
    const auto digest = md5_state.Finish();
    md5.assign(digest.begin(), digest.end());
    return true;
  } catch (const std::exception& error) {
    MDF_ERROR() << "Failed to create MD5 file checksum. File: " << file_name
                << ". Error: " << error.what();
  }
  return false;
}

std::string Md5FileHexText(const std::string& file_name) {
  std::vector<uint8_t> md5;
  // A digest always gives 32 characters, so an empty result marks failure.
  if (!CreateMd5FileChecksum(file_name, md5)) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const uint8_t byte : md5) {
    // High nibble first: byte 0x3A gives "3A".
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

}  // namespace mdf
