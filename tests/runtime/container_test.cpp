#include "runtime/container.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "runtime/msglog.h"
#include "support/container_writer.h"
#include "support/msglog_capture.h"

namespace {

using testsupport::Bytes;
using testsupport::CompressedOptions;
using testsupport::EncryptedOptions;
using testsupport::make_compressed_container;
using testsupport::make_encrypted_container;
using testsupport::sample_payload;

// Collects the message text of every log line.
using LogCapture = fixture::MsglogCapture;

// Buffer sizes the input is read through: 0 reads the memory stream itself,
// the others put a buffered reader in between (16 is far below the file size).
const uint64_t buffer_sizes[] = {0, 16, 1 << 16};

// The input as the driver hands it over: possibly behind a buffered reader
// that owns the file stream.
strm* open_input(const Bytes& bytes, uint64_t buffer) {
  strm* mem = strm_new_memory();
  if (!bytes.empty()) {
    EXPECT_EQ(strm_write(mem, bytes.data(), bytes.size()), (int64_t)bytes.size());
  }
  strm_seek(mem, 0, 0);
  return buffer ? strm_new_buffered(mem, 1, buffer) : mem;
}

// Reads a container stream from its start to its end.
Bytes drain(strm* s) {
  Bytes out;
  EXPECT_EQ(strm_seek(s, 0, 0), 0);
  uint8_t piece[1000];
  for (int64_t n; (n = strm_read(s, piece, sizeof piece)) > 0;)
    out.insert(out.end(), piece, piece + n);
  return out;
}

// Runs the opener that matches the header; nullopt-like: returns false when the
// header was not read or the opener refused.
bool unwrap(const Bytes& file, uint64_t buffer, const std::string& password, Bytes* payload) {
  strm* in = open_input(file, buffer);
  container_header h;
  strm* out = nullptr;
  if (container_read_header(in, &h)) {
    uint64_t budget = container_decoded_budget(file.size());
    if (h.kind == CONTAINER_KIND_COMPRESSED)
      out = container_open_compressed(in, &h, &budget);
    else if (h.kind == CONTAINER_KIND_ENCRYPTED)
      out = container_open_encrypted(in, &h, password.data(), password.size());
  }
  EXPECT_EQ(strm_close(in), 0);
  if (!out) return false;
  // The stream is handed over positioned after the payload.
  EXPECT_EQ(strm_tell(out), strm_size(out));
  *payload = drain(out);
  EXPECT_EQ(strm_close(out), 0);
  return true;
}

TEST(ContainerTest, ReadsTheHeader) {
  Bytes file = testsupport::container_header_bytes(1, 0, 0x11, 2, 0x12AB34CD);
  strm* in = open_input(file, 0);
  strm_seek(in, 7, 0);
  container_header h;
  ASSERT_TRUE(container_read_header(in, &h));
  EXPECT_EQ(memcmp(h.magic, "Generic File", 12), 0);
  EXPECT_EQ(h.flag_a, 1);
  EXPECT_EQ(h.flag_b, 0);
  EXPECT_EQ(h.kind, 0x11);
  EXPECT_EQ(h.version, 2);  // not checked here...
  EXPECT_EQ(h.device_id, 0x12AB34CDu);
  // ...but by both openers.
  EXPECT_EQ(container_open_encrypted(in, &h, "pw", 2), nullptr);
  h.kind = CONTAINER_KIND_COMPRESSED;
  h.flag_a = h.flag_b = 0;
  uint64_t budget = container_decoded_budget(0);
  EXPECT_EQ(container_open_compressed(in, &h, &budget), nullptr);
  strm_close(in);

  const Bytes not_containers[] = {
      Bytes(file.begin(), file.begin() + 19),  // too short
      Bytes{'G', 'e', 'n', 'e', 'r', 'i', 'c', ' ', 'f', 'i', 'l', 'e', 0, 0, 0x22, 1, 0, 0, 0, 0},
      {},
  };
  for (const Bytes& bytes : not_containers) {
    strm* s = open_input(bytes, 0);
    EXPECT_FALSE(container_read_header(s, &h));
    strm_close(s);
  }
}

TEST(ContainerTest, Compressed) {
  const Bytes payload = sample_payload(5000);
  struct Case {
    const char* name;
    CompressedOptions options;
    Bytes payload;
    bool opens;
  };
  auto opts = [](int window_bits, int lookahead_bits, bool crc) {
    CompressedOptions o;
    o.window_bits = window_bits;
    o.lookahead_bits = lookahead_bits;
    o.crc_footer = crc;
    return o;
  };
  CompressedOptions flags_1_0 = opts(10, 4, true);
  flags_1_0.flag_b = 0;
  CompressedOptions flags_0_1 = opts(10, 4, true);
  flags_0_1.flag_a = 0;
  CompressedOptions flags_2_2 = opts(10, 4, true);
  flags_2_2.flag_a = flags_2_2.flag_b = 2;
  CompressedOptions window_3 = opts(10, 4, true);
  window_3.window_size_field = 3;  // no trailing zero bits: no usable window
  CompressedOptions version_2 = opts(10, 4, true);
  version_2.version = 2;
  const Case cases[] = {
      {"CRC footer", opts(10, 4, true), payload, true},
      {"no footer", opts(10, 4, false), payload, true},
      {"smallest window", opts(4, 3, true), payload, true},
      {"index and count wider than a byte", opts(15, 14, true), payload, true},
      {"index wider than a byte", opts(12, 8, false), payload, true},
      {"empty payload", opts(10, 4, true), {}, true},
      {"flags 1/0", flags_1_0, payload, false},
      {"flags 0/1", flags_0_1, payload, false},
      {"flags 2/2", flags_2_2, payload, false},
      {"window size 3", window_3, payload, false},
      {"version 2", version_2, payload, false},
  };
  for (const Case& c : cases) {
    Bytes file = make_compressed_container(c.payload, c.options);
    for (uint64_t buffer : buffer_sizes) {
      SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer));
      Bytes out;
      ASSERT_EQ(unwrap(file, buffer, "", &out), c.opens);
      if (c.opens) {
        EXPECT_EQ(out, c.payload);
      }
    }
  }
}

