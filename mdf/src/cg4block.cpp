/*
 * Reads and writes the MDF 4 channel-group block, and handles the sample-level work for one record
 * layout. Read takes the 32 fixed data bytes plus the linked name, source and comment. Write
 * either lays out a new block, remembering where the cycle count and byte counters sit, or, for a
 * block already in the file, patches those counters at the remembered positions. PrepareForWriting
 * fixes the record layout before samples are written. Each sample writer then emits the record id
 * and the record or VLSD entry and counts the sample. In VLSD groups the data and invalid byte
 * fields together hold one 64-bit size.
 */
#include "cg4block.h"

#include "childblocks.h"
#include "mdf/ichannelarray.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "mdfhelper.h"
#include "propertyrow.h"

namespace mdf::detail {

namespace {
// Fixed bytes after the links: record id 8, cycle count 8, flags 2, path separator 2, reserved 4,
// data bytes 4 and invalid bytes 4, which makes 32.
constexpr uint64_t kCgDataBytes = 32;
// Data bytes, invalidation bytes and bit positions are 32-bit numbers.
constexpr uint64_t kMaxRecordBytes = UINT32_MAX;
}  // namespace

// Names follow the table's order, not bit order, and are joined by commas. Flags with the VLSD and
// plain bits set give "VLSD,Plain"; with none of the listed bits set the result is an empty
// string.
std::string ChannelGroupFlagsText(uint16_t flags) {
  const std::pair<uint16_t, const char*> texts[] = {{ChannelGroupFlag::VlsdChannel, "VLSD"},
                                                    {ChannelGroupFlag::BusEvent, "Bus Event"},
                                                    {ChannelGroupFlag::PlainBusEvent, "Plain"}};
  std::string text;
  for (const auto& [bit, name] : texts) {
    if ((flags & bit) == 0) continue;
    if (!text.empty()) text += ",";
    text += name;
  }
  return text;
}

Cg4Block::Cg4Block() { block_id_ = "##CG"; }

Cg4Block::~Cg4Block() = default;

void Cg4Block::Description(const std::string& description) { SetMdComment(description); }

// Counts first so the vector is reserved once. Both passes use VisitChannels, so composition
// channels follow their parent.
std::vector<IChannel*> Cg4Block::Channels() const {
  size_t count = 0;
  VisitChannels([&count](Cn4Block&) { ++count; });
  std::vector<IChannel*> channels;
  channels.reserve(count);
  VisitChannels([&channels](Cn4Block& channel) { channels.push_back(&channel); });
  return channels;
}

IChannel* Cg4Block::CreateChannel() {
  return AdoptChild(*this, cn_list_, std::make_unique<Cn4Block>());
}

void Cg4Block::AddChannel(std::unique_ptr<Cn4Block> channel) {
  cn_list_.push_back(std::move(channel));
}

// The reference's own x-axis triple is used when index 1 names this group and index 2 is nonzero;
// that channel is looked up by file position among the top-level channels only. Otherwise, or when
// no channel matches, the first master or virtual master wins. A reference that is not a Cn4Block
// gives null.
const IChannel* Cg4Block::GetXAxisChannel(const IChannel& reference) const {
  const auto* channel = dynamic_cast<const Cn4Block*>(&reference);
  if (channel == nullptr) return nullptr;
  const std::vector<int64_t> links = channel->XAxisLinks();
  if (links.size() == 3 && links[1] == FilePosition() && links[2] != 0) {
    for (const auto& candidate : cn_list_) {
      if (candidate && candidate->FilePosition() == links[2]) return candidate.get();
    }
  }
  for (const auto& candidate : cn_list_) {
    if (!candidate) continue;
    const ChannelType type = candidate->Type();
    if (type == ChannelType::Master || type == ChannelType::VirtualMaster) return candidate.get();
  }
  return nullptr;
}

ISourceInformation* Cg4Block::CreateSourceInformation() {
  si_block_ = std::make_shared<Si4Block>();
  si_block_->InitFromParent(this);
  return si_block_.get();
}

const IDataGroup* Cg4Block::DataGroup() const {
  return dynamic_cast<const IDataGroup*>(FindParentDg());
}

// Ignored unless the VLSD flag is set. The total is split: the low 32 bits go to nof_data_bytes_
// and the high 32 bits to nof_invalid_bytes_, so 0x100000010 stores 0x10 and 1.
void Cg4Block::AddVlsdDataSize(uint64_t bytes) {
  if ((flags_ & ChannelGroupFlag::VlsdChannel) == 0) return;
  const uint64_t size = VlsdDataSize() + bytes;
  nof_data_bytes_ = static_cast<uint32_t>(size);
  nof_invalid_bytes_ = static_cast<uint32_t>(size >> 32);
}

void Cg4Block::VlsdDataSize(uint64_t bytes) {
  if ((flags_ & ChannelGroupFlag::VlsdChannel) == 0) return;
  nof_data_bytes_ = static_cast<uint32_t>(bytes);
  nof_invalid_bytes_ = static_cast<uint32_t>(bytes >> 32);
}

uint64_t Cg4Block::VlsdDataSize() const {
  return (static_cast<uint64_t>(nof_invalid_bytes_) << 32) | nof_data_bytes_;
}

Cn4Block* Cg4Block::FindVlsdChannel(uint64_t record_id) const {
  for (IChannel* channel : Channels()) {
    if (channel->Type() == ChannelType::VariableLength && channel->VlsdRecordId() == record_id) {
      return dynamic_cast<Cn4Block*>(channel);
    }
  }
  return nullptr;
}

MdfBlock* Cg4Block::Find(int64_t position) const {
  if (MdfBlock* found = FindInChildren(position, si_block_, cn_list_, sr_list_); found != nullptr)
    return found;
  return MdfBlock::Find(position);
}

uint64_t Cg4Block::Read(std::streambuf& buffer) {
  const uint64_t header_bytes = ReadHeader4(buffer, {"##CG"});
  // block_length_ must hold the header plus the 32 fixed bytes; a shorter block throws, naming its
  // file position, before any field is read.
  if (header_bytes + kCgDataBytes > block_length_) {
    throw std::runtime_error("Channel group block too short at " + std::to_string(FilePosition()));
  }
  // The fixed fields in one read.
  char data[kCgDataBytes];
  if (buffer.sgetn(data, sizeof data) != static_cast<std::streamsize>(sizeof data)) {
    throw std::ios_base::failure("Invalid number of bytes read");
  }
  record_id_ = NumberAt<uint64_t>(data);
  nof_samples_ = NumberAt<uint64_t>(data + 8);
  flags_ = NumberAt<uint16_t>(data + 16);
  path_separator_ = NumberAt<uint16_t>(data + 18);
  nof_data_bytes_ = NumberAt<uint32_t>(data + 24);  // after 4 reserved bytes
  nof_invalid_bytes_ = NumberAt<uint32_t>(data + 28);
  acquisition_name_ = ReadTx4(buffer, 2);
  // Groups of one bus share their source.
  if (Link(3) > 0) si_block_ = ReadShared<Si4Block>(buffer, Link(3));
  ReadMdComment(buffer, 5);
  return header_bytes + kCgDataBytes;
}

void Cg4Block::ReadCnList(std::streambuf& buffer) {
  // The chain at link 1 is read only once, and only when the link list reaches index 1.
  if (!cn_list_.empty() || link_list_.size() < 2) return;
  ReadLinkList(buffer, cn_list_, 1);
}

void Cg4Block::ReadSrList(std::streambuf& buffer) { ReadLinkList(buffer, sr_list_, 4); }

uint64_t Cg4Block::Write(std::streambuf& buffer) {
  const bool on_disk = FilePosition() > 0;
  if (!on_disk) {
    const bool seventh_link = (flags_ & ChannelGroupFlag::RemoteMaster) != 0;
    block_id_ = "##CG";
    // 24 header bytes, 8 bytes per link and 32 data bytes: 6 links give 104, and the seventh link
    // used with the remote-master flag gives 112.
    block_length_ = seventh_link ? 112 : 104;
    link_list_.resize(seventh_link ? 7 : 6, 0);
  }
  WriteLinkList(buffer, cn_list_, 1, 0);
  WriteLinkList(buffer, sr_list_, 4, 0);
  WriteTx4(buffer, 2, acquisition_name_);
  // Because the source can be shared between groups, it is written only while it has no file
  // position, after which link 3 is patched. A source already written by another group keeps its
  // place.
  if (si_block_ && si_block_->FilePosition() <= 0) {
    si_block_->Write(buffer);
    UpdateLink(buffer, 3, si_block_->FilePosition());
  }
  WriteMdComment(buffer, 5);

  if (on_disk) {
    SkipHeader(buffer);
    // These positions stay 0 unless a fresh Write of this object recorded them, so a group read
    // from a file patches nothing. The byte counters are recorded only for VLSD groups.
    if (cycle_count_position_ > 0) {
      SetStreamPosition(buffer, cycle_count_position_);
      WriteNumber(buffer, nof_samples_);
    }
    if (data_bytes_position_ > 0) {
      SetStreamPosition(buffer, data_bytes_position_);
      WriteNumber(buffer, nof_data_bytes_);
    }
    if (invalid_bytes_position_ > 0) {
      SetStreamPosition(buffer, invalid_bytes_position_);
      WriteNumber(buffer, nof_invalid_bytes_);
    }
    return block_length_;
  }

  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, record_id_);
  cycle_count_position_ = GetStreamPosition(buffer);
  bytes += WriteNumber(buffer, nof_samples_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, static_cast<uint16_t>(path_separator_));
  bytes += WriteZeroBytes(buffer, 4);
  const bool vlsd = (flags_ & ChannelGroupFlag::VlsdChannel) != 0;
  if (vlsd) data_bytes_position_ = GetStreamPosition(buffer);
  bytes += WriteNumber(buffer, nof_data_bytes_);
  if (vlsd) invalid_bytes_position_ = GetStreamPosition(buffer);
  bytes += WriteNumber(buffer, nof_invalid_bytes_);
  UpdateBlockSize(buffer, static_cast<int64_t>(bytes));

