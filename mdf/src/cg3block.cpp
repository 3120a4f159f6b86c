/*
 * Reads and writes the MDF 3 channel group block and delivers its records during data reading.
 * Read fills the counts and comment, while ReadCnList and ReadSrList follow the channel and
 * sample-reduction chains on first use. Write writes new sample reductions, then the group's own
 * bytes (all fields for a new block, only the record count and SR link for one already in the
 * file), then new channels, patching each chain link. ReadRecord and ReadRangeRecord each consume
 * one record and hand it to the data group's observers while advancing the sample index.
 */
#include "cg3block.h"

#include <unordered_set>

#include "childblocks.h"
#include "mdf/idatagroup.h"
#include "mdf3check.h"
#include "propertyrow.h"
#include "readcache.h"
#include "tx3block.h"

namespace mdf::detail {

Cg3Block::Cg3Block() = default;
Cg3Block::~Cg3Block() = default;

uint64_t Cg3Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader3(buffer);
  ExpectBlockId3(*this, "CG");
  // Three links come before the counts; the SR link follows the counts on disk and is read
  // separately.
  bytes += ReadLinks3(buffer, 3);
  bytes += ReadNumber(buffer, record_id_);
  bytes += ReadNumber(buffer, nof_channels_);
  bytes += ReadNumber(buffer, record_size_);
  bytes += ReadNumber(buffer, nof_records_);
  // The SR link is read only when the block size leaves room for it, and then becomes link 3.
  if (bytes < block_size_) {
    uint32_t sr_link = 0;
    bytes += ReadNumber(buffer, sr_link);
    link_list_.push_back(sr_link);
  }
  comment_ = ReadTx3(buffer, 2);
  return bytes;
}

void Cg3Block::ReadCnList(std::streambuf& buffer) {
  // The chain is read once; a second call keeps the channels already held.
  if (!cn_list_.empty()) return;
  std::unordered_set<int64_t> visited;
  for (int64_t position = Link(1); position > 0;) {
    // A position met twice means the chain loops, and it throws instead of reading forever.
    if (!visited.insert(position).second) ThrowChainLoop(position);
    auto channel = std::make_unique<Cn3Block>();
    channel->InitFromParent(this);
    SeekToBlock(buffer, position);
    channel->Read(buffer);
    // Each channel's held bytes are charged to the cache's memory budget.
    Cache(buffer).Spend(channel->HeldBytes());
    position = channel->Link(0);
    cn_list_.push_back(std::move(channel));
  }
}

void Cg3Block::ReadSrList(std::streambuf& buffer) {
  if (sr_list_.empty() && Link(3) > 0) ReadLinkList(buffer, sr_list_, 3);
}

uint64_t Cg3Block::Write(std::streambuf& buffer) {
  const bool is_new = FilePosition() < 1;
  nof_channels_ = static_cast<uint16_t>(cn_list_.size());
  if (is_new) {
    block_id_ = "CG";
    // 4-byte header + 3 links of 4 bytes + 10 bytes of counts + 4-byte SR link = 30 bytes.
    block_size_ = 30;
    link_list_.resize(3, 0);
  }

  int64_t first_sr = 0;
  // Each new SR is written; the first one's position is kept for the group's link 3 and later ones
  // are linked from their predecessor's link 0.
  for (size_t i = 0; i < sr_list_.size(); ++i) {
    Sr3Block* block = sr_list_[i].get();
    if (block == nullptr || block->FilePosition() > 0) continue;
    block->Write(buffer);
    if (i == 0) {
      first_sr = block->FilePosition();
    } else if (sr_list_[i - 1]) {
      sr_list_[i - 1]->UpdateLink(buffer, 0, block->FilePosition());
    }
  }

  uint64_t bytes = 0;
  if (is_new) {
    // The SR link follows the counts on disk, not the three header links.
    bytes = MdfBlock::Write(buffer);
    bytes += WriteNumber(buffer, record_id_);
    bytes += WriteNumber(buffer, nof_channels_);
    bytes += WriteNumber(buffer, record_size_);
    bytes += WriteNumber(buffer, nof_records_);
    bytes += WriteNumber(buffer, static_cast<uint32_t>(first_sr));
  } else {
    // A block already in the file keeps its id and sizes: the 6 bytes before the record count are
    // stepped over and only the count is rewritten.
    bytes = SkipHeader(buffer);
    bytes += StepStreamPosition(buffer, 6);
    bytes += WriteNumber(buffer, nof_records_);
    if (first_sr > 0) {
      bytes += WriteNumber(buffer, static_cast<uint32_t>(first_sr));
    } else {
      // Without a new SR the stored SR link is left as it is.
      bytes += StepStreamPosition(buffer, 4);
    }
  }
  if (first_sr > 0) {
    // Link 3 is added so that Link(3) reports the new SR chain.
    if (link_list_.size() < 4) link_list_.resize(4, 0);
    link_list_[3] = first_sr;
  }

  // The first new channel is linked from group link 1, later ones from the link 0 of the channel
  // before them.
  for (size_t j = 0; j < cn_list_.size(); ++j) {
    Cn3Block* channel = cn_list_[j].get();
    if (channel == nullptr || channel->FilePosition() > 0) continue;
    channel->Write(buffer);
    if (j == 0) {
      UpdateLink(buffer, 1, channel->FilePosition());
    } else if (cn_list_[j - 1]) {
      cn_list_[j - 1]->UpdateLink(buffer, 0, channel->FilePosition());
    }
  }

  // The comment is written only when no comment link exists yet, through a temporary text block.
  if (!comment_.empty() && Link(2) <= 0) {
    Tx3Block text{std::string(comment_)};
    text.InitFromParent(this);
    text.Write(buffer);
    UpdateLink(buffer, 2, text.FilePosition());
  }
  return bytes;
}

