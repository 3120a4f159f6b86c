// The channel observer base and the factory that picks an observer's value type.
#include "channelobserver.h"

#include "mdf/ichannelarray.h"
#include "mdf/idatagroup.h"
#include "mdfhelper.h"

namespace mdf {

// Subscribing in the constructor fills the record-id set before any read can deliver records.
IChannelObserver::IChannelObserver(IDataGroup& data_group, const IChannel& channel)
    : ISampleObserver(data_group), channel_(channel) {
  SubscribeRecordIds();
}

void IChannelObserver::ReadVlsdData(bool read_vlsd_data) {
  read_vlsd_data_ = read_vlsd_data;
  // Changing the flag rebuilds the set, which adds or drops the VLSD group's record id.
  SubscribeRecordIds();
}

// The channel's own group, and the VLSD group that holds its values when they are wanted.
void IChannelObserver::SubscribeRecordIds() {
  // The set is cleared first so that a VLSD id from an earlier setting is dropped. A VLSD record
  // id of 0 means the channel has no such group.
  record_ids_.clear();
  record_ids_.insert(channel_.ChannelGroupRecordId());
  if (read_vlsd_data_ && channel_.VlsdRecordId() != 0) {
    record_ids_.insert(channel_.VlsdRecordId());
  }
}

bool IChannelObserver::IsMaster() const {
  const ChannelType type = channel_.Type();
  return type == ChannelType::Master || type == ChannelType::VirtualMaster;
}

namespace {

// Values of the channel in one record: the values of a channel-group or data-group template
// lie in other records, so the record holds one.
uint64_t ValuesPerSample(const IChannel& channel) {
  const IChannelArray* array = channel.ChannelArray();
  // A size of 0 counts as 1, which keeps the later division of DataBytes by this count from
  // dividing by zero.
  if (array == nullptr || array->Storage() != ArrayStorage::CnTemplate) return 1;
  const uint64_t size = array->NofArrayValues();
  return size == 0 ? 1 : size;
}

}  // namespace

uint64_t IChannelObserver::ArraySize() const { return ValuesPerSample(channel_); }

bool IChannelObserver::IsSampleRead(uint64_t sample, uint64_t array_index) const {
  // With 3 values per sample, sample 2 index 1 is position 7. A position past the read list counts
  // as not read instead of being indexed.
  const uint64_t position = sample * ArraySize() + array_index;
  return position < read_list_.size() && read_list_[position];
}

std::vector<uint64_t> IChannelObserver::ArrayDimensions() const {
  const IChannelArray* array = channel_.ChannelArray();
  // A channel without an array reports one dimension of size 1.
  return array != nullptr ? array->DimensionSizes() : std::vector<uint64_t>{1};
}

template <>
bool IChannelObserver::GetRawValue(uint64_t sample, std::string& value,
                                   uint64_t array_index) const {
  value.clear();
  const auto type = static_cast<uint8_t>(channel_.DataType());
  if (type <= 5) {
    return NumberSample(sample, array_index, [&](auto raw, bool valid) {
      if constexpr (std::is_floating_point_v<decltype(raw)>) {
        // Floating raw values use the channel's decimals when it sets them and 6 otherwise, while
        // integers use plain decimal text.
        const uint8_t decimals = channel_.IsDecimalUsed() ? channel_.Decimals() : 6;
        value = FormatDouble(raw, decimals, false, std::string());
      } else {
        value = std::to_string(raw);
      }
      return valid;
    });
  }
  if (type == 13 || type == 14) {
    // Codes 13 and 14 read the raw unsigned value as nanoseconds and format it as local ISO time,
    // returning the unsigned read's valid flag.
    uint64_t ns = 0;
    const bool valid = SampleAsUnsigned(sample, ns, array_index);
    value = NsToLocalIsoTime(ns);
    return valid;
  }
  if (type > 14) return false;
  // Codes 6 to 12 take the observer's own text form, and codes above 14 have no text.
  return SampleAsText(sample, value, array_index);
}

template <>
bool IChannelObserver::GetPhysicalValue(uint64_t sample, std::string& value,
                                        uint64_t array_index) const {
  const IChannelConversion* conversion = channel_.ChannelConversion();
  if (conversion == nullptr) return GetRawValue(sample, value, array_index);
  value.clear();
  const auto type = static_cast<uint8_t>(channel_.DataType());
  if (type <= 5) {
    return NumberSample(sample, array_index, [&](auto raw, bool valid) {
      // The && skips the conversion when the sample is not valid.
      return valid && conversion->ConvertValue(raw, value);
    });
  }
  // Text codes 6 to 9 are converted, while byte arrays and times keep their raw text.
  if (type <= 9) return ConvertedTextSample(sample, array_index, *conversion, value);
  return GetRawValue(sample, value, array_index);
}

std::string IChannelObserver::PhysicalValueText(uint64_t sample) const {
  // Array values are joined by ';', and a value that fails becomes '*', so three values whose
  // second fails give "1;*;3".
  const uint64_t values = IsArray() ? ArraySize() : 1;
  std::string text;
  for (uint64_t index = 0; index < values; ++index) {
    std::string piece;
    if (index > 0) text += ';';
    text += GetPhysicalValue(sample, piece, index) ? piece : std::string("*");
  }
  return text;
}

namespace {

template <typename T>
std::unique_ptr<IChannelObserver> Make(IDataGroup& data_group, const IChannelGroup& group,
                                       const IChannel& channel) {
  return std::make_unique<detail::ChannelObserver<T>>(data_group, group, channel);
}

}  // namespace

std::unique_ptr<IChannelObserver> MakeChannelObserver(IDataGroup& data_group,
                                                      const IChannelGroup& group,
                                                      const IChannel& channel) {
  // The per-value width divides the channel's bytes by the values in a record, so 4 template
  // values in 16 bytes give width 4, which is a uint32_t observer for unsigned codes.
  const uint64_t width = channel.DataBytes() / ValuesPerSample(channel);
  switch (static_cast<uint8_t>(channel.DataType())) {
    case 0:
    case 1:
      switch (width) {
        case 1: return Make<uint8_t>(data_group, group, channel);
        case 2: return Make<uint16_t>(data_group, group, channel);
        case 4: return Make<uint32_t>(data_group, group, channel);
        // Unsigned widths other than 1, 2 and 4, such as 3 or 0, get uint64_t, while signed widths
        // are taken as ranges, so width 3 gets int32_t.
        default: return Make<uint64_t>(data_group, group, channel);
      }
    case 2:
    case 3:
      if (width <= 1) return Make<int8_t>(data_group, group, channel);
      if (width == 2) return Make<int16_t>(data_group, group, channel);
      if (width <= 4) return Make<int32_t>(data_group, group, channel);
      return Make<int64_t>(data_group, group, channel);
    case 4:
    case 5:
      if (width <= 4) return Make<float>(data_group, group, channel);
      return Make<double>(data_group, group, channel);
    case 6:
    case 7:
    case 8:
    case 9: return Make<std::string>(data_group, group, channel);
    case 10:
    case 11:
    case 12: return Make<std::vector<uint8_t>>(data_group, group, channel);
    case 13:
    case 14: return Make<uint64_t>(data_group, group, channel);
    // An unknown data type gives an empty pointer.
    default: return {};
  }
}

std::unique_ptr<IChannelObserver> MakeChannelObserverByName(IDataGroup& data_group,
                                                            const std::string& channel_name) {
  const IChannelGroup* best_group = nullptr;
  const IChannel* best_channel = nullptr;
  uint64_t best_count = 0;
  for (const IChannelGroup* group : data_group.ChannelGroups()) {
    if (group == nullptr) continue;
    for (const IChannel* channel : group->Channels()) {
      // Names are compared without case. Among matching channels the one whose group has the most
      // samples wins, and >= gives a tie to the later group.
      if (channel == nullptr || CompareNoCase(channel->Name().c_str(), channel_name.c_str()) != 0) {
        continue;
      }
      if (group->NofSamples() >= best_count) {
        best_group = group;
        best_channel = channel;
        best_count = group->NofSamples();
      }
    }
  }
  if (best_channel == nullptr) return {};
  return MakeChannelObserver(data_group, *best_group, *best_channel);
}

void MakeGroupChannelObservers(IDataGroup& data_group, const IChannelGroup& group,
                               ObserverList& observers) {
  for (const IChannel* channel : group.Channels()) {
    if (channel != nullptr) observers.push_back(MakeChannelObserver(data_group, group, *channel));
  }
}

void MakeDataGroupChannelObservers(IDataGroup& data_group, ObserverList& observers) {
  for (const IChannelGroup* group : data_group.ChannelGroups()) {
    // Groups without samples get no observers.
    if (group != nullptr && group->NofSamples() != 0) {
      MakeGroupChannelObservers(data_group, *group, observers);
    }
  }
}

}  // namespace mdf
