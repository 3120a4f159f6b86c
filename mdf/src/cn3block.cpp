/*
 * Reads and writes a channel block with id "CN". It holds fixed fields, optional trailing links to
 * long and display name texts, and a byte offset, plus sub-blocks: a conversion held by shared
 * pointer, a source dependency, a dependency, and text blocks. Read fills the fields and then
 * loads each linked sub-block. Write writes the name texts first, then the block body, then
 * patches links 1 to 4 as the sub-blocks and comment are written behind it. The accessors
 * translate between the stored signal type code and ChannelDataType using the file's byte order,
 * and split a byte offset between start_offset_ and byte_offset_.
 */
#include "cn3block.h"

#include "cg3block.h"
#include "childblocks.h"
#include "mdf3check.h"
#include "mdfhelper.h"
#include "propertyrow.h"
#include "tx3block.h"

namespace mdf::detail {

namespace {

// Label used in property lists; any code above 16 shows "Unknown Type".
const char* SignalTypeText(uint16_t code) {
  switch (code) {
    case 0: return "Unsigned Integer";
    case 1: return "Signed Integer";
    case 2: return "Float";
    case 3: return "Double";
    case 4: return "VAX F Float";
    case 5: return "VAX G Float";
    case 6: return "VAX D Float";
    case 7: return "String";
    case 8: return "Byte Array";
    case 9: return "Unsigned Integer BE";
    case 10: return "Signed Integer BE";
    case 11: return "Float BE";
    case 12: return "Double BE";
    case 13: return "Unsigned Integer LE";
    case 14: return "Signed Integer LE";
    case 15: return "Float LE";
    case 16: return "Double LE";
    default: return "Unknown Type";
  }
}

// Writes a text as a new TX block owned by `owner`; 0 for an empty text.
int64_t WriteText3(std::streambuf& buffer, MdfBlock* owner, const std::string& text) {
  // The caller stores 0 as the link, so an empty text gets no block.
  if (text.empty()) return 0;
  // The TX block lives only for this call; only its file position is kept, as the link returned.
  Tx3Block block{std::string(text)};
  block.InitFromParent(owner);
  block.Write(buffer);
  return block.FilePosition();
}

template <typename T>
void ReadSubBlock(std::streambuf& buffer, MdfBlock* owner, int64_t link,
                  std::unique_ptr<T>& block) {
  // A link of 0 or below means there is no sub-block; block then keeps what it already held.
  if (link <= 0) return;
  SeekToBlock(buffer, link);
  block = std::make_unique<T>();
  block->InitFromParent(owner);
  // The parent is set before Read, so the new block can reach its owner while it reads.
  block->Read(buffer);
}

}  // namespace

Cn3Block::Cn3Block() = default;
Cn3Block::~Cn3Block() = default;

void Cn3Block::InitFromParent(MdfBlock* parent) {
  MdfBlock::InitFromParent(parent);
  // Null unless the parent is a Cg3Block; SampleBuffer then falls back to the channel's own
  // buffer.
  cg_block_ = dynamic_cast<Cg3Block*>(parent);
}

MdfBlock* Cn3Block::Find(int64_t position) const {
  // The conversion's tree is searched before the blocks DataListBlock holds.
  if (MdfBlock* found = FindInChildren(position, cc_block_); found != nullptr) return found;
  return DataListBlock::Find(position);
}

uint64_t Cn3Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader3(buffer);
  ExpectBlockId3(*this, "CN");
  bytes += ReadLinks3(buffer, 5);
  bytes += ReadNumber(buffer, channel_type_);
  bytes += ReadFixedText(buffer, short_name_, 32);
  bytes += ReadFixedText(buffer, description_, 128);
  bytes += ReadNumber(buffer, start_offset_);
  bytes += ReadNumber(buffer, nof_bits_);
  bytes += ReadNumber(buffer, signal_type_);
  bytes += ReadBool3(buffer, range_valid_);
  bytes += ReadNumber(buffer, min_);
  bytes += ReadNumber(buffer, max_);
  bytes += ReadNumber(buffer, sampling_rate_);
  // A shorter block ends before these fields. Each link is read only while bytes < block_size_, so
  // Link(5) and Link(6) exist only where the block holds them; the byte offset below is read the
  // same way.
  for (int link = 5; link <= 6 && bytes < block_size_; ++link) {
    uint32_t position = 0;
    bytes += ReadNumber(buffer, position);
    link_list_.push_back(position);
  }
  if (bytes < block_size_) bytes += ReadNumber(buffer, byte_offset_);
  // Bytes beyond the known fields are skipped, so the stream ends at the block's end.
  if (bytes < block_size_) bytes += StepStreamPosition(buffer, block_size_ - bytes);

