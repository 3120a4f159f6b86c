/*
 * Builds inputs for container tests: an LZSS bit-stream encoder, the 20-byte header, compressed
 * and AES-GCM encrypted containers, a nested compressed input that expands hugely, and a
 * pseudo-random payload. Bits are written most significant first through BitWriter, and header
 * numbers are big-endian. make_compressed_container encodes and then wraps through
 * compressed_container_around. The bomb builder also calls compressed_container_around directly
 * with bit streams it builds itself.
 */
#include "container_writer.h"

#include <string.h>
#include <zlib.h>

#include <stdexcept>

#include <mbedtls/gcm.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>

namespace testsupport {

namespace {

class BitWriter {
 public:
  // used_ counts the bits already filled in the last byte. At 0 a fresh zero byte is appended, and
  // the count wraps after 8 so the next bit starts a new byte.
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      if (used_ == 0) out_.push_back(0);
      if (value >> i & 1) out_.back() |= (uint8_t)(0x80 >> used_);
      used_ = (used_ + 1) & 7;
    }
  }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
  int used_ = 0;
};

void put_be32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back((uint8_t)(v >> shift));
}

}  // namespace

// This is a greedy encoder: at each position it tries every distance up to max_distance, and the
// smallest distance wins ties for the longest match. A reference is a 0 bit, then distance minus
// 1, then length minus 1. A literal is a 1 bit and the byte. Each position costs up to
// max_distance times max_length comparisons.
Bytes lzss_encode(const Bytes& data, int window_bits, int lookahead_bits) {
  const size_t max_distance = (size_t)1 << window_bits;
  const size_t max_length = (size_t)1 << lookahead_bits;
  // A reference only pays off once it replaces more bits than it costs.
  const size_t min_length = (size_t)(1 + window_bits + lookahead_bits) / 9 + 1;
  BitWriter bits;
  for (size_t pos = 0; pos < data.size();) {
    size_t best_length = 0, best_distance = 0;
    for (size_t distance = 1; distance <= max_distance && distance <= pos; distance++) {
      size_t length = 0;
      // Overlapping copies are fine: the decoder copies byte by byte.
      while (length < max_length && pos + length < data.size() &&
             data[pos + length] == data[pos + length - distance])
        length++;
      if (length > best_length) {
        best_length = length;
        best_distance = distance;
      }
    }
    if (best_length >= min_length) {
      bits.put(0, 1);
      bits.put((uint32_t)(best_distance - 1), window_bits);
      bits.put((uint32_t)(best_length - 1), lookahead_bits);
      pos += best_length;
    } else {
      bits.put(1, 1);
      bits.put(data[pos], 8);
      pos++;
    }
  }
  return bits.take();
}

// Works like lzss_encode but only tries the one given distance, so a long periodic input is cheap
// to encode. Positions before distance are always literals.
Bytes lzss_encode_at_distance(const Bytes& data, size_t distance, int window_bits,
                              int lookahead_bits) {
  const size_t max_length = (size_t)1 << lookahead_bits;
  const size_t min_length = (size_t)(1 + window_bits + lookahead_bits) / 9 + 1;
  BitWriter bits;
  for (size_t pos = 0; pos < data.size();) {
    size_t length = 0;
    while (pos >= distance && length < max_length && pos + length < data.size() &&
           data[pos + length] == data[pos + length - distance])
      length++;
    if (length >= min_length) {
      bits.put(0, 1);
      bits.put((uint32_t)(distance - 1), window_bits);
      bits.put((uint32_t)(length - 1), lookahead_bits);
      pos += length;
    } else {
      bits.put(1, 1);
      bits.put(data[pos], 8);
      pos++;
    }
  }
  return bits.take();
}

// The header is the 12-byte magic text, four single bytes and the big-endian device id, 20 bytes
// in all.
Bytes container_header_bytes(uint8_t flag_a, uint8_t flag_b, uint8_t kind, uint8_t version,
                             uint32_t device_id) {
  Bytes out((const uint8_t*)"Generic File", (const uint8_t*)"Generic File" + 12);
  out.push_back(flag_a);
  out.push_back(flag_b);
  out.push_back(kind);
  out.push_back(version);
  put_be32(out, device_id);
  return out;
}

Bytes make_compressed_container(const Bytes& payload, const CompressedOptions& o) {
  return compressed_container_around(lzss_encode(payload, o.window_bits, o.lookahead_bits), o);
}

