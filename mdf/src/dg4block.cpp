/*
 * Builds, reads and writes the MDF 4 data group block, the owner of the channel groups that share
 * one record stream. Read takes the header and the fixed fields, the comment (link 3) and the
 * data-block list (link 2); the channel group chain (link 1) is read only by ReadCgList.
 * AddChannelGroup keeps the record id size and the record ids in step with the number of groups,
 * and FindChannelGroup, ReadRecordId and ReadRecords use them to route each record to its group.
 * Write handles the groups and comment, the fixed fields, the VLSD back links and then the data
 * blocks.
 */
#include "dg4block.h"

#include "childblocks.h"
#include "mdf/imetadata.h"
#include "propertyrow.h"

namespace mdf::detail {

namespace {
constexpr uint64_t kDgLength = 64;
constexpr size_t kDgLinks = 4;
}  // namespace

Dg4Block::Dg4Block() { block_id_ = "##DG"; }

Dg4Block::~Dg4Block() = default;

// Nothing is stored when no metadata block can be created.
void Dg4Block::Description(const std::string& description) {
  if (IMetaData* meta = CreateMetaData(); meta != nullptr) meta->ElementText("TX", description);
}

std::string Dg4Block::Description() const {
  const IMetaData* meta = MetaData();
  return meta != nullptr ? meta->ElementText("TX") : std::string();
}

std::vector<IChannelGroup*> Dg4Block::ChannelGroups() const {
  std::vector<IChannelGroup*> groups;
  for (const auto& group : cg_list_) {
    if (group) groups.push_back(group.get());
  }
  return groups;
}

IChannelGroup* Dg4Block::CreateChannelGroup() {
  AddChannelGroup(std::make_unique<Cg4Block>());
  return cg_list_.back().get();
}

void Dg4Block::AddChannelGroup(std::unique_ptr<Cg4Block> group) {
  group->InitFromParent(this);
  group->RecordId(0);
  cg_list_.push_back(std::move(group));
  const size_t count = cg_list_.size();
  // The id size is the smallest width that holds the group count: 2 to 255 groups take 1 byte, 300
  // groups take 2, a lone group needs none. Any size set before through RecordIdSize is replaced.
  rec_id_size_ = count == 1               ? 0
                 : count <= 0xFF          ? 1
                 : count <= 0xFFFF        ? 2
                 : count <= 0xFFFFFFFFULL ? 4
                                          : 8;
  // Groups are numbered 1, 2, ... in list order once there are two.
  if (count == 1) return;
  // Only the first and the new last group are set, so earlier ids stay as numbered before: adding
  // a third group gives it 3 while the first two keep 1 and 2.
  if (count == 2) cg_list_.front()->RecordId(1);
  cg_list_.back()->RecordId(count);
}

Cg4Block* Dg4Block::FindChannelGroup(uint64_t record_id) const {
  if (cg_list_.size() == 1) return cg_list_.front().get();
  for (const auto& group : cg_list_) {
    if (group && group->RecordId() == record_id) return group.get();
  }
  return nullptr;
}

IChannelGroup* Dg4Block::FindParentChannelGroup(const IChannel& channel) const {
  const int64_t position = channel.FilePosition();
  for (const auto& group : cg_list_) {
    if (group && group->Find(position) != nullptr) return group.get();
  }
  return nullptr;
}

void Dg4Block::ReadRecords(std::streambuf& buffer, uint64_t bytes) {
  if (bytes == 0) return;
  // Sample indexes restart so each group counts this pass from 0.
  ResetSampleIndex();
  uint64_t consumed = 0;
  while (consumed < bytes) {
    uint64_t record_id = 0;
    const uint64_t id_bytes = ReadRecordId(buffer, record_id);
    const Cg4Block* group = FindChannelGroup(record_id);
    if (group == nullptr) break;
    const uint64_t record_bytes = group->ReadRecord(buffer, *this);
    // A record that yields no bytes would not move the read on, so it ends the loop.
    if (record_bytes == 0) break;
    // consumed counts id and record bytes; a record that runs past `bytes` still ends the loop.
    consumed += id_bytes + record_bytes;
  }
}

uint64_t Dg4Block::ReadRecordId(std::streambuf& buffer, uint64_t& record_id) const {
  record_id = 0;
  // Sizes other than 1, 2, 4 and 8, 0 included, read nothing and leave id 0, which
  // FindChannelGroup matches only with a lone group.
  switch (rec_id_size_) {
    case 1: {
      uint8_t id = 0;
      ReadNumber(buffer, id);
      record_id = id;
      return 1;
    }
    case 2: {
      uint16_t id = 0;
      ReadNumber(buffer, id);
      record_id = id;
      return 2;
    }
    case 4: {
      uint32_t id = 0;
      ReadNumber(buffer, id);
      record_id = id;
      return 4;
    }
    case 8: ReadNumber(buffer, record_id); return 8;
    default: return 0;
  }
}

void Dg4Block::ClearData() {
  // Besides the data blocks, every group's sample reductions and every channel's loaded data are
  // dropped.
  DataListBlock::ClearData();
  ResetSampleIndex();
  for (const auto& group : cg_list_) {
    if (!group) continue;
    for (const auto& reduction : group->Sr4List()) {
      if (reduction) reduction->ClearData();
    }
    for (const auto& channel : group->ChannelList()) {
      if (channel) channel->ClearData();
    }
  }
}

MdfBlock* Dg4Block::Find(int64_t position) const {
  if (MdfBlock* found = FindInChildren(position, cg_list_); found != nullptr) return found;
  return DataListBlock::Find(position);
}

uint64_t Dg4Block::Read(std::streambuf& buffer) {
  const uint64_t header_bytes = ReadHeader4(buffer, {"##DG"});
  // The fixed part after the header is 8 bytes, the id size and 7 reserved bytes, so a block too
  // short for them is refused with an exception.
  if (header_bytes + 8 > block_length_) {
    throw std::runtime_error("Data group block too short at " + std::to_string(FilePosition()));
  }
  ReadNumber(buffer, rec_id_size_);
  std::vector<uint8_t> reserved;
  ReadBytes(buffer, reserved, 7);
  ReadMdComment(buffer, 3);
  // Channel groups are not read here; ReadCgList follows link 1.
  ReadBlockList(buffer, 2);
  return header_bytes + 8;
}

void Dg4Block::ReadCgList(std::streambuf& buffer) { ReadLinkList(buffer, cg_list_, 1); }

uint64_t Dg4Block::Write(std::streambuf& buffer) {
  uint64_t bytes = 0;
  // A new block writes its groups and comment before its own header; one already on disk writes
  // only the children not yet written and keeps its header.
  if (FilePosition() <= 0) {
    block_id_ = "##DG";
    block_length_ = kDgLength;
    link_list_.resize(kDgLinks, 0);
    WriteLinkList(buffer, cg_list_, 1, 2);
    WriteMdComment(buffer, 3);
    bytes = MdfBlock::Write(buffer);
    bytes += WriteNumber(buffer, rec_id_size_);
    bytes += WriteZeroBytes(buffer, 7);
    // The stored block size is set to the bytes the header and fixed fields took.
    UpdateBlockSize(buffer, static_cast<int64_t>(bytes));
    // A VLSD group carries the values of the VLSD channel in the group numbered just before it.
    for (const auto& group : cg_list_) {
      // This runs after the groups are written, so each VLSD group has a position: a VLSD group
      // with id 3 is linked from link 5 of the VLSD channel in group 2 that names id 3.
      if (!group || (group->Flags() & ChannelGroupFlag::VlsdChannel) == 0) continue;
      const uint64_t record_id = group->RecordId();
      const Cg4Block* owner = FindChannelGroup(record_id - 1);
      Cn4Block* channel = owner != nullptr ? owner->FindVlsdChannel(record_id) : nullptr;
      if (channel != nullptr) channel->UpdateLink(buffer, 5, group->FilePosition());
    }
  } else {
    WriteLinkList(buffer, cg_list_, 1, 2);
    WriteMdComment(buffer, 3);
    SkipHeader(buffer);
    // Returns the stored block length, as the header and fields are not rewritten.
    bytes = block_length_;
  }
  // Data blocks are written last in both branches.
  WriteLinkList(buffer, block_list_, 2, 2);
  return bytes;
}

void Dg4Block::ListProperties(PropertyList& dest) const {
  // Appends the link rows, the id size and, when there is one, the comment's own properties.
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Next DG", FormatHex(Link(0)), "Link to next data group", PropertyRowKind::Link);
  dest.AppendRow("First CG", FormatHex(Link(1)), "Link to first channel group",
                 PropertyRowKind::Link);
  dest.AppendRow("Link Data", FormatHex(Link(2)), "Link to Data", PropertyRowKind::Link);
  dest.AppendRow("Comment MD", FormatHex(Link(3)), CommentSummary(), PropertyRowKind::Link);
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Record ID Size [byte]", std::to_string(rec_id_size_));
  if (const MdfBlock* comment = Comment(); comment != nullptr) comment->ListProperties(dest);
}

}  // namespace mdf::detail