  if (Link(1) > 0) cc_block_ = ReadShared<Cc3Block>(buffer, Link(1));
  ReadSubBlock(buffer, this, Link(2), ce_block_);
  ReadSubBlock(buffer, this, Link(3), cd_block_);
  // Links 4, 5 and 6 point to the comment, the long name and the display name.
  comment_ = ReadTx3(buffer, 4);
  long_name_ = ReadTx3(buffer, 5);
  display_name_ = ReadTx3(buffer, 6);
  return bytes;
}

uint64_t Cn3Block::Write(std::streambuf& buffer) {
  // A block already in the file keeps its body and reports block_size_. Only sub-blocks and a
  // comment that have no link yet are added.
  uint64_t bytes = block_size_;
  if (FilePosition() <= 0) {
    block_id_ = "CN";
    block_size_ = 228;
    // Links 0 to 4 start as 0, and the written sub-blocks fill them in below through UpdateLink.
    link_list_.resize(5, 0);
    // These texts are written before the body because their positions are stored in it as 32-bit
    // numbers.
    const int64_t long_name_link = WriteText3(buffer, this, long_name_);
    const int64_t display_name_link = WriteText3(buffer, this, display_name_);
    bytes = MdfBlock::Write(buffer);
    bytes += WriteNumber(buffer, channel_type_);
    bytes += WriteFixedText(buffer, short_name_, 32);
    bytes += WriteFixedText(buffer, description_, 128);
    bytes += WriteNumber(buffer, start_offset_);
    bytes += WriteNumber(buffer, nof_bits_);
    bytes += WriteNumber(buffer, signal_type_);
    bytes += WriteBool3(buffer, range_valid_);
    bytes += WriteNumber(buffer, min_);
    bytes += WriteNumber(buffer, max_);
    bytes += WriteNumber(buffer, sampling_rate_);
    bytes += WriteNumber(buffer, static_cast<uint32_t>(long_name_link));
    bytes += WriteNumber(buffer, static_cast<uint32_t>(display_name_link));
    bytes += WriteNumber(buffer, byte_offset_);
  }
  MdfBlock* sub_blocks[] = {cc_block_.get(), ce_block_.get(), cd_block_.get()};
  // Sub-blocks go to links 1 to 3 in the array's order. One whose link is already set is skipped,
  // so calling Write again writes nothing twice.
  for (uint64_t index = 1; index <= 3; ++index) {
    MdfBlock* block = sub_blocks[index - 1];
    if (block == nullptr || Link(index) > 0) continue;
    block->Write(buffer);
    UpdateLink(buffer, index, block->FilePosition());
  }
  if (!comment_.empty() && Link(4) <= 0) UpdateLink(buffer, 4, WriteText3(buffer, this, comment_));
  return bytes;
}

uint64_t Cn3Block::HeldBytes() const {
  // An estimate of the memory this channel holds: the object, its fixed-field texts and its source
  // and dependency sub-blocks.
  uint64_t bytes = sizeof(Cn3Block) + short_name_.size() + description_.size();
  if (ce_block_) bytes += sizeof(Ce3Block);
  if (cd_block_) {
    bytes += sizeof(Cd3Block) + sizeof(Cd3Block::Dependency) * cd_block_->Dependencies().size() +
             2 * cd_block_->DimensionSizes().size();
  }
  return bytes;
}

void Cn3Block::Name(const std::string& name) {
  // The short name field has 32 bytes, so it holds at most 31 characters. A 40-character name
  // keeps its first 31 as the short name and all 40 as the long name.
  if (name.size() >= 32) {
    short_name_ = name.substr(0, 31);
    long_name_ = name;
  } else {
    short_name_ = name;
    // A name that fits clears the long name, so Name() returns the short one.
    long_name_ = SharedText();
  }
}

const std::string& Cn3Block::Name() const {
  return long_name_.empty() ? short_name_ : static_cast<const std::string&>(long_name_);
}

void Cn3Block::Unit(const std::string& unit) {
  // A unit needs a conversion block to carry it, so a NoConversion one is created when none
  // exists.
  if (!cc_block_) CreateChannelConversion()->Type(ConversionType::NoConversion);
  cc_block_->Unit(unit);
}

