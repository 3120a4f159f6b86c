/*
 * Lists, reads and writes the HL block, which heads a DL chain. Its body holds a flags field, a
 * zip type and five reserved bytes, and its single link points at the first DL. Read and Write
 * pass that link chain through the DataListBlock helpers.
 */
#include "hl4block.h"

#include "propertyrow.h"

namespace mdf::detail {

namespace {
// Bit 0 of the flags, shown as "Equal" in the listing.
constexpr uint16_t kEqualLength = 0x0001;
}  // namespace

void Hl4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("First DL", FormatHex(Link(0)), "", PropertyRowKind::Link);
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Flags", (flags_ & kEqualLength) != 0 ? "Equal" : "");
  const char* zip_type = zip_type_ == 0   ? "ZLIB Deflate"
                         : zip_type_ == 1 ? "Transposition + ZLIB Deflate"
                                          : "Unknown";
  dest.AppendRow("Zip Type", zip_type);
}

uint64_t Hl4Block::Read(std::streambuf& file) {
  // The 8 bytes added to the header size are 2 bytes of flags, 1 byte of zip type and 5 reserved
  // bytes.
  const uint64_t header = ReadHeader4(file, {"##HL"});
  ReadNumber(file, flags_);
  ReadNumber(file, zip_type_);
  std::vector<uint8_t> reserved;
  ReadBytes(file, reserved, 5);
  ReadBlockList(file, 0);
  return header + 8;
}

uint64_t Hl4Block::Write(std::streambuf& file) {
  // A block that already has a file position is not written again; only the DL blocks of its chain
  // are written.
  if (FilePosition() > 0) {
    WriteLinkList(file, block_list_, 0, 0);
    return block_length_;
  }
  block_id_ = "##HL";
  // A 24-byte block header, one 8-byte link and 8 bytes of data give 40.
  block_length_ = 40;
  link_list_.resize(1, 0);
  uint64_t bytes = MdfBlock::Write(file);
  bytes += WriteNumber(file, flags_);
  bytes += WriteNumber(file, zip_type_);
  bytes += WriteZeroBytes(file, 5);
  UpdateBlockSize(file, static_cast<int64_t>(bytes));
  WriteLinkList(file, block_list_, 0, 0);
  return bytes;
}

}  // namespace mdf::detail
