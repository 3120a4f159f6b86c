/*
 * Sizes the list members of a channel array to its dimensions, its storage kind and its flags.
 * ResizeLists sets every list to exactly the needed length, so a list can also shrink. The
 * accessors go through GrowTo, which only ever lengthens a list. So a list reached through an
 * accessor is never shorter than the current flags need, but it may be longer.
 */
#include "mdf/ichannelarray.h"

namespace mdf {
namespace {

// A list that is already long enough is left as it is, so a target of 0 never clears anything.
template <typename T>
std::vector<T>& GrowTo(std::vector<T>& list, uint64_t size) {
  if (list.size() < size) list.resize(size);
  return list;
}

}  // namespace

void IChannelArray::ResizeLists() {
  const uint64_t n = NofDimensions();
  const uint32_t flags = Flags();
  // One data link for each array element: dimensions [2][3] give a product of 6.
  if (Storage() == ArrayStorage::DgTemplate) data_links_.resize(DimensionProduct(), 0);
  if ((flags & ArrayFlag::DynamicSize) != 0) dynamic_size_list_.resize(n);
  if ((flags & ArrayFlag::InputQuantity) != 0) input_quantity_list_.resize(n);
  // A fixed axis stores its values directly, with one value per index along each dimension. For
  // [2][3] that is 2 + 3 = 5 values, and no channel references are kept.
  if ((flags & ArrayFlag::Axis) != 0 && (flags & ArrayFlag::FixedAxis) == 0) axis_list_.resize(n);
  if ((flags & ArrayFlag::FixedAxis) != 0) AxisValues().resize(DimensionSum(), 0.0);
  if (Storage() == ArrayStorage::CgTemplate || Storage() == ArrayStorage::DgTemplate) {
    CycleCounts().resize(DimensionProduct(), 0);
  }
}

std::string IChannelArray::DimensionAsText() const {
  std::string text = "N";
  // For example, sizes {2, 3} give "N[2][3]".
  for (const uint64_t size : DimensionSizes()) text += "[" + std::to_string(size) + "]";
  return text;
}

std::vector<int64_t>& IChannelArray::DataLinks() {
  return GrowTo(data_links_, Storage() == ArrayStorage::DgTemplate ? DimensionProduct() : 0);
}

std::vector<ChannelReference>& IChannelArray::DynamicSizeList() {
  return GrowTo(dynamic_size_list_, (Flags() & ArrayFlag::DynamicSize) != 0 ? NofDimensions() : 0);
}

std::vector<ChannelReference>& IChannelArray::InputQuantityList() {
  return GrowTo(input_quantity_list_,
                (Flags() & ArrayFlag::InputQuantity) != 0 ? NofDimensions() : 0);
}

std::vector<ChannelReference>& IChannelArray::AxisList() {
  const bool axes = (Flags() & ArrayFlag::Axis) != 0 && (Flags() & ArrayFlag::FixedAxis) == 0;
  return GrowTo(axis_list_, axes ? NofDimensions() : 0);
}

std::vector<IChannelConversion*>& IChannelArray::AxisConversionList() {
  return GrowTo(axis_conversion_list_, (Flags() & ArrayFlag::Axis) != 0 ? NofDimensions() : 0);
}

}  // namespace mdf
