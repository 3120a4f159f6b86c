// The converter's own input containers: a 20-byte "Generic File" header
// followed by an LZSS-compressed payload (optional CRC-32 footer) or by an
// AES-256-GCM-encrypted payload keyed with PBKDF2-HMAC-SHA-256. Opening one
// decodes the whole payload into memory and returns a stream over it.
#ifndef VANDREL_RUNTIME_CONTAINER_H
#define VANDREL_RUNTIME_CONTAINER_H

#include <stdint.h>

#include "runtime/strm.h"

enum {
  CONTAINER_HEADER_SIZE = 20,
  CONTAINER_KIND_COMPRESSED = 0x22,
  CONTAINER_KIND_ENCRYPTED = 0x11,
};

struct container_header {
  char magic[12];  // "Generic File", not terminated
  uint32_t device_id;
  uint8_t flag_a;
  uint8_t flag_b;  // compressed: 1 when a CRC footer follows the payload
  uint8_t version;
  uint8_t kind;  // CONTAINER_KIND_*
};

// Seeks the stream to 0 and reads the header; true only when every field was
// read and the magic matches. The other fields are checked by the openers.
bool container_read_header(strm* in, container_header* header);

// Decoded bytes that all compressed containers around one input file may
// produce together: 256 times the file's size on disk, at least 16 MiB. Nested
// containers share it, so a chain costs no more than one level.
uint64_t container_decoded_budget(uint64_t file_size);

// Both openers leave the input stream open (its position moves) and return a
// stream positioned at the end of the decoded payload, or null. The compressed
// opener takes what it decodes from *budget and fails once the payload needs
// more; it logs that, and a missing or mismatching CRC footer. The encrypted
// opener logs an iteration count above its limit (refused before any key
// derivation); its other failures, a wrong password included, are silent.
strm* container_open_compressed(strm* in, const container_header* header, uint64_t* budget);
strm* container_open_encrypted(strm* in, const container_header* header, const void* password,
                               uint64_t password_len);

#endif