std::string Cn3Block::Unit() const {
  if (cc_block_) return cc_block_->Unit();
  // A master channel with no conversion reports seconds.
  return Type() == ChannelType::Master ? "s" : "";
}

bool Cn3Block::IsUnitValid() const { return cc_block_ || Type() == ChannelType::Master; }

// Only master or not is stored: any other type becomes 0 and reads back as FixedLength.
void Cn3Block::Type(ChannelType type) { channel_type_ = type == ChannelType::Master ? 1 : 0; }

ChannelType Cn3Block::Type() const {
  return channel_type_ == 1 ? ChannelType::Master : ChannelType::FixedLength;
}

ChannelDataType Cn3Block::DataType() const {
  // Codes 1 to 6, 0 and unknown codes follow the file's byte order; codes 9 to 16 carry their own
  // byte order.
  const bool big = IsBigEndian();
  switch (signal_type_) {
    case 1: return big ? ChannelDataType::SignedIntegerBe : ChannelDataType::SignedIntegerLe;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return big ? ChannelDataType::FloatBe : ChannelDataType::FloatLe;
    case 7: return ChannelDataType::StringAscii;
    case 8:
      // A byte array with a date or time conversion reads back as a CANopen date or time, which is
      // the pairing the setter creates.
      if (cc_block_ && cc_block_->Type() == ConversionType::DateConversion) {
        return ChannelDataType::CanOpenDate;
      }
      if (cc_block_ && cc_block_->Type() == ConversionType::TimeConversion) {
        return ChannelDataType::CanOpenTime;
      }
      return ChannelDataType::ByteArray;
    case 9: return ChannelDataType::UnsignedIntegerBe;
    case 10: return ChannelDataType::SignedIntegerBe;
    case 11:
    case 12: return ChannelDataType::FloatBe;
    case 13: return ChannelDataType::UnsignedIntegerLe;
    case 14: return ChannelDataType::SignedIntegerLe;
    case 15:
    case 16: return ChannelDataType::FloatLe;
    default: return big ? ChannelDataType::UnsignedIntegerBe : ChannelDataType::UnsignedIntegerLe;
  }
}

void Cn3Block::DataType(ChannelDataType type) {
  const bool big = IsBigEndian();
  switch (type) {
    // Codes are chosen so that DataType() reads the same type back. In a big-endian file the
    // file-order code 0 means big-endian, so a little-endian unsigned value needs the explicit
    // code 13.
    case ChannelDataType::UnsignedIntegerLe: signal_type_ = big ? 13 : 0; break;
    case ChannelDataType::UnsignedIntegerBe: signal_type_ = big ? 0 : 9; break;
    case ChannelDataType::SignedIntegerLe: signal_type_ = big ? 14 : 1; break;
    case ChannelDataType::SignedIntegerBe: signal_type_ = big ? 1 : 10; break;
    case ChannelDataType::FloatLe: signal_type_ = big ? 15 : 2; break;
    case ChannelDataType::FloatBe: signal_type_ = big ? 2 : 11; break;
    case ChannelDataType::StringAscii:
    // UTF-8 is stored as 7, which reads back as StringAscii; any type not listed falls to 0.
    case ChannelDataType::StringUTF8: signal_type_ = 7; break;
    case ChannelDataType::ByteArray:
    case ChannelDataType::CanOpenDate:
    case ChannelDataType::CanOpenTime: signal_type_ = 8; break;
    default: signal_type_ = 0; break;
  }
  // An 8-byte float takes the next code: 2 becomes 3, 11 becomes 12 and 15 becomes 16.
  if ((type == ChannelDataType::FloatLe || type == ChannelDataType::FloatBe) && DataBytes() == 8) {
    ++signal_type_;
  }
  if (type == ChannelDataType::CanOpenDate || type == ChannelDataType::CanOpenTime) {
    const bool date = type == ChannelDataType::CanOpenDate;
    // Sizes match the 7 and 6 bytes that ReadCanOpenTime reads.
    DataBytes(date ? 7 : 6);
    CreateChannelConversion()->Type(date ? ConversionType::DateConversion
                                         : ConversionType::TimeConversion);
    return;
  }
  // A width is set only when none exists: 6 bytes for byte arrays and 4 otherwise.
  if (nof_bits_ == 0) DataBytes(type == ChannelDataType::ByteArray ? 6 : 4);
}

