// Byte-level builder of MDF 4 test files. Every block is assembled field by field here,
// independent of the library's own writers, so broken variants can be built on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

// Little-endian data-section builder.
class BlockData {
 public:
  BlockData& U8(uint8_t v);
  BlockData& U16(uint16_t v);
  BlockData& I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
  BlockData& U32(uint32_t v);
  BlockData& U64(uint64_t v);
  BlockData& I64(int64_t v) { return U64(static_cast<uint64_t>(v)); }
  BlockData& F64(double v);
  BlockData& Zeros(size_t n);
  BlockData& Raw(const std::vector<uint8_t>& bytes);
  BlockData& Text(const std::string& text, size_t width);  // zero-padded or cut
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

struct HdFields {
  uint64_t start_ns = 1700000000000000000ULL;
  int16_t tz_min = 0;
  int16_t dst_min = 0;
  uint8_t time_flags = 0;
  uint8_t time_class = 0;
  uint8_t flags = 0;
  double start_angle = 0.0;
  double start_distance = 0.0;
};

struct CgFields {
  uint64_t record_id = 0;
  uint64_t cycle_count = 0;
  uint16_t flags = 0;
  uint16_t path_separator = '/';
  uint32_t data_bytes = 0;
  uint32_t invalid_bytes = 0;
};

struct CnFields {
  uint8_t type = 0;
  uint8_t sync_type = 0;
  uint8_t data_type = 0;
  uint8_t bit_offset = 0;
  uint32_t byte_offset = 0;
  uint32_t bit_count = 0;
  uint32_t flags = 0;
  uint32_t invalid_bit = 0;
  uint8_t precision = 0;
  double range_min = 0.0, range_max = 0.0;
  double limit_min = 0.0, limit_max = 0.0;
  double ext_limit_min = 0.0, ext_limit_max = 0.0;
};

struct CnLinks {
  int64_t next = 0, composition = 0, name = 0, source = 0, conversion = 0, data = 0, unit = 0,
          comment = 0;
  std::vector<int64_t> attachments;
  std::vector<int64_t> x_axis;  // three links, written when not empty
};

struct CcFields {
  uint8_t type = 0;
  uint8_t precision = 0;
  uint16_t flags = 0;
  double range_min = 0.0, range_max = 0.0;
  std::vector<double> values;
  std::vector<uint64_t> masks;  // used instead of values when not empty (bit-field conversions)
};

struct CcLinks {
  int64_t name = 0, unit = 0, comment = 0, inverse = 0;
  std::vector<int64_t> references;
};

// One MDF 4 file image in memory; blocks are appended at 8-byte aligned offsets.
class Mdf4Writer {
 public:
  // Writes the 64-byte identification block.
  explicit Mdf4Writer(const std::string& program_id, uint16_t version = 411,
                      const std::string& file_id = "MDF     ", uint16_t unfinalized_flags = 0);

  // Appends a block with the given id ("##XX"), links and data; the length field is
  // 24 + 8 * links + data unless a length is forced. Returns the block's position.
  int64_t AddBlock(const std::string& id, const std::vector<int64_t>& links,
                   const std::vector<uint8_t>& data);
  int64_t AddBlockWithLength(const std::string& id, const std::vector<int64_t>& links,
                             const std::vector<uint8_t>& data, uint64_t length,
                             uint64_t link_count);

  int64_t AddTx(const std::string& text);
  int64_t AddMd(const std::string& xml);
  int64_t AddHd(const std::vector<int64_t>& links, const HdFields& fields = {});
  int64_t AddFh(int64_t next, int64_t comment, uint64_t time_ns = 1700000000000000000ULL);
  int64_t AddDg(int64_t next, int64_t first_cg, int64_t data, int64_t comment,
                uint8_t record_id_size);
  int64_t AddCg(int64_t next, int64_t first_cn, int64_t name, int64_t source, int64_t comment,
                const CgFields& fields, bool seventh_link = false);
  int64_t AddCn(const CnLinks& links, const CnFields& fields);
  // The two top-level channels of a bus-logging group: the master "Timestamp" in seconds
  // (float64 at the record start) followed by `next`, and the byte-array channel `name` over
  // the `bit_count` bits after it whose members begin at `composition`.
  int64_t AddTimeChannel(int64_t next);
  int64_t AddFrameChannel(const std::string& name, int64_t composition, uint32_t bit_count);
  int64_t AddCc(const CcLinks& links, const CcFields& fields);
  int64_t AddSi(int64_t name, int64_t path, int64_t comment, uint8_t source_type, uint8_t bus_type,
                uint8_t flags);
  int64_t AddDt(const std::vector<uint8_t>& records);

  // Patches after the fact: link index of the block at block_pos, or raw bytes anywhere.
  void SetLink(int64_t block_pos, size_t index, int64_t target);
  void PatchU64(int64_t offset, uint64_t value);
  void PatchU8(int64_t offset, uint8_t value);
  void Truncate(size_t size) { image_.resize(size); }

  const std::vector<uint8_t>& Image() const { return image_; }
  bool WriteFile(const std::string& path) const;

 private:
  void Align();
  std::vector<uint8_t> image_;
};

// The header comment of a logger file: common properties "serial number", "session"
// and "split" inside a tree.
std::string LoggerHeaderComment(const std::string& serial, const std::string& session,
                                const std::string& split);
// A file-history comment naming the tool id (and a vendor when not empty).
std::string FileHistoryComment(const std::string& tool_id, const std::string& tool_vendor = "");

struct CanFrame {
  double time = 0.0;
  uint8_t bus_channel = 1;
  uint32_t id = 0;
  bool ide = false;
  uint8_t dlc = 0;
  std::vector<uint8_t> data;  // at most 8 bytes
};

struct LoggerOptions {
  std::string program_id;  // defaults to the build's logger id
  uint16_t version = 411;
  std::string serial = "12345678";
  std::string session = "3";
  std::string split = "7";
  std::string tool_id;  // defaults to the build's logger id
  std::string tool_vendor;
  std::vector<CanFrame> frames;
  // Raw bytes after the records of the DT block (an unfinalized file's tail).
  std::vector<uint8_t> dt_tail;
  // Written as a logger that lost power leaves it: "UnFinMF " with flags 0x05 (cycle counts
  // and last DT length to repair), cycle count 0, and the DT block last in the file with a
  // length that covers its header only.
  bool unfinalized = false;
};

// Positions of the blocks of a logger file, for tests that break one of them.
struct LoggerFile {
  explicit LoggerFile(Mdf4Writer w) : writer(std::move(w)) {}
  Mdf4Writer writer;
  int64_t hd = 0, hd_comment = 0, fh = 0, dg = 0, cg = 0, dt = 0;
  std::vector<int64_t> channels;      // top-level channels of the group, in order
  std::vector<int64_t> compositions;  // members of the CAN_DataFrame channel, in order
};

// Layout of one record of the CAN data-frame group (record id size 0).
constexpr uint32_t kCanRecordBytes = 23;

// The minimal logger file: identification, header with comment, one file history, one
// data group with one CAN data-frame channel group ("Timestamp" master and the
// "CAN_DataFrame" channel with its members) and a DT block holding the frames.
LoggerFile BuildLoggerFile(const LoggerOptions& options = {});

std::vector<uint8_t> CanRecord(const CanFrame& frame);

}  // namespace fixture
