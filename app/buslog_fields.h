// Frame fields decoded straight from the records of one bus-logging channel
// group: each channel that feeds a field gets a reader, resolved once, that
// knows where its value lies in the record, how it is stored and how it is
// converted. A value that cannot be read fails the frame, never becomes 0.
#ifndef VANDREL_APP_BUSLOG_FIELDS_H
#define VANDREL_APP_BUSLOG_FIELDS_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "app/busframe.h"

namespace mdf {
class IChannel;
class IChannelConversion;
class IChannelGroup;
class RecordSource;
class VlsdReader;
}  // namespace mdf

// The frame kind of a channel group from its channels (those of
// IChannelGroup::Channels): the one prefix (text before the first dot) shared
// by all its non-master channels, when it names a kind.
BusFrameType ChannelGroupType(const std::vector<mdf::IChannel*>& channels);

// The frame field a channel feeds.
enum class Field : uint8_t {
  Ignored,
  Time,
  Id,
  DataBytes,
  BusChannel,
  Ide,
  Dlc,
  CanDir,
  Edl,
  Brs,
  Esi,
  ErrorType,
  LinDir,
  ReceivedCount,
  Checksum,
  ChecksumModel,
};

// Reads one channel's value from a record.
struct FieldReader;
// What one reader uses beyond the record, and what the log reports about it.
struct FieldContext;

// Builds the frames of one channel group from its records.
class FrameDecoder {
 public:
  // Resolves a reader for every channel of the group that feeds a field and
  // logs the channels nobody maps. A channel that can never be read from
  // records of record_bytes is logged, with all the group's frames left out,
  // and leaves the decoder unusable.
  FrameDecoder(const mdf::IChannelGroup& group, const std::vector<mdf::IChannel*>& channels,
               uint64_t record_bytes, BusFrameType type, double base_time,
               const std::shared_ptr<mdf::RecordSource>& source);
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  bool Usable() const { return usable_; }
  // Fills frame from record `index` of the group; false when one of its
  // values could not be read: the frame is left out.
  bool Decode(const uint8_t* record, uint64_t index, BusFrame& frame);
  // Logs, per channel, the frames left out because of it since the last
  // report, with the reason for the first.
  void ReportLeftOut();
  // Asks the cache for the readers ahead of a Decode, while the record is still being fetched.
  void Prefetch() const;

 private:
  // All read for each frame: within one cache line.
  BusFrameType type_;
  bool usable_ = true;
  double base_time_;
  std::vector<FieldReader> readers_;
  std::vector<FieldContext> contexts_;  // one per reader
};

#endif
