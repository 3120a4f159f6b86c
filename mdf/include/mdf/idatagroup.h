// A data group: one stream of records and the channel groups that describe them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IChannel;
class IChannelGroup;
class IMetaData;

class IDataGroup : public IBlock {
 public:
  ~IDataGroup() override = default;

  virtual void Description(const std::string& description);
  virtual std::string Description() const;
  virtual void RecordIdSize(uint8_t id_size);
  virtual uint8_t RecordIdSize() const;
  virtual std::vector<IChannelGroup*> ChannelGroups() const = 0;
  virtual IChannelGroup* CreateChannelGroup() = 0;
  virtual IMetaData* CreateMetaData();
  virtual IMetaData* MetaData() const;
  virtual void ClearData() = 0;
  virtual IChannelGroup* FindParentChannelGroup(const IChannel& channel) const = 0;

  // Sets the running sample index of every channel group to 0.
  void ResetSampleIndex() const;
};

}  // namespace mdf
