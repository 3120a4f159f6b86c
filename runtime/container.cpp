/*
 * Opens two kinds of container, compressed and encrypted, after container_read_header has checked
 * the twelve-byte magic and read the kind, version, two flags and a big-endian device id. Each
 * open function decodes the whole payload at once into a memory stream. It then returns a small
 * struct, cast to strm, whose ops are container_ops. Every read, write, tell and seek on that strm
 * goes to the memory stream, and close frees both. The compressed kind runs an LZSS decoder behind
 * a CRC tap and charges the caller's budget. The encrypted kind derives an AES-256 key with
 * PBKDF2-SHA256 and decrypts with GCM. On any failure both release what they built and return
 * null.
 */
#include "runtime/container.h"

#include <stdlib.h>
#include <string.h>

#include <mbedtls/cipher.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>

#include "runtime/cursor.h"
#include "runtime/msglog.h"

static const char container_magic[12] = {'G', 'e', 'n', 'e', 'r', 'i',
                                         'c', ' ', 'F', 'i', 'l', 'e'};

// The 28 bytes are the 20 that container_read_header reads plus the big-endian lookahead and
// window size; the 52 are those 20 plus a 12-byte IV, a 4-byte iteration count and a 16-byte salt.
enum {
  COMPRESSED_PAYLOAD_OFFSET = 28,
  CRC_FOOTER_SIZE = 4,
  GCM_IV_SIZE = 12,
  PBKDF2_SALT_SIZE = 16,
  GCM_TAG_SIZE = 16,
  ENCRYPTED_AAD_SIZE = 52,  // header, IV, iteration count and salt
  ENCRYPTED_MIN_SIZE = ENCRYPTED_AAD_SIZE + GCM_TAG_SIZE,
  AES_KEY_SIZE = 32,
  DECRYPT_PIECE = 512,
  COPY_PIECE = 4096,
};

// Loggers set for a strong key derive it with up to a million iterations,
// about two seconds here; a header asking for more is refused before
// deriving, so a crafted count (up to 2^32) cannot hold a run for hours.
static const uint32_t max_pbkdf2_iterations = 1000000;

// A real log compresses a few times, far from 256; the floor keeps small
// files generous while a crafted chain still stops within a fraction of a
// second.
uint64_t container_decoded_budget(uint64_t file_size) {
  // The budget is 256 decoded bytes per file byte, with a floor of 16 MiB: a 10 KiB file gets the
  // floor, a 1 MiB file gets 256 MiB. A product that would overflow gives UINT64_MAX.
  const uint64_t floor_budget = (uint64_t)16 << 20;
  if (file_size > UINT64_MAX / 256) return UINT64_MAX;
  uint64_t by_ratio = file_size * 256;
  return by_ratio > floor_budget ? by_ratio : floor_budget;
}

// Both container kinds end up as a stream over a memory stream that holds the
// decoded payload; the fields before it only describe where it came from.
struct compressed_stream {
  const strm_ops* ops;
  container_header header;
  uint32_t window_size;
  uint32_t lookahead;
  strm* memory;
};

struct encrypted_stream {
  const strm_ops* ops;
  container_header header;
  strm* memory;
};

// Each forward function casts the strm back to its container struct and acts on the memory stream.
template <typename T>
static int64_t forward_read(strm* s, void* buf, uint64_t n) {
  return strm_read(((T*)s)->memory, buf, n);
}

template <typename T>
static int64_t forward_write(strm* s, const void* buf, uint64_t n) {
  return strm_write(((T*)s)->memory, buf, n);
}

template <typename T>
static int64_t forward_tell(strm* s) {
  return strm_tell(((T*)s)->memory);
}

template <typename T>
static int64_t forward_seek(strm* s, int64_t offset, int whence) {
  return strm_seek(((T*)s)->memory, offset, whence);
}

// Both open functions also use this to clean up after a failed open; the result is that of closing
// the memory stream.
template <typename T>
static int close_container(strm* s) {
  if (!s) return 0;
  T* c = (T*)s;
  int result = strm_close(c->memory);
  free(c);
  return result;
}

