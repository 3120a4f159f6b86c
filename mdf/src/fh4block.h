#pragma once
// File-history block ("##FH"): the time of one change of the file and an MD comment naming
// the tool that made it. The blocks form a chain from the header's link 1.
#include <cstdint>
#include <streambuf>
#include <string>

#include "interfaceblock.h"
#include "mdf/ifilehistory.h"
#include "mdf4timestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

class Fh4Block : public MetaDataInterfaceBlock<IFileHistory> {
 public:
  // A new entry carries the current UTC time.
  Fh4Block();

  void ListProperties(PropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Writes a new block at the end of the file; a block already on disk is left as it is.
  uint64_t Write(std::streambuf& buffer) override;

  void Time(uint64_t ns_since_1970) override { timestamp_.SetTime(ns_since_1970); }
  void Time(const ITimestamp& timestamp) override { timestamp_.SetTime(timestamp); }
  uint64_t Time() const override { return timestamp_.TimeNs(); }
  const IMdfTimestamp* Timestamp() const override { return &timestamp_; }

 private:
  Mdf4Timestamp timestamp_;
};

}  // namespace mdf::detail