  // Variable-length byte channels take their lengths from the group's data-length channel.
  if (const IChannel* length = GetChannel(".DataLength"); length != nullptr) {
    for (IChannel* channel : Channels()) {
      // This runs after the channel list has been written, so the length channel already has a
      // file position. Each MaxLength channel's link 5 is set to it.
      if (channel->Type() != ChannelType::MaxLength) continue;
      if (auto* block = dynamic_cast<Cn4Block*>(channel); block != nullptr) {
        block->UpdateLink(buffer, 5, length->FilePosition());
      }
    }
  }
  return bytes;
}

void Cg4Block::PrepareForWriting() {
  // The VLSD offset and counters restart. A VLSD group has no fixed record: its byte fields count
  // VLSD data, so they start at zero and the sample buffer stays empty.
  nof_data_bytes_ = 0;
  vlsd_write_offset_ = 0;
  if ((flags_ & ChannelGroupFlag::VlsdChannel) != 0) {
    nof_invalid_bytes_ = 0;
    sample_buffer_.clear();
    return;
  }
  // Example: a 4-byte channel followed by a 2-byte array of 3 values with the invalidation flag
  // gives offsets 0 and 4 and 10 data bytes. It also gives invalidation bits 0 to 2, one
  // invalidation byte and an 11-byte zeroed sample buffer.
  uint64_t byte_offset = 0;
  uint64_t invalid_bit = 0;
  for (const auto& channel : cn_list_) {
    if (!channel) continue;
    channel->PrepareForWriting(static_cast<uint32_t>(byte_offset));
    // An array channel holds all its values in the record, one after the other.
    const IChannelArray* array = channel->ChannelArray();
    const uint64_t values = array != nullptr ? array->NofArrayValues() : 1;
    uint64_t size = 0;
    // Throws when a channel's size overflows 64 bits or would push the record past 32 bits.
    // Comparing against the room left keeps the sum itself from overflowing.
    if (__builtin_mul_overflow(channel->DataBytes(), values, &size) ||
        size > kMaxRecordBytes - byte_offset) {
      throw std::runtime_error("Record too large for the channel group");
    }
    byte_offset += size;
    if ((channel->Flags() & ChannelFlag::InvalidValid) != 0) {
      // Each array value takes its own invalidation bit; the channel stores only the position of
      // its first bit.
      if (values > kMaxRecordBytes - invalid_bit) {
        throw std::runtime_error("Too many invalidation bits for the channel group");
      }
      channel->InvalidBitPosition(static_cast<uint32_t>(invalid_bit));
      invalid_bit += values;
    }
  }
  nof_data_bytes_ = static_cast<uint32_t>(byte_offset);
  nof_invalid_bytes_ = static_cast<uint32_t>((invalid_bit + 7) / 8);
  sample_buffer_.assign(static_cast<size_t>(nof_data_bytes_) + nof_invalid_bytes_, 0);
}

