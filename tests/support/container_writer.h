// Byte-level writer of compressed and encrypted input containers for tests:
// its own LZSS encoder, zlib's CRC-32 and AES-GCM through Mbed TLS's
// encrypting side, so fixtures never come from the code under test.
#ifndef VANDREL_TESTS_CONTAINER_WRITER_H
#define VANDREL_TESTS_CONTAINER_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Greedy LZSS: tag bit 1 + literal byte, or tag bit 0 + (distance - 1) in
// window_bits bits + (length - 1) in lookahead_bits bits, most significant
// bit first; the last byte is padded with zero bits.
Bytes lzss_encode(const Bytes& data, int window_bits, int lookahead_bits);

// The same bit format, with references of one distance only: linear time, for
// large repetitive inputs.
Bytes lzss_encode_at_distance(const Bytes& data, size_t distance, int window_bits,
                              int lookahead_bits);

// The 20-byte container header.
Bytes container_header_bytes(uint8_t flag_a, uint8_t flag_b, uint8_t kind, uint8_t version,
                             uint32_t device_id);

struct CompressedOptions {
  int window_bits = 10;
  int lookahead_bits = 4;
  bool crc_footer = true;
  uint32_t device_id = 0x0000ABCD;
  uint8_t version = 1;
  // Flags written to the header; by default both equal crc_footer.
  int flag_a = -1;
  int flag_b = -1;
  // Raw value of the window-size field; by default 1 << window_bits.
  int64_t window_size_field = -1;
};

// Header, lookahead and window size, payload and, when asked, the footer
// holding the bitwise NOT of the payload's standard CRC-32.
Bytes make_compressed_container(const Bytes& payload, const CompressedOptions& options = {});
// The same around LZSS bits packed elsewhere.
Bytes compressed_container_around(const Bytes& packed, const CompressedOptions& options = {});

// About 250 bytes: three compressed containers, each decoding to at most 256
// times its own input, the innermost from 4 MiB of references to 18 GB of
// zeros.
Bytes make_nested_compressed_bomb();

struct EncryptedOptions {
  uint32_t device_id = 0x0000ABCD;
  uint32_t iterations = 1000;
  uint8_t flag_a = 0;
  uint8_t flag_b = 0;
  uint8_t version = 1;
};

// Header, IV, iteration count, salt, AES-256-GCM ciphertext and 16-byte tag,
// with the key from PBKDF2-HMAC-SHA-256 of the password.
Bytes make_encrypted_container(const Bytes& plaintext, const std::string& password,
                               const EncryptedOptions& options = {});

// Reproducible filler: text-like bytes with repetitions, so LZSS finds matches.
Bytes sample_payload(size_t size, uint32_t seed = 1);

}  // namespace testsupport

#endif
