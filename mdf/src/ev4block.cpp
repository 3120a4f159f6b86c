/*
 * Reads, writes and lists EV blocks. An EV block has five fixed links (next, parent, range, name,
 * comment), then scope links, attachment links and an optional group-name link, followed by 32
 * data bytes. Read stores the counts and texts. FindReferencedBlocks later turns link positions
 * into block pointers through a BlockIndex, and DropEventCycles clears parent or range references
 * that would form a loop. Write builds the links from the in-memory lists. UpdateReferenceLinks
 * fills links that were written as 0 once their targets have file positions. Free functions turn
 * the event enums into labels.
 */
#include "ev4block.h"

#include <limits>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "at4block.h"
#include "blockindex.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/mdflogstream.h"
#include "propertyrow.h"

namespace mdf::detail {
namespace {

constexpr uint64_t kFixedLinks = 5;
constexpr uint64_t kDataBytes = 32;
constexpr uint8_t kPostFlag = 0x01;
constexpr uint8_t kGroupNameFlag = 0x02;

// Pointers that are not IBlock-derived land here and are taken as MdfBlock. Null gives 0, the
// empty link.
int64_t PositionOf(const void* block) {
  return block != nullptr ? static_cast<const MdfBlock*>(block)->FilePosition() : 0;
}

// For IBlock-derived pointers, the conversion to a base pointer beats the conversion to void*, so
// this overload is chosen.
int64_t PositionOf(const IBlock* block) { return block != nullptr ? block->FilePosition() : 0; }

}  // namespace

std::string EventTypeText(EventType type) {
  switch (type) {
    case EventType::Recording: return "Recording";
    case EventType::RecordingInterrupt: return "Recording Interrupt";
    case EventType::AcquisitionInterrupt: return "Acquisition Interrupt";
    case EventType::StartRecording: return "Start Recording";
    case EventType::StopRecording: return "Stop Recording";
    case EventType::Trigger: return "Trigger";
    case EventType::Marker: return "Marker";
  }
  return "Unknown";
}

std::string EventSyncTypeText(EventSyncType type) {
  switch (static_cast<uint8_t>(type)) {
    // Sync type 0 has an empty label. Codes above 4 read from a file show as "Unknown".
    case 0: return {};
    case 1: return "Time Calculated";
    case 2: return "Angle Calculated";
    case 3: return "Distance Calculated";
    case 4: return "Index Calculated";
    default: return "Unknown";
  }
}

std::string EventRangeTypeText(EventRangeType type) {
  switch (type) {
    case EventRangeType::Point: return "Point";
    case EventRangeType::Begin: return "Begin";
    case EventRangeType::End: return "End";
  }
  return "Unknown";
}

std::string EventCauseText(EventCause cause) {
  switch (cause) {
    case EventCause::Other: return "Other";
    case EventCause::Error: return "Error";
    case EventCause::Tool: return "Tool";
    case EventCause::Script: return "Script";
    case EventCause::User: return "User";
  }
  return "Unknown";
}

Ev4Block::Ev4Block() { block_id_ = "##EV"; }

void Ev4Block::AddScope(const IChannelGroup* scope) {
  // The dynamic_cast gives null for a scope that is not an MdfBlock, and AddScopeBlock drops null.
  AddScopeBlock(dynamic_cast<const MdfBlock*>(scope));
}

void Ev4Block::AddScope(const IChannel* scope) {
  AddScopeBlock(dynamic_cast<const MdfBlock*>(scope));
}

void Ev4Block::AddScopeBlock(const MdfBlock* block) {
  if (block != nullptr) scope_list_.push_back(block);
}

void Ev4Block::AddAttachment(const IAttachment* attachment) {
  if (attachment != nullptr) attachment_list_.push_back(attachment);
}

uint64_t Ev4Block::ScopeLinks() const {
  const uint64_t links = link_list_.size();
  // Stored counts are capped by the links really read. For example, 7 links and 4 declared scopes
  // give min(4, 2) = 2 usable scope links.
  return links > kFixedLinks ? std::min<uint64_t>(nof_scopes_, links - kFixedLinks) : 0;
}

uint64_t Ev4Block::AttachmentLinks() const {
  const uint64_t first = kFixedLinks + nof_scopes_;
  const uint64_t links = link_list_.size();
  // Attachment links start after all declared scopes, even when fewer scope links exist.
  return links > first ? std::min<uint64_t>(nof_attachments_, links - first) : 0;
}

void Ev4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Next EV", FormatHex(Link(0)), "Link to next event", PropertyRowKind::Link);
  dest.AppendRow("Parent EV", FormatHex(Link(1)), "Reference to parent event",
                 PropertyRowKind::Link);
  dest.AppendRow("Range EV", FormatHex(Link(2)), "Reference to range begin event",
                 PropertyRowKind::Link);
  dest.AppendRow("Name TX", FormatHex(Link(3)), name_, PropertyRowKind::Link);
  dest.AppendRow("Comment MD", FormatHex(Link(4)), CommentSummary(), PropertyRowKind::Link);
  // Rows follow the stored counts, but never more rows than the block has links.
  const uint64_t scope_rows = std::min<uint64_t>(nof_scopes_, link_count_);
  for (uint64_t i = 0; i < scope_rows; ++i) {
    dest.AppendRow("Scope CG/CN", FormatHex(Link(kFixedLinks + i)), "Reference to scope ",
                   PropertyRowKind::Link);
  }
  const uint64_t attachment_rows = std::min<uint64_t>(nof_attachments_, link_count_);
  for (uint64_t j = 0; j < attachment_rows; ++j) {
    // Attachment rows start after the declared scope count, matching the layout used by Read and
    // Write.
    dest.AppendRow("Attachment AT", FormatHex(Link(kFixedLinks + nof_scopes_ + j)),
                   "Reference to attachments ", PropertyRowKind::Link);
  }
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Name", name_);
  dest.AppendRow("Event Type", EventTypeText(type_));
  dest.AppendRow("Sync Type", EventSyncTypeText(sync_type_));
  dest.AppendRow("Range Type", EventRangeTypeText(range_type_));
  dest.AppendRow("Cause", EventCauseText(cause_));
  dest.AppendRow("Flags", (flags_ & kPostFlag) != 0 ? "Post" : "");
  dest.AppendRow("Nof Scopes", std::to_string(nof_scopes_));
  dest.AppendRow("Nof Attachments", std::to_string(nof_attachments_));
  dest.AppendRow("Creator Index", std::to_string(creator_index_));
  dest.AppendRow("Sync Base Value", std::to_string(sync_base_value_));
  std::ostringstream factor;
  factor << sync_factor_;
  dest.AppendRow("Sync Factor", factor.str());
  if (md_comment_) md_comment_->ListProperties(dest);
}