template <typename T>
static const strm_ops container_ops = {forward_read<T>, forward_write<T>, forward_tell<T>,
                                       forward_seek<T>, close_container<T>};

bool container_read_header(strm* in, container_header* header) {
  if (!in || !header) return false;
  // The header is always read from the start, wherever the stream stood.
  strm_seek(in, 0, 0);
  bcur cur;
  bcur_init(&cur, in);
  uint8_t id[4];
  if (!bcur_read_bytes(&cur, header->magic, sizeof header->magic) ||
      !bcur_read_byte(&cur, &header->flag_a) || !bcur_read_byte(&cur, &header->flag_b) ||
      !bcur_read_byte(&cur, &header->kind) || !bcur_read_byte(&cur, &header->version) ||
      !bcur_read_bytes(&cur, id, sizeof id))
    return false;
  header->device_id = (uint32_t)id[0] << 24 | (uint32_t)id[1] << 16 | (uint32_t)id[2] << 8 | id[3];
  // The fields are filled in even when the magic does not match; only the result tells.
  return memcmp(header->magic, container_magic, sizeof container_magic) == 0;
}

// This turns a power-of-two window size into its exponent, so 4096 gives 12; zero gives 0.
static uint8_t trailing_zero_bits(uint32_t v) { return v ? (uint8_t)__builtin_ctz(v) : 0; }

#define LOG_LEVEL5(...)                                                  \
  do {                                                                   \
    if (msglog_output_level <= 5) msglog_write(5, nullptr, __VA_ARGS__); \
  } while (0)

// Decodes the payload between offset 28 and payload_end (0: end of the input)
// into the memory stream, taking every decoded byte from the budget; returns
// the CRC register over the payload bytes.
static bool decode_payload(strm* in, int64_t payload_end, uint32_t window_size, uint32_t lookahead,
                           uint64_t* budget, strm* memory, uint32_t* crc) {
  strm* window = strm_new_window(in, COMPRESSED_PAYLOAD_OFFSET, payload_end);
  if (!window) return false;
  strm_seek(window, 0, 0);
  strm* tap = strm_new_crc_tap(window);
  strm* decoder =
      tap ? strm_new_lzss(tap, trailing_zero_bits(window_size), (uint8_t)(lookahead & 0xFF))
          : nullptr;
  bool ok = decoder != nullptr;
  char piece[COPY_PIECE];
  while (ok) {
    int64_t n = strm_read(decoder, piece, sizeof piece);
    if (n == 0) break;
    // The budget is checked before each piece is written, so a piece larger than what is left
    // stops decoding. The caller's budget keeps what was spent.
    if (n > 0 && (uint64_t)n > *budget) {
      LOG_LEVEL5("Decompressed data exceeds the limit for this file");
      ok = false;
      break;
    }
    // A read error (negative count) or a short write ends decoding as a failure.
    ok = n > 0 && strm_write(memory, piece, (uint64_t)n) == n;
    if (ok) *budget -= (uint64_t)n;
  }
  if (tap) *crc = strm_crc_value(tap);
  strm_close(decoder);
  strm_close(tap);
  strm_close(window);
  return ok;
}

static bool check_footer(strm* in, uint32_t crc) {
  // The footer is the last four bytes, read big-endian and compared with the CRC of the payload.
  strm_seek(in, -CRC_FOOTER_SIZE, 2);
  uint8_t b[CRC_FOOTER_SIZE];
  if (strm_read(in, b, sizeof b) != CRC_FOOTER_SIZE) {
    LOG_LEVEL5("Expected to read out CRC from footer, but found none");
    return false;
  }
  uint32_t footer = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
  if (footer != crc) {
    LOG_LEVEL5("Could not validate checksum, expected %08X but found %08X", footer, crc);
    return false;
  }
  return true;
}

