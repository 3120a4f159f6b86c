// Sample observers and the observer registry and record dispatch of data groups.
#include "mdf/isampleobserver.h"

#include <algorithm>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"

namespace mdf {

// The record ids are collected once, here, from each non-null channel group. A group added to the
// data group later is not in the set.
ISampleObserver::ISampleObserver(IDataGroup& data_group) : data_group_(data_group) {
  // The qualified call binds to this class's Attach while the object is still under construction.
  ISampleObserver::Attach();
  for (const IChannelGroup* group : data_group_.ChannelGroups()) {
    if (group != nullptr) record_ids_.insert(group->RecordId());
  }
}

// Detaching here keeps the data group from holding a pointer to a destroyed observer.
ISampleObserver::~ISampleObserver() { ISampleObserver::Detach(); }

void ISampleObserver::Attach() {
  // The attached_ guard matters because AttachSampleObserver does not check for duplicates, so a
  // second Attach would list the observer twice.
  if (attached_) return;
  attached_ = true;
  data_group_.AttachSampleObserver(this);
}

void ISampleObserver::Detach() {
  if (!attached_) return;
  data_group_.DetachSampleObserver(this);
  attached_ = false;
}

bool ISampleObserver::OnSample(uint64_t sample, uint64_t record_id,
                               const std::vector<uint8_t>& record) {
  // With no callback set, each sample is accepted, so the read goes on.
  return callback_ ? callback_(sample, record_id, record) : true;
}

void IDataGroup::AttachSampleObserver(ISampleObserver* observer) {
  observer_list_.push_back(observer);
}

// Also drops the observer from the map, so a read in progress never calls it again.
void IDataGroup::DetachSampleObserver(ISampleObserver* observer) {
  auto drop = [observer](std::vector<ISampleObserver*>& list) {
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
  };
  drop(observer_list_);
  for (auto& entry : observer_map_) drop(entry.second);
}

void IDataGroup::DetachAllSampleObservers() {
  observer_list_.clear();
  observer_map_.clear();
}

// For each distinct record id, this keeps the attached observers that subscribe to it. Ids with no
// subscriber get no entry. The map reflects observer_list_ at the time of the call.
void IDataGroup::BuildObserverMap() {
  observer_map_.clear();
  for (const IChannelGroup* group : ChannelGroups()) {
    if (group == nullptr) continue;
    const uint64_t record_id = group->RecordId();
    // Groups that share a record id are handled once, on the first of them.
    if (observer_map_.count(record_id) != 0) continue;
    std::vector<ISampleObserver*> subscribers;
    for (ISampleObserver* observer : observer_list_) {
      if (observer != nullptr && observer->IsAttached() &&
          observer->RecordIds().count(record_id) != 0) {
        subscribers.push_back(observer);
      }
    }
    if (!subscribers.empty()) observer_map_.emplace(record_id, std::move(subscribers));
  }
}

void IDataGroup::BeginObservedRead() {
  for (ISampleObserver* observer : observer_list_) {
    if (observer != nullptr) observer->ReadBegins();
  }
}

bool IDataGroup::EndObservedRead() {
  bool all_read = true;
  for (ISampleObserver* observer : observer_list_) {
    if (observer == nullptr) continue;
    observer->ReadEnded();
    // AllSamplesRead() is evaluated before all_read, so ReadEnded and AllSamplesRead still run on
    // the later observers after one reports false.
    all_read = observer->AllSamplesRead() && all_read;
  }
  return all_read;
}

bool IDataGroup::NotifySampleObservers(uint64_t sample, uint64_t record_id,
                                       const std::vector<uint8_t>& record) const {
  // An empty map means nothing is observed, and false is returned.
  if (observer_map_.empty()) return false;
  // One observed group: every observer sees every record (channel observers skip foreign ids).
  if (observer_map_.size() == 1) {
    for (ISampleObserver* observer : observer_list_) {
      // The first observer that returns false ends dispatch, and false goes back to the caller.
      if (observer != nullptr && !observer->OnSample(sample, record_id, record)) return false;
    }
    return true;
  }
  const auto entry = observer_map_.find(record_id);
  // A record id that no observer subscribes to is skipped, and the read goes on.
  if (entry == observer_map_.end()) return true;
  for (ISampleObserver* observer : entry->second) {
    if (observer != nullptr && !observer->OnSample(sample, record_id, record)) return false;
  }
  return true;
}

bool IDataGroup::IsRecordIdObserved(uint64_t record_id) const {
  // This scans the list rather than the map, so it gives the right answer before BuildObserverMap
  // has run.
  return std::any_of(observer_list_.begin(), observer_list_.end(),
                     [record_id](const ISampleObserver* observer) {
                       return observer != nullptr && observer->IsAttached() &&
                              observer->RecordIds().count(record_id) != 0;
                     });
}

namespace {

bool IsObserved(const IDataGroup& data_group, const std::vector<ISampleObserver*>& observers,
                const IChannel& channel, bool vlsd_data) {
  for (const ISampleObserver* observer : observers) {
    if (observer == nullptr || !observer->IsAttached()) continue;
    // A channel observer counts only for its own channel, matched by file position, and for VLSD
    // data only if it also reads VLSD data. Any other observer counts when it subscribes to the
    // channel's group.
    if (const auto* channel_observer = dynamic_cast<const IChannelObserver*>(observer)) {
      if (channel_observer->Channel().FilePosition() == channel.FilePosition() &&
          (!vlsd_data || channel_observer->ReadVlsdData())) {
        return true;
      }
    } else if (data_group.IsRecordIdObserved(channel.ChannelGroupRecordId())) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IDataGroup::IsChannelObserved(const IChannel& channel) const {
  return IsObserved(*this, observer_list_, channel, false);
}

bool IDataGroup::IsVlsdDataObserved(const IChannel& channel) const {
  return IsObserved(*this, observer_list_, channel, true);
}

bool IDataGroup::IsEmpty() const {
  for (const IChannelGroup* group : ChannelGroups()) {
    // A null group counts as not empty. A data group with no channel groups is empty.
    if (group == nullptr || group->NofSamples() != 0) return false;
  }
  return true;
}

IChannelGroup* IDataGroup::CreateChannelGroup(std::string_view name) {
  // GetChannelGroup never matches an empty name, so an empty name always creates a new group.
  if (IChannelGroup* group = GetChannelGroup(name); group != nullptr) return group;
  IChannelGroup* group = CreateChannelGroup();
  if (group != nullptr) group->Name(std::string(name));
  return group;
}

IChannelGroup* IDataGroup::GetChannelGroup(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (IChannelGroup* group : ChannelGroups()) {
    if (group != nullptr && group->Name() == name) return group;
  }
  return nullptr;
}

IChannelGroup* IDataGroup::GetChannelGroup(uint64_t record_id) const {
  for (IChannelGroup* group : ChannelGroups()) {
    if (group != nullptr && group->RecordId() == record_id) return group;
  }
  return nullptr;
}

}  // namespace mdf
