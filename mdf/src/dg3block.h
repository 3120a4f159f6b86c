#pragma once
// MDF 3 data group block "DG": its channel groups, an optional trigger block and the record
// area, and the reading of the records into the sample observers.
#include <cstdint>
#include <memory>
#include <vector>

#include "cg3block.h"
#include "datalistblock.h"
#include "interfaceblock.h"
#include "mdf/idatagroup.h"
#include "tr3block.h"

namespace mdf::detail {

class SampleRangeFilter;

class Dg3Block : public InterfaceBlock<IDataGroup, DataListBlock> {
 public:
  Dg3Block();
  ~Dg3Block() override;

  void ListProperties(PropertyList& dest) const override;
  // The trigger block, the channel groups, then the record area and the block itself.
  MdfBlock* Find(int64_t position) const override;
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;
  // Drops loaded data and restarts every group's sample index.
  void ClearData() override;

  std::vector<IChannelGroup*> ChannelGroups() const override;
  IChannelGroup* CreateChannelGroup() override;
  using IDataGroup::CreateChannelGroup;
  IChannelGroup* FindParentChannelGroup(const IChannel& channel) const override;

  std::vector<std::unique_ptr<Cg3Block>>& Cg3List() { return cg_list_; }
  const std::vector<std::unique_ptr<Cg3Block>>& Cg3List() const { return cg_list_; }
  // With one channel group, that group whatever the id.
  Cg3Block* FindChannelGroup(uint64_t record_id) const;
  // Takes the group over and renumbers the record ids (1, 2, ... with more than one group).
  void AddChannelGroup(std::unique_ptr<Cg3Block>& group);
  const Tr3Block* Trigger() const { return tr_block_.get(); }
  uint16_t NofChannelGroups() const { return nof_cg_blocks_; }
  uint16_t StoredRecordIdSize() const { return record_id_size_; }
  // Record id bytes around each record: 1 or 2 when the stored size says so, else 0.
  uint64_t RecordIdBytes() const;

  // Reads every record into the observers, then the groups' sample reductions. False when the
  // records could not be read whole (data cut short, unknown record id); the records read
  // before stay delivered.
  bool ReadData(std::streambuf& buffer);
  // The same for the samples that the filter selects.
  bool ReadRangeData(std::streambuf& buffer, SampleRangeFilter& filter);

 private:
  bool ReadRecords(std::streambuf& buffer, uint64_t total, SampleRangeFilter* filter);
  void SeekToRecords(std::streambuf& buffer) const;

  uint16_t nof_cg_blocks_ = 0;
  uint16_t record_id_size_ = 0;
  std::unique_ptr<Tr3Block> tr_block_;
  std::vector<std::unique_ptr<Cg3Block>> cg_list_;
};

}  // namespace mdf::detail
