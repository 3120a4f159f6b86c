// The channel observer base and the factory that picks an observer's value type.
#include "channelobserver.h"

#include "mdf/idatagroup.h"
#include "mdfhelper.h"

namespace mdf {

IChannelObserver::IChannelObserver(IDataGroup& data_group, const IChannel& channel)
    : ISampleObserver(data_group), channel_(channel) {
  SubscribeRecordIds();
}

void IChannelObserver::ReadVlsdData(bool read_vlsd_data) {
  read_vlsd_data_ = read_vlsd_data;
  SubscribeRecordIds();
}

// The channel's own group, and the VLSD group that holds its values when they are wanted.
void IChannelObserver::SubscribeRecordIds() {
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

uint64_t IChannelObserver::ArraySize() const {
  const uint64_t size = channel_.ArraySize();
  return size == 0 ? 1 : size;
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
  const uint64_t values = channel.ArraySize() == 0 ? 1 : channel.ArraySize();
  const uint64_t width = channel.DataBytes() / values;
  switch (static_cast<uint8_t>(channel.DataType())) {
    case 0: case 1:
      switch (width) {
        case 1: return Make<uint8_t>(data_group, group, channel);
        case 2: return Make<uint16_t>(data_group, group, channel);
        case 4: return Make<uint32_t>(data_group, group, channel);
        default: return Make<uint64_t>(data_group, group, channel);
      }
    case 2: case 3:
      if (width <= 1) return Make<int8_t>(data_group, group, channel);
      if (width == 2) return Make<int16_t>(data_group, group, channel);
      if (width <= 4) return Make<int32_t>(data_group, group, channel);
      return Make<int64_t>(data_group, group, channel);
    case 4: case 5:
      if (width <= 4) return Make<float>(data_group, group, channel);
      return Make<double>(data_group, group, channel);
    case 6: case 7: case 8: case 9:
      return Make<std::string>(data_group, group, channel);
    case 10: case 11: case 12:
      return Make<std::vector<uint8_t>>(data_group, group, channel);
    case 13: case 14:
      return Make<uint64_t>(data_group, group, channel);
    default:
      return {};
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
      if (channel == nullptr ||
          CompareNoCase(channel->Name().c_str(), channel_name.c_str()) != 0) {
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
    if (group != nullptr && group->NofSamples() != 0) {
      MakeGroupChannelObservers(data_group, *group, observers);
    }
  }
}

}  // namespace mdf
