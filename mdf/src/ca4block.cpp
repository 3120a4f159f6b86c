/*
 * Reads, writes and lists the MDF 4 channel-array block. ReadNested reads the fixed fields, then
 * the dimension sizes, the axis values and the cycle counts, checking each list against the room
 * left in the block before allocating it, and then follows link 0 into the composition, with a
 * depth limit and a set of seen positions. FindReferencedBlocks later turns the remaining links
 * into data group, channel group and channel references through a block index. Write and
 * ListProperties lay those links out in the same order: composition, data links, dynamic size,
 * input quantity, output, comparison, axis conversions, axes.
 */
#include "ca4block.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

#include "blockindex.h"
#include "cg4block.h"
#include "childblocks.h"
#include "cn4block.h"
#include "composition.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "propertyrow.h"

namespace mdf::detail {
namespace {

// Sum of the fixed fields read after the header: 1 + 1 + 2 + 4 + 4 + 4 bytes.
constexpr uint64_t kFixedBytes = 16;  // type .. invalidation bit position base

// Clamps at the maximum instead of wrapping, so a sum built from huge sizes in a file fails any
// room check rather than wrapping to a small number; for example max - 1 plus 5 gives max.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// A zero factor gives 0; otherwise an overflowing product is clamped to the maximum, so 2^32 times
// 2^32 gives max instead of wrapping to 0.
uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

// Every size error names the block by its file position in hex.
[[noreturn]] void ThrowSize(const char* what, int64_t position) {
  throw std::runtime_error(std::string("Channel array ") + what + " at " + FormatHex(position));
}

// The first non-empty text, falling back to the third even when it is empty.
std::string FirstNonEmpty(const std::string& first, const std::string& second,
                          const std::string& third) {
  return !first.empty() ? first : (!second.empty() ? second : third);
}

}  // namespace

// Maps the array type codes 0 to 4 to names; any other code shows as Unknown.
std::string ArrayTypeText(uint8_t type) {
  switch (type) {
    case 0: return "Array";
    case 1: return "Scaling Axis";
    case 2: return "Look-Up";
    case 3: return "Interval Axis";
    case 4: return "Classification Result";
    default: return "Unknown";
  }
}

// Picks the label by block type, preferring name, then description, then comment summary. A CC
// block that is not a conversion shows as 1:1, and other failed casts show as an invalid link. Any
// exception thrown while the text is built is turned into text, so a listing never throws here.
std::string LinkedBlockText(const MdfBlock* block) {
  if (block == nullptr) return {};
  try {
    const std::string type = block->BlockType();
    if (type == "DG") {
      const auto* group = dynamic_cast<const IDataGroup*>(block);
      if (group == nullptr) return "DG: Invalid link";
      return "DG: " + FirstNonEmpty(group->Description(), block->CommentSummary(), {});
    }
    if (type == "CG") {
      const auto* group = dynamic_cast<const IChannelGroup*>(block);
      if (group == nullptr) return "CG: Invalid link";
      return "CG: " + FirstNonEmpty(group->Name(), group->Description(), block->CommentSummary());
    }
    if (type == "CN") {
      const auto* channel = dynamic_cast<const IChannel*>(block);
      if (channel == nullptr) return "CN: Invalid link";
      return "CN: " +
             FirstNonEmpty(channel->Name(), channel->Description(), block->CommentSummary());
    }
    if (type == "CC") {
      const auto* conversion = dynamic_cast<const IChannelConversion*>(block);
      if (conversion == nullptr) return "CC: 1:1";
      return "CC: " +
             FirstNonEmpty(conversion->Name(), conversion->Description(), block->CommentSummary());
    }
    if (type == "CA") {
      const auto* array = dynamic_cast<const IChannelArray*>(block);
      if (array == nullptr) return "CA: Invalid link";
      return "CA: " + ArrayTypeText(array->Type());
    }
    return type + ": " + block->CommentSummary();
  } catch (const std::exception& error) {
    return std::string("Link error. Error: ") + error.what();
  }
}

Ca4Block::Ca4Block() { block_id_ = "##CA"; }

Ca4Block::~Ca4Block() = default;

// Keeps the dimension count in step with the list; passing the block's own list only recounts.
void Ca4Block::DimensionSizes(const std::vector<uint64_t>& sizes) {
  if (&sizes != &dim_size_list_) dim_size_list_ = sizes;
  nof_dimensions_ = static_cast<uint16_t>(dim_size_list_.size());
}

// A dimension past the end reads as 0.
uint64_t Ca4Block::DimensionSize(uint64_t dimension) const {
  return dimension < dim_size_list_.size() ? dim_size_list_[dimension] : 0;
}

uint64_t Ca4Block::DimensionSum() const {
  uint64_t sum = 0;
  for (const uint64_t size : dim_size_list_) sum = SaturatingAdd(sum, size);
  return sum;
}

// A zero size counts as 1, so sizes {3, 0, 4} give 12 and an empty list gives 1.
uint64_t Ca4Block::DimensionProduct() const {
  uint64_t product = 1;
  for (const uint64_t size : dim_size_list_)
    product = SaturatingMultiply(product, size == 0 ? 1 : size);
  return product;
}

// With fixed axes the list holds one value per index of every dimension, so sizes {2, 3} need 5
// values. It only grows, padding with 0.0, and never shrinks.
std::vector<double>& Ca4Block::AxisValues() {
  const uint64_t sum = DimensionSum();
  if ((flags_ & ArrayFlag::FixedAxis) != 0 && sum != 0 && axis_value_list_.size() < sum) {
    axis_value_list_.resize(sum, 0.0);
  }
  return axis_value_list_;
}

// Channel-group and data-group templates hold one cycle count per element; the list grows to the
// product with zeros and never shrinks.
std::vector<uint64_t>& Ca4Block::CycleCounts() {
  if (HasCycleCounts() && cycle_count_list_.size() < DimensionProduct()) {
    cycle_count_list_.resize(DimensionProduct(), 0);
  }
  return cycle_count_list_;
}

bool Ca4Block::HasCycleCounts() const {
  return storage_ == ArrayStorage::CgTemplate || storage_ == ArrayStorage::DgTemplate;
}

std::string Ca4Block::StorageText() const {
  switch (storage_) {
    case ArrayStorage::CnTemplate: return "CN Template";
    case ArrayStorage::CgTemplate: return "CG Template";
    case ArrayStorage::DgTemplate: return "DG Template";
    default: return "Unknown";
  }
}

// Compositions are searched before the base class looks at this block and its comment.
MdfBlock* Ca4Block::Find(int64_t position) const {
  if (MdfBlock* found = FindInChildren(position, composition_list_); found != nullptr) return found;
  return MdfBlock::Find(position);
}

// A fresh seen set and depth 0 mark this block as the root of its own composition tree.
uint64_t Ca4Block::Read(std::streambuf& buffer) {
  PositionSet seen;
  return ReadNested(buffer, seen, 0);
}

uint64_t Ca4Block::ReadNested(std::streambuf& buffer, PositionSet& seen, size_t depth) {
  uint64_t bytes = ReadHeader4(buffer, {"##CA"});
  seen.insert(file_position_);
  const uint64_t limit = block_length_;
  // The block must hold the 16 fixed bytes after its header and links.
  if (limit - bytes < kFixedBytes) ThrowSize("block too short", file_position_);
  ReadNumber(buffer, type_);
  ReadNumber(buffer, storage_);
  ReadNumber(buffer, nof_dimensions_);
  ReadNumber(buffer, flags_);
  ReadNumber(buffer, byte_offset_base_);
  ReadNumber(buffer, invalid_bit_pos_base_);
  bytes += kFixedBytes;

  // Every list sized by the file must fit the rest of the block before it is allocated.
  const auto room = [&bytes, limit]() { return (limit - bytes) / 8; };
  if (nof_dimensions_ > room()) ThrowSize("dimensions exceed the block", file_position_);
  // Besides fitting the block, the values must also be left in the stream.
  CheckBytesLeft(buffer, 8ULL * nof_dimensions_);
  dim_size_list_.assign(nof_dimensions_, 0);
  for (uint64_t& size : dim_size_list_) ReadNumber(buffer, size);
  bytes += 8ULL * nof_dimensions_;

  // Computed once, after the sizes are in; both the cycle counts and the data links use it.
  const uint64_t product = DimensionProduct();
  if ((flags_ & ArrayFlag::FixedAxis) != 0) {
    const uint64_t sum = DimensionSum();
    if (sum > room()) ThrowSize("axis values exceed the block", file_position_);
    CheckBytesLeft(buffer, 8 * sum);
    axis_value_list_.assign(sum, 0.0);
    for (double& value : axis_value_list_) ReadNumber(buffer, value);
    bytes += 8 * sum;
  }
  if (HasCycleCounts()) {
    if (product > room()) ThrowSize("cycle counts exceed the block", file_position_);
    CheckBytesLeft(buffer, 8 * product);
    cycle_count_list_.assign(product, 0);
    for (uint64_t& count : cycle_count_list_) ReadNumber(buffer, count);
    bytes += 8 * product;
  }
  // Data links take links 1 to product, after the composition link at 0.
  if (storage_ == ArrayStorage::DgTemplate) {
    if (product > link_list_.size() - 1) ThrowSize("data links exceed the links", file_position_);
    data_links_.assign(product, 0);
    for (uint64_t j = 0; j < product; ++j) data_links_[j] = Link(1 + j);
  }
  // Throws if a channel template holds more values than the records of its parent group have bits.
  CheckFitsRecord(FindParentCg());

  // Reads the composition only when none is held yet, so a second read adds no duplicates. A CA
  // link is read as one nested array; a CN link reads the whole chain of member channels; a block
  // of any other type is ignored.
  if (composition_list_.empty() && Link(0) > 0) {
    if (depth >= kMaxDepth) ThrowSize("compositions nested too deep", file_position_);
    SeekToBlock(buffer, Link(0));
    const std::string type = ReadBlockType(buffer);
    if (type == "CA") {
      // Any block already in the seen set means the chain leads back into this tree.
      if (seen.contains(Link(0))) ThrowSize("composition loops back", Link(0));
      composition_list_.push_back(ReadLinked(buffer, *this, Link(0), seen, depth + 1));
    } else if (type == "CN") {
      const int64_t loop =
          ReadMemberChannels(buffer, *this, Link(0), seen, depth, composition_list_);
      // A non-zero result is the position at which the member channels looped back.
      if (loop != 0) ThrowSize("composition loops back", loop);
    }
  }
  return bytes;
}

// The cache creates and reads the block only the first time the position is asked for, and charges
// its bytes against the cache's budget. The fit check runs for every owner, even on a cached
// block, because the one shared array must fit the records of each channel that links it.
std::shared_ptr<Ca4Block> Ca4Block::ReadLinked(std::streambuf& buffer, MdfBlock& owner,
                                               int64_t position, PositionSet& seen, size_t depth) {
  BlockCache& cache = owner.Cache(buffer);
  auto array = cache.Shared<Ca4Block>(position, 0, [&](Ca4Block& block) {
    block.InitFromParent(&owner);
    SeekToBlock(buffer, position);
    cache.Spend(block.ReadNested(buffer, seen, depth));
  });
  array->CheckFitsRecord(owner.FindParentCg());
  return array;
}

// Only channel templates are checked, and only under a Cg4Block. The record must give one bit per
// value: 4 data bytes and no invalidation bytes make 32 bits, so a 5 by 7 array of 35 values
// throws. The floor of 1 still lets a group with empty records hold a single value.
void Ca4Block::CheckFitsRecord(const MdfBlock* group) const {
  if (storage_ != ArrayStorage::CnTemplate) return;
  const auto* records = dynamic_cast<const Cg4Block*>(group);
  if (records == nullptr) return;
  const uint64_t record_bits =
      8 * (static_cast<uint64_t>(records->DataBytes()) + records->InvalidBytes());
  if (DimensionProduct() > std::max<uint64_t>(record_bits, 1)) {
    ThrowSize("holds more values than its record", file_position_);
  }
}

// A link of 0, a missing block or a block of another kind all give null for that member.
ChannelReference Ca4Block::ResolveReference(const BlockIndex& index, uint64_t link) const {
  ChannelReference reference;
  reference.data_group = dynamic_cast<IDataGroup*>(index.Find(Link(link)));
  reference.channel_group = dynamic_cast<IChannelGroup*>(index.Find(Link(link + 1)));
  reference.channel = dynamic_cast<IChannel*>(index.Find(Link(link + 2)));
  return reference;
}

// With n = 2 and a channel template that has the dynamic-size and axis flags but not fixed axes,
// the dynamic sizes take links 1 to 6, the axis conversions 7 and 8, and the axes 9 to 14.
void Ca4Block::FindReferencedBlocks(const BlockIndex& index) {
  const uint64_t n = nof_dimensions_;
  // The data links of a data-group template come first.
  uint64_t link = 1 + (storage_ == ArrayStorage::DgTemplate ? DimensionProduct() : 0);
  // Each of the n dimensions takes three links; the shared counter moves on so the next group
  // starts after them.
  const auto resolve_list = [this, n, &index, &link](std::vector<ChannelReference>& list) {
    list.assign(n, {});
    for (auto& reference : list) {
      reference = ResolveReference(index, link);
      link += 3;
    }
  };
  if ((flags_ & ArrayFlag::DynamicSize) != 0) resolve_list(dynamic_size_list_);
  if ((flags_ & ArrayFlag::InputQuantity) != 0) resolve_list(input_quantity_list_);
  if ((flags_ & ArrayFlag::OutputQuantity) != 0) {
    output_quantity_ = ResolveReference(index, link);
    link += 3;
  }
  if ((flags_ & ArrayFlag::ComparisonQuantity) != 0) {
    comparison_quantity_ = ResolveReference(index, link);
    link += 3;
  }
  if ((flags_ & ArrayFlag::Axis) != 0) {
    axis_conversion_list_.assign(n, nullptr);
    for (auto& conversion : axis_conversion_list_) {
      conversion = dynamic_cast<IChannelConversion*>(index.Find(Link(link++)));
    }
    // Fixed axes store their values in the block and so have no axis references.
    if ((flags_ & ArrayFlag::FixedAxis) == 0) resolve_list(axis_list_);
  }
}

// Writes the three file positions into consecutive links; a null member writes 0.
void Ca4Block::WriteReference(std::streambuf& buffer, const ChannelReference& reference,
                              uint64_t index) {
  UpdateLink(buffer, index,
             reference.data_group != nullptr ? reference.data_group->FilePosition() : 0);
  UpdateLink(buffer, index + 1,
             reference.channel_group != nullptr ? reference.channel_group->FilePosition() : 0);
  UpdateLink(buffer, index + 2,
             reference.channel != nullptr ? reference.channel->FilePosition() : 0);
}

// Always writes exactly count entries, padding a short list with empty references, so the link
// layout follows the flags and not the list size. Returns the number of links used.
uint64_t Ca4Block::WriteReferenceList(std::streambuf& buffer,
                                      const std::vector<ChannelReference>& list, uint64_t count,
                                      uint64_t index) {
  for (uint64_t j = 0; j < count; ++j) {
    WriteReference(buffer, j < list.size() ? list[j] : ChannelReference{}, index + 3 * j);
  }
  return 3 * count;
}

// A block already on disk is not written again. The link count follows the same flags and order as
// FindReferencedBlocks.
uint64_t Ca4Block::Write(std::streambuf& buffer) {
  if (FilePosition() > 0) return block_length_;
  const uint64_t n = nof_dimensions_;
  const uint64_t sum = DimensionSum();
  const uint64_t product = DimensionProduct();
  const bool dg_template = storage_ == ArrayStorage::DgTemplate;
  const bool axes = (flags_ & ArrayFlag::Axis) != 0;
  const bool fixed = (flags_ & ArrayFlag::FixedAxis) != 0;
  uint64_t links = 1;
  if (dg_template) links += product;
  if ((flags_ & ArrayFlag::DynamicSize) != 0) links += 3 * n;
  if ((flags_ & ArrayFlag::InputQuantity) != 0) links += 3 * n;
  if ((flags_ & ArrayFlag::OutputQuantity) != 0) links += 3;
  if ((flags_ & ArrayFlag::ComparisonQuantity) != 0) links += 3;
  if (axes) links += n;
  if (axes && !fixed) links += 3 * n;
  block_id_ = "##CA";
  // Header of 24 bytes, the links, the fixed fields, n sizes, then the axis values and cycle
  // counts. For example, a channel-group template with sizes {2, 3} and no flags has 1 link and a
  // length of 24 + 8 + 16 + 16 + 48 = 112 bytes.
  block_length_ = 24 + 8 * links + kFixedBytes + 8 * n + (fixed ? 8 * sum : 0) +
                  (HasCycleCounts() ? 8 * product : 0);
  link_list_.resize(links, 0);

  // Each link is set before MdfBlock::Write puts the header and link list out.
  WriteLinkList(buffer, composition_list_, 0, 0);
  uint64_t index = 1;
  if (dg_template) {
    for (uint64_t j = 0; j < product; ++j) {
      // Data links missing from the list are written as 0.
      UpdateLink(buffer, index + j, j < data_links_.size() ? data_links_[j] : 0);
    }
    index += product;
  }
  if ((flags_ & ArrayFlag::DynamicSize) != 0) {
    index += WriteReferenceList(buffer, dynamic_size_list_, n, index);
  }
  if ((flags_ & ArrayFlag::InputQuantity) != 0) {
    index += WriteReferenceList(buffer, input_quantity_list_, n, index);
  }
  if ((flags_ & ArrayFlag::OutputQuantity) != 0) {
    WriteReference(buffer, output_quantity_, index);
    index += 3;
  }
  if ((flags_ & ArrayFlag::ComparisonQuantity) != 0) {
    WriteReference(buffer, comparison_quantity_, index);
    index += 3;
  }
  if (axes) {
    for (uint64_t j = 0; j < n; ++j) {
      const IChannelConversion* conversion =
          j < axis_conversion_list_.size() ? axis_conversion_list_[j] : nullptr;
      UpdateLink(buffer, index + j, conversion != nullptr ? conversion->FilePosition() : 0);
    }
    index += n;
    // The axis references are the last group, so their link count is not added.
    if (!fixed) WriteReferenceList(buffer, axis_list_, n, index);
  }

  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteNumber(buffer, storage_);
  bytes += WriteNumber(buffer, nof_dimensions_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, byte_offset_base_);
  bytes += WriteNumber(buffer, invalid_bit_pos_base_);
  // One size per counted dimension, with 0 for any index past the end of the list.
  for (uint64_t j = 0; j < n; ++j) bytes += WriteNumber(buffer, DimensionSize(j));
  if (fixed) {
    for (uint64_t j = 0; j < sum; ++j) {
      // Padded with 0.0 up to the sum, so the block length computed above holds.
      bytes += WriteNumber(buffer, j < axis_value_list_.size() ? axis_value_list_[j] : 0.0);
    }
  }
  if (HasCycleCounts()) {
    for (uint64_t j = 0; j < product; ++j) {
      bytes +=
          WriteNumber(buffer, j < cycle_count_list_.size() ? cycle_count_list_[j] : uint64_t{0});
    }
  }
  // Writes the length counted here into the block header.
  UpdateBlockSize(buffer, static_cast<int64_t>(bytes));
  return bytes;
}

// Without an owner channel the bases stay as they are.
void Ca4Block::UpdateOffsetBases() {
  if (owner_channel_ == nullptr) return;
  const uint32_t bits = owner_channel_->BitCount();
  // The owner's bit count rounded up to whole bytes: 12 bits give a step of 2.
  byte_offset_base_ = static_cast<int32_t>(bits / 8 + (bits % 8 != 0 ? 1 : 0));
  invalid_bit_pos_base_ = 0;
}

void Ca4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  // Links are shown only when the block has them and sits under a header.
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  // The listing names whatever lies at each link, composition and data blocks included, so it
  // searches the header's tree rather than the references.
  const MdfBlock* header = FindParentHd();
  if (!link_list_.empty() && header != nullptr) {
    const uint64_t n = nof_dimensions_;
    // Labels by link group, in link order.
    std::vector<std::pair<uint64_t, const char*>> groups;
    groups.emplace_back(1, "Composition Block");
    // The data-link count is taken from the length of the cycle-count list.
    groups.emplace_back(storage_ == ArrayStorage::DgTemplate ? cycle_count_list_.size() : 0,
                        "Data Block");
    if ((flags_ & ArrayFlag::DynamicSize) != 0) groups.emplace_back(3 * n, "Dynamic Size Block ");
    if ((flags_ & ArrayFlag::InputQuantity) != 0)
      groups.emplace_back(3 * n, "InputQuantity Block ");
    if ((flags_ & ArrayFlag::OutputQuantity) != 0) groups.emplace_back(3, "Output Quantity Block ");
    if ((flags_ & ArrayFlag::ComparisonQuantity) != 0) {
      groups.emplace_back(3, "Comparison Quantity Block ");
    }
    if ((flags_ & ArrayFlag::Axis) != 0) {
      groups.emplace_back(n, "Axis Conversion Block ");
      if ((flags_ & ArrayFlag::FixedAxis) == 0) groups.emplace_back(3 * n, "Axis Block ");
    }
    uint64_t index = 0;
    for (const auto& [count, label] : groups) {
      // Walks the links in order, group by group, and stops at the end of the link list even when
      // the flags call for more.
      for (uint64_t k = 0; k < count && index < link_list_.size(); ++k, ++index) {
        const int64_t link = link_list_[index];
        const MdfBlock* block = nullptr;
        try {
          block = link > 0 ? header->Find(link) : nullptr;
        } catch (const std::exception&) {
          block = nullptr;
        }
        std::string description = LinkedBlockText(block);
        // An unset axis conversion stands for the identity, so it shows as 1:1.
        if (link == 0 && std::string(label) == "Axis Conversion Block ") description = "1:1";
        dest.AppendRow(label, FormatHex(link), description, PropertyRowKind::Link);
      }
    }
  }
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Array Type", ArrayTypeText(type_));
  dest.AppendRow("Storage Type", StorageText());
  dest.AppendRow("Nof Dimensions", std::to_string(nof_dimensions_));
  // Flag names by bit position, 0 to 7; higher bits are not listed.
  static const char* const kFlagNames[] = {"Dynamic", "Input", "Output",  "Comparison",
                                           "Axis",    "Fixed", "Inverse", "Left-Open"};
  std::string flags;
  for (int bit = 0; bit < 8; ++bit) {
    if ((flags_ & (1U << bit)) == 0) continue;
    if (!flags.empty()) flags += ',';
    flags += kFlagNames[bit];
  }
  dest.AppendRow("Flags", flags);
  dest.AppendRow("Byte Offset", std::to_string(byte_offset_base_));
  dest.AppendRow("Invalid Bit Position", std::to_string(invalid_bit_pos_base_));
  if (md_comment_) md_comment_->ListProperties(dest);
  for (size_t j = 0; j < dim_size_list_.size(); ++j) {
    dest.AppendRow("Dimension " + std::to_string(j) + " Size:", std::to_string(dim_size_list_[j]));
  }
  char text[512];  // "%f" of the largest double fits
  for (size_t j = 0; j < axis_value_list_.size(); ++j) {
    std::snprintf(text, sizeof(text), "%f", axis_value_list_[j]);
    dest.AppendRow("Axis " + std::to_string(j) + ":", text);
  }
  for (size_t j = 0; j < cycle_count_list_.size(); ++j) {
    dest.AppendRow("Cycle Count " + std::to_string(j) + ":", std::to_string(cycle_count_list_[j]));
  }
}

}  // namespace mdf::detail
