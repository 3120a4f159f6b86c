/*
 * Implements the MDF 4 channel block: it reads the 72-byte fixed field area and the linked blocks
 * from a stream, writes them back, and gets or sets one channel's value inside a record. Rarely
 * used fields live in a `Rare` struct that is created only on demand. These are the ranges and
 * limits, the attachments, the variable-length signal data with its index, and the buffer of a
 * channel that has no group. Const readers go through `RareFields`, so reading never allocates.
 * Member channels and at most one channel array share `composition_list_`, and `array_` points
 * into that list. Variable-length values are appended to the signal data and each record stores
 * only their offset. `WriteSignalData` later turns that data into one SD, one DZ or an HL/DL/DZ
 * chain behind link 5.
 */
#include "cn4block.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "blockindex.h"
#include "ca4block.h"
#include "cg4block.h"
#include "childblocks.h"
#include "composition.h"
#include "dl4block.h"
#include "dz4block.h"
#include "hl4block.h"
#include "md4block.h"
#include "mdf/iattachment.h"
#include "mdf/idatagroup.h"
#include "mdf/imetadata.h"
#include "mdfhelper.h"
#include "propertyrow.h"
#include "sd4block.h"
#include "textvalue.h"

namespace mdf::detail {

namespace {

// The fixed links come in this order, as `ListProperties` shows: next, composition, name, source,
// conversion, signal data, unit and comment. Attachment links follow them, then three x-axis
// links.
constexpr size_t kCnFixedLinks = 8;
// Size of the fixed data area: 24 bytes of single fields (offsets 0–23) plus six doubles (offsets
// 24–71).
constexpr uint64_t kCnDataBytes = 72;
// Structures nest a few levels in practice; deeper nesting is taken as a hostile file.
constexpr size_t kMaxCompositionDepth = 64;

// Uses the default stream precision of six significant digits, so 0.1234567 is shown as 0.123457.
std::string DoubleText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

// Any code above 6 falls through to "Unknown".
std::string ChannelTypeText(ChannelType type) {
  switch (static_cast<uint8_t>(type)) {
    case 0: return "Fixed";
    case 1: return "VLSD";
    case 2: return "Master";
    case 3: return "Virtual Master";
    case 4: return "Synchronization";
    case 5: return "MLSD";
    case 6: return "Virtual Data";
    default: return "Unknown";
  }
}

// Any code above 4 falls through to "Unknown".
std::string ChannelSyncTypeText(ChannelSyncType type) {
  switch (static_cast<uint8_t>(type)) {
    case 0: return "None";
    case 1: return "Time";
    case 2: return "Angle";
    case 3: return "Distance";
    case 4: return "Index";
    default: return "Unknown";
  }
}

// The table is indexed by the numeric type code, so code 7 gives "String UTF-8" and any code from
// 15 up gives "Unknown".
std::string ChannelDataTypeText(ChannelDataType type) {
  static const char* const kTexts[] = {"Unsigned Integer (LE)",
                                       "Unsigned Integer (BE)",
                                       "Signed Integer (LE)",
                                       "Signed Integer (BE)",
                                       "Float (LE)",
                                       "Float (BE)",
                                       "String ASCII",
                                       "String UTF-8",
                                       "String UTF-16 (LE)",
                                       "String UTF-16 (BE)",
                                       "Byte Array",
                                       "MIME Sample",
                                       "MIME Stream",
                                       "CAN Open Date",
                                       "CAN Open Time"};
  const auto code = static_cast<size_t>(type);
  return code < std::size(kTexts) ? kTexts[code] : "Unknown";
}

// Only the lowest 15 bits are named and higher bits are ignored. For example, flags 0b101 gives
// "All Invalid,Decimal", and 0 gives an empty string.
std::string ChannelFlagsText(uint32_t flags) {
  static const char* const kTexts[] = {"All Invalid", "Invalid",      "Decimal",   "Range",
                                       "Limit",       "Extended",     "Discrete",  "Calibration",
                                       "Calculated",  "Virtual",      "Bus Event", "Monotonous",
                                       "Default X",   "Signal Event", "VLSD"};
  std::string text;
  for (size_t bit = 0; bit < std::size(kTexts); ++bit) {
    if ((flags & (1u << bit)) == 0) continue;
    if (!text.empty()) text += ",";
    text += kTexts[bit];
  }
  return text;
}

Cn4Block::Cn4Block() { block_id_ = "##CN"; }

Cn4Block::~Cn4Block() = default;

// Works on const objects too, so const calls such as `SampleBuffer` can allocate the struct. The
// reference stays valid until `rare_` is replaced.
Cn4Block::Rare& Cn4Block::MakeRare() const {
  if (!rare_) rare_ = std::make_unique<Rare>();
  return *rare_;
}

// With no `Rare` allocated, callers get one shared default-constructed instance, so getters never
// allocate.
const Cn4Block::Rare& Cn4Block::RareFields() const {
  static const Rare kNone;
  return rare_ ? *rare_ : kNone;
}

// The data and its deduplication index are cleared together, so no index entry is left pointing at
// an offset that no longer exists. The `Rare` struct itself is kept.
void Cn4Block::ClearVlsdValues() {
  if (!rare_) return;
  rare_->vlsd_data.clear();
  rare_->vlsd_index.clear();
}

// Returns a copy, so the caller's list is not changed by later `AddAttachmentReference` calls.
std::vector<const IAttachment*> Cn4Block::AttachmentReferences() const {
  return RareFields().attachments;
}

const std::vector<uint8_t>& Cn4Block::VlsdData() const { return RareFields().vlsd_data; }

// The text is kept as the TX element of the channel's metadata comment. If no metadata can be
// created, nothing is stored.
void Cn4Block::Description(const std::string& description) {
  if (IMetaData* meta = CreateMetaData(); meta != nullptr) meta->ElementText("TX", description);
}

// An empty unit removes the unit block, so `Unit()` falls back to the synchronization type or the
// conversion.
void Cn4Block::Unit(const std::string& unit) {
  if (unit.empty()) {
    unit_.reset();
  } else {
    unit_ = std::make_shared<Md4Block>(unit);
  }
}

// The order of lookup is: an explicit unit block (plain TX text or the TX element of MD XML), then
// the SI unit implied by the synchronization type, then the conversion's unit, else an empty
// string.
std::string Cn4Block::Unit() const {
  if (unit_) return unit_->IsTxBlock() ? unit_->Text() : unit_->ElementText("TX");
  switch (sync_type_) {
    case ChannelSyncType::Time: return "s";
    case ChannelSyncType::Angle: return "rad";
    case ChannelSyncType::Distance: return "m";
    default: break;
  }
  return cc_block_ ? cc_block_->Unit() : std::string();
}

// Units that only come from the synchronization type or the conversion do not count here.
bool Cn4Block::IsUnitValid() const { return Link(6) != 0 || unit_ != nullptr; }

// Codes 0–5 (the integer and float types in the text table) get a default width of 32 bits only
// while `DataBytes()` is zero. The CANopen date and time types always get 56 and 48 bits. Every
// other type keeps its bit count.
void Cn4Block::DataType(ChannelDataType type) {
  data_type_ = type;
  const auto code = static_cast<uint8_t>(type);
  if (code <= 5 && DataBytes() == 0) {
    bit_count_ = 32;
  } else if (type == ChannelDataType::CanOpenDate) {
    bit_count_ = 56;
  } else if (type == ChannelDataType::CanOpenTime) {
    bit_count_ = 48;
  }
}

// Storing a precision also sets the flag that makes `IsDecimalUsed` report it.
void Cn4Block::Decimals(uint8_t precision) {
  precision_ = precision;
  flags_ |= ChannelFlag::PrecisionValid;
}

// Without a valid precision, 9 digits are used for 4-byte values and 17 for all other sizes. These
// are the digits needed for a float or a double to read back unchanged.
uint8_t Cn4Block::Decimals() const {
  if (IsDecimalUsed()) return precision_;
  return DataBytes() == 4 ? 9 : 17;
}

// The values go to `Rare`. `Range()` reports them only while the flag is set, even if the file
// stored non-zero values.
void Cn4Block::Range(double min, double max) {
  Rare& rare = MakeRare();
  rare.range_min = min;
  rare.range_max = max;
  flags_ |= ChannelFlag::RangeValid;
}

std::optional<std::pair<double, double>> Cn4Block::Range() const {
  if ((flags_ & ChannelFlag::RangeValid) == 0) return std::nullopt;
  return std::make_pair(RareFields().range_min, RareFields().range_max);
}

// Same pattern as `Range`: the values are stored in `Rare` and guarded by their own flag.
void Cn4Block::Limit(double min, double max) {
  Rare& rare = MakeRare();
  rare.limit_min = min;
  rare.limit_max = max;
  flags_ |= ChannelFlag::LimitValid;
}

std::optional<std::pair<double, double>> Cn4Block::Limit() const {
  if ((flags_ & ChannelFlag::LimitValid) == 0) return std::nullopt;
  return std::make_pair(RareFields().limit_min, RareFields().limit_max);
}

// Same pattern for the extended limits, under `ExtendedLimitValid`.
void Cn4Block::ExtLimit(double min, double max) {
  Rare& rare = MakeRare();
  rare.limit_ext_min = min;
  rare.limit_ext_max = max;
  flags_ |= ChannelFlag::ExtendedLimitValid;
}

std::optional<std::pair<double, double>> Cn4Block::ExtLimit() const {
  if ((flags_ & ChannelFlag::ExtendedLimitValid) == 0) return std::nullopt;
  return std::make_pair(RareFields().limit_ext_min, RareFields().limit_ext_max);
}

// Created once and given this channel as its parent. Later calls return the same block.
ISourceInformation* Cn4Block::CreateSourceInformation() {
  if (!si_block_) {
    si_block_ = std::make_shared<Si4Block>();
    si_block_->InitFromParent(this);
  }
  return si_block_.get();
}

// Every call, on a new or an existing block, copies the current data type into the conversion.
// Call `DataType` first so the conversion sees the final type.
IChannelConversion* Cn4Block::CreateChannelConversion() {
  if (!cc_block_) {
    cc_block_ = std::make_shared<Cc4Block>();
    cc_block_->InitFromParent(this);
  }
  cc_block_->ChannelDataType(static_cast<uint8_t>(data_type_));
  return cc_block_.get();
}

// The previous conversion is released here; another holder of the shared pointer keeps its copy
// alive.
void Cn4Block::ChannelConversion(std::unique_ptr<Cc4Block> conversion) {
  cc_block_ = std::move(conversion);
}

IChannelArray* Cn4Block::ChannelArray() const { return array_; }

// A channel has at most one array. It is owned by `composition_list_` next to the member channels,
// and `array_` is only a non-owning shortcut to it.
IChannelArray* Cn4Block::CreateChannelArray() {
  if (array_ != nullptr) return array_;
  auto array = std::make_shared<Ca4Block>();
  array->OwnerChannel(this);
  array_ = array.get();
  composition_list_.push_back(std::move(array));
  return array_;
}

// Each call adds a new member. Initializing it from this channel lets it pick up the same record
// group through `InitFromParent`.
IChannel* Cn4Block::CreateChannelComposition() {
  auto channel = std::make_shared<Cn4Block>();
  channel->InitFromParent(this);
  Cn4Block* created = channel.get();
  composition_list_.push_back(std::move(channel));
  return created;
}

// The array is skipped, and every other entry is cast to `Cn4Block`. This relies on the list
// holding only member channels besides the array.
std::vector<IChannel*> Cn4Block::ChannelCompositions() {
  std::vector<IChannel*> channels;
  for (const auto& block : composition_list_) {
    if (block && block.get() != array_) channels.push_back(static_cast<Cn4Block*>(block.get()));
  }
  return channels;
}

// Null pointers and attachments already in the list are ignored. The stored count is kept equal to
// the list size for `Write`.
void Cn4Block::AddAttachmentReference(const IAttachment* attachment) {
  if (attachment == nullptr) return;
  std::vector<const IAttachment*>& attachments = MakeRare().attachments;
  if (std::find(attachments.begin(), attachments.end(), attachment) != attachments.end()) return;
  attachments.push_back(attachment);
  nof_attachments_ = static_cast<uint16_t>(attachments.size());
}

const IChannelGroup* Cn4Block::ChannelGroup() const { return cg_block_; }

// A channel without a group gets a private buffer in `Rare`, which is allocated on first call.
std::vector<uint8_t>& Cn4Block::SampleBuffer() const {
  if (cg_block_ != nullptr) return cg_block_->SampleBuffer();
  return MakeRare().no_group_buffer;
}

// The invalidation bit of value `array_index` lies after the group's data bytes.
void Cn4Block::SetValid(bool valid, uint64_t array_index) {
  // Example: with `invalid_bit_pos_` 10, array index 3 and 8 data bytes, bit 13 is used, which is
  // byte 9 with mask 1<<5. A set bit means invalid. Nothing happens without the flag, without a
  // group, or when the byte lies past the buffer.
  if ((flags_ & ChannelFlag::InvalidValid) == 0 || cg_block_ == nullptr) return;
  const uint64_t bit = static_cast<uint64_t>(invalid_bit_pos_) + array_index;
  const uint64_t byte = cg_block_->DataBytes() + bit / 8;
  auto& buffer = cg_block_->SampleBuffer();
  if (byte >= buffer.size()) return;
  const auto mask = static_cast<uint8_t>(1u << (bit % 8));
  if (valid) {
    buffer[byte] &= static_cast<uint8_t>(~mask);
  } else {
    buffer[byte] |= mask;
  }
}

// The mirror of `SetValid`. A missing flag, a missing group or a record too short to hold the bit
// all count as valid.
bool Cn4Block::GetValid(const std::vector<uint8_t>& record, uint64_t array_index) const {
  if ((flags_ & ChannelFlag::InvalidValid) == 0 || cg_block_ == nullptr) return true;
  const uint64_t bit = static_cast<uint64_t>(invalid_bit_pos_) + array_index;
  const uint64_t byte = cg_block_->DataBytes() + bit / 8;
  if (byte >= record.size()) return true;
  return (record[byte] & (1u << (bit % 8))) == 0;
}

// Returns null on success with `bytes` filled in, otherwise a fixed message. Three layouts are
// handled: VLSD with its own record id, VLSD in signal data, and a value stored in the record.
// `mlsd_length` selects whether a MaxLength channel takes its length from its length channel.
const char* Cn4Block::ValueBytes(const std::vector<uint8_t>& record, std::vector<uint8_t>& bytes,
                                 bool mlsd_length) const {
  bytes.clear();
  // With a VLSD record id, the record passed in is itself the value and is copied whole.
  if (type_ == ChannelType::VariableLength && VlsdRecordId() != 0) {
    bytes = record;
    return nullptr;
  }
  // Here the record holds an offset into the signal data. At that offset sit a 4-byte
  // little-endian length and then the value. Example: offset 10 into 20 bytes, length 6; then
  // 20-10-4 = 6 bytes remain, so bytes 14–19 are returned.
  if (type_ == ChannelType::VariableLength) {
    uint64_t offset = 0;
    if (!GetUnsignedValue(record, offset)) return "its VLSD offset cannot be read from the record";
    const std::vector<uint8_t>& vlsd_data = VlsdData();
    if (vlsd_data.empty()) return "its signal data is empty or could not be loaded";
    // Written as a subtraction so that a huge offset from the file cannot overflow the sum.
    if (offset > vlsd_data.size() || vlsd_data.size() - offset < 4) {
      return "its VLSD offset lies outside the signal data";
    }
    const uint64_t size = static_cast<uint64_t>(vlsd_data[offset]) |
                          static_cast<uint64_t>(vlsd_data[offset + 1]) << 8 |
                          static_cast<uint64_t>(vlsd_data[offset + 2]) << 16 |
                          static_cast<uint64_t>(vlsd_data[offset + 3]) << 24;
    // A size beyond the loaded data is never allocated: it comes from the file.
    if (vlsd_data.size() - offset - 4 < size) {
      return "its VLSD entry runs past the end of the signal data";
    }
    const auto first = vlsd_data.begin() + static_cast<std::ptrdiff_t>(offset + 4);
    bytes.assign(first, first + static_cast<std::ptrdiff_t>(size));
    return nullptr;
  }
  // The bit offset is ignored here: only whole bytes from `byte_offset_` are taken. When no length
  // channel is used, the length is `bit_count_`/8, rounded down.
  const uint64_t position = byte_offset_;
  uint64_t length = bit_count_ / 8;
  if (mlsd_length && type_ == ChannelType::MaxLength && length_channel_ != nullptr &&
      !length_channel_->GetUnsignedValue(record, length)) {
    return "its length channel cannot be read from the record";
  }
  // The subtraction form again keeps an out-of-range position from overflowing.
  if (position > record.size() || record.size() - position < length) {
    return "the value lies outside the record";
  }
  const auto first = record.begin() + static_cast<std::ptrdiff_t>(position);
  bytes.assign(first, first + static_cast<std::ptrdiff_t>(length));
  return nullptr;
}

// Codes 6–12 (strings, byte array and MIME types) are checked through `ValueBytes` first. Only
// codes 10 and up use the length channel, which matches `GetByteArrayValue`.
std::string Cn4Block::ReadFault(const std::vector<uint8_t>& record, uint64_t array_index) const {
  const auto code = static_cast<uint8_t>(data_type_);
  if (code >= 6 && code <= 12) {
    std::vector<uint8_t> bytes;
    if (const char* fault = ValueBytes(record, bytes, code >= 10); fault != nullptr) return fault;
  }
  return IChannel::ReadFault(record, array_index);
}

// Text never uses the length channel, so a MaxLength text channel reads its full `bit_count_`
// bytes before decoding.
bool Cn4Block::GetTextValue(const std::vector<uint8_t>& record, std::string& dest) const {
  dest.clear();
  std::vector<uint8_t> bytes;
  if (ValueBytes(record, bytes, false) != nullptr) return false;
  return DecodeTextValue(data_type_, bytes.data(), bytes.size(), dest);
}

// If `dest` is the record itself, `ValueBytes` clears it before reading it, so the record is
// copied first.
bool Cn4Block::GetByteArrayValue(const std::vector<uint8_t>& record,
                                 std::vector<uint8_t>& dest) const {
  if (&record == &dest) {
    const std::vector<uint8_t> copy = record;
    return ValueBytes(copy, dest, true) == nullptr;
  }
  return ValueBytes(record, dest, true) == nullptr;
}

// Equal values share one signal-data entry through the index, so writing the same text twice
// stores it once. The record gets the offset in little-endian form. With no width for the offset,
// the value is still stored, but the sample is marked invalid instead.
void Cn4Block::SetVlsdValue(const std::vector<uint8_t>& key, bool valid) {
  uint64_t offset = 0;
  std::map<std::vector<uint8_t>, uint64_t>& index = MakeRare().vlsd_index;
  if (const auto found = index.find(key); found != index.end()) {
    offset = found->second;
  } else {
    offset = AppendVlsdValue(key);
    index.emplace(key, offset);
  }
  if (bit_count_ == 0) {
    SetValid(false, 0);
    return;
  }
  SetUnsignedValueLe(offset, valid);
}

// A terminating zero byte is added, so "ab" is stored as 3 bytes with length 3.
void Cn4Block::SetTextValue(const std::string& text, bool valid) {
  if (type_ != ChannelType::VariableLength) {
    IChannel::SetTextValue(text, valid);
    return;
  }
  // The zero byte is part of the deduplication key as well as of the stored value.
  std::vector<uint8_t> key(text.begin(), text.end());
  key.push_back(0);
  SetVlsdValue(key, valid);
}

void Cn4Block::SetByteArrayValue(const std::vector<uint8_t>& bytes, bool valid) {
  if (type_ != ChannelType::VariableLength) {
    IChannel::SetByteArrayValue(bytes, valid);
    return;
  }
  SetVlsdValue(bytes, valid);
}

// Returns the number of bytes written. Nothing is written for MaxLength channels or VLSD channels
// with their own records. Empty data clears link 5. Data of up to 100 bytes, or any data when not
// compressing, becomes one SD block. Data of up to 4,000,000 bytes becomes one DZ block. Larger
// data is split into equal chunks: 9,000,000 bytes gives DZ blocks of 4,000,000, 4,000,000 and
// 1,000,000 under a DL and an HL.
uint64_t Cn4Block::WriteSignalData(std::streambuf& buffer, bool compress) {
  constexpr uint64_t kSmallData = 100;
  constexpr uint64_t kChunk = 4'000'000;
  if (type_ == ChannelType::MaxLength ||
      (type_ == ChannelType::VariableLength && VlsdRecordId() != 0)) {
    return 0;
  }
  const std::vector<uint8_t>& vlsd_data = VlsdData();
  if (vlsd_data.empty()) {
    UpdateLink(buffer, 5, 0);
    return 0;
  }
  auto compressed = [](const std::vector<uint8_t>& data) {
    auto block = std::make_unique<Dz4Block>();
    block->OriginalBlockType("SD");
    block->ZipType(0);
    block->Data(data);
    return block;
  };
  std::unique_ptr<MdfBlock> top;
  if (!compress || vlsd_data.size() <= kSmallData) {
    auto block = std::make_unique<Sd4Block>();
    block->Data(vlsd_data);
    top = std::move(block);
  } else if (vlsd_data.size() <= kChunk) {
    top = compressed(vlsd_data);
  } else {
    auto list = std::make_unique<Dl4Block>();
    list->EqualLength(kChunk);
    for (uint64_t offset = 0; offset < vlsd_data.size(); offset += kChunk) {
      const auto first = vlsd_data.begin() + static_cast<std::ptrdiff_t>(offset);
      const auto last = vlsd_data.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(
                                                offset + kChunk, vlsd_data.size()));
      list->DataBlockList().push_back(compressed(std::vector<uint8_t>(first, last)));
    }
    auto header = std::make_unique<Hl4Block>();
    header->Flags(1);
    header->ZipType(0);
    header->DataBlockList().push_back(std::move(list));
    top = std::move(header);
  }
  // The written block replaces whatever `block_list_` held, so `Find` sees the new signal data.
  top->InitFromParent(this);
  const uint64_t bytes = top->Write(buffer);
  UpdateLink(buffer, 5, top->FilePosition());
  block_list_.clear();
  block_list_.push_back(std::move(top));
  return bytes;
}

// Each entry is a 4-byte little-endian length (cut to 32 bits) followed by the bytes, and the
// offset of the length field is returned. After a first value of 3 bytes at offset 0, the next
// value starts at offset 7.
uint64_t Cn4Block::AppendVlsdValue(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t>& vlsd_data = MakeRare().vlsd_data;
  const uint64_t offset = vlsd_data.size();
  const auto size = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) vlsd_data.push_back(static_cast<uint8_t>(size >> (8 * i)));
  vlsd_data.insert(vlsd_data.end(), bytes.begin(), bytes.end());
  return offset;
}