strm* container_open_compressed(strm* in, const container_header* header, uint64_t* budget) {
  // The two flags must be equal and 0 or 1; a `flag_b` of 1 means a CRC footer ends the file.
  if (!in || !header || !budget || header->kind != CONTAINER_KIND_COMPRESSED ||
      header->version != 1 || header->flag_a != header->flag_b || header->flag_a > 1)
    return nullptr;
  compressed_stream* c = (compressed_stream*)calloc(1, sizeof *c);
  if (!c) return nullptr;
  c->ops = &container_ops<compressed_stream>;
  c->header = *header;
  strm_seek(in, CONTAINER_HEADER_SIZE, 0);
  bcur cur;
  bcur_init(&cur, in);
  if (!bcur_read_u32_be(&cur, &c->lookahead) || !bcur_read_u32_be(&cur, &c->window_size) ||
      !(c->memory = strm_new_memory())) {
    free(c);
    return nullptr;
  }

  int64_t size = strm_size(in);
  int64_t payload_end = 0;
  // Without a footer, `payload_end` stays 0, so the payload runs to the end of the input.
  bool ok = size >= COMPRESSED_PAYLOAD_OFFSET;
  if (ok && header->flag_b == 1) {
    payload_end = size - CRC_FOOTER_SIZE;
    // A footer overlapping the fields before the payload is no footer.
    if (payload_end < COMPRESSED_PAYLOAD_OFFSET) {
      LOG_LEVEL5("Expected to read out CRC from footer, but found none");
      ok = false;
    }
  }
  uint32_t crc = 0;
  if (ok)
    ok = decode_payload(in, payload_end, c->window_size, c->lookahead, budget, c->memory, &crc);
  // The footer is checked only after the whole payload is decoded; a mismatch discards everything
  // decoded.
  if (ok && header->flag_b == 1) ok = check_footer(in, crc);
  if (!ok) {
    close_container<compressed_stream>((strm*)c);
    return nullptr;
  }
  return (strm*)c;
}

static bool derive_key(const void* password, uint64_t password_len, const uint8_t* salt,
                       uint32_t iterations, uint8_t* key) {
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  // The HMAC flag 1 is what PBKDF2 needs from the digest context.
  int rc = info ? mbedtls_md_setup(&md, info, 1) : -1;
  if (rc == 0)
    rc = mbedtls_pkcs5_pbkdf2_hmac(&md, (const unsigned char*)password, (size_t)password_len, salt,
                                   PBKDF2_SALT_SIZE, iterations, AES_KEY_SIZE, key);
  mbedtls_md_free(&md);
  return rc == 0;
}

// Reads exactly n bytes unless the stream ends or fails.
static bool read_full(strm* in, uint8_t* buf, uint64_t n) {
  while (n > 0) {
    int64_t got = strm_read(in, buf, n);
    if (got <= 0) return false;
    buf += got;
    n -= (uint64_t)got;
  }
  return true;
}

static bool write_out(strm* memory, const uint8_t* buf, size_t n) {
  return n == 0 || strm_write(memory, buf, n) == (int64_t)n;
}

