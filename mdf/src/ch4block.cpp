#include "ch4block.h"

#include <algorithm>
#include <stdexcept>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "propertyrow.h"

namespace mdf::detail {
namespace {

constexpr uint64_t kFixedLinks = 4;
constexpr uint64_t kDataBytes = 8;

int64_t PositionOf(const IBlock* block) { return block != nullptr ? block->FilePosition() : 0; }

}  // namespace

Ch4Block::Ch4Block() { block_id_ = "##CH"; }

Ch4Block::~Ch4Block() = default;

void Ch4Block::Description(const std::string& description) { SetMdComment(description); }

IChannelHierarchy* Ch4Block::CreateChannelHierarchy() {
  auto child = std::make_unique<Ch4Block>();
  child->InitFromParent(this);
  ch_list_.push_back(std::move(child));
  return ch_list_.back().get();
}

std::vector<IChannelHierarchy*> Ch4Block::ChannelHierarchies() const {
  std::vector<IChannelHierarchy*> list;
  for (const auto& child : ch_list_) list.push_back(child.get());
  return list;
}

uint64_t Ch4Block::ElementLinkCount() const {
  const uint64_t links = link_list_.size();
  if (links <= kFixedLinks) return 0;
  // Element j needs its data-group link 4 + 3j inside the list.
  return std::min<uint64_t>(nof_elements_, (links - kFixedLinks + 2) / 3);
}

MdfBlock* Ch4Block::Find(int64_t position) const {
  for (const auto& child : ch_list_) {
    if (!child) continue;
    if (MdfBlock* found = child->Find(position); found != nullptr) return found;
  }
  return MdfBlock::Find(position);
}

void Ch4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Next CH", FormatHex(Link(0)), "", PropertyRowKind::Link);
  dest.AppendRow("First CH", FormatHex(Link(1)), "", PropertyRowKind::Link);
  dest.AppendRow("Name TX", FormatHex(Link(2)), name_, PropertyRowKind::Link);
  dest.AppendRow("Comment MD", FormatHex(Link(3)), CommentSummary(), PropertyRowKind::Link);
  const uint64_t elements = ElementLinkCount();
  for (uint64_t j = 0; j < elements; ++j) {
    const uint64_t index = kFixedLinks + 3 * j;
    dest.AppendRow("Reference DG", FormatHex(Link(index)), "", PropertyRowKind::Link);
    dest.AppendRow("Reference CG", FormatHex(Link(index + 1)), "", PropertyRowKind::Link);
    dest.AppendRow("Reference CN", FormatHex(Link(index + 2)), "", PropertyRowKind::Link);
  }
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Nof Elements", std::to_string(nof_elements_));
  dest.AppendRow("Type", std::to_string(type_));
  if (md_comment_) md_comment_->ListProperties(dest);
}

uint64_t Ch4Block::Read(std::streambuf& buffer) {
  std::unordered_set<int64_t> seen;
  return ReadNested(buffer, seen, 0);
}

uint64_t Ch4Block::ReadNested(std::streambuf& buffer, std::unordered_set<int64_t>& seen,
                              size_t depth) {
  const uint64_t header = ReadHeader4(buffer, {"##CH"});
  seen.insert(file_position_);
  if (block_length_ - header < kDataBytes) {
    throw std::runtime_error("Channel hierarchy block too short at " + FormatHex(file_position_));
  }
  ReadNumber(buffer, nof_elements_);
  ReadNumber(buffer, type_);
  std::vector<uint8_t> reserved;
  ReadBytes(buffer, reserved, 3);
  name_ = ReadTx4(buffer, 2);
  ReadMdComment(buffer, 3);
  if (ch_list_.empty() && Link(1) > 0) {
    if (depth >= kMaxDepth) {
      throw std::runtime_error("Channel hierarchy nested too deep at " + FormatHex(file_position_));
    }
    for (int64_t position = Link(1); position > 0;) {
      if (seen.count(position) != 0) {
        throw std::runtime_error("Channel hierarchy loops back to " + FormatHex(position));
      }
      auto child = std::make_unique<Ch4Block>();
      child->InitFromParent(this);
      SeekToBlock(buffer, position);
      child->ReadNested(buffer, seen, depth + 1);
      position = child->Link(0);
      ch_list_.push_back(std::move(child));
    }
  }
  return header + kDataBytes;
}

void Ch4Block::FindReferencedBlocks(const MdfBlock& header) {
  element_list_.clear();
  const uint64_t elements = ElementLinkCount();
  for (uint64_t j = 0; j < elements; ++j) {
    const uint64_t index = kFixedLinks + 3 * j;
    ChannelReference reference;
    reference.data_group = dynamic_cast<IDataGroup*>(header.Find(Link(index)));
    reference.channel_group = dynamic_cast<IChannelGroup*>(header.Find(Link(index + 1)));
    reference.channel = dynamic_cast<IChannel*>(header.Find(Link(index + 2)));
    element_list_.push_back(reference);
  }
  for (const auto& child : ch_list_) {
    if (child) child->FindReferencedBlocks(header);
  }
}

uint64_t Ch4Block::Write(std::streambuf& buffer) {
  if (FilePosition() > 0) {
    WriteLinkList(buffer, ch_list_, 1, 0);
    return block_length_;
  }
  if (element_list_.size() > (UINT32_MAX - kFixedLinks) / 3) {
    throw std::runtime_error("Too many channel hierarchy elements");
  }
  nof_elements_ = static_cast<uint32_t>(element_list_.size());
  block_id_ = "##CH";
  const uint64_t links = kFixedLinks + 3ULL * nof_elements_;
  block_length_ = 24 + 8 * links + kDataBytes;
  link_list_.resize(links, 0);
  for (uint64_t j = 0; j < nof_elements_; ++j) {
    const ChannelReference& element = element_list_[j];
    const uint64_t index = kFixedLinks + 3 * j;
    link_list_[index] = PositionOf(element.data_group);
    link_list_[index + 1] = PositionOf(element.channel_group);
    link_list_[index + 2] = PositionOf(element.channel);
  }
  WriteTx4(buffer, 2, name_);
  WriteMdComment(buffer, 3);
  WriteLinkList(buffer, ch_list_, 1, 0);

  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, nof_elements_);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteZeroBytes(buffer, 3);
  UpdateBlockSize(buffer, static_cast<int64_t>(bytes));
  return bytes;
}

void Ch4Block::UpdateReferenceLinks(std::streambuf& buffer) {
  if (FilePosition() > 0) {
    const uint64_t elements = std::min<uint64_t>(element_list_.size(), ElementLinkCount());
    const auto patch = [this, &buffer](uint64_t index, int64_t position) {
      if (index < link_list_.size() && link_list_[index] <= 0 && position > 0) {
        UpdateLink(buffer, index, position);
      }
    };
    for (uint64_t j = 0; j < elements; ++j) {
      const ChannelReference& element = element_list_[j];
      const uint64_t index = kFixedLinks + 3 * j;
      patch(index, PositionOf(element.data_group));
      patch(index + 1, PositionOf(element.channel_group));
      patch(index + 2, PositionOf(element.channel));
    }
  }
  for (const auto& child : ch_list_) {
    if (child) child->UpdateReferenceLinks(buffer);
  }
}

}  // namespace mdf::detail