uint64_t Ev4Block::Read(std::streambuf& buffer) {
  const uint64_t header = ReadHeader4(buffer, {"##EV"});
  // A block too short for the 32 data bytes is rejected before any field is read.
  if (block_length_ - header < kDataBytes) {
    throw std::runtime_error("Event block too short at " + FormatHex(file_position_));
  }
  uint8_t code = 0;
  ReadNumber(buffer, code);
  // The codes are cast without a range check; the text helpers show unknown values as "Unknown".
  type_ = static_cast<EventType>(code);
  ReadNumber(buffer, code);
  sync_type_ = static_cast<EventSyncType>(code);
  ReadNumber(buffer, code);
  range_type_ = static_cast<EventRangeType>(code);
  ReadNumber(buffer, code);
  cause_ = static_cast<EventCause>(code);
  ReadNumber(buffer, flags_);
  std::vector<uint8_t> reserved;
  ReadBytes(buffer, reserved, 3);
  ReadNumber(buffer, nof_scopes_);
  ReadNumber(buffer, nof_attachments_);
  ReadNumber(buffer, creator_index_);
  ReadNumber(buffer, sync_base_value_);
  ReadNumber(buffer, sync_factor_);
  name_ = ReadTx4(buffer, 3);
  // The group-name link follows the scopes and attachments. It is read only when that link exists,
  // whatever the flag says.
  const uint64_t group_link = kFixedLinks + nof_scopes_ + nof_attachments_;
  if (group_link < link_list_.size()) group_name_ = ReadTx4(buffer, group_link);
  ReadMdComment(buffer, 4);
  return header + kDataBytes;
}

