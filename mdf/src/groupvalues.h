#pragma once
// The values of one VLSD channel group read by their offsets, for every reader of the group's
// values through one cursor and one index, so that any number of readers of the group cost what
// one costs. Values asked for in their order are stepped to as the data group's pass delivers
// them; others are found by the index, noted once, out of order.
#include <cstdint>
#include <memory>
#include <string>

namespace mdf {

class IChannelGroup;
class RecordCursor;
class RecordSource;

namespace detail {

class ValueIndex;

class GroupValues {
 public:
  // The pass feeds the group's values to these from its first record on, unless it went past
  // one already.
  GroupValues(std::shared_ptr<RecordSource> source, const IChannelGroup& group);
  ~GroupValues();
  GroupValues(const GroupValues&) = delete;
  GroupValues& operator=(const GroupValues&) = delete;

  // The value whose entry starts at `offset`, valid until the file is read again; false, with
  // `error` set, when it cannot be read.
  bool Read(uint64_t offset, const uint8_t*& data, uint64_t& size, std::string& error);
  // The stream offset behind the value Read gave last: its bytes lie before it.
  uint64_t ValueEnd() const;

 private:
  std::shared_ptr<RecordSource> source_;
  const IChannelGroup& group_;
  std::unique_ptr<RecordCursor> values_;
  // The cursor holds a value: its last step delivered one. After a step that failed, what the
  // cursor still tells of its last value is stale: the read that failed may have taken the bytes
  // it pointed at, and after a jump its count and offset no longer tell one value.
  bool at_hand_ = false;
  std::unique_ptr<ValueIndex> index_;  // once a value is asked for out of order
  std::string broken_;                 // why no value can be read
};

}  // namespace detail
}  // namespace mdf