static bool decrypt_payload(strm* in, mbedtls_cipher_context_t* cipher, strm* memory) {
  // The layout is 52 authenticated bytes, then the ciphertext, then a 16-byte tag; the minimum of
  // 68 bytes means no ciphertext at all.
  int64_t size = strm_seek(in, 0, 2);
  if (size < ENCRYPTED_MIN_SIZE) return false;
  uint8_t tag[GCM_TAG_SIZE];
  // The tag is read first; then the stream goes back to the start for the authenticated data.
  if (strm_seek(in, size - GCM_TAG_SIZE, 0) != size - GCM_TAG_SIZE ||
      !read_full(in, tag, sizeof tag))
    return false;
  uint8_t aad[ENCRYPTED_AAD_SIZE];
  if (strm_seek(in, 0, 0) != 0 || !read_full(in, aad, sizeof aad) ||
      mbedtls_cipher_update_ad(cipher, aad, sizeof aad) != 0)
    return false;
  uint8_t piece[DECRYPT_PIECE];
  uint8_t plain[DECRYPT_PIECE + 16];
  // GCM through this layer needs whole 16-byte blocks except in the last
  // update, so every piece is filled completely before it is decrypted.
  for (uint64_t remaining = (uint64_t)(size - ENCRYPTED_MIN_SIZE); remaining > 0;) {
    uint64_t n = remaining < (uint64_t)DECRYPT_PIECE ? remaining : (uint64_t)DECRYPT_PIECE;
    size_t produced = 0;
    if (!read_full(in, piece, n) ||
        mbedtls_cipher_update(cipher, piece, n, plain, &produced) != 0 ||
        !write_out(memory, plain, produced))
      return false;
    remaining -= n;
  }
  size_t produced = 0;
  // The tag is checked only after all plaintext has gone to the memory stream; on a mismatch the
  // caller throws that stream away.
  if (mbedtls_cipher_finish(cipher, plain, &produced) != 0 || !write_out(memory, plain, produced))
    return false;
  return mbedtls_cipher_check_tag(cipher, tag, sizeof tag) == 0;
}

static bool decrypt(strm* in, const uint8_t* key, const uint8_t* iv, strm* memory) {
  mbedtls_cipher_context_t* cipher = (mbedtls_cipher_context_t*)malloc(sizeof *cipher);
  if (!cipher) return false;
  mbedtls_cipher_init(cipher);
  const mbedtls_cipher_info_t* info =
      mbedtls_cipher_info_from_values(MBEDTLS_CIPHER_ID_AES, 256, MBEDTLS_MODE_GCM);
  bool ok = info && mbedtls_cipher_setup(cipher, info) == 0 &&
            mbedtls_cipher_setkey(cipher, key, 256, MBEDTLS_DECRYPT) == 0 &&
            mbedtls_cipher_set_iv(cipher, iv, GCM_IV_SIZE) == 0 &&
            decrypt_payload(in, cipher, memory);
  mbedtls_cipher_free(cipher);
  free(cipher);
  return ok;
}

strm* container_open_encrypted(strm* in, const container_header* header, const void* password,
                               uint64_t password_len) {
  // The encrypted kind requires `flag_b` 0; a null password is accepted only with length zero.
  if (!in || !header || header->kind != CONTAINER_KIND_ENCRYPTED || header->version != 1 ||
      header->flag_a > 1 || header->flag_b != 0 || (!password && password_len))
    return nullptr;
  uint8_t iv[GCM_IV_SIZE];
  uint8_t salt[PBKDF2_SALT_SIZE];
  uint32_t iterations;
  strm_seek(in, CONTAINER_HEADER_SIZE, 0);
  bcur cur;
  bcur_init(&cur, in);
  if (!bcur_read_bytes(&cur, iv, sizeof iv) || !bcur_read_u32_be(&cur, &iterations) ||
      !bcur_read_bytes(&cur, salt, sizeof salt))
    return nullptr;
  // The count is refused before anything is allocated or derived.
  if (iterations > max_pbkdf2_iterations) {
    LOG_LEVEL5("Key derivation asks for %u iterations, more than the %u allowed", iterations,
               max_pbkdf2_iterations);
    return nullptr;
  }
  encrypted_stream* c = (encrypted_stream*)calloc(1, sizeof *c);
  if (!c) return nullptr;
  c->ops = &container_ops<encrypted_stream>;
  c->header = *header;
  c->memory = strm_new_memory();
  uint8_t key[AES_KEY_SIZE];
  // A failed memory stream, key derivation or decryption leaves `ok` false.
  bool ok = c->memory && derive_key(password, password_len, salt, iterations, key) &&
            decrypt(in, key, iv, c->memory);
  // The key is wiped whether or not derivation and decryption succeeded.
  mbedtls_platform_zeroize(key, sizeof key);
  if (!ok) {
    close_container<encrypted_stream>((strm*)c);
    return nullptr;
  }
  return (strm*)c;
}
