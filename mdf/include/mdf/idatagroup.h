// A data group: one stream of records and the channel groups that describe them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IChannel;
class IChannelGroup;
class IMetaData;
class ISampleObserver;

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

  // Observer registry and record dispatch. Observers are not owned; each must be destroyed
  // (and so detached) before the data group.
  void AttachSampleObserver(ISampleObserver* observer);
  void DetachSampleObserver(ISampleObserver* observer);
  void DetachAllSampleObservers();
  // Record id -> the attached observers subscribed to it; rebuilt before every read.
  void BuildObserverMap();
  // Tell every attached observer that a read begins, and that it ended; the end answers
  // whether every observer could read every value handed to it.
  void BeginObservedRead();
  bool EndObservedRead();
  // Hands one record to its observers; false when nobody observes the data group or an
  // observer asked to stop.
  bool NotifySampleObservers(uint64_t sample, uint64_t record_id,
                             const std::vector<uint8_t>& record) const;
  bool IsRecordIdObserved(uint64_t record_id) const;
  bool IsChannelObserved(const IChannel& channel) const;
  // As IsChannelObserved, but a channel observer counts only when it wants the VLSD values.
  bool IsVlsdDataObserved(const IChannel& channel) const;
  bool IsEmpty() const;
  IChannelGroup* CreateChannelGroup(std::string_view name);
  IChannelGroup* GetChannelGroup(std::string_view name) const;
  IChannelGroup* GetChannelGroup(uint64_t record_id) const;

 private:
  std::vector<ISampleObserver*> observer_list_;
  std::map<uint64_t, std::vector<ISampleObserver*>> observer_map_;
};

}  // namespace mdf