// Skipped once any attachments are known. Links that do not resolve to an AT attachment are
// dropped, so the list can be shorter than `nof_attachments_`.
void Cn4Block::FindAttachments(const BlockIndex& index) {
  if (!RareFields().attachments.empty()) return;
  for (int64_t link : AttachmentLinks()) {
    if (const auto* attachment = dynamic_cast<const IAttachment*>(index.Find(link));
        attachment != nullptr && attachment->BlockType() == "AT") {
      MakeRare().attachments.push_back(attachment);
    }
  }
}

// The VLSD values are cleared before the base class clears the data list.
void Cn4Block::ClearData() {
  ClearVlsdValues();
  DataListBlock::ClearData();
}

// `parent` must not be null. A parent without a record group leaves any earlier `cg_block_` in
// place.
void Cn4Block::InitFromParent(MdfBlock* parent) {
  MdfBlock::InitFromParent(parent);
  if (Cg4Block* group = parent->RecordGroup(); group != nullptr) cg_block_ = group;
}

std::vector<int64_t> Cn4Block::AttachmentLinks() const {
  // The stored count, but never more links than the block has.
  const size_t present = link_list_.size() > kCnFixedLinks ? link_list_.size() - kCnFixedLinks : 0;
  std::vector<int64_t> links;
  for (size_t i = 0; i < std::min<size_t>(nof_attachments_, present); ++i) {
    links.push_back(Link(kCnFixedLinks + i));
  }
  return links;
}