TEST(ContainerTest, CompressedFooterMustHoldTheInvertedCrc) {
  const Bytes payload = sample_payload(3000, 7);
  Bytes good = make_compressed_container(payload);
  uint32_t footer = (uint32_t)good[good.size() - 4] << 24 | (uint32_t)good[good.size() - 3] << 16 |
                    (uint32_t)good[good.size() - 2] << 8 | good[good.size() - 1];
  // The standard CRC-32 (not inverted) in the footer must be refused.
  Bytes standard = good;
  for (int i = 0; i < 4; i++)
    standard[standard.size() - 4 + i] = (uint8_t)(~footer >> (24 - 8 * i));
  Bytes damaged = good;
  damaged[40] ^= 0x10;

  char expected_standard[80];
  snprintf(expected_standard, sizeof expected_standard,
           "Could not validate checksum, expected %08X but found %08X", ~footer, footer);
  for (uint64_t buffer : buffer_sizes) {
    SCOPED_TRACE(buffer);
    LogCapture log;
    Bytes out;
    EXPECT_FALSE(unwrap(standard, buffer, "", &out));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], expected_standard);
    EXPECT_FALSE(unwrap(damaged, buffer, "", &out));
    EXPECT_EQ(log.lines.size(), 2u);
  }

  // A file that ends before a footer could follow the fields.
  Bytes cut(good.begin(), good.begin() + 30);
  LogCapture log;
  Bytes out;
  EXPECT_FALSE(unwrap(cut, 0, "", &out));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "Expected to read out CRC from footer, but found none");
}