uint64_t Cg4Block::ReadRecord(std::streambuf& buffer, IDataGroup& data_group) const {
  // A fixed record is data plus invalidation bytes. A VLSD record instead starts with a 4-byte
  // length, and those 4 bytes count as consumed.
  uint64_t size = static_cast<uint64_t>(nof_data_bytes_) + nof_invalid_bytes_;
  uint64_t consumed = 0;
  if (flags_ & ChannelGroupFlag::VlsdChannel) {
    uint32_t length = 0;
    consumed += ReadNumber(buffer, length);
    size = length;
  }
  // The size comes from the file: a record cut by the end of the data is an error, never a
  // zero-padded sample.
  CheckBytesLeft(buffer, size);
  std::vector<uint8_t> record;
  consumed += ReadBytes(buffer, record, size);
  // Records past the cycle count are read and counted but not delivered. The index moves before
  // the observers run, so a stop still leaves this record counted.
  if (SampleIndex() < NofSamples()) {
    const uint64_t sample = SampleIndex();
    IncrementSampleIndex();
    // 0 means stop, even though the record's bytes have already been taken from the stream.
    if (!data_group.NotifySampleObservers(sample, RecordId(), record)) return 0;
  }
  return consumed;
}

void Cg4Block::SkipRecord(std::streambuf& buffer) const {
  StepStreamPosition(buffer, static_cast<uint64_t>(nof_data_bytes_) + nof_invalid_bytes_);
}