// The three x-axis links (DG, CG and CN, as `ListProperties` names them) follow the attachment
// links. They are read only when the DefaultX flag is set.
std::vector<int64_t> Cn4Block::XAxisLinks() const {
  if ((flags_ & ChannelFlag::DefaultX) == 0) return {};
  const size_t first = kCnFixedLinks + nof_attachments_;
  return {Link(first), Link(first + 1), Link(first + 2)};
}

// The source, conversion, unit and compositions are searched before the base-class data list.
MdfBlock* Cn4Block::Find(int64_t position) const {
  if (MdfBlock* found = FindInChildren(position, si_block_, cc_block_, unit_, composition_list_);
      found != nullptr)
    return found;
  return DataListBlock::Find(position);
}

// A fresh set of seen positions for each top-level read, shared by all nested compositions.
uint64_t Cn4Block::Read(std::streambuf& buffer) {
  PositionSet seen;
  return ReadNested(buffer, seen, 0);
}

// `depth` counts composition levels and `seen` holds the positions of channels already on the read
// path. Both are used to reject loops and overly deep nesting.
uint64_t Cn4Block::ReadNested(std::streambuf& buffer, PositionSet& seen, size_t depth) {
  const uint64_t header_bytes = ReadHeader4(buffer, {"##CN"});
  // Only a composition can lead back here: a channel without one, read alone, is not kept.
  if (depth > 0 || Link(1) > 0) seen.insert(FilePosition());
  // The declared length must cover the header plus the 72 fixed bytes before any field is read.
  if (header_bytes + kCnDataBytes > block_length_) {
    throw std::runtime_error("Channel block too short at " + std::to_string(FilePosition()));
  }
  // The fixed fields in one read.
  char data[kCnDataBytes];
  if (buffer.sgetn(data, sizeof data) != static_cast<std::streamsize>(sizeof data)) {
    throw std::ios_base::failure("Invalid number of bytes read");
  }
  // The raw code is kept so it can be handed to the conversion reader below.
  const uint8_t data_type = NumberAt<uint8_t>(data + 2);
  type_ = static_cast<ChannelType>(NumberAt<uint8_t>(data));
  sync_type_ = static_cast<ChannelSyncType>(NumberAt<uint8_t>(data + 1));
  data_type_ = static_cast<ChannelDataType>(data_type);
  bit_offset_ = NumberAt<uint8_t>(data + 3);
  byte_offset_ = NumberAt<uint32_t>(data + 4);
  bit_count_ = NumberAt<uint32_t>(data + 8);
  flags_ = NumberAt<uint32_t>(data + 12);
  invalid_bit_pos_ = NumberAt<uint32_t>(data + 16);
  precision_ = NumberAt<uint8_t>(data + 20);
  nof_attachments_ = NumberAt<uint16_t>(data + 22);  // after a reserved byte
  // Ranges and limits: six doubles, mostly all zero.
  uint64_t limits[6];
  std::memcpy(limits, data + 24, sizeof limits);
  // The doubles are compared as raw bits, so -0.0 also creates `Rare`. An existing `Rare` is
  // always overwritten, so a re-read never keeps stale limits.
  if (rare_ || (limits[0] | limits[1] | limits[2] | limits[3] | limits[4] | limits[5]) != 0) {
    Rare& rare = MakeRare();
    rare.range_min = NumberAt<double>(data + 24);
    rare.range_max = NumberAt<double>(data + 32);
    rare.limit_min = NumberAt<double>(data + 40);
    rare.limit_max = NumberAt<double>(data + 48);
    rare.limit_ext_min = NumberAt<double>(data + 56);
    rare.limit_ext_max = NumberAt<double>(data + 64);
  }

  // The name comes from the TX block at link 2.
  name_ = ReadTx4(buffer, 2);

  // Structure members: a chain of channels, or a channel array.
  if (composition_list_.empty() && Link(1) > 0) {
    SeekToLink(buffer, Link(1));
    const std::string composition_type = ReadBlockType(buffer);
    if (composition_type == "CA") {
      // An array whose position was already seen would lead back into this read path.
      if (depth >= kMaxCompositionDepth || seen.contains(Link(1))) {
        throw std::runtime_error("Channel array composition loops or nests too deep at " +
                                 std::to_string(Link(1)));
      }
      auto array = Ca4Block::ReadLinked(buffer, *this, Link(1), seen, depth + 1);
      ArraySize(array->NofArrayValues());
      array_ = array.get();
      composition_list_.push_back(std::move(array));
    } else if (composition_type == "CN") {
      if (depth >= kMaxCompositionDepth) {
        throw std::runtime_error("Channel compositions nested too deep at " +
                                 std::to_string(FilePosition()));
      }
      // A non-zero return is the position where the member chain came back to a block already
      // seen.
      const int64_t loop =
          ReadMemberChannels(buffer, *this, Link(1), seen, depth, composition_list_);
      if (loop != 0) {
        throw std::runtime_error("Channel composition loops back to the block at " +
                                 std::to_string(loop));
      }
    }
  }
  // Source, conversion and unit come from links 3, 4 and 6. The conversion gets the raw data type
  // code.
  if (Link(3) > 0) si_block_ = ReadShared<Si4Block>(buffer, Link(3));
  if (Link(4) > 0) cc_block_ = Cc4Block::ReadLinked(buffer, *this, Link(4), data_type);
  if (Link(6) > 0) unit_ = ReadText4(buffer, Link(6));
  // The signal data list is read from link 5 and the metadata comment from link 7.
  ReadBlockList(buffer, 5);
  ReadMdComment(buffer, 7);
  // Only the header and fixed bytes are counted, not the linked blocks.
  return header_bytes + kCnDataBytes;
}

