#include "groupvalues.h"

#include <stdexcept>

#include "dg4block.h"
#include "mdf/recordcursor.h"
#include "valueindex.h"

namespace mdf::detail {

GroupValues::GroupValues(std::shared_ptr<RecordSource> source, const IChannelGroup& group)
    : source_(std::move(source)),
      group_(group),
      values_(std::make_unique<RecordCursor>(source_, group_)) {}

GroupValues::~GroupValues() = default;

bool GroupValues::Read(uint64_t offset, const uint8_t*& data, uint64_t& size, std::string& error) {
  if (!broken_.empty()) {
    error = broken_;
    return false;
  }
  if (at_hand_ && offset == values_->ValueOffset()) {
    data = values_->Data();
    size = values_->Size();
    return true;
  }
  // The cursor the pass feeds reads on to a value ahead, as the pass reads those values anyway.
  // A value behind it, any value once the cursor steps on its own, and any value after the fed
  // cursor failed (a read of the temporary file that failed ends it, not the values after it) is
  // found by the index: one step through the data group, where stepping to each value from the
  // start would cost one each.
  const bool ahead = values_->Count() == 0 || offset > values_->ValueOffset();
  const bool failed = !at_hand_ && !values_->Delivered() && !values_->Error().empty();
  const bool first_index = !index_ && (!ahead || failed || !values_->Fed());
  // An index whose step a failed read ended goes on where a value behind it is asked for.
  if (first_index || (index_ && index_->Unfinished() && index_->Behind(offset))) {
    if (first_index) index_ = std::make_unique<ValueIndex>(source_->Buffers());
    try {
      index_->Build(source_, group_);
    } catch (const std::exception& failure) {
      broken_ = failure.what();
      error = broken_;
      return false;
    }
    if (values_->Fed()) {
      values_ = std::make_unique<RecordCursor>(source_, group_, false);
      at_hand_ = false;
    }
  }
  const auto no_value = [&] {
    error =
        "offset " + std::to_string(offset) + " does not start a value of its VLSD channel group";
    return false;
  };
  if (index_) {
    uint64_t index = 0;
    uint64_t position = 0;
    uint64_t value_offset = 0;
    if (!index_->Find(offset, index, position, value_offset)) {
      // Behind the values noted, a value may only have been out of reach.
      if (index_->Behind(offset) && !index_->End().empty()) {
        error = index_->End();
        return false;
      }
      return no_value();
    }
    // Stepping on reaches the value when it is the next one, or the value at hand lies between it
    // and the value asked for; else the cursor jumps there, which costs no read where the jump
    // lands in bytes at hand.
    const uint64_t next = values_->Count();
    const bool reaches =
        at_hand_ && (next == index || (next > index && values_->ValueOffset() < offset));
    if (!reaches) values_->MoveTo(position, index, value_offset);
  }
  for (;;) {
    at_hand_ = values_->Next();
    if (!at_hand_) break;
    if (values_->ValueOffset() == offset) {
      data = values_->Data();
      size = values_->Size();
      return true;
    }
    if (values_->ValueOffset() > offset) return no_value();
  }
  error = !values_->Delivered() && !values_->Error().empty()
              ? values_->Error()
              : "its VLSD channel group holds fewer values than the records point at";
  return false;
}

uint64_t GroupValues::ValueEnd() const {
  // The record's id, the value's length and the value.
  return values_->RecordPosition() + source_->DataGroup().RecordIdSize() + 4 + values_->Size();
}

}  // namespace mdf::detail
