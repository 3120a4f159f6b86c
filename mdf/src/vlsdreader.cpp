/*
 * Reads the variable-length values of one VLSD channel from one of two sources that the
 * constructor picks. The first is a VLSD channel group of the same data group, whose values come
 * through the group values. The second is the channel's own signal data blocks, read through a
 * block stream. Any failure in the constructor marks the reader broken, so every later Read
 * returns false and the error holds the reason. Each value handed out is reported to the source.
 * After a failed read, and again at destruction, the signal blocks are checked up to the furthest
 * byte taken, so that a damaged block which handed out values is reported.
 */
#include "mdf/vlsdreader.h"

#include <algorithm>
#include <stdexcept>

#include "blockstream.h"
#include "cg4block.h"
#include "cn4block.h"
#include "dg4block.h"
#include "dz4block.h"
#include "groupvalues.h"
#include "mdf/ichannelgroup.h"
#include "mdf/recordcursor.h"

namespace mdf {

namespace {

// A block counts as signal data when it is an SD block, or a DZ block whose original block type is
// SD.
bool IsSignalDataBlock(const detail::DataBlock& block) {
  if (block.BlockType() == "SD") return true;
  const auto* dz = dynamic_cast<const detail::Dz4Block*>(&block);
  return dz != nullptr && dz->OriginalBlockType() == "SD";
}

}  // namespace

VlsdReader::VlsdReader(std::shared_ptr<RecordSource> source, const IChannel& channel)
    : source_(std::move(source)) {
  const auto* block = dynamic_cast<const detail::Cn4Block*>(&channel);
  if (block == nullptr) {
    Broken("it is not a channel of an MDF 4 file");
    return;
  }
  if (block->DataLink() == 0) {
    Broken("it has no signal data");
    return;
  }
  // When the data link names a channel group of this data group, values come from that group and
  // the signal-data path below is never set up.
  for (const auto& group : source_->DataGroup().Cg4List()) {
    if (!group || group->FilePosition() != block->DataLink()) continue;
    // The named group must carry the VLSD flag and must not be the channel's own group.
    if ((group->Flags() & ChannelGroupFlag::VlsdChannel) == 0 ||
        group.get() == channel.ChannelGroup()) {
      Broken("its data link names a channel group without VLSD values");
      return;
    }
    group_values_ = source_->Buffers().GroupValuesOf(source_, *group);
    taken_ = source_->ValuesOf(channel, source_->blocks_);
    return;
  }
  const auto& list = block->DataBlockList();
  // The top block kind is known only when the list holds exactly one non-null block; otherwise
  // `top` is empty and `usable` starts false.
  const std::string top = list.size() == 1 && list.front() ? list.front()->BlockType() : "";
  std::vector<detail::DataBlock*> blocks;
  block->CollectDataBlocks(blocks);
  // For example, one DL over three blocks is usable only if each collected block passes
  // IsSignalDataBlock; one null collected block makes the whole channel unusable.
  bool usable = top == "SD" || top == "DZ" || top == "DL" || top == "HL";
  for (const detail::DataBlock* data : blocks) {
    usable = usable && data != nullptr && IsSignalDataBlock(*data);
  }
  if (!usable) {
    Broken("its signal data is missing or of the wrong block kind");
    return;
  }
  signal_blocks_ = std::make_shared<const detail::StreamBlocks>(source_->File(), std::move(blocks));
  signal_data_ = std::make_unique<detail::BlockStream>(
      source_->File(), signal_blocks_, source_->Buffers(), source_->Buffers().Window());
  taken_ = source_->ValuesOf(channel, signal_blocks_);
}

// The blocks values were taken from are checked at the latest now, so the file tells whether a
// damaged block handed out values.
VlsdReader::~VlsdReader() { CheckTaken(taken_end_); }

bool VlsdReader::CheckTaken(uint64_t end) {
  // Without a block stream there is nothing to check; a broken reader keeps reporting false.
  if (!signal_data_ || broken_) return !broken_;
  try {
    source_->Buffers().Inflate().Check(source_->File(), *signal_blocks_, end);
  } catch (const std::exception& error) {
    return Broken(error.what());
  }
  return true;
}

bool VlsdReader::Fail(std::string reason) {
  error_ = std::move(reason);
  return false;
}

// Unlike Fail, which only sets the message, Broken also makes every later Read fail at once.
bool VlsdReader::Broken(std::string reason) {
  broken_ = true;
  return Fail(std::move(reason));
}

bool VlsdReader::Read(uint64_t offset, const uint8_t*& data, uint64_t& size) {
  if (broken_) return false;
  try {
    if (!signal_data_) {
      if (!group_values_->Read(offset, data, size, error_)) return false;
      source_->TookValue(taken_, group_values_->ValueEnd());
      return true;
    }
    if (ReadSignalData(offset, data, size)) {
      source_->TookValue(taken_, taken_end_);
      return true;
    }
  } catch (const std::exception& error) {
    Fail(error.what());
    // On the group-values path nothing is checked after an exception.
    if (!signal_data_) return false;
  }
  // What failed may be garbage that a damaged block handed out before its check.
  CheckTaken(std::max(taken_end_, signal_data_->Position() + 1));
  return false;
}

bool VlsdReader::ReadSignalData(uint64_t offset, const uint8_t*& data, uint64_t& size) {
  detail::BlockStream& stream = *signal_data_;
  const uint64_t total = stream.Total();
  // At least four bytes must remain for the length prefix; comparing `total - offset` avoids
  // overflowing `offset + 4`. With total 10 and offset 7, only 3 remain, so this fails.
  if (offset > total || total - offset < 4) {
    return Fail("offset " + std::to_string(offset) + " lies outside its signal data");
  }
  stream.Seek(offset);
  const uint8_t* length_bytes = stream.Take(4, spill_);
  // The length prefix is a little-endian 32-bit number.
  const uint64_t length = uint64_t{length_bytes[0]} | uint64_t{length_bytes[1]} << 8 |
                          uint64_t{length_bytes[2]} << 16 | uint64_t{length_bytes[3]} << 24;
  // `total - offset - 4` cannot wrap here, given the check above.
  if (length > total - offset - 4) {
    return Fail("the value at offset " + std::to_string(offset) + " runs past its signal data");
  }
  data = stream.Take(length, spill_);
  size = length;
  // `taken_end_` only grows; it is the end that CheckTaken checks up to.
  taken_end_ = std::max(taken_end_, stream.Position());
  // The value is used before the file is read again; its block may be given up meanwhile.
  stream.Release();
  return true;
}

}  // namespace mdf
