// An event of a measurement: what happened, when (sync base value and factor), whether it is a
// point or the begin or end of a range, why, and what it applies to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IAttachment;
class IChannel;
class IChannelGroup;
class IMetaData;

enum class EventType : uint8_t {
  Recording = 0,
  RecordingInterrupt = 1,
  AcquisitionInterrupt = 2,
  StartRecording = 3,
  StopRecording = 4,
  Trigger = 5,
  Marker = 6,
};

enum class EventSyncType : uint8_t {
  Time = 1,
  Angle = 2,
  Distance = 3,
  Index = 4,
};

enum class EventRangeType : uint8_t {
  Point = 0,
  Begin = 1,
  End = 2,
};

enum class EventCause : uint8_t {
  Other = 0,
  Error = 1,
  Tool = 2,
  Script = 3,
  User = 4,
};

class IEvent : public IBlock {
 public:
  ~IEvent() override = default;

  virtual void Name(const std::string& name) = 0;
  virtual const std::string& Name() const = 0;
  virtual void GroupName(const std::string& group_name) = 0;
  virtual const std::string& GroupName() const = 0;
  virtual void Type(EventType type) = 0;
  virtual EventType Type() const = 0;
  virtual void SyncType(EventSyncType type) = 0;
  virtual EventSyncType SyncType() const = 0;
  virtual void RangeType(EventRangeType type) = 0;
  virtual EventRangeType RangeType() const = 0;
  virtual void Cause(EventCause cause) = 0;
  virtual EventCause Cause() const = 0;
  virtual void CreatorIndex(uint16_t index) = 0;
  virtual uint16_t CreatorIndex() const = 0;
  virtual void SyncBaseValue(int64_t value) = 0;
  virtual int64_t SyncBaseValue() const = 0;
  virtual void SyncFactor(double factor) = 0;
  virtual double SyncFactor() const = 0;
  virtual void ParentEvent(const IEvent* parent) = 0;
  virtual const IEvent* ParentEvent() const = 0;
  // The event that begins the range this event belongs to.
  virtual void RangeEvent(const IEvent* range_begin) = 0;
  virtual const IEvent* RangeEvent() const = 0;
  // The channel groups and channels the event applies to. Null, and an object that is not
  // one of the library's blocks, is ignored.
  virtual void AddScope(const IChannelGroup* scope) = 0;
  virtual void AddScope(const IChannel* scope) = 0;
  // Each scope as the block object itself (as the library's block search returns it), not
  // an interface pointer.
  virtual const std::vector<const void*>& Scopes() const = 0;
  virtual void AddAttachment(const IAttachment* attachment) = 0;
  virtual const std::vector<const IAttachment*>& Attachments() const = 0;
  virtual IMetaData* CreateMetaData() = 0;
  virtual IMetaData* MetaData() const = 0;
};

}  // namespace mdf
