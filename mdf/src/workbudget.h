#pragma once
// The work one file may make its readers do, in bytes, charged before it is done: bytes
// inflated, bytes written to the temporary file, and bytes read back from it beyond what was
// written there (what waits there is read back about once; a reader that reads it again and
// again does work the file does not pay for otherwise). A file whose compressed data would make
// more is stopped at the budget, not read on in part.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace mdf::detail {

// Thrown once a file's work would exceed its budget, and at every charge from then on.
class InflateBudgetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WorkBudget {
 public:
  explicit WorkBudget(uint64_t limit) : limit_(limit) {}

  // Charges bytes inflated; throws InflateBudgetError when the budget does not hold them.
  void Charge(uint64_t bytes) {
    if (exhausted_) throw InflateBudgetError(reason_);
    if (bytes > limit_ - spent_) {
      Stop("inflating its compressed data exceeds the budget of " + std::to_string(limit_) +
           " bytes");
    }
    spent_ += bytes;
  }
  // Stops the file as its budget does, for the reason given: where the temporary file's bytes
  // can be held nowhere any more, reading on would fail in part.
  [[noreturn]] void Stop(const std::string& reason) {
    exhausted_ = true;
    reason_ = reason;
    throw InflateBudgetError(reason);
  }
  // Bytes written to the temporary file, each of which may be read back once for free.
  void ChargeWritten(uint64_t bytes) {
    Charge(bytes);
    free_reads_ += bytes;
  }
  // Bytes read back from the temporary file.
  void ChargeRead(uint64_t bytes) {
    const uint64_t free = bytes < free_reads_ ? bytes : free_reads_;
    free_reads_ -= free;
    Charge(bytes - free);
  }
  bool Exhausted() const { return exhausted_; }
  // Why the file was stopped; empty while it was not.
  const std::string& Reason() const { return reason_; }

 private:
  uint64_t limit_;
  uint64_t spent_ = 0;
  uint64_t free_reads_ = 0;  // bytes written and not read back yet
  bool exhausted_ = false;
  std::string reason_;
};

}  // namespace mdf::detail
