/*
 * Reads, links and writes the MDF 4 channel-hierarchy tree. Each CH block has four fixed links
 * (next, first child, name, comment) followed by one data-group, channel-group and channel link
 * per element. Reading follows sibling chains and each block's child chain through one shared
 * TreeRead. A position seen twice, or a level deeper than kMaxDepth, is cut and reported in a
 * single warning. FindReferencedBlocks turns element links into interface pointers through a
 * BlockIndex, Write turns them back into positions, and UpdateReferenceLinks later fills element
 * links whose targets had no position yet.
 */
#include "ch4block.h"

#include <algorithm>
#include <stdexcept>

#include "blockindex.h"
#include "childblocks.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "propertyrow.h"

namespace mdf::detail {
namespace {

constexpr uint64_t kFixedLinks = 4;
// Data after the links: a 4-byte element count, a 1-byte type and 3 reserved bytes.
constexpr uint64_t kDataBytes = 8;

// A missing target becomes link value 0.
int64_t PositionOf(const IBlock* block) { return block != nullptr ? block->FilePosition() : 0; }

}  // namespace

Ch4Block::Ch4Block() { block_id_ = "##CH"; }

Ch4Block::~Ch4Block() = default;

void Ch4Block::Description(const std::string& description) { SetMdComment(description); }

IChannelHierarchy* Ch4Block::CreateChannelHierarchy() {
  return AdoptChild(*this, ch_list_, std::make_unique<Ch4Block>());
}

std::vector<IChannelHierarchy*> Ch4Block::ChannelHierarchies() const {
  return InterfaceList<IChannelHierarchy>(ch_list_);
}

uint64_t Ch4Block::ElementLinkCount() const {
  const uint64_t links = link_list_.size();
  if (links <= kFixedLinks) return 0;
  // Element j needs its data-group link 4 + 3j inside the list.
  return std::min<uint64_t>(nof_elements_, (links - kFixedLinks + 2) / 3);
}

MdfBlock* Ch4Block::Find(int64_t position) const {
  if (MdfBlock* found = FindInChildren(position, ch_list_); found != nullptr) return found;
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
  TreeRead tree;
  // The block's own start is marked as seen, so a child chain leading back to it is cut.
  tree.seen.insert(GetStreamPosition(buffer));
  const uint64_t bytes = ReadNested(buffer, tree, 0);
  ReportCuts(tree);
  return bytes;
}

void Ch4Block::ReadTree(std::streambuf& buffer, MdfBlock& parent, int64_t first,
                        std::vector<std::unique_ptr<Ch4Block>>& list) {
  // A filled list is left as it is. Each call starts a fresh TreeRead that covers the whole tree.
  if (!list.empty()) return;
  TreeRead tree;
  ReadChain(buffer, parent, first, list, tree, 0);
  ReportCuts(tree);
}

void Ch4Block::ReadChain(std::streambuf& buffer, MdfBlock& parent, int64_t first,
                         std::vector<std::unique_ptr<Ch4Block>>& list, TreeRead& tree,
                         size_t depth) {
  for (int64_t position = first; position > 0;) {
    // A repeated position or an over-deep level ends only this chain; the first such position is
    // kept for the warning.
    if (depth > kMaxDepth || !tree.seen.insert(position)) {
      if (tree.cuts++ == 0) tree.first_cut = position;
      return;
    }
    auto block = std::make_unique<Ch4Block>();
    block->InitFromParent(&parent);
    SeekToBlock(buffer, position);
    block->ReadNested(buffer, tree, depth);
    position = block->Link(0);
    // The block joins the list only after its whole subtree has been read.
    list.push_back(std::move(block));
  }
}

void Ch4Block::ReportCuts(const TreeRead& tree) {
  if (tree.cuts == 0) return;
  MDF_WARNING() << "Channel hierarchy: " << tree.cuts
                << " links lead back to blocks already read or too deep (first at "
                << FormatHex(tree.first_cut) << "); those chains end there";
}

uint64_t Ch4Block::ReadNested(std::streambuf& buffer, TreeRead& tree, size_t depth) {
  const uint64_t header = ReadHeader4(buffer, {"##CH"});
  // The 8 data bytes must fit after the header.
  if (block_length_ - header < kDataBytes) {
    throw std::runtime_error("Channel hierarchy block too short at " + FormatHex(file_position_));
  }
  ReadNumber(buffer, nof_elements_);
  ReadNumber(buffer, type_);
  std::vector<uint8_t> reserved;
  ReadBytes(buffer, reserved, 3);
  name_ = ReadTx4(buffer, 2);
  ReadMdComment(buffer, 3);
  // Children are read one level deeper, through the same TreeRead.
  if (ch_list_.empty()) ReadChain(buffer, *this, Link(1), ch_list_, tree, depth + 1);
  return header + kDataBytes;
}

void Ch4Block::FindReferencedBlocks(const BlockIndex& index) {
  // Rebuilt from the links. A link the index cannot resolve, or one naming a block of another
  // type, leaves a null pointer in that slot.
  element_list_.clear();
  const uint64_t elements = ElementLinkCount();
  for (uint64_t j = 0; j < elements; ++j) {
    const uint64_t link = kFixedLinks + 3 * j;
    ChannelReference reference;
    reference.data_group = dynamic_cast<IDataGroup*>(index.Find(Link(link)));
    reference.channel_group = dynamic_cast<IChannelGroup*>(index.Find(Link(link + 1)));
    reference.channel = dynamic_cast<IChannel*>(index.Find(Link(link + 2)));
    element_list_.push_back(reference);
  }
  for (const auto& child : ch_list_) {
    if (child) child->FindReferencedBlocks(index);
  }
}

void Ch4Block::AddToIndex(BlockIndex& index) {
  index.Add(this);
  for (const auto& child : ch_list_) {
    if (child) child->AddToIndex(index);
  }
}

uint64_t Ch4Block::Write(std::streambuf& buffer) {
  if (FilePosition() > 0) {
    // For a block already in the file, only the child list is passed on; its own bytes are not
    // rewritten.
    WriteLinkList(buffer, ch_list_, 1, 0);
    return block_length_;
  }
  // Caps the element count so that 4 + 3 × count links still fit in 32 bits.
  if (element_list_.size() > (UINT32_MAX - kFixedLinks) / 3) {
    throw std::runtime_error("Too many channel hierarchy elements");
  }
  nof_elements_ = static_cast<uint32_t>(element_list_.size());
  block_id_ = "##CH";
  const uint64_t links = kFixedLinks + 3ULL * nof_elements_;
  // 24 header bytes, 8 bytes per link and 8 data bytes: 2 elements give 10 links and 112 bytes.
  block_length_ = 24 + 8 * links + kDataBytes;
  link_list_.resize(links, 0);
  for (uint64_t j = 0; j < nof_elements_; ++j) {
    const ChannelReference& element = element_list_[j];
    const uint64_t index = kFixedLinks + 3 * j;
    // Targets not yet written store 0 here, and UpdateReferenceLinks fills them in later.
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
      // Patches only links that are still 0 or negative and whose target now has a position, so a
      // written link is never replaced.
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
  // Children are visited whether or not this block is already in the file.
  for (const auto& child : ch_list_) {
    if (child) child->UpdateReferenceLinks(buffer);
  }
}

}  // namespace mdf::detail
