// A channel array turns one channel into an array of values: dimensions, optional fixed axis
// values, cycle counts of template storage and references to related channels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IChannel;
class IChannelConversion;
class IChannelGroup;
class IDataGroup;

// A data group, channel group and channel named by three consecutive links; null where a
// link is 0, leads nowhere or leads to a block of another kind. Owns nothing.
struct ChannelReference {
  IDataGroup* data_group = nullptr;
  IChannelGroup* channel_group = nullptr;
  IChannel* channel = nullptr;
};

namespace ArrayFlag {
constexpr uint32_t DynamicSize = 0x01;
constexpr uint32_t InputQuantity = 0x02;
constexpr uint32_t OutputQuantity = 0x04;
constexpr uint32_t ComparisonQuantity = 0x08;
constexpr uint32_t Axis = 0x10;
constexpr uint32_t FixedAxis = 0x20;
constexpr uint32_t InverseLayout = 0x40;
constexpr uint32_t LeftOpenInterval = 0x80;
}  // namespace ArrayFlag

namespace ArrayStorage {
constexpr uint8_t CnTemplate = 0;
constexpr uint8_t CgTemplate = 1;
constexpr uint8_t DgTemplate = 2;
}  // namespace ArrayStorage

class IChannelArray : public IBlock {
 public:
  ~IChannelArray() override = default;

  virtual void Type(uint8_t type) = 0;
  virtual uint8_t Type() const = 0;
  virtual void Storage(uint8_t storage) = 0;
  virtual uint8_t Storage() const = 0;
  virtual void Flags(uint32_t flags) = 0;
  virtual uint32_t Flags() const = 0;
  virtual uint16_t NofDimensions() const = 0;
  virtual void DimensionSizes(const std::vector<uint64_t>& sizes) = 0;
  virtual const std::vector<uint64_t>& DimensionSizes() const = 0;
  // 0 past the last dimension.
  virtual uint64_t DimensionSize(uint64_t dimension) const = 0;
  virtual const std::vector<double>& AxisValues() const = 0;
  // Grows the list to DimensionSum values first when fixed axis values are flagged.
  virtual std::vector<double>& AxisValues() = 0;
  virtual const std::vector<uint64_t>& CycleCounts() const = 0;
  // Grows the list to DimensionProduct counts first for channel-group and data-group templates.
  virtual std::vector<uint64_t>& CycleCounts() = 0;
  // Sets every list to the size that storage, flags and dimensions call for.
  virtual void ResizeLists();
  // Sum of the dimension sizes (saturating).
  virtual uint64_t DimensionSum() const = 0;
  // Product of the dimension sizes, a size of 0 counting as 1 (saturating); 1 without dimensions.
  virtual uint64_t DimensionProduct() const = 0;

  // Values in one array instance.
  uint64_t NofArrayValues() const { return DimensionProduct(); }
  // "N" followed by "[size]" per dimension.
  std::string DimensionAsText() const;

  // These accessors grow a list that is too short for the flags and sizes; they never shrink.
  std::vector<int64_t>& DataLinks();
  std::vector<ChannelReference>& DynamicSizeList();
  std::vector<ChannelReference>& InputQuantityList();
  std::vector<ChannelReference>& AxisList();
  std::vector<IChannelConversion*>& AxisConversionList();
  ChannelReference& OutputQuantity() { return output_quantity_; }
  ChannelReference& ComparisonQuantity() { return comparison_quantity_; }

 protected:
  std::vector<int64_t> data_links_;
  std::vector<ChannelReference> dynamic_size_list_;
  std::vector<ChannelReference> input_quantity_list_;
  ChannelReference output_quantity_;
  ChannelReference comparison_quantity_;
  std::vector<IChannelConversion*> axis_conversion_list_;
  std::vector<ChannelReference> axis_list_;
};

}  // namespace mdf
