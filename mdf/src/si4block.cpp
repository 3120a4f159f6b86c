/*
 * Reads, writes and lists a source-information block: three link slots for name text, path text
 * and comment, then one byte each for type, bus and flags. The description lives as the TX element
 * of the comment's metadata. The display names of the enum values fall back to Unknown for any
 * value outside the listed cases.
 */
#include "si4block.h"

#include "mdf/imetadata.h"
#include "propertyrow.h"

namespace mdf::detail {

namespace {
// 56 = 24 header bytes + 3 links of 8 bytes + type, bus, flags and 5 reserved bytes.
constexpr uint64_t kSiLength = 56;
constexpr size_t kSiLinks = 3;
}  // namespace

std::string SourceTypeText(SourceType type) {
  switch (type) {
    case SourceType::Other: return "Other";
    case SourceType::Ecu: return "ECU";
    case SourceType::Bus: return "Bus";
    case SourceType::IoDevice: return "I/O";
    case SourceType::Tool: return "Tool";
    case SourceType::User: return "User";
  }
  // Reached for a byte read from a file that names no listed kind, since Read casts it unchecked.
  return "Unknown";
}

std::string BusTypeText(BusType type) {
  switch (type) {
    // No bus shows as an empty cell.
    case BusType::None: return {};
    case BusType::Other: return "Other";
    case BusType::Can: return "CAN";
    case BusType::Lin: return "LIN";
    case BusType::Most: return "MOST";
    case BusType::FlexRay: return "FlexRay";
    case BusType::Kline: return "K-Line";
    case BusType::Ethernet: return "Ethernet";
    case BusType::Usb: return "USB";
  }
  return "Unknown";
}

Si4Block::Si4Block() { block_id_ = "##SI"; }

void Si4Block::Description(const std::string& description) {
  // When no metadata is given back, the description is dropped.
  if (IMetaData* meta = CreateMetaData(); meta != nullptr) meta->ElementText("TX", description);
}

std::string Si4Block::Description() const {
  const IMetaData* meta = MetaData();
  return meta != nullptr ? meta->ElementText("TX") : std::string();
}

void Si4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Name TX", FormatHex(Link(0)), name_, PropertyRowKind::Link);
  dest.AppendRow("Path TX", FormatHex(Link(1)), path_, PropertyRowKind::Link);
  dest.AppendRow("Comment MD", FormatHex(Link(2)), CommentSummary(), PropertyRowKind::Link);
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Name", name_);
  dest.AppendRow("Path", path_);
  dest.AppendRow("Source Type", SourceTypeText(type_));
  dest.AppendRow("Bus Type", BusTypeText(bus_));
  // Only the Simulated bit is named; other set bits show nothing.
  dest.AppendRow("Flags", (flags_ & SourceFlag::Simulated) != 0 ? "Simulated" : "");
  if (const MdfBlock* comment = Comment(); comment != nullptr) comment->ListProperties(dest);
}

uint64_t Si4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer, {"##SI"});
  uint8_t type = 0, bus = 0;
  bytes += ReadNumber(buffer, type);
  bytes += ReadNumber(buffer, bus);
  bytes += ReadNumber(buffer, flags_);
  type_ = static_cast<SourceType>(type);
  bus_ = static_cast<BusType>(bus);
  std::vector<uint8_t> reserved;
  // The five reserved bytes are read only to move past them, then discarded.
  bytes += ReadBytes(buffer, reserved, 5);
  name_ = ReadTx4(buffer, 0);
  path_ = ReadTx4(buffer, 1);
  ReadMdComment(buffer, 2);
  return bytes;
}

uint64_t Si4Block::Write(std::streambuf& buffer) {
  // A block already written keeps its place and is not written again.
  if (FilePosition() > 0) return block_length_;
  block_id_ = "##SI";
  block_length_ = kSiLength;
  link_list_.resize(kSiLinks, 0);
  // The referenced texts and the comment are written before this block's header.
  WriteTx4(buffer, 0, name_);
  WriteTx4(buffer, 1, path_);
  WriteMdComment(buffer, 2);
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, static_cast<uint8_t>(type_));
  bytes += WriteNumber(buffer, static_cast<uint8_t>(bus_));
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteZeroBytes(buffer, 5);
  // The size field is set from the byte count actually written.
  UpdateBlockSize(buffer, static_cast<int64_t>(bytes));
  return bytes;
}

}  // namespace mdf::detail
