// Byte-level builder of MDF 3 test files. Every block is assembled field by field here,
// independent of the library's own readers and writers, so broken variants can be built on
// purpose. Blocks are appended in call order; links may be patched afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

// Field builder in the file's byte order.
class Mdf3Fields {
 public:
  explicit Mdf3Fields(bool big_endian = false) : big_endian_(big_endian) {}
  Mdf3Fields& U8(uint8_t v);
  Mdf3Fields& U16(uint16_t v) { return Number(v, 2); }
  Mdf3Fields& I16(int16_t v) { return Number(static_cast<uint16_t>(v), 2); }
  Mdf3Fields& U32(uint32_t v) { return Number(v, 4); }
  Mdf3Fields& U64(uint64_t v) { return Number(v, 8); }
  Mdf3Fields& F64(double v);
  Mdf3Fields& Text(const std::string& text, size_t width);  // zero-padded or cut
  Mdf3Fields& Raw(const std::vector<uint8_t>& bytes);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  Mdf3Fields& Number(uint64_t v, int width);
  bool big_endian_;
  std::vector<uint8_t> bytes_;
};

struct Mdf3Cn {
  uint16_t channel_type = 0;  // 1 time channel
  std::string short_name;
  std::string description;
  uint16_t start_offset = 0;  // in bits
  uint16_t bits = 0;
  uint16_t signal_type = 0;
  uint32_t conversion = 0, extension = 0, dependency = 0, comment = 0;
  uint32_t long_name = 0, display_name = 0;
  uint16_t additional_byte_offset = 0;
  uint16_t size = 228;  // 218, 222, 226 or 228 (or anything, for broken blocks)
};

class Mdf3Writer {
 public:
  // Writes the identification block: "MDF     ", the version text and number, byte order.
  explicit Mdf3Writer(bool big_endian = false, uint16_t version = 330,
                      const std::string& program_id = "Fixture");

  Mdf3Fields Fields() const { return Mdf3Fields(big_endian_); }

  // Appends "id", the size (body + links + 4 unless given) and the links, then the body.
  int64_t AddBlock(const std::string& id, const std::vector<uint32_t>& links,
                   const std::vector<uint8_t>& body, int size = -1);
  int64_t AddTx(const std::string& text);
  int64_t AddPr(const std::string& data);
  // 208-byte header (or `size` bytes of it) with the given texts.
  int64_t AddHd(uint32_t first_dg, uint32_t comment, uint32_t program, uint16_t nof_dg,
                const std::string& author = "author", uint64_t ns = 0, int16_t utc_offset = 0,
                uint16_t time_quality = 0, int size = 208);
  int64_t AddDg(uint32_t next, uint32_t first_cg, uint32_t trigger, uint32_t data, uint16_t nof_cg,
                uint16_t record_id_size);
  // 30-byte group with the SR link, or 26 bytes when `sr` is negative.
  int64_t AddCg(uint32_t next, uint32_t first_cn, uint32_t comment, uint16_t record_id,
                uint16_t nof_cn, uint16_t record_size, uint32_t nof_records, int64_t sr = 0);
  int64_t AddCn(uint32_t next, const Mdf3Cn& cn);
  // Conversion block: type code, unit, and the raw data that follows the value count.
  int64_t AddCc(uint16_t code, uint16_t count, const std::vector<uint8_t>& data,
                const std::string& unit = "", bool range_valid = false, double min = 0,
                double max = 0);
  int64_t AddTr(uint32_t comment, uint16_t nof_events, const std::vector<double>& times,
                int size = -1);
  int64_t AddSr(uint32_t next, uint32_t data, uint32_t nof_samples, double interval);
  int64_t AddRaw(const std::vector<uint8_t>& bytes);

  // Patches link `index` of the MDF 3 block at `block` (offset 4 + 4 x index).
  void SetLink(int64_t block, int index, uint32_t value);
  void PatchU16(int64_t position, uint16_t value);
  void PatchU32(int64_t position, uint32_t value);
  void Truncate(size_t size) { image_.resize(size); }
  const std::vector<uint8_t>& Image() const { return image_; }
  int64_t Size() const { return static_cast<int64_t>(image_.size()); }

 private:
  void Patch(int64_t position, uint64_t value, int width);
  bool big_endian_;
  std::vector<uint8_t> image_;
};

// A small complete file: header with comment and program block; one data group with a
// trigger block and two channel groups (record ids 1 and 2, record id size 1):
//   group 1: "Time" (double, time channel, bytes 0-7), "Speed" (u16 at byte 8, linear
//            conversion 0.5 x + 10, unit "km/h"), 10-byte records, 3 samples;
//   group 2: "Gear" (u8 at byte 0, value-to-text conversion 1 "first", 2 "second"),
//            1-byte records, 2 samples.
// Records in file order: g1 s0, g2 s0, g1 s1, g1 s2, g2 s1.
struct Mdf3Sample {
  std::vector<uint8_t> image;
  int64_t hd = 0, dg = 0, tr = 0, cg1 = 0, cg2 = 0, cn_time = 0, cn_speed = 0, cn_gear = 0;
  int64_t cc_speed = 0, cc_gear = 0, data = 0;
};
Mdf3Sample BuildMdf3Sample(bool big_endian = false);

}  // namespace fixture