void Ev4Block::FindReferencedBlocks(const BlockIndex& index) {
  // A link to a block that is not an event gives null here.
  parent_event_ = dynamic_cast<const Ev4Block*>(index.Find(Link(1)));
  range_event_ = dynamic_cast<const Ev4Block*>(index.Find(Link(2)));
  scope_list_.clear();
  const uint64_t scopes = ScopeLinks();
  for (uint64_t i = 0; i < scopes; ++i) {
    // Scopes are kept as whatever block the index finds, with no type check.
    scope_list_.push_back(index.Find(Link(kFixedLinks + i)));
  }
  attachment_list_.clear();
  const uint64_t attachments = AttachmentLinks();
  for (uint64_t j = 0; j < attachments; ++j) {
    const auto* block =
        dynamic_cast<const At4Block*>(index.Find(Link(kFixedLinks + nof_scopes_ + j)));
    attachment_list_.push_back(block);
  }
}

// A depth-first walk over the parent and range references: a reference to an event still on
// the walk's path closes a cycle. Every event and reference is visited once.
void DropEventCycles(const std::vector<std::unique_ptr<Ev4Block>>& events) {
  // New means not reached yet, OnPath means on the current walk, and Done means fully explored.
  enum class Visit : uint8_t { New, OnPath, Done };
  struct Node {
    Ev4Block* block;
    Visit visit;
  };
  // The nodes are keyed by IEvent* so that ParentEvent and RangeEvent results can be looked up. No
  // insertions follow this loop, so Node pointers stay valid.
  std::unordered_map<const IEvent*, Node> nodes;
  for (const auto& event : events) {
    if (event) nodes.emplace(event.get(), Node{event.get(), Visit::New});
  }
  struct Step {
    Node* node;
    int reference;  // 0 parent, 1 range, 2 done
  };
  std::vector<Step> path;
  for (const auto& event : events) {
    if (!event) continue;
    Node& root = nodes.at(event.get());
    if (root.visit != Visit::New) continue;
    root.visit = Visit::OnPath;
    path.push_back({&root, 0});
    while (!path.empty()) {
      // The step reference is used only before any push_back, which could move the path storage.
      Step& step = path.back();
      Ev4Block& from = *step.node->block;
      // The post-increment means the next pass over this step takes its next reference: parent,
      // then range, then finish.
      const int reference = step.reference++;
      if (reference == 2) {
        step.node->visit = Visit::Done;
        path.pop_back();
        continue;
      }
      const IEvent* to = reference == 0 ? from.ParentEvent() : from.RangeEvent();
      const auto target = to != nullptr ? nodes.find(to) : nodes.end();
      if (target == nodes.end()) continue;  // none, or an event of no list: not followed
      // A Done target is skipped; it was fully explored and lies on no current path.
      if (target->second.visit == Visit::New) {
        target->second.visit = Visit::OnPath;
        path.push_back({&target->second, 0});
      } else if (target->second.visit == Visit::OnPath) {
        MDF_WARNING() << "Event at " << FormatHex(from.FilePosition()) << ": its "
                      << (reference == 0 ? "parent" : "range") << " reference to "
                      << FormatHex(to->FilePosition()) << " closes a cycle and is dropped";
        // For example, if A's parent is B and B's parent is A, the walk goes A then B. B's parent
        // reference finds A on the path, so B's parent is cleared.
        if (reference == 0) {
          from.ParentEvent(nullptr);
        } else {
          from.RangeEvent(nullptr);
        }
      }
    }
  }
}