uint64_t Cn4Block::Write(std::streambuf& buffer) {
  // A block that already has a file position is not written again; its stored length is returned.
  if (FilePosition() > 0) return block_length_;
  const Rare& rare = RareFields();
  nof_attachments_ = static_cast<uint16_t>(rare.attachments.size());
  const bool x_axis = (flags_ & ChannelFlag::DefaultX) != 0;
  // The link count is recomputed from the current attachments and the x-axis flag. With 2
  // attachments and DefaultX there are 13 links, so the block is 24+104+72 = 200 bytes.
  const size_t nof_links = kCnFixedLinks + nof_attachments_ + (x_axis ? 3 : 0);
  block_id_ = "##CN";
  block_length_ = 24 + 8 * nof_links + kCnDataBytes;
  link_list_.resize(nof_links, 0);

  // Linked blocks that already have a file position are not written again, so shared conversions
  // and units are written once.
  WriteLinkList(buffer, composition_list_, 1, 0);
  WriteTx4(buffer, 2, name_);
  if (si_block_ && si_block_->FilePosition() <= 0) {
    si_block_->Write(buffer);
    UpdateLink(buffer, 3, si_block_->FilePosition());
  }
  if (cc_block_ && cc_block_->FilePosition() <= 0) {
    cc_block_->Write(buffer);
    UpdateLink(buffer, 4, cc_block_->FilePosition());
  }
  if (unit_ && unit_->FilePosition() <= 0) {
    unit_->Write(buffer);
    UpdateLink(buffer, 6, unit_->FilePosition());
  }
  WriteMdComment(buffer, 7);
  // Each attachment slot takes that attachment's file position. Null entries leave the link at 0.
  for (size_t i = 0; i < rare.attachments.size(); ++i) {
    const IAttachment* attachment = rare.attachments[i];
    link_list_[kCnFixedLinks + i] = attachment != nullptr ? attachment->FilePosition() : 0;
  }
  if (x_axis) {
    const size_t first = kCnFixedLinks + nof_attachments_;
    // A new channel names no x-axis channel.
    link_list_[first] = 0;
    link_list_[first + 1] = 0;
    link_list_[first + 2] = 0;
  }

  // The fields follow in the same order and widths that `ReadNested` parses, with a zero in the
  // reserved byte.
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, static_cast<uint8_t>(type_));
  bytes += WriteNumber(buffer, static_cast<uint8_t>(sync_type_));
  bytes += WriteNumber(buffer, static_cast<uint8_t>(data_type_));
  bytes += WriteNumber(buffer, bit_offset_);
  bytes += WriteNumber(buffer, byte_offset_);
  bytes += WriteNumber(buffer, bit_count_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, invalid_bit_pos_);
  bytes += WriteNumber(buffer, precision_);
  bytes += WriteNumber(buffer, uint8_t{0});
  bytes += WriteNumber(buffer, nof_attachments_);
  // Without `Rare`, the default values from `RareFields` are written.
  bytes += WriteNumber(buffer, rare.range_min);
  bytes += WriteNumber(buffer, rare.range_max);
  bytes += WriteNumber(buffer, rare.limit_min);
  bytes += WriteNumber(buffer, rare.limit_max);
  bytes += WriteNumber(buffer, rare.limit_ext_min);
  bytes += WriteNumber(buffer, rare.limit_ext_max);
  // The final byte count is written back into the block header.
  UpdateBlockSize(buffer, static_cast<int64_t>(bytes));
  return bytes;
}

