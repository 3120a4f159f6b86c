/*
 * Implements the MDF 4 header block, the root that owns the data groups, file histories, channel
 * hierarchies, attachments and events, and also holds the start time and a 32-byte data section.
 * Author, department, project, subject, the UUIDs and the description are not block fields: they
 * are properties in the XML of the MD comment, read and rebuilt through the hdcomment helpers.
 * Loading runs Read, ReadMeasurementInfo and ReadEverythingButData in that order. The last of
 * these indexes every loaded block and resolves the cross-references of channels, arrays,
 * hierarchies and events through that index. Write puts out the block and its lists, then patches
 * reference links once every target has a position.
 */
#include "hd4block.h"

#include <cstdio>
#include <sstream>
#include <unordered_set>

#include "blockindex.h"
#include "ca4block.h"
#include "childblocks.h"
#include "hdcomment.h"
#include "md4block.h"
#include "mdf/itimestamp.h"
#include "mdfhelper.h"
#include "propertyrow.h"

namespace mdf::detail {

namespace {

// A 24-byte block header, six 8-byte links (48 bytes) and 32 data bytes make 104.
constexpr uint64_t kHdLength = 104;
constexpr size_t kHdLinks = 6;
// A 13-byte time stamp, three single bytes and two doubles: 13 + 3 + 16 = 32.
constexpr uint64_t kHdDataBytes = 32;

// Uses the stream's default formatting, which gives six significant digits.
std::string DoubleText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

Hd4Block::Hd4Block() {
  block_id_ = "##HD";
  timestamp_.SetTime(UtcTimestamp(NowNs()));
}

Hd4Block::~Hd4Block() = default;

// A plain text comment carries no properties.
std::string Hd4Block::CommonProperty(const std::string& name) const {
  const Md4Block* comment = MdComment();
  if (comment == nullptr || comment->IsTxBlock()) return {};
  return HdCommentProperty(comment->Text(), name);
}

// The whole comment text is rebuilt with the property and then set again; with no comment yet, it
// is built from an empty text.
void Hd4Block::CommonProperty(const std::string& name, const std::string& type,
                              const std::string& value) {
  const Md4Block* comment = MdComment();
  SetMdComment(SetHdCommentProperty(comment != nullptr ? comment->Text() : std::string(), name,
                                    type, value));
}

void Hd4Block::Author(const std::string& author) { CommonProperty("author", "string", author); }
std::string Hd4Block::Author() const { return CommonProperty("author"); }
void Hd4Block::Department(const std::string& department) {
  CommonProperty("department", "string", department);
}
std::string Hd4Block::Department() const { return CommonProperty("department"); }
void Hd4Block::Project(const std::string& project) { CommonProperty("project", "string", project); }
std::string Hd4Block::Project() const { return CommonProperty("project"); }
void Hd4Block::Subject(const std::string& subject) { CommonProperty("subject", "string", subject); }
std::string Hd4Block::Subject() const { return CommonProperty("subject"); }
void Hd4Block::MeasurementUuid(const std::string& uuid) {
  CommonProperty("Measurement.UUID", "string", uuid);
}
std::string Hd4Block::MeasurementUuid() const { return CommonProperty("Measurement.UUID"); }
void Hd4Block::RecorderUuid(const std::string& uuid) {
  CommonProperty("Recorder.UUID", "string", uuid);
}
std::string Hd4Block::RecorderUuid() const { return CommonProperty("Recorder.UUID"); }

void Hd4Block::RecorderFileIndex(int64_t index) {
  CommonProperty("Recorder.FileIndex", "integer", std::to_string(index));
}

// Read through the integer helper, and 0 when there is no XML comment.
int64_t Hd4Block::RecorderFileIndex() const {
  const Md4Block* comment = MdComment();
  if (comment == nullptr || comment->IsTxBlock()) return 0;
  return HdCommentIntProperty(comment->Text(), "Recorder.FileIndex");
}

// Like the properties, the description is rewritten into the comment's XML, and the whole comment
// is replaced.
void Hd4Block::Description(const std::string& description) {
  const Md4Block* comment = MdComment();
  SetMdComment(
      SetHdCommentDescription(comment != nullptr ? comment->Text() : std::string(), description));
}

std::string Hd4Block::Description() const { return CommentSummary(); }

void Hd4Block::StartTime(uint64_t ns_since_1970) { timestamp_.SetTime(ns_since_1970); }
void Hd4Block::StartTime(const ITimestamp& timestamp) { timestamp_.SetTime(timestamp); }
uint64_t Hd4Block::StartTime() const { return timestamp_.TimeNs(); }

IFileHistory* Hd4Block::CreateFileHistory() {
  return AdoptChild(*this, fh_list_, std::make_unique<Fh4Block>());
}

void Hd4Block::AddFileHistory(std::unique_ptr<Fh4Block> file_history) {
  AdoptChild(*this, fh_list_, std::move(file_history));
}

std::vector<IFileHistory*> Hd4Block::FileHistories() const {
  return InterfaceList<IFileHistory>(fh_list_);
}

IAttachment* Hd4Block::CreateAttachment() {
  return AdoptChild(*this, at_list_, std::make_unique<At4Block>());
}

void Hd4Block::AddAttachment(std::unique_ptr<At4Block> attachment) {
  AdoptChild(*this, at_list_, std::move(attachment));
}

std::vector<IAttachment*> Hd4Block::Attachments() const {
  return InterfaceList<IAttachment>(at_list_);
}

IEvent* Hd4Block::CreateEvent() {
  return AdoptChild(*this, ev_list_, std::make_unique<Ev4Block>());
}

std::vector<IEvent*> Hd4Block::Events() const { return InterfaceList<IEvent>(ev_list_); }

IChannelHierarchy* Hd4Block::CreateChannelHierarchy() {
  return AdoptChild(*this, ch_list_, std::make_unique<Ch4Block>());
}

std::vector<IChannelHierarchy*> Hd4Block::ChannelHierarchies() const {
  return InterfaceList<IChannelHierarchy>(ch_list_);
}

// Only the last data group is finalized; an empty list or a null last entry counts as success.
bool Hd4Block::FinalizeDtBlocks(std::streambuf& buffer) {
  return dg_list_.empty() || !dg_list_.back() || dg_list_.back()->FinalizeDtBlocks(buffer);
}

bool Hd4Block::FinalizeCgAndVlsdBlocks(std::streambuf& buffer, bool update_samples,
                                       bool update_vlsd_sizes) {
  return dg_list_.empty() || !dg_list_.back() ||
         dg_list_.back()->FinalizeCgAndVlsdBlocks(buffer, update_samples, update_vlsd_sizes);
}

IDataGroup* Hd4Block::CreateDataGroup() {
  return AdoptChild(*this, dg_list_, std::make_unique<Dg4Block>());
}

void Hd4Block::AddDataGroup(std::unique_ptr<Dg4Block> data_group) {
  AdoptChild(*this, dg_list_, std::move(data_group));
}

std::vector<IDataGroup*> Hd4Block::DataGroups() const {
  return InterfaceList<IDataGroup>(dg_list_);
}

IDataGroup* Hd4Block::LastDataGroup() const {
  return dg_list_.empty() ? nullptr : dg_list_.back().get();
}

// Bit 0 of flags_ marks the start angle as valid and bit 1 the start distance. Setting a value
// sets its bit, and nothing here clears it.
void Hd4Block::StartAngle(double angle) {
  start_angle_ = angle;
  flags_ |= 0x01;
}

// Without its bit, the stored value is not reported, even when it was read from the file.
std::optional<double> Hd4Block::StartAngle() const {
  if ((flags_ & 0x01) == 0) return std::nullopt;
  return start_angle_;
}

void Hd4Block::StartDistance(double distance) {
  start_distance_ = distance;
  flags_ |= 0x02;
}

std::optional<double> Hd4Block::StartDistance() const {
  if ((flags_ & 0x02) == 0) return std::nullopt;
  return start_distance_;
}

MdfBlock* Hd4Block::Find(int64_t position) const {
  // A position of 0 or less names no block.
  if (position <= 0) return nullptr;
  if (MdfBlock* found = FindInChildren(position, dg_list_, fh_list_, ch_list_, at_list_, ev_list_);
      found != nullptr)
    return found;
  return MdfBlock::Find(position);
}

uint64_t Hd4Block::Read(std::streambuf& buffer) {
  const uint64_t header_bytes = ReadHeader4(buffer, {"##HD"});
  // The whole data section must fit within the stated length before any of it is read.
  if (header_bytes + kHdDataBytes > block_length_) {
    throw std::runtime_error("Header block too short");
  }
  timestamp_.InitFromParent(this);
  timestamp_.Read(buffer);
  ReadNumber(buffer, time_class_);
  ReadNumber(buffer, flags_);
  uint8_t reserved = 0;
  // The reserved byte is read only to move past it.
  ReadNumber(buffer, reserved);
  ReadNumber(buffer, start_angle_);
  ReadNumber(buffer, start_distance_);
  // The file-history chain is read together with the header; data groups and attachments wait for
  // ReadMeasurementInfo.
  ReadLinkList(buffer, fh_list_, 1);
  ReadMdComment(buffer, 5);
  return header_bytes + kHdDataBytes;
}

void Hd4Block::ReadMeasurementInfo(std::streambuf& buffer) {
  // The channel groups of each data group follow, so the tree is complete down to the groups.
  ReadLinkList(buffer, dg_list_, 0);
  for (const auto& group : dg_list_) {
    if (group) group->ReadCgList(buffer);
  }
  ReadLinkList(buffer, at_list_, 3);
}

void Hd4Block::ReadEverythingButData(std::streambuf& buffer) {
  for (const auto& data_group : dg_list_) {
    if (!data_group) continue;
    for (const auto& channel_group : data_group->Cg4List()) {
      if (!channel_group) continue;
      channel_group->ReadCnList(buffer);
      channel_group->ReadSrList(buffer);
    }
  }
  // Hierarchies and events are read only here, after the channels; their links are resolved below,
  // once the index holds every block.
  Ch4Block::ReadTree(buffer, *this, Link(2), ch_list_);
  ReadLinkList(buffer, ev_list_, 4);

  // The index is built after every list has been read, because a reference may point into any of
  // them.
  const BlockIndex index = IndexBlocks();
  // Channels may share one array; its references resolve once.
  std::unordered_set<const Ca4Block*> arrays;
  for (const auto& data_group : dg_list_) {
    if (!data_group) continue;
    for (const auto& channel_group : data_group->Cg4List()) {
      if (!channel_group) continue;
      // Each channel, members of compositions included, resolves its attachments, its data link
      // and its array.
      channel_group->VisitChannels([&index, &arrays](Cn4Block& channel) {
        channel.FindAttachments(index);
        ResolveDataLink(channel, index);
        if (Ca4Block* array = channel.ArrayBlock(); array != nullptr) {
          ResolveArray(array, index, arrays);
        }
      });
    }
  }
  for (const auto& hierarchy : ch_list_) {
    if (hierarchy) hierarchy->FindReferencedBlocks(index);
  }
  for (const auto& event : ev_list_) {
    if (event) event->FindReferencedBlocks(index);
  }
  // Cycles can be found only after every event's references have become pointers.
  DropEventCycles(ev_list_);
}

// Resolves an array of a channel's composition and the arrays nested in it.
void Hd4Block::ResolveArray(Ca4Block* array, const BlockIndex& index,
                            std::unordered_set<const Ca4Block*>& resolved) {
  // The insert fails for an array already done, which both skips shared arrays and ends the
  // recursion for an array that nests itself.
  if (!resolved.insert(array).second) return;
  array->FindReferencedBlocks(index);
  for (const auto& composition : array->Compositions()) {
    // Only compositions that are arrays recurse; other kinds are left as they are.
    if (auto* nested = dynamic_cast<Ca4Block*>(composition.get()); nested != nullptr) {
      ResolveArray(nested, index, resolved);
    }
  }
}

// A data link names the VLSD group that carries a channel's values, or the channel that holds
// its lengths.
void Hd4Block::ResolveDataLink(Cn4Block& channel, const BlockIndex& index) {
  if (channel.DataLink() <= 0) return;  // most channels: no block to look up
  const MdfBlock* target = index.Find(channel.DataLink());
  if (target == nullptr) return;
  const std::string type = target->BlockType();
  // A CG target counts only for a variable-length channel, which stores that group's record id; a
  // CG that is not a Cg4Block gives 0. For other channel types a CG target is ignored.
  if (type == "CG" && channel.Type() == ChannelType::VariableLength) {
    const auto* vlsd_group = dynamic_cast<const Cg4Block*>(target);
    channel.VlsdRecordId(vlsd_group != nullptr ? vlsd_group->RecordId() : 0);
  } else if (type == "CN") {
    // A CN target becomes the channel's length channel, whatever the channel's type.
    channel.LengthChannel(dynamic_cast<const Cn4Block*>(target));
  }
}

// The blocks that links name: the header's lists, every channel group and every channel
// (members of compositions included) with its conversion.
BlockIndex Hd4Block::IndexBlocks() {
  BlockIndex index;
  // The header itself is indexed, so a link to it resolves too.
  index.Add(this);
  for (const auto& data_group : dg_list_) {
    if (!data_group) continue;
    index.Add(data_group.get());
    for (const auto& channel_group : data_group->Cg4List()) {
      if (!channel_group) continue;
      index.Add(channel_group.get());
      channel_group->VisitChannels([&index](Cn4Block& channel) {
        index.Add(&channel);
        index.Add(channel.ConversionBlock());
      });
    }
  }
  for (const auto& history : fh_list_) index.Add(history.get());
  for (const auto& hierarchy : ch_list_) {
    // Each hierarchy adds its own blocks to the index.
    if (hierarchy) hierarchy->AddToIndex(index);
  }
  for (const auto& attachment : at_list_) index.Add(attachment.get());
  for (const auto& event : ev_list_) index.Add(event.get());
  return index;
}

uint64_t Hd4Block::Write(std::streambuf& buffer) {
  // A block with a file position is rewritten in place: its header is skipped and its data fields
  // are overwritten.
  const bool is_new = FilePosition() <= 0;
  uint64_t bytes = 0;
  if (is_new) {
    block_id_ = "##HD";
    block_length_ = kHdLength;
    link_list_.resize(kHdLinks, 0);
    bytes = MdfBlock::Write(buffer);
  } else {
    bytes = SkipHeader(buffer);
  }
  // The fields go out in the same order in which Read takes them.
  timestamp_.InitFromParent(this);
  bytes += timestamp_.Write(buffer);
  bytes += WriteNumber(buffer, time_class_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, uint8_t{0});
  bytes += WriteNumber(buffer, start_angle_);
  bytes += WriteNumber(buffer, start_distance_);
  // Only a new block's size is patched; an existing block keeps the size it had.
  if (is_new) UpdateBlockSize(buffer, static_cast<int64_t>(bytes));

  WriteLinkList(buffer, fh_list_, 1, 0);
  WriteMdComment(buffer, 5);
  WriteLinkList(buffer, at_list_, 3, 0);
  WriteLinkList(buffer, ch_list_, 2, 0);
  WriteLinkList(buffer, ev_list_, 4, 0);
  WriteLinkList(buffer, dg_list_, 0, 1);
  // Hierarchies and events name groups and channels: their links follow the written blocks.
  for (const auto& hierarchy : ch_list_) {
    if (hierarchy) hierarchy->UpdateReferenceLinks(buffer);
  }
  for (const auto& event : ev_list_) {
    if (event) event->UpdateReferenceLinks(buffer);
  }
  // A lost attachment must not cost the measurement: it is reported once the rest is written.
  for (const auto& attachment : at_list_) {
    if (attachment && attachment->FilePosition() <= 0) {
      throw std::runtime_error("Failed to write attachment");
    }
  }
  return bytes;
}

void Hd4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("First DG", FormatHex(Link(0)), "Link to first data group", PropertyRowKind::Link);
  dest.AppendRow("First FH", FormatHex(Link(1)), "Link to first file history",
                 PropertyRowKind::Link);
  dest.AppendRow("First CH", FormatHex(Link(2)), "Link to first channel hierarchy",
                 PropertyRowKind::Link);
  dest.AppendRow("First AT", FormatHex(Link(3)), "Link to first attachment", PropertyRowKind::Link);
  dest.AppendRow("First EV", FormatHex(Link(4)), "Link to first event", PropertyRowKind::Link);
  dest.AppendRow("Comment MD", FormatHex(Link(5)), CommentSummary(), PropertyRowKind::Link);
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  timestamp_.ListProperties(dest);
  switch (time_class_) {
    case 0: dest.AppendRow("Time Source", "PC Time"); break;
    case 10: dest.AppendRow("Time Source", "External"); break;
    case 16: dest.AppendRow("Time Source", "NTP/PTP"); break;
    default: break;
  }
  char flags[8];
  // "0x", two hex digits and the terminator need 5 bytes, so the 8-byte buffer always holds the
  // text.
  std::snprintf(flags, sizeof flags, "0x%02X", flags_);
  dest.AppendRow("Flags", flags);
  dest.AppendRow("Start Angle [rad]", DoubleText(start_angle_));
  dest.AppendRow("Start Distance [m]", DoubleText(start_distance_));
  // The comment's own rows come last, after the header's rows.
  if (const MdfBlock* comment = Comment(); comment != nullptr) comment->ListProperties(dest);
}

}  // namespace mdf::detail
