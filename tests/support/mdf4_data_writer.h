// Byte-level builder of MDF 4 data and data-list blocks (DT, SD, DZ, DL, HL, LD and the other
// plain data blocks) for tests. Everything is assembled field by field here, independent of
// the library, so damaged variants can be built on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

// zlib stream (header, deflate data, Adler-32) of the bytes.
std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t>& data);
// Rows of `columns` bytes stored column after column; the bytes after the last full row and
// data shorter than one row stay as they are.
std::vector<uint8_t> Transpose(const std::vector<uint8_t>& data, uint32_t columns);
// Signal-data entries: a 4-byte little-endian length, then the bytes, for each value.
std::vector<uint8_t> SdEntries(const std::vector<std::vector<uint8_t>>& values);

// The fields of a DZ block behind its header. The sizes are those of the data unless forced.
struct DzFields {
  std::string original_type = "DT";
  uint8_t zip_type = 0;
  uint32_t zip_parameter = 0;
  std::vector<uint8_t> compressed;  // the bytes stored after the fields
  uint64_t uncompressed_length = 0;
  uint64_t compressed_length = 0;
};
// Compresses the data the way the zip type says.
DzFields DzOf(const std::vector<uint8_t>& data, const std::string& original_type = "DT",
              uint8_t zip_type = 0, uint32_t zip_parameter = 0);
std::vector<uint8_t> DzBody(const DzFields& fields);
// A DZ block of zip type 0 whose zlib stream keeps the data in deflate's stored mode. With
// `inverted`, that byte of the data is stored inverted under the Adler-32 of the intact data: a
// fault only zlib's check at the stream's end sees, after every byte was inflated.
DzFields DzStoredOf(const std::vector<uint8_t>& data, size_t inverted = SIZE_MAX);
// A compressed block that claims the largest size its compressed length allows (1032 times
// it, below 4 GiB) but holds a stream of three bytes, padded with zeros to that length; with
// `garbage` the stored bytes are zeros only.
DzFields DzBomb(uint64_t compressed_length, uint8_t zip_type = 0, bool garbage = false);

// The fields of a DL or LD block behind its links. `count` defaults to the number of data
// links; when the equal flag is clear and no offsets are given, one zero offset per link is
// written (whatever the count says).
struct ListFields {
  uint32_t flags = 0;
  int64_t count = -1;
  uint64_t equal = 0;  // equal length (DL) or equal sample count (LD)
  std::vector<uint64_t> offsets;
  std::vector<int64_t> times, angles, distances;
};
std::vector<uint8_t> DlBody(const ListFields& fields, size_t links);
std::vector<uint8_t> LdBody(const ListFields& fields, size_t links);
std::vector<uint8_t> HlBody(uint16_t flags, uint8_t zip_type);

// A file image whose blocks are appended at 8-byte aligned positions behind 64 zero bytes
// (where the identification block of a real file lies), so no block is at position 0.
class DataImage {
 public:
  DataImage();

  // Header (id, reserved, length, link count), links, body. The length field is
  // 24 + 8 * links + body unless forced. Returns the block's position.
  int64_t AddBlock(const std::string& id, const std::vector<int64_t>& links,
                   const std::vector<uint8_t>& body);
  int64_t AddBlockWithLength(const std::string& id, const std::vector<int64_t>& links,
                             const std::vector<uint8_t>& body, uint64_t length);

  int64_t AddDt(const std::vector<uint8_t>& data, const std::string& id = "##DT");
  int64_t AddDz(const DzFields& fields);
  int64_t AddDl(int64_t next, const std::vector<int64_t>& blocks, const ListFields& fields = {});
  int64_t AddHl(int64_t first_dl, uint8_t zip_type = 0, uint16_t flags = 0);
  // LD links: next, the value blocks, then the invalidation blocks (when any are given).
  int64_t AddLd(int64_t next, const std::vector<int64_t>& values,
                const std::vector<int64_t>& invalids, const ListFields& fields = {});

  void SetLink(int64_t block, size_t index, int64_t target);
  void PatchU64(int64_t offset, uint64_t value);
  void Truncate(size_t size) { image_.resize(size); }
  const std::vector<uint8_t>& Image() const { return image_; }

 private:
  std::vector<uint8_t> image_;
};

}  // namespace fixture
