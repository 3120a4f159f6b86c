/*
 * Builds MDF 4 data, DZ, DL, LD and HL block contents byte by byte in little-endian order, and
 * appends whole blocks to a 64-byte-prefixed image. The free functions make only data sections:
 * DzOf, DzStoredOf and DzBomb fill a DzFields, and DzBody serializes it. DlBody, LdBody and HlBody
 * produce list bodies, and the DataImage Add* methods wrap each body with the header and links.
 * Because links can point only at blocks already appended, lists are usually built after their
 * data blocks, or a 0 link is written first and patched with SetLink.
 */
#include "mdf4_data_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace fixture {

namespace {

void PutU8(std::vector<uint8_t>& out, uint8_t value) { out.push_back(value); }

// Writes the low `bytes` bytes least significant first, independent of the host's byte order;
// higher bytes are dropped.
void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutValues(std::vector<uint8_t>& out, const std::vector<int64_t>& values) {
  for (const int64_t value : values) PutLe(out, static_cast<uint64_t>(value), 8);
}

// Offsets (or the equal value) and the value arrays of DL and LD blocks.
void PutListValues(std::vector<uint8_t>& out, const ListFields& fields, size_t links) {
  // Flag 0x01 writes a single equal value in place of the per-link offsets.
  if ((fields.flags & 0x01) != 0) {
    PutLe(out, fields.equal, 8);
  } else if (fields.offsets.empty()) {
    // With no offsets given, one zero offset is written per data link, whatever `count` says.
    for (size_t i = 0; i < links; ++i) PutLe(out, 0, 8);
  } else {
    for (const uint64_t offset : fields.offsets) PutLe(out, offset, 8);
  }
  // The time, angle and distance arrays are written only when their flag is set and as the whole
  // lists given, with no length check against the count.
  if ((fields.flags & 0x02) != 0) PutValues(out, fields.times);
  if ((fields.flags & 0x04) != 0) PutValues(out, fields.angles);
  if ((fields.flags & 0x08) != 0) PutValues(out, fields.distances);
}

uint32_t CountOf(const ListFields& fields, size_t links) {
  // A negative count means "use the number of data links"; any other count is stored as given.
  return static_cast<uint32_t>(fields.count >= 0 ? fields.count : static_cast<int64_t>(links));
}

}  // namespace

std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t>& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  if (compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())) != Z_OK) {
    throw std::runtime_error("zlib compress failed");
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> Transpose(const std::vector<uint8_t>& data, uint32_t columns) {
  // No columns or less than one full row leaves the data as it is.
  if (columns == 0 || data.size() < columns) return data;
  const size_t rows = data.size() / columns;
  // Starting from a copy keeps the tail after the last full row. E.g. 7 bytes with 3 columns: rows
  // = 2, the output is d0 d3 d1 d4 d2 d5, then d6.
  std::vector<uint8_t> out(data);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns; ++c) out[c * rows + r] = data[r * columns + c];
  }
  return out;
}