void Cg4Block::WriteRecordId(std::streambuf& buffer, uint8_t record_id_size) const {
  // Sizes 0, 1, 2 and 4 write the id cut to that width, so id 0x1234 with size 1 writes 0x34; any
  // other size writes all 8 bytes.
  switch (record_id_size) {
    case 0: break;
    case 1: WriteNumber(buffer, static_cast<uint8_t>(record_id_)); break;
    case 2: WriteNumber(buffer, static_cast<uint16_t>(record_id_)); break;
    case 4: WriteNumber(buffer, static_cast<uint32_t>(record_id_)); break;
    default: WriteNumber(buffer, record_id_); break;
  }
}

void Cg4Block::AppendRecordId(std::vector<uint8_t>& dest, uint8_t record_id_size) const {
  const size_t bytes =
      record_id_size == 0 || record_id_size == 1 || record_id_size == 2 || record_id_size == 4
          ? record_id_size
          : 8;
  for (size_t i = 0; i < bytes; ++i) dest.push_back(static_cast<uint8_t>(record_id_ >> (8 * i)));
}

void Cg4Block::CountSample() {
  // nof_samples_ tracks the sample index, and that value is what a later Write patches into the
  // cycle count.
  IncrementSampleIndex();
  nof_samples_ = SampleIndex();
}

void Cg4Block::WriteSample(std::streambuf& buffer, uint8_t record_id_size,
                           const std::vector<uint8_t>& record) {
  WriteRecordId(buffer, record_id_size);
  const auto written = buffer.sputn(reinterpret_cast<const char*>(record.data()),
                                    static_cast<std::streamsize>(record.size()));
  if (written < static_cast<std::streamsize>(record.size())) {
    MDF_ERROR() << "Failed to write a sample data. Written : " << written << "(" << record.size()
                << ")";
  }
  CountSample();
}