Bytes compressed_container_around(const Bytes& packed, const CompressedOptions& o) {
  // A negative flag means unset, so it falls back to crc_footer.
  uint8_t flag_a = (uint8_t)(o.flag_a >= 0 ? o.flag_a : o.crc_footer);
  uint8_t flag_b = (uint8_t)(o.flag_b >= 0 ? o.flag_b : o.crc_footer);
  Bytes out = container_header_bytes(flag_a, flag_b, 0x22, o.version, o.device_id);
  put_be32(out, (uint32_t)o.lookahead_bits);
  // window_size_field lets a test write a size that disagrees with window_bits. By default it is 2
  // to the power window_bits.
  put_be32(out, (uint32_t)(o.window_size_field >= 0 ? o.window_size_field
                                                    : (int64_t)1 << o.window_bits));
  out.insert(out.end(), packed.begin(), packed.end());
  // The footer covers only the packed bits, not the header, and is the inverted zlib CRC-32.
  if (o.crc_footer) put_be32(out, ~(uint32_t)crc32(0, packed.data(), (uInt)packed.size()));
  return out;
}

// After the header come a 12-byte IV, the big-endian iteration count, a 16-byte salt, the
// ciphertext and a 16-byte tag. The key comes from PBKDF2-HMAC-SHA256 over the password and salt.
// The IV and salt are fixed, so the same inputs always give the same bytes.
Bytes make_encrypted_container(const Bytes& plaintext, const std::string& password,
                               const EncryptedOptions& o) {
  Bytes out = container_header_bytes(o.flag_a, o.flag_b, 0x11, o.version, o.device_id);
  const uint8_t iv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t salt[16];
  for (int i = 0; i < 16; i++) salt[i] = (uint8_t)(0xA0 + i * 7);
  out.insert(out.end(), iv, iv + sizeof iv);
  put_be32(out, o.iterations);
  out.insert(out.end(), salt, salt + sizeof salt);

  uint8_t key[32];
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  int rc = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1);
  if (rc == 0)
    rc = mbedtls_pkcs5_pbkdf2_hmac(&md, (const unsigned char*)password.data(), password.size(),
                                   salt, sizeof salt, o.iterations, sizeof key, key);
  mbedtls_md_free(&md);
  if (rc != 0) throw std::runtime_error("key derivation failed");

  Bytes cipher(plaintext.size());
  uint8_t tag[16];
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  rc = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 256);
  if (rc == 0)
    rc =
        mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, plaintext.size(), iv, sizeof iv,
                                  out.data(), 52, plaintext.data(), cipher.data(), sizeof tag, tag);
  mbedtls_gcm_free(&gcm);
  if (rc != 0) throw std::runtime_error("encryption failed");
  out.insert(out.end(), cipher.begin(), cipher.end());
  out.insert(out.end(), tag, tag + sizeof tag);
  return out;
}

// The result has three layers: an inner stream of maximal references, a middle layer packing it at
// the fixed distance 15, and an outer container using the default options.
Bytes make_nested_compressed_bomb() {
  CompressedOptions wide;
  wide.window_bits = 15;
  wide.lookahead_bits = 14;
  // Innermost: one zero literal, then references of the longest length to
  // the byte before, 4 MiB of them, each 30 bits for 16384 zero bytes.
  BitWriter bits;
  bits.put(1, 1);
  bits.put(0, 8);
  // (32 << 20) bits is about 1.1 million references of 1+15+14 = 30 bits. Each reference has
  // distance 1 and length 16384, so the inner layer decodes to roughly 18 GB of zeros.
  for (uint64_t packed_bits = 9; packed_bits < ((uint64_t)32 << 20); packed_bits += 30) {
    bits.put(0, 1);
    bits.put(0, wide.window_bits);
    bits.put((1u << wide.lookahead_bits) - 1, wide.lookahead_bits);
  }
  Bytes inner = compressed_container_around(bits.take(), wide);
  // Its bits repeat every 120 bits, so every 15 bytes.
  Bytes middle = compressed_container_around(lzss_encode_at_distance(inner, 15, 15, 14), wide);
  return make_compressed_container(middle);
}

// Single pseudo-random bytes are mixed with fixed tokens from words, driven by a linear
// congruential generator seeded from seed. The same seed always gives the same bytes, and the
// output is cut to exactly size.
Bytes sample_payload(size_t size, uint32_t seed) {
  static const char* const words[] = {"CAN_DataFrame", ".ID",  ".DLC",     "Timestamp",
                                      "##HD",          "##DG", "\0\0\0\0", "\xff\x01\x7f"};
  Bytes out;
  uint32_t state = seed * 2654435761u + 1;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    uint32_t r = state >> 16;
    if (r % 3 == 0) {
      out.push_back((uint8_t)(r >> 3));
    } else {
      const char* w = words[r % 8];
      // Entry 6 starts with NUL bytes, so strlen would give 0; its length is fixed at 4 instead.
      size_t n = r % 8 == 6 ? 4 : strlen(w);
      out.insert(out.end(), w, w + n);
    }
  }
  out.resize(size);
  return out;
}

}  // namespace testsupport