std::vector<uint8_t> SdEntries(const std::vector<std::vector<uint8_t>>& values) {
  std::vector<uint8_t> out;
  for (const auto& value : values) {
    // The length prefix is only 4 bytes, so values are expected below 4 GiB.
    PutLe(out, value.size(), 4);
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

DzFields DzOf(const std::vector<uint8_t>& data, const std::string& original_type, uint8_t zip_type,
              uint32_t zip_parameter) {
  DzFields fields;
  fields.original_type = original_type;
  fields.zip_type = zip_type;
  fields.zip_parameter = zip_parameter;
  // For zip type 1, zip_parameter serves as the column count of the transposition before
  // compressing. The uncompressed length below is the size of the data, which transposition does
  // not change.
  fields.compressed = ZlibCompress(zip_type == 1 ? Transpose(data, zip_parameter) : data);
  fields.uncompressed_length = data.size();
  fields.compressed_length = fields.compressed.size();
  return fields;
}

DzFields DzStoredOf(const std::vector<uint8_t>& data, size_t inverted) {
  // Stored blocks hold at most this many bytes each.
  constexpr size_t kStoredBlock = 65535;
  DzFields fields;
  std::vector<uint8_t>& out = fields.compressed;
  out = {0x78, 0x01};  // deflate with a 32 KiB window, no preset dictionary
  size_t at = 0;
  // do-while, so empty data still gets one final stored block of length 0.
  do {
    // Splits into blocks of at most 65535 bytes; e.g. 70000 bytes become 65535 and then 4465.
    const size_t length = std::min(kStoredBlock, data.size() - at);
    // After the 2-byte zlib header the stream is byte-aligned, so the whole block header fits in
    // one byte: bit 0 is the final flag and the type bits stay 0.
    PutU8(out, at + length == data.size() ? 1 : 0);  // final flag, block type 0: stored
    PutLe(out, length, 2);
    // NLEN is the one's complement of LEN; e.g. length 5 is stored as 05 00 FA FF.
    PutLe(out, ~length & 0xFFFF, 2);
    for (size_t i = at; i < at + length; ++i) {
      // Only the byte whose index equals `inverted` is flipped; the default SIZE_MAX matches no
      // index.
      PutU8(out, i == inverted ? static_cast<uint8_t>(~data[i]) : data[i]);
    }
    at += length;
  } while (at < data.size());
  // The checksum covers the original bytes, not the flipped ones, and is written most significant
  // byte first as zlib expects.
  const uLong adler = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) PutU8(out, static_cast<uint8_t>(adler >> shift));
  fields.uncompressed_length = data.size();
  fields.compressed_length = out.size();
  return fields;
}

DzFields DzBomb(uint64_t compressed_length, uint8_t zip_type, bool garbage) {
  DzFields fields;
  fields.zip_type = zip_type;
  // Zip type 1 gets a nonzero parameter, 8, for its transposition.
  fields.zip_parameter = zip_type == 1 ? 8 : 0;
  // The real stream of three bytes is zero-padded, or cut when compressed_length is shorter than
  // it; with `garbage` the empty vector becomes zeros only.
  if (!garbage) fields.compressed = ZlibCompress({1, 2, 3});
  fields.compressed.resize(compressed_length, 0);
  fields.compressed_length = compressed_length;
  // E.g. a compressed length of 100 claims 103200 bytes, and 5000000 would claim 5160000000 but is
  // capped at 4294967295.
  fields.uncompressed_length = std::min<uint64_t>(1032 * compressed_length, 0xFFFFFFFFULL);
  return fields;
}

std::vector<uint8_t> DzBody(const DzFields& fields) {
  std::vector<uint8_t> out;
  // The original type is padded with zeros or cut to exactly 2 bytes.
  for (size_t i = 0; i < 2; ++i) {
    PutU8(out, i < fields.original_type.size() ? static_cast<uint8_t>(fields.original_type[i]) : 0);
  }
  PutU8(out, fields.zip_type);
  PutU8(out, 0);
  PutLe(out, fields.zip_parameter, 4);
  // Both lengths come from the fields, not from `compressed`, so they can be forced to disagree
  // with the stored bytes.
  PutLe(out, fields.uncompressed_length, 8);
  PutLe(out, fields.compressed_length, 8);
  out.insert(out.end(), fields.compressed.begin(), fields.compressed.end());
  return out;
}

std::vector<uint8_t> DlBody(const ListFields& fields, size_t links) {
  std::vector<uint8_t> out;
  const uint32_t count = CountOf(fields, links);
  // DL keeps its flags in one byte followed by 3 reserved bytes, while LD below stores them in 4
  // bytes.
  PutU8(out, static_cast<uint8_t>(fields.flags));
  PutLe(out, 0, 3);
  PutLe(out, count, 4);
  PutListValues(out, fields, links);
  return out;
}

std::vector<uint8_t> LdBody(const ListFields& fields, size_t links) {
  std::vector<uint8_t> out;
  const uint32_t count = CountOf(fields, links);
  PutLe(out, fields.flags, 4);
  PutLe(out, count, 4);
  PutListValues(out, fields, links);
  return out;
}

std::vector<uint8_t> HlBody(uint16_t flags, uint8_t zip_type) {
  std::vector<uint8_t> out;
  // 2 flag bytes, 1 zip-type byte and 5 reserved bytes give an 8-byte body.
  PutLe(out, flags, 2);
  PutU8(out, zip_type);
  PutLe(out, 0, 5);
  return out;
}

DataImage::DataImage() : image_(64, 0) {}

int64_t DataImage::AddBlock(const std::string& id, const std::vector<int64_t>& links,
                            const std::vector<uint8_t>& body) {
  // The length covers the 24-byte header, 8 bytes per link and the body.
  return AddBlockWithLength(id, links, body, 24 + 8 * links.size() + body.size());
}

int64_t DataImage::AddBlockWithLength(const std::string& id, const std::vector<int64_t>& links,
                                      const std::vector<uint8_t>& body, uint64_t length) {
  while (image_.size() % 8 != 0) image_.push_back(0);
  const auto position = static_cast<int64_t>(image_.size());
  // The id is padded with zeros or cut to 4 bytes.
  for (size_t i = 0; i < 4; ++i) PutU8(image_, i < id.size() ? static_cast<uint8_t>(id[i]) : 0);
  PutLe(image_, 0, 4);
  PutLe(image_, length, 8);
  // The stored link count is always the number of links passed, so only the length can be forced
  // here.
  PutLe(image_, links.size(), 8);
  for (const int64_t link : links) PutLe(image_, static_cast<uint64_t>(link), 8);
  image_.insert(image_.end(), body.begin(), body.end());
  return position;
}

int64_t DataImage::AddDt(const std::vector<uint8_t>& data, const std::string& id) {
  return AddBlock(id, {}, data);
}

int64_t DataImage::AddDz(const DzFields& fields) { return AddBlock("##DZ", {}, DzBody(fields)); }

int64_t DataImage::AddDl(int64_t next, const std::vector<int64_t>& blocks,
                         const ListFields& fields) {
  std::vector<int64_t> links{next};
  links.insert(links.end(), blocks.begin(), blocks.end());
  // The count defaults to the data blocks only; the `next` link is not counted.
  return AddBlock("##DL", links, DlBody(fields, blocks.size()));
}

int64_t DataImage::AddHl(int64_t first_dl, uint8_t zip_type, uint16_t flags) {
  return AddBlock("##HL", {first_dl}, HlBody(flags, zip_type));
}

int64_t DataImage::AddLd(int64_t next, const std::vector<int64_t>& values,
                         const std::vector<int64_t>& invalids, const ListFields& fields) {
  std::vector<int64_t> links{next};
  links.insert(links.end(), values.begin(), values.end());
  links.insert(links.end(), invalids.begin(), invalids.end());
  // The invalidation links are not counted in the list values; offsets and the default count
  // depend only on the value blocks.
  return AddBlock("##LD", links, LdBody(fields, values.size()));
}

void DataImage::SetLink(int64_t block, size_t index, int64_t target) {
  // Link `index` lies after the 24-byte header, e.g. index 2 of a block at 64 is at 64 + 24 + 16 =
  // 104.
  PatchU64(block + 24 + 8 * static_cast<int64_t>(index), static_cast<uint64_t>(target));
}

void DataImage::PatchU64(int64_t offset, uint64_t value) {
  // vector::at throws std::out_of_range for a byte past the image end; bytes before that one are
  // already overwritten.
  for (int i = 0; i < 8; ++i) image_.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace fixture