uint64_t Cg4Block::WriteVlsdSample(std::streambuf& buffer, uint8_t record_id_size,
                                   const std::vector<uint8_t>& value) {
  // The returned offset is where this entry starts. Each entry then advances it by the 4 length
  // bytes plus the value, so values of 5 and 3 bytes sit at offsets 0 and 9, with the next at 16.
  const uint64_t offset = vlsd_write_offset_;
  WriteRecordId(buffer, record_id_size);
  std::vector<uint8_t> entry;
  const auto size = static_cast<uint32_t>(value.size());
  for (int i = 0; i < 4; ++i) entry.push_back(static_cast<uint8_t>(size >> (8 * i)));
  entry.insert(entry.end(), value.begin(), value.end());
  WriteBytes(buffer, entry);
  AddVlsdDataSize(value.size());
  vlsd_write_offset_ += 4 + value.size();
  CountSample();
  return offset;
}

void Cg4Block::WriteSampleToBuffer(std::vector<uint8_t>& dest, uint8_t record_id_size,
                                   const std::vector<uint8_t>& record) {
  AppendRecordId(dest, record_id_size);
  dest.insert(dest.end(), record.begin(), record.end());
  CountSample();
}

uint64_t Cg4Block::WriteVlsdSampleToBuffer(std::vector<uint8_t>& dest, uint8_t record_id_size,
                                           const std::vector<uint8_t>& value) {
  const uint64_t offset = vlsd_write_offset_;
  AppendRecordId(dest, record_id_size);
  const auto size = static_cast<uint32_t>(value.size());
  for (int i = 0; i < 4; ++i) dest.push_back(static_cast<uint8_t>(size >> (8 * i)));
  dest.insert(dest.end(), value.begin(), value.end());
  AddVlsdDataSize(value.size());
  vlsd_write_offset_ += 4 + value.size();
  CountSample();
  return offset;
}

void Cg4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Next CG", FormatHex(Link(0)), "Link to next channel group",
                 PropertyRowKind::Link);
  dest.AppendRow("First CN", FormatHex(Link(1)), "Link to first channel", PropertyRowKind::Link);
  dest.AppendRow("Name TX", FormatHex(Link(2)), acquisition_name_, PropertyRowKind::Link);
  dest.AppendRow("Source SI", FormatHex(Link(3)), "Link to source information",
                 PropertyRowKind::Link);
  dest.AppendRow("Reduction SR", FormatHex(Link(4)), "Link to first sample reduction",
                 PropertyRowKind::Link);
  dest.AppendRow("Comment MD", FormatHex(Link(5)), CommentSummary(), PropertyRowKind::Link);
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  // The name row appears only when link 2 points to a text.
  if (Link(2) > 0) dest.AppendRow("Name", acquisition_name_);
  dest.AppendRow("Nof Channels", std::to_string(cn_list_.size()));
  dest.AppendRow("Nof SR", std::to_string(sr_list_.size()));
  dest.AppendRow("Record ID", std::to_string(record_id_));
  dest.AppendRow("Nof Samples", std::to_string(nof_samples_));
  dest.AppendRow("Flags", ChannelGroupFlagsText(flags_));
  std::string separator;
  try {
    // The separator is a single UTF-16 code unit, widened to wchar_t for the conversion.
    separator = Utf16ToUtf8(std::wstring(1, static_cast<wchar_t>(path_separator_)));
  } catch (const std::exception&) {
    separator = "?";  // a lone surrogate has no text of its own
  }
  dest.AppendRow("Path Separator", separator);
  dest.AppendRow("Data Bytes", std::to_string(nof_data_bytes_));
  dest.AppendRow("Invalid Bytes", std::to_string(nof_invalid_bytes_));
  if (const MdfBlock* comment = Comment(); comment != nullptr) comment->ListProperties(dest);
}

}  // namespace mdf::detail