uint64_t Ev4Block::Write(std::streambuf& buffer) {
  // A block already on disk is not rewritten.
  if (FilePosition() > 0) return block_length_;
  // The file stores the attachment count in 16 bits and the scope count in 32 bits.
  if (attachment_list_.size() > std::numeric_limits<uint16_t>::max()) {
    throw std::runtime_error("Too many attachments for one event");
  }
  if (scope_list_.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("Too many scopes for one event");
  }
  nof_scopes_ = static_cast<uint32_t>(scope_list_.size());
  nof_attachments_ = static_cast<uint16_t>(attachment_list_.size());
  const bool has_group_name = !group_name_.empty();
  // The group-name flag follows whether a group name will be written.
  flags_ = has_group_name ? static_cast<uint8_t>(flags_ | kGroupNameFlag)
                          : static_cast<uint8_t>(flags_ & ~kGroupNameFlag);
  // For example, 2 scopes, 1 attachment and a group name give 5 + 2 + 1 + 1 = 9 links. The length
  // is then 24 + 72 + 32 = 128 bytes.
  const uint64_t links = kFixedLinks + nof_scopes_ + nof_attachments_ + (has_group_name ? 1 : 0);
  block_id_ = "##EV";
  block_length_ = 24 + 8 * links + kDataBytes;
  // Existing links, such as next event in slot 0, keep their values.
  link_list_.resize(links, 0);
  link_list_[1] = PositionOf(parent_event_);
  link_list_[2] = PositionOf(range_event_);
  for (uint64_t i = 0; i < nof_scopes_; ++i) {
    link_list_[kFixedLinks + i] = PositionOf(scope_list_[i]);
  }
  for (uint64_t j = 0; j < nof_attachments_; ++j) {
    link_list_[kFixedLinks + nof_scopes_ + j] = PositionOf(attachment_list_[j]);
  }
  // The name, group name and comment are set through slots 3, the last slot and 4 before
  // MdfBlock::Write outputs the link list.
  WriteTx4(buffer, 3, name_);
  if (has_group_name) WriteTx4(buffer, links - 1, group_name_);
  WriteMdComment(buffer, 4);

  uint64_t bytes = MdfBlock::Write(buffer);
  for (const uint8_t code :
       {static_cast<uint8_t>(type_), static_cast<uint8_t>(sync_type_),
        static_cast<uint8_t>(range_type_), static_cast<uint8_t>(cause_), flags_}) {
    bytes += WriteNumber(buffer, code);
  }
  bytes += WriteZeroBytes(buffer, 3);
  bytes += WriteNumber(buffer, nof_scopes_);
  bytes += WriteNumber(buffer, nof_attachments_);
  bytes += WriteNumber(buffer, creator_index_);
  bytes += WriteNumber(buffer, sync_base_value_);
  bytes += WriteNumber(buffer, sync_factor_);
  UpdateBlockSize(buffer, static_cast<int64_t>(bytes));
  return bytes;
}

void Ev4Block::UpdateReferenceLinks(std::streambuf& buffer) {
  // Only a block already in the file has links to patch.
  if (FilePosition() <= 0) return;
  const auto patch = [this, &buffer](uint64_t index, int64_t position) {
    // Only links still at 0 or below are patched, and only with a target that now has a position.
    // Links set at write time are never overwritten.
    if (index < link_list_.size() && link_list_[index] <= 0 && position > 0) {
      UpdateLink(buffer, index, position);
    }
  };
  patch(1, PositionOf(parent_event_));
  patch(2, PositionOf(range_event_));
  // Bounded by both the list and the written count, so no index goes past the links the block has.
  const uint64_t scopes = std::min<uint64_t>(scope_list_.size(), nof_scopes_);
  for (uint64_t i = 0; i < scopes; ++i) patch(kFixedLinks + i, PositionOf(scope_list_[i]));
  const uint64_t attachments = std::min<uint64_t>(attachment_list_.size(), nof_attachments_);
  for (uint64_t j = 0; j < attachments; ++j) {
    patch(kFixedLinks + nof_scopes_ + j, PositionOf(attachment_list_[j]));
  }
}

}  // namespace mdf::detail