// A small payload must not expand without bound: a modest expansion opens,
// one that would fill memory fails.
TEST(ContainerTest, CompressedExpansionIsBounded) {
  // One zero literal, then back-references of the longest length to the
  // previous byte: each 30-bit item yields 16384 zero bytes.
  const int window_bits = 15, lookahead_bits = 14;
  auto bomb = [&](int refs) {
    std::vector<bool> bits = {true, false, false, false, false, false, false, false, false};
    for (int r = 0; r < refs; r++) {
      bits.push_back(false);
      bits.insert(bits.end(), window_bits, false);    // distance 1
      bits.insert(bits.end(), lookahead_bits, true);  // length 16384
    }
    Bytes packed((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); i++)
      if (bits[i]) packed[i / 8] |= (uint8_t)(0x80 >> (i % 8));
    Bytes file = testsupport::container_header_bytes(0, 0, 0x22, 1, 1);
    const uint8_t fields[8] = {0, 0, 0, lookahead_bits, 0, 0, 0x80, 0};
    file.insert(file.end(), fields, fields + 8);
    file.insert(file.end(), packed.begin(), packed.end());
    return file;
  };
  Bytes out;
  ASSERT_TRUE(unwrap(bomb(100), 0, "", &out));
  EXPECT_EQ(out, Bytes(1 + 100 * 16384, 0));
  EXPECT_FALSE(unwrap(bomb(5000), 0, "", &out));
}

TEST(ContainerTest, Encrypted) {
  const std::string password = "s3cret \"quoted\" pw";
  const Bytes payload = sample_payload(1000, 3);  // not a multiple of the 512-byte pieces or of 16
  const Bytes file = make_encrypted_container(payload, password);
  const size_t n = file.size();

  struct Case {
    const char* name;
    Bytes file;
    std::string password;
    Bytes expected;
    bool opens;
  };
  auto flipped = [&](size_t at) {
    Bytes f = file;
    f[at] ^= 0x01;
    return f;
  };
  EncryptedOptions flag_a_1;
  flag_a_1.flag_a = 1;
  EncryptedOptions flag_a_2;
  flag_a_2.flag_a = 2;
  EncryptedOptions flag_b_1;
  flag_b_1.flag_b = 1;
  EncryptedOptions version_2;
  version_2.version = 2;
  const Case cases[] = {
      {"right password", file, password, payload, true},
      {"empty payload", make_encrypted_container({}, "pw"), "pw", {}, true},
      {"empty password", make_encrypted_container(payload, ""), "", payload, true},
      {"flag A 1", make_encrypted_container(payload, "pw", flag_a_1), "pw", payload, true},
      {"wrong password", file, "s3cret \"quoted\" pW", {}, false},
      {"password prefix", file, "s3cret", {}, false},
      {"truncated by one byte", Bytes(file.begin(), file.end() - 1), password, {}, false},
      {"shorter than the fixed fields",
       Bytes(file.begin(), file.begin() + 67),
       password,
       {},
       false},
      {"flipped tag byte", flipped(n - 1), password, {}, false},
      {"flipped device id byte", flipped(19), password, {}, false},
      {"flipped IV byte", flipped(25), password, {}, false},
      {"flipped iteration count", flipped(35), password, {}, false},
      {"flipped salt byte", flipped(40), password, {}, false},
      {"flipped ciphertext byte", flipped(600), password, {}, false},
      {"flag A 2", make_encrypted_container(payload, "pw", flag_a_2), "pw", {}, false},
      {"flag B 1", make_encrypted_container(payload, "pw", flag_b_1), "pw", {}, false},
      {"version 2", make_encrypted_container(payload, "pw", version_2), "pw", {}, false},
  };
  for (const Case& c : cases) {
    for (uint64_t buffer : buffer_sizes) {
      SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer));
      LogCapture log;
      Bytes out;
      ASSERT_EQ(unwrap(c.file, buffer, c.password, &out), c.opens);
      if (c.opens) {
        EXPECT_EQ(out, c.expected);
      }
      // Decryption never logs, least of all the password.
      EXPECT_TRUE(log.lines.empty());
    }
  }
}