// Sets the record position, drops any earlier VLSD values, and makes the bit width match what the
// type can store.
void Cn4Block::PrepareForWriting(uint32_t byte_offset) {
  byte_offset_ = byte_offset;
  bit_offset_ = 0;
  ClearVlsdValues();
  switch (type_) {
    // A VLSD record holds only an offset, which gets 64 bits unless a width is already set.
    case ChannelType::VariableLength:
      if (bit_count_ == 0) bit_count_ = 64;
      return;
    // Virtual channels take no record bytes and have no invalidation bit.
    case ChannelType::VirtualMaster:
    case ChannelType::VirtualData:
      flags_ &= ~ChannelFlag::InvalidValid;
      bit_count_ = 0;
      return;
    // A master channel loses its invalidation bit but still gets its width normalized below.
    case ChannelType::Master: flags_ &= ~ChannelFlag::InvalidValid; break;
    default: break;
  }
  const auto code = static_cast<uint8_t>(data_type_);
  // Integer widths other than 8, 16, 32 or 64 become 64; for example, 12 bits becomes 64.
  if (code <= 3) {
    if (bit_count_ != 8 && bit_count_ != 16 && bit_count_ != 32 && bit_count_ != 64) {
      bit_count_ = 64;
    }
  } else if (code <= 5) {
    if (bit_count_ != 32 && bit_count_ != 64) bit_count_ = 64;
  } else if (code <= 12) {
    // A string, byte array or MIME channel with no width becomes VLSD, with a 64-bit offset.
    if (bit_count_ == 0) {
      type_ = ChannelType::VariableLength;
      bit_count_ = 64;
    }
  } else if (code == 13) {
    bit_count_ = 56;
  } else if (code == 14) {
    bit_count_ = 48;
  } else if (code <= 16) {
    if (bit_count_ != 64 && bit_count_ != 128) bit_count_ = 128;
  } else if (DataBytes() == 0) {
    bit_count_ = 32;
  }
  // Array offsets are recomputed because the byte offset or width may have changed.
  if (array_ != nullptr) array_->UpdateOffsetBases();
}

