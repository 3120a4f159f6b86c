#pragma once
// The header block of a measurement file: descriptive texts, start time and the file's
// top-level lists. Formats override what they support; the rest keeps the defaults here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IAttachment;
class IChannelHierarchy;
class IDataGroup;
class IEvent;
class IFileHistory;
class IMdfTimestamp;
class IMetaData;
class ITimestamp;

class IHeader : public IBlock {
 public:
  ~IHeader() override = default;

  virtual void Author(const std::string& author) = 0;
  virtual std::string Author() const = 0;
  virtual void Department(const std::string& department) = 0;
  virtual std::string Department() const = 0;
  virtual void Project(const std::string& project) = 0;
  virtual std::string Project() const = 0;
  virtual void Subject(const std::string& subject) = 0;
  virtual std::string Subject() const = 0;
  virtual void Description(const std::string& description) = 0;
  virtual std::string Description() const = 0;

  virtual void MeasurementUuid(const std::string&) {}
  virtual std::string MeasurementUuid() const { return {}; }
  virtual void RecorderUuid(const std::string&) {}
  virtual std::string RecorderUuid() const { return {}; }
  virtual void RecorderFileIndex(int64_t) {}
  virtual int64_t RecorderFileIndex() const { return 0; }

  // Nanoseconds since 1970 UTC, without offsets.
  virtual void StartTime(uint64_t ns_since_1970) = 0;
  // Keeps the kind of time (UTC, local, time zone).
  virtual void StartTime(const ITimestamp& timestamp) = 0;
  // The stored nanoseconds as they are (local wall-clock time for a local stamp).
  virtual uint64_t StartTime() const = 0;
  virtual const IMdfTimestamp* StartTimestamp() const = 0;

  // Objects handed out stay owned by the header; the creating operations may give null.
  virtual IMetaData* CreateMetaData() { return nullptr; }
  virtual IMetaData* MetaData() const { return nullptr; }
  virtual IAttachment* CreateAttachment() { return nullptr; }
  virtual std::vector<IAttachment*> Attachments() const { return {}; }
  virtual IFileHistory* CreateFileHistory() { return nullptr; }
  virtual std::vector<IFileHistory*> FileHistories() const { return {}; }
  virtual IEvent* CreateEvent() { return nullptr; }
  virtual std::vector<IEvent*> Events() const { return {}; }
  virtual IChannelHierarchy* CreateChannelHierarchy() { return nullptr; }
  virtual std::vector<IChannelHierarchy*> ChannelHierarchies() const { return {}; }

  virtual IDataGroup* CreateDataGroup() = 0;
  virtual std::vector<IDataGroup*> DataGroups() const = 0;
  // Null when the header has no data group.
  virtual IDataGroup* LastDataGroup() const = 0;

  virtual void StartAngle(double) {}
  virtual std::optional<double> StartAngle() const { return {}; }
  virtual void StartDistance(double) {}
  virtual std::optional<double> StartDistance() const { return {}; }
};

}  // namespace mdf