// The driver reads the next header straight from the stream an opener
// returned and closes each layer once the next one stands.
TEST(ContainerTest, ContainersNest) {
  const Bytes payload = sample_payload(2000, 9);
  const Bytes file = make_encrypted_container(make_compressed_container(payload), "pw");
  strm* s = open_input(file, 16);
  container_header h;
  ASSERT_TRUE(container_read_header(s, &h));
  strm* decrypted = container_open_encrypted(s, &h, "pw", 2);
  ASSERT_NE(decrypted, nullptr);
  EXPECT_EQ(strm_close(s), 0);
  ASSERT_TRUE(container_read_header(decrypted, &h));
  EXPECT_EQ(h.kind, CONTAINER_KIND_COMPRESSED);
  uint64_t budget = container_decoded_budget(file.size());
  strm* decompressed = container_open_compressed(decrypted, &h, &budget);
  ASSERT_NE(decompressed, nullptr);
  EXPECT_EQ(strm_close(decrypted), 0);
  EXPECT_FALSE(container_read_header(decompressed, &h));
  EXPECT_EQ(drain(decompressed), payload);
  EXPECT_EQ(strm_close(decompressed), 0);
  EXPECT_EQ(budget, container_decoded_budget(file.size()) - payload.size());
}

TEST(ContainerTest, DecodedBudgetFollowsTheFileSize) {
  const uint64_t mib = 1 << 20;
  EXPECT_EQ(container_decoded_budget(0), 16 * mib);
  EXPECT_EQ(container_decoded_budget(mib / 16), 16 * mib);
  EXPECT_EQ(container_decoded_budget(mib), 256 * mib);
  EXPECT_EQ(container_decoded_budget(UINT64_MAX / 2), UINT64_MAX);
}

// Three levels, each within 256 times its own input: the levels share the
// budget of the small file, so the innermost stops after about 12 MiB
// instead of decoding 1 GiB.
TEST(ContainerTest, NestedContainersShareOneBudget) {
  const Bytes file = testsupport::make_nested_compressed_bomb();
  EXPECT_LT(file.size(), 1000u);
  LogCapture log;
  uint64_t budget = container_decoded_budget(file.size());
  strm* s = open_input(file, 0);
  int opened = 0;
  container_header h;
  while (container_read_header(s, &h)) {
    ASSERT_EQ(h.kind, CONTAINER_KIND_COMPRESSED);
    uint64_t before = budget;
    strm* decoded = container_open_compressed(s, &h, &budget);
    if (!decoded) break;
    EXPECT_EQ(before - budget, (uint64_t)strm_size(decoded));
    EXPECT_EQ(strm_close(s), 0);
    s = decoded;
    opened++;
  }
  EXPECT_EQ(opened, 2);
  EXPECT_GT(strm_size(s), 4 << 20);  // the middle level's output: the innermost container
  EXPECT_LT(budget, 4096u);
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"Decompressed data exceeds the limit for this file"});
  EXPECT_EQ(strm_close(s), 0);
}

// A logger set for a strong key derives it with up to a million iterations;
// a header asking for more is refused before any derivation, with a log line
// (at 4e9 iterations a derivation would take hours).
TEST(ContainerTest, EncryptedIterationCountIsCapped) {
  struct Case {
    uint32_t iterations;
    bool opens;
  };
  for (const Case& c : {Case{200000, true}, Case{1000000, true}, Case{1000001, false},
                        Case{4000000000u, false}, Case{UINT32_MAX, false}}) {
    SCOPED_TRACE(c.iterations);
    LogCapture log;
    Bytes file;
    const Bytes payload = sample_payload(16);
    if (c.opens) {
      EncryptedOptions options;
      options.iterations = c.iterations;
      file = make_encrypted_container(payload, "pw", options);
    } else {
      // 84 bytes: header, IV, count, salt, one block and the tag; never derived.
      file = testsupport::container_header_bytes(0, 0, 0x11, 1, 1);
      file.resize(84, 0x5A);
      for (int i = 0; i < 4; i++) file[32 + i] = (uint8_t)(c.iterations >> (24 - 8 * i));
    }
    Bytes out;
    EXPECT_EQ(unwrap(file, 0, "pw", &out), c.opens);
    if (c.opens) {
      EXPECT_EQ(out, payload);
      EXPECT_TRUE(log.lines.empty());
    } else {
      EXPECT_EQ(log.lines,
                std::vector<std::string>{"Key derivation asks for " + std::to_string(c.iterations) +
                                         " iterations, more than the 1000000 allowed"});
    }
  }
}

}  // namespace