void Cn4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Next CN", FormatHex(Link(0)), "Link to next channel", PropertyRowKind::Link);
  // The composition row names the type of the block found at link 1, when it is loaded.
  const MdfBlock* composition = Link(1) > 0 ? Find(Link(1)) : nullptr;
  dest.AppendRow("Composition CA/CN", FormatHex(Link(1)),
                 composition != nullptr ? "Link to " + composition->BlockType() + " block"
                                        : std::string("Link to composition block"),
                 PropertyRowKind::Link);
  dest.AppendRow("Name TX", FormatHex(Link(2)), name_, PropertyRowKind::Link);
  dest.AppendRow("Source SI", FormatHex(Link(3)), "Link to source information",
                 PropertyRowKind::Link);
  dest.AppendRow("Conversion CC", FormatHex(Link(4)), "Link to channel conversion",
                 PropertyRowKind::Link);
  dest.AppendRow("Signal Data", FormatHex(Link(5)), "Link to signal data", PropertyRowKind::Link);
  dest.AppendRow("Unit MD", FormatHex(Link(6)), Unit(), PropertyRowKind::Link);
  dest.AppendRow("Comment MD", FormatHex(Link(7)), CommentSummary(), PropertyRowKind::Link);
  for (int64_t link : AttachmentLinks()) {
    dest.AppendRow("Attachment AT", FormatHex(link), "Reference to attachment",
                   PropertyRowKind::Link);
  }
  // These rows appear whenever the first x-axis link is positive, whatever the DefaultX flag says.
  const size_t x_first = kCnFixedLinks + nof_attachments_;
  if (Link(x_first) > 0) {
    dest.AppendRow("Reference DG", FormatHex(Link(x_first)), "Reference to x-axis data block",
                   PropertyRowKind::Link);
    dest.AppendRow("Reference CG", FormatHex(Link(x_first + 1)),
                   "Reference to x-axis channel group", PropertyRowKind::Link);
    dest.AppendRow("Reference CN", FormatHex(Link(x_first + 2)), "Reference to x-axis channel",
                   PropertyRowKind::Link);
  }
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Id", std::to_string(FilePosition()));
  dest.AppendRow("Name", name_);
  dest.AppendRow("Description", Description());
  dest.AppendRow("Unit", Unit());
  dest.AppendRow("Channel Type", ChannelTypeText(type_));
  dest.AppendRow("Synchronization Type", ChannelSyncTypeText(sync_type_));
  dest.AppendRow("Data Type", ChannelDataTypeText(data_type_));
  dest.AppendRow("Bit Offset", std::to_string(bit_offset_));
  dest.AppendRow("Byte Offset", std::to_string(byte_offset_));
  dest.AppendRow("Bit Count", std::to_string(bit_count_));
  dest.AppendRow("Flags", ChannelFlagsText(flags_));
  dest.AppendRow("Invalid Bit Position", std::to_string(invalid_bit_pos_));
  dest.AppendRow("Decimals", std::to_string(precision_));
  dest.AppendRow("Nof Attachments", std::to_string(nof_attachments_));
  // Without `Rare`, these rows show the default values.
  dest.AppendRow("Range Min", DoubleText(RareFields().range_min));
  dest.AppendRow("Range Max", DoubleText(RareFields().range_max));
  dest.AppendRow("Limit Min", DoubleText(RareFields().limit_min));
  dest.AppendRow("Limit Max", DoubleText(RareFields().limit_max));
  dest.AppendRow("Extended Limit Min", DoubleText(RareFields().limit_ext_min));
  dest.AppendRow("Extended Limit Max", DoubleText(RareFields().limit_ext_max));
  // The comment block's own properties are appended after the channel's rows.
  if (const MdfBlock* comment = Comment(); comment != nullptr) comment->ListProperties(dest);
}

}  // namespace mdf::detail
