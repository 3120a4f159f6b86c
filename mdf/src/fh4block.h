#pragma once
// File-history block ("##FH"): the time of one change of the file and an MD comment naming
// the tool that made it. The blocks form a chain from the header's link 1.
#include <cstdint>
#include <streambuf>
#include <string>

#include "mdf/ifilehistory.h"
#include "mdf4timestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

class Fh4Block : public MdfBlock, public IFileHistory {
 public:
  // A new entry carries the current UTC time.
  Fh4Block();

  int64_t FilePosition() const override { return MdfBlock::FilePosition(); }
  std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Writes a new block at the end of the file; a block already on disk is left as it is.
  uint64_t Write(std::streambuf& buffer) override;
  IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  IMetaData* MetaData() const override { return MdfBlock::MetaData(); }

  void Time(uint64_t ns_since_1970) override { timestamp_.SetTime(ns_since_1970); }
  void Time(const ITimestamp& timestamp) override { timestamp_.SetTime(timestamp); }
  uint64_t Time() const override { return timestamp_.TimeNs(); }
  const IMdfTimestamp* Timestamp() const override { return &timestamp_; }

 private:
  Mdf4Timestamp timestamp_;
};

}  // namespace mdf::detail
