#include "mdf/vlsdreader.h"

#include <algorithm>
#include <stdexcept>

#include "blockstream.h"
#include "cg4block.h"
#include "cn4block.h"
#include "dg4block.h"
#include "dz4block.h"
#include "mdf/ichannelgroup.h"
#include "mdf/recordcursor.h"
#include "spillfile.h"

namespace mdf {

using detail::SpillFile;

namespace {

// Values per chunk of the index of a VLSD group's values.
constexpr size_t kIndexChunk = 256;
// The place of a chunk of the index the temporary file did not take.
constexpr uint64_t kNotKept = UINT64_MAX;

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
  for (const auto& group : source_->DataGroup().Cg4List()) {
    if (!group || group->FilePosition() != block->DataLink()) continue;
    if ((group->Flags() & ChannelGroupFlag::VlsdChannel) == 0 ||
        group.get() == channel.ChannelGroup()) {
      Broken("its data link names a channel group without VLSD values");
      return;
    }
    vlsd_group_ = group.get();
    // Fed by the pass from its first record on.
    values_ = std::make_unique<RecordCursor>(source_, *vlsd_group_);
    return;
  }
  const auto& list = block->DataBlockList();
  const std::string top = list.size() == 1 && list.front() ? list.front()->BlockType() : "";
  std::vector<detail::DataBlock*> blocks;
  block->CollectDataBlocks(blocks);
  bool usable = top == "SD" || top == "DZ" || top == "DL" || top == "HL";
  for (const detail::DataBlock* data : blocks) {
    usable = usable && data != nullptr && IsSignalDataBlock(*data);
  }
  if (!usable) {
    Broken("its signal data is missing or of the wrong block kind");
    return;
  }
  signal_data_ = std::make_unique<detail::BlockStream>(
      source_->File(),
      std::make_shared<const detail::StreamBlocks>(source_->File(), std::move(blocks)),
      source_->Buffers(), source_->Buffers().Window());
}

VlsdReader::~VlsdReader() { ReleaseIndex(); }

bool VlsdReader::Fail(std::string reason) {
  error_ = std::move(reason);
  return false;
}

bool VlsdReader::Broken(std::string reason) {
  broken_ = true;
  return Fail(std::move(reason));
}

bool VlsdReader::Read(uint64_t offset, const uint8_t*& data, uint64_t& size) {
  if (broken_) return false;
  try {
    return signal_data_ ? ReadSignalData(offset, data, size) : ReadGroupValue(offset, data, size);
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
}

bool VlsdReader::ReadSignalData(uint64_t offset, const uint8_t*& data, uint64_t& size) {
  detail::BlockStream& stream = *signal_data_;
  const uint64_t total = stream.Total();
  if (offset > total || total - offset < 4) {
    return Fail("offset " + std::to_string(offset) + " lies outside its signal data");
  }
  stream.Seek(offset);
  const uint8_t* length_bytes = stream.Take(4, spill_);
  const uint64_t length = uint64_t{length_bytes[0]} | uint64_t{length_bytes[1]} << 8 |
                          uint64_t{length_bytes[2]} << 16 | uint64_t{length_bytes[3]} << 24;
  if (length > total - offset - 4) {
    return Fail("the value at offset " + std::to_string(offset) + " runs past its signal data");
  }
  data = stream.Take(length, spill_);
  size = length;
  // The value is used before the file is read again; its block may be given up meanwhile.
  stream.Release();
  return true;
}

bool VlsdReader::ReadGroupValue(uint64_t offset, const uint8_t*& data, uint64_t& size) {
  if (values_->Count() > 0 && offset == values_->ValueOffset()) {
    data = values_->Data();
    size = values_->Size();
    return true;
  }
  if (index_firsts_.empty() && values_->Count() > 0 && offset < values_->ValueOffset()) {
    try {
      IndexValues();
    } catch (const std::exception& error) {
      return Broken(error.what());
    }
  }
  if (!index_firsts_.empty()) {
    uint64_t index = 0;
    uint64_t position = 0;
    uint64_t value_offset = 0;
    if (!FindValue(offset, index, position, value_offset)) return NoValueAt(offset);
    // Stepping on reaches the value when the next one is the one found, or the value at hand
    // lies between it and the value asked for.
    const uint64_t next = values_->Count();
    if (next != index && (next < index || values_->ValueOffset() >= offset)) {
      values_->MoveTo(position, index, value_offset);
    }
  }
  while (values_->Next()) {
    if (values_->ValueOffset() == offset) {
      data = values_->Data();
      size = values_->Size();
      return true;
    }
    if (values_->ValueOffset() > offset) return NoValueAt(offset);
  }
  if (!values_->Error().empty() && !values_->Complete()) return Fail(values_->Error());
  return Fail("its VLSD channel group holds fewer values than the records point at");
}

bool VlsdReader::NoValueAt(uint64_t offset) {
  return Fail("offset " + std::to_string(offset) +
              " does not start a value of its VLSD channel group");
}

// Offsets that run backwards: one step through the data group notes where each value lies,
// and every value is read from there on. The notes stay in memory while they fit the reader's
// share, else wait in the temporary file, so a group of any number of values costs little memory.
void VlsdReader::IndexValues() {
  values_ = std::make_unique<RecordCursor>(source_, *vlsd_group_, false);
  const ReadBuffers& buffers = source_->Buffers();
  const uint64_t in_memory = (buffers.Window() + buffers.RecordBuffer()) / (2 * sizeof(uint64_t));
  index_in_memory_ = true;
  chunk_.clear();
  while (values_->Next()) {
    if (indexed_ % kIndexChunk == 0) {
      index_firsts_.push_back(values_->ValueOffset());
      index_first_positions_.push_back(values_->RecordPosition());
    }
    chunk_.push_back(values_->ValueOffset());
    chunk_.push_back(values_->RecordPosition());
    ++indexed_;
    if (index_in_memory_ ? indexed_ > in_memory : chunk_.size() == 2 * kIndexChunk) {
      index_in_memory_ = false;
      SpillIndex(false);
    }
  }
  if (!index_in_memory_) SpillIndex(true);
}

void VlsdReader::SpillIndex(bool all) {
  SpillFile& file = source_->Buffers().Spill();
  const size_t whole = 2 * kIndexChunk;
  size_t at = 0;
  for (; at + (all ? 1 : whole) <= chunk_.size(); at += whole) {
    const size_t words = std::min(whole, chunk_.size() - at);
    uint64_t place = kNotKept;
    try {
      place = file.Append(reinterpret_cast<const uint8_t*>(chunk_.data() + at),
                          words * sizeof(uint64_t));
    } catch (const std::exception&) {
      // Its values are stepped through from the chunk's first instead.
    }
    index_chunks_.push_back(place);
  }
  chunk_.erase(chunk_.begin(),
               chunk_.begin() + static_cast<std::ptrdiff_t>(std::min(at, chunk_.size())));
}

void VlsdReader::ReleaseIndex() {
  for (size_t number = 0; number < index_chunks_.size(); ++number) {
    if (index_chunks_[number] == kNotKept) continue;
    const uint64_t values = std::min<uint64_t>(kIndexChunk, indexed_ - number * kIndexChunk);
    source_->Buffers().Spill().Release(index_chunks_[number], 2 * values * sizeof(uint64_t));
  }
}

bool VlsdReader::FindValue(uint64_t offset, uint64_t& index, uint64_t& position,
                           uint64_t& value_offset) {
  const auto after = std::upper_bound(index_firsts_.begin(), index_firsts_.end(), offset);
  if (after == index_firsts_.begin()) return false;
  const auto number = static_cast<size_t>(after - index_firsts_.begin()) - 1;
  uint64_t first = 0;  // number of the first value in `words`
  const uint64_t* words = chunk_.data();
  size_t values = chunk_.size() / 2;
  if (!index_in_memory_) {
    first = number * kIndexChunk;
    if (index_chunks_[number] == kNotKept) {
      index = first;
      position = index_first_positions_[number];
      value_offset = index_firsts_[number];
      return true;
    }
    values = static_cast<size_t>(std::min<uint64_t>(kIndexChunk, indexed_ - first));
    words = ChunkAtHand(number, values);
  }
  // Offsets at even places, each value's position behind it.
  size_t low = 0;
  size_t high = values;
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (words[2 * middle] < offset) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == values || words[2 * low] != offset) return false;
  index = first + low;
  position = words[2 * low + 1];
  value_offset = offset;
  return true;
}

const uint64_t* VlsdReader::ChunkAtHand(size_t number, size_t values) {
  HeldChunk* oldest = &held_[0];
  for (HeldChunk& held : held_) {
    if (held.number == number) {
      held.last_use = ++clock_;
      return held.words.data();
    }
    if (held.last_use < oldest->last_use) oldest = &held;
  }
  oldest->number = SIZE_MAX;  // until it is read whole
  oldest->words.resize(2 * values);
  source_->Buffers().Spill().Read(index_chunks_[number],
                                  reinterpret_cast<uint8_t*>(oldest->words.data()),
                                  oldest->words.size() * sizeof(uint64_t));
  oldest->number = number;
  oldest->last_use = ++clock_;
  return oldest->words.data();
}

}  // namespace mdf
