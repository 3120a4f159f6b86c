// Frame fields decoded straight from the records of one bus-logging channel
// group: each channel that feeds a field gets a reader, resolved once, that
// knows where its value lies in the record, how it is stored and how it is
// converted. A value that cannot be read fails the frame, never becomes 0.
#ifndef VANDREL_APP_BUSLOG_FIELDS_H
#define VANDREL_APP_BUSLOG_FIELDS_H

#include <stdint.h>

#include <map>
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

// Frames a group lost, of those the output would have held. A lost frame whose kind could not
// be told (a CAN data frame that may be a CAN FD frame, where the output holds none) is counted
// apart: the count is then a bound, not the number.
struct LostFrames {
  uint64_t held = 0;
  uint64_t untold = 0;

  LostFrames& operator+=(const LostFrames& other) {
    held += other.held;
    untold += other.untold;
    return *this;
  }
};

// "N frames left out", or "up to N frames left out" when some could not be told.
std::string FramesLeftOutText(const LostFrames& lost);

// Reads one channel's value from a record.
struct FieldReader;
// What one reader uses beyond the record, and what the log reports about it.
struct FieldContext;

// Builds the frames of one channel group from its records.
class FrameDecoder {
 public:
  // Resolves a reader for every channel of the group that feeds a field and
  // logs the channels nobody maps. A channel that can never be read from
  // records of record_bytes leaves the decoder unusable, and is logged with
  // all the group's frames left out (see CountsFromRecords). Frames left out are counted where the
  // output would have held them: CAN FD frames only when output_holds_can_fd.
  FrameDecoder(const mdf::IChannelGroup& group, const std::vector<mdf::IChannel*>& channels,
               uint64_t record_bytes, BusFrameType type, double base_time,
               const std::shared_ptr<mdf::RecordSource>& source, bool output_holds_can_fd);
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
  // What `records` records of the group that were never read count as left out.
  LostFrames Unread(uint64_t records) const;
  // An unusable decoder whose EDL reads, where the output holds no CAN FD frames: its lines count
  // the frames left out as the group's records are read, record after record (CountLeftOut), the
  // records that could not be read as unread (CountUnread), and wait for ReportLeftOut.
  bool CountsFromRecords() const;
  void CountLeftOut(const uint8_t* record, uint64_t index);
  void CountUnread(uint64_t records);
  // Asks the cache for the readers ahead of a Decode, while the record is still being fetched.
  void Prefetch() const;

 private:
  // All read for each frame: within one cache line.
  BusFrameType type_;
  bool usable_ = true;
  double base_time_;
  std::vector<FieldReader> readers_;
  std::vector<FieldContext> contexts_;  // one per reader
  // Channels whose values failed since the last report, by reader. Few channels ever fail, and a
  // group's decoder is kept for each of its many groups, so their counts are kept apart.
  struct Failure {
    std::string reason;   // why the first frame was left out
    LostFrames left_out;  // the frames left out because of it that the output would have held
  };
  std::map<size_t, Failure> failures_;
  // Read only for frames left out.
  static constexpr size_t kNoReader = SIZE_MAX;
  bool held_;  // the output holds frames of the group's type
  // Where the output holds no CAN FD frames and the group may have some: the reader of EDL,
  // which tells whether a frame left out counts.
  size_t fd_reader_ = kNoReader;

  // What the record that failed to decode counts as left out.
  LostFrames Counted(const uint8_t* record, uint64_t index) const;
};

#endif
