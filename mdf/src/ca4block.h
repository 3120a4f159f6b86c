#pragma once
// Channel-array block ("##CA"): the dimensions, axes, cycle counts and references that make
// one channel an array. Only the structure is read; template data is never followed.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "interfaceblock.h"
#include "mdf/ichannelarray.h"
#include "mdfblock.h"
#include "positionset.h"

namespace mdf::detail {

class BlockIndex;
class Cn4Block;

std::string ArrayTypeText(uint8_t type);
// One-line description of a linked block for listings; empty for null.
std::string LinkedBlockText(const MdfBlock* block);

class Ca4Block : public InterfaceBlock<IChannelArray> {
 public:
  Ca4Block();
  ~Ca4Block() override;

  void ListProperties(PropertyList& dest) const override;
  // The composition blocks (searched first), then this block and its comment.
  MdfBlock* Find(int64_t position) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Writes the composition and the block once; a block on disk returns its length.
  uint64_t Write(std::streambuf& buffer) override;

  void Type(uint8_t type) override { type_ = type; }
  uint8_t Type() const override { return type_; }
  void Storage(uint8_t storage) override { storage_ = storage; }
  uint8_t Storage() const override { return storage_; }
  void Flags(uint32_t flags) override { flags_ = flags; }
  uint32_t Flags() const override { return flags_; }
  uint16_t NofDimensions() const override { return nof_dimensions_; }
  void DimensionSizes(const std::vector<uint64_t>& sizes) override;
  const std::vector<uint64_t>& DimensionSizes() const override { return dim_size_list_; }
  uint64_t DimensionSize(uint64_t dimension) const override;
  uint64_t DimensionSum() const override;
  uint64_t DimensionProduct() const override;
  const std::vector<double>& AxisValues() const override { return axis_value_list_; }
  std::vector<double>& AxisValues() override;
  const std::vector<uint64_t>& CycleCounts() const override { return cycle_count_list_; }
  std::vector<uint64_t>& CycleCounts() override;

  // Reads this array and its composition; `seen` holds every block of the composition tree
  // read so far (channels and arrays), so a composition that leads back into it is an error.
  uint64_t ReadNested(std::streambuf& buffer, PositionSet& seen, size_t depth);
  // The array at the position as a composition of `owner`, read once per file and shared by
  // every channel that links it; it must fit the records of each.
  static std::shared_ptr<Ca4Block> ReadLinked(std::streambuf& buffer, MdfBlock& owner,
                                              int64_t position, PositionSet& seen, size_t depth);
  void OwnerChannel(Cn4Block* owner) { owner_channel_ = owner; }
  Cn4Block* OwnerChannel() const { return owner_channel_; }
  // Byte step from the owner channel's size, invalidation bit step 0.
  void UpdateOffsetBases();
  // Turns the reference links into references through the read's block index; a link that
  // names no block of the right kind gives null. Reads nothing from the file.
  void FindReferencedBlocks(const BlockIndex& index);
  // The data group, channel group and channel named by the three links from `link` on.
  ChannelReference ResolveReference(const BlockIndex& index, uint64_t link) const;
  void WriteReference(std::streambuf& buffer, const ChannelReference& reference, uint64_t index);
  uint64_t WriteReferenceList(std::streambuf& buffer, const std::vector<ChannelReference>& list,
                              uint64_t count, uint64_t index);
  std::string TypeText() const { return ArrayTypeText(type_); }
  std::string StorageText() const;

  int32_t ByteOffsetBase() const { return byte_offset_base_; }
  uint32_t InvalidBitPositionBase() const { return invalid_bit_pos_base_; }
  const std::vector<std::shared_ptr<MdfBlock>>& Compositions() const { return composition_list_; }

  static constexpr size_t kMaxDepth = 64;

 private:
  bool HasCycleCounts() const;
  // Values of a channel template lie in the records of the group: at least one bit per value.
  void CheckFitsRecord(const MdfBlock* group) const;

  uint8_t type_ = 0;
  uint8_t storage_ = 0;
  uint16_t nof_dimensions_ = 0;
  uint32_t flags_ = 0;
  int32_t byte_offset_base_ = 0;
  uint32_t invalid_bit_pos_base_ = 0;
  Cn4Block* owner_channel_ = nullptr;
  std::vector<std::shared_ptr<MdfBlock>> composition_list_;
  std::vector<uint64_t> dim_size_list_;
  std::vector<double> axis_value_list_;
  std::vector<uint64_t> cycle_count_list_;
};

}  // namespace mdf::detail