void Cn3Block::DataBytes(uint64_t bytes) {
  nof_bits_ = static_cast<uint16_t>(bytes * 8);
  // Setting 8 bytes later also moves a float code to its double code.
  if (bytes == 8 && (signal_type_ == 2 || signal_type_ == 11 || signal_type_ == 15)) ++signal_type_;
}

// Rounds up: 12 bits take 2 bytes.
uint64_t Cn3Block::DataBytes() const { return nof_bits_ / 8 + (nof_bits_ % 8 != 0 ? 1 : 0); }

// 9 and 17 are the significant digits a 32-bit and a 64-bit float need to round-trip through text.
uint8_t Cn3Block::Decimals() const { return DataBytes() == 4 ? 9 : 17; }

void Cn3Block::BitOffset(uint16_t bits) {
  // Keeps the byte part above the low three bits and replaces only the bit within the byte, so
  // bits = 11 stores 3.
  start_offset_ = static_cast<uint16_t>((start_offset_ & ~7u) | (bits & 7u));
}

void Cn3Block::ByteOffset(uint32_t bytes) {
  // start_offset_ counts bits in 16 bits, so it holds up to 8191 bytes; beyond that, the multiple
  // of 8192 moves to byte_offset_. For 10000, start_offset_ gets 1808 * 8 = 14464 and byte_offset_
  // gets 8192. Any bit offset is cleared, so BitOffset must be called after this.
  if (bytes <= 8191) {
    start_offset_ = static_cast<uint16_t>(bytes * 8);
    byte_offset_ = 0;
  } else {
    start_offset_ = static_cast<uint16_t>((bytes % 8192) * 8);
    byte_offset_ = static_cast<uint16_t>(bytes - bytes % 8192);
  }
}

uint32_t Cn3Block::ByteOffset() const {
  // Undoes the split: 14464 / 8 + 8192 = 10000. The division drops the low three bits, which hold
  // the bit offset.
  return static_cast<uint32_t>(start_offset_ / 8) + byte_offset_;
}

const IChannelGroup* Cn3Block::ChannelGroup() const {
  return dynamic_cast<const IChannelGroup*>(FindParentCg());
}

std::vector<uint8_t>& Cn3Block::SampleBuffer() const {
  // Uses the group's buffer when the parent is a Cg3Block.
  return cg_block_ != nullptr ? cg_block_->SampleBuffer() : own_buffer_;
}

IChannelConversion* Cn3Block::CreateChannelConversion() {
  // The block is created once; later calls return the same one.
  if (!cc_block_) {
    cc_block_ = std::make_shared<Cc3Block>();
    cc_block_->InitFromParent(this);
  }
  return cc_block_.get();
}

// Takes ownership and leaves the caller's pointer empty, replacing any earlier conversion.
void Cn3Block::ChannelConversion(std::unique_ptr<Cc3Block>& block) { cc_block_ = std::move(block); }

void Cn3Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Next CN", FormatHex(Link(0)), "Link to next channel", PropertyRowKind::Link);
  dest.AppendRow("Conversion CC", FormatHex(Link(1)), "Link to channel conversion",
                 PropertyRowKind::Link);
  dest.AppendRow("Source Dependency CE", FormatHex(Link(2)), "Link to source dependency block",
                 PropertyRowKind::Link);
  dest.AppendRow("Dependency CD", FormatHex(Link(3)), "Link to dependency", PropertyRowKind::Link);
  dest.AppendRow("Comment TX", FormatHex(Link(4)), comment_, PropertyRowKind::Link);
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Channel Type", channel_type_ != 0 ? "Time channel" : "Data channel");
  dest.AppendRow("Short Name", short_name_);
  dest.AppendRow("Description", description_);
  // The raw field is shown in bits, before it is split into byte and bit offsets.
  dest.AppendRow("Start Offset [bits]", std::to_string(start_offset_));
  dest.AppendRow("Number of bits", std::to_string(nof_bits_));
  dest.AppendRow("Signal Data Type", std::to_string(signal_type_), SignalTypeText(signal_type_));
  dest.AppendRow("Range Valid", range_valid_ ? "True" : "False");
  dest.AppendRow("Min Range", FormatDouble(min_, 6, false, {}));
  dest.AppendRow("Max Range", FormatDouble(max_, 6, false, {}));
  dest.AppendRow("Sampling Rate [s]", FormatDouble(sampling_rate_, 3, false, {}));
  dest.AppendRow("Long Nane", long_name_);
  dest.AppendRow("Display Nane", display_name_);
  dest.AppendRow("Byte Offset", std::to_string(byte_offset_));
}

}  // namespace mdf::detail
