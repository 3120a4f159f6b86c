/*
 * Keeps the record area of an MDF 3 data group, which has no header of its own. Read and Write
 * only record a stream position as the start of the records. DataSize computes the size from the
 * parent data group's channel groups. InitFromParent must have stored a Dg3Block as the data
 * group, or DataSize returns 0.
 */
#include "dt3block.h"

#include "dg3block.h"
#include "mdf/idatagroup.h"

namespace mdf::detail {

void Dt3Block::InitFromParent(MdfBlock* parent) {
  DataGroup(dynamic_cast<IDataGroup*>(parent));
  MdfBlock::InitFromParent(parent);
}

uint64_t Dt3Block::Read(std::streambuf& buffer) {
  block_id_ = "DT";
  // With no header, the data begins exactly where the block begins.
  file_position_ = GetStreamPosition(buffer);
  data_position_ = file_position_;
  return 0;
}

uint64_t Dt3Block::Write(std::streambuf& buffer) {
  // A block already placed keeps its position and reports its stored size.
  if (FilePosition() > 0) return block_size_;
  SetLastFilePosition(buffer);
  block_id_ = "DT";
  file_position_ = GetStreamPosition(buffer);
  data_position_ = file_position_;
  return 0;
}

uint64_t Dt3Block::DataSize() const {
  const auto* data_group = dynamic_cast<const Dg3Block*>(DataGroup());
  if (data_group == nullptr) return 0;
  const uint64_t id_bytes = data_group->RecordIdBytes();
  uint64_t size = 0;
  for (const auto& group : data_group->Cg3List()) {
    // Null groups are skipped. For example, a record size of 10, 1 id byte and 100 samples add (10
    // + 1) * 100 = 1100 bytes.
    if (group) size += (group->RecordSize() + id_bytes) * group->NofSamples();
  }
  return size;
}

void Dt3Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Data Size [byte]", std::to_string(DataSize()));
}

}  // namespace mdf::detail