MdfBlock* Cg3Block::Find(int64_t position) const {
  if (MdfBlock* found = FindInChildren(position, cn_list_); found != nullptr) return found;
  return MdfBlock::Find(position);
}

std::vector<IChannel*> Cg3Block::Channels() const { return InterfaceList<IChannel>(cn_list_); }

IChannel* Cg3Block::CreateChannel() {
  auto channel = std::make_unique<Cn3Block>();
  channel->InitFromParent(this);
  AddChannel(channel);
  return cn_list_.empty() ? nullptr : cn_list_.back().get();
}

void Cg3Block::AddChannel(std::unique_ptr<Cn3Block>& channel) {
  cn_list_.push_back(std::move(channel));
  nof_channels_ = static_cast<uint16_t>(cn_list_.size());
}

// The argument is ignored: the first master or virtual master channel in the list serves every
// channel.
const IChannel* Cg3Block::GetXAxisChannel(const IChannel&) const {
  for (const auto& channel : cn_list_) {
    if (channel &&
        (channel->Type() == ChannelType::Master || channel->Type() == ChannelType::VirtualMaster)) {
      return channel.get();
    }
  }
  return nullptr;
}

void Cg3Block::ResetSampleIndex() const {
  // Held sample-reduction data is cleared as well as the sample index.
  IChannelGroup::ResetSampleIndex();
  for (const auto& block : sr_list_) {
    if (block) block->ClearData();
  }
}

const IDataGroup* Cg3Block::DataGroup() const {
  return dynamic_cast<const IDataGroup*>(FindParentDg());
}

RecordRead Cg3Block::ReadAndDeliver(std::streambuf& buffer, IDataGroup& data_group) {
  // A zero record size reads nothing and reports a short record.
  if (record_size_ == 0) return RecordRead::Short;
  record_.resize(record_size_);
  const auto count = buffer.sgetn(reinterpret_cast<char*>(record_.data()), record_size_);
  // A record cut short by the end of the data is never delivered.
  if (count != static_cast<std::streamsize>(record_size_)) return RecordRead::Short;
  const uint64_t sample = SampleIndex();
  // Records beyond NofSamples are consumed but not delivered, and the index is not advanced.
  if (sample < NofSamples()) {
    const bool go_on = data_group.NotifySampleObservers(sample, RecordId(), record_);
    IncrementSampleIndex();
    // The sample is counted before a stop is reported.
    if (!go_on) return RecordRead::Stop;
  }
  return RecordRead::Whole;
}

RecordRead Cg3Block::ReadRecord(std::streambuf& buffer, IDataGroup& data_group) {
  return ReadAndDeliver(buffer, data_group);
}

RecordRead Cg3Block::ReadRangeRecord(std::streambuf& buffer, IDataGroup& data_group,
                                     SampleRangeFilter& filter) {
  const uint64_t sample = SampleIndex();
  SampleRangeEntry* entry = filter.Find(RecordId());
  // A record id missing from the filter stops reading.
  if (entry == nullptr) return RecordRead::Stop;
  // sample + 1 is the 1-based number of this record: with first 3 and last 5, index 2 is record 3
  // and is delivered.
  if (entry->active && filter.FirstSample() <= sample + 1 && sample + 1 <= filter.LastSample()) {
    return ReadAndDeliver(buffer, data_group);
  }
  // Records outside the range are stepped over without reading their bytes.
  StepStreamPosition(buffer, record_size_);
  if (sample < NofSamples()) IncrementSampleIndex();
  // Once past the last sample the entry is switched off, so every later record of this id is
  // skipped.
  if (filter.LastSample() < sample + 1) entry->active = false;
  return RecordRead::Whole;
}

void Cg3Block::ReadSampleReductions(std::streambuf& buffer) {
  for (const auto& block : sr_list_) {
    if (block) block->ReadData(buffer);
  }
}

// Channels are packed in list order: sizes 2, 4 and 1 give offsets 0, 2 and 6 and a record size of
// 7.
void Cg3Block::ComputeRecordLayout() {
  nof_channels_ = static_cast<uint16_t>(cn_list_.size());
  uint64_t size = 0;
  for (const auto& channel : cn_list_) {
    if (!channel) continue;
    channel->ByteOffset(static_cast<uint32_t>(size));
    size += channel->DataBytes();
  }
  // The record size is stored in 16 bits, so more than 65535 bytes throws.
  if (size > 0xFFFF) throw std::runtime_error("Record too large for an MDF 3 channel group");
  record_size_ = static_cast<uint16_t>(size);
  sample_buffer_.resize(record_size_);
}

void Cg3Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Next CG", FormatHex(Link(0)), "Link to next channel group",
                 PropertyRowKind::Link);
  dest.AppendRow("First CN", FormatHex(Link(1)), "Link to first channel", PropertyRowKind::Link);
  dest.AppendRow("Comment TX", FormatHex(Link(2)), comment_, PropertyRowKind::Link);
  dest.AppendRow("Reduction SR", FormatHex(Link(3)), "Link to first sample reduction",
                 PropertyRowKind::Link);
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Record ID", std::to_string(record_id_));
  dest.AppendRow("Nof Channels", std::to_string(nof_channels_));
  dest.AppendRow("Record Size [bytes]", std::to_string(record_size_));
  dest.AppendRow("Nof Samples", std::to_string(nof_records_));
  dest.AppendRow("Comment", comment_);
}

}  // namespace mdf::detail
