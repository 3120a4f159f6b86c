#pragma once
// What reading one file has built so far: blocks and texts linked from several places are
// read once and shared, a block reached again while it is still being read is a loop, and
// every byte the block tree holds is charged to one budget sized by the file, once per file
// position for what is shared.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sharedtext.h"

namespace mdf::detail {

class MdfBlock;

class BlockCache {
 public:
  explicit BlockCache(int64_t file_size);

  // The file's size when reading began: links and lengths are checked against it without
  // asking the stream each time.
  int64_t FileSize() const { return file_size_; }

  // Throws std::runtime_error once the bytes spent exceed the budget.
  void Spend(uint64_t bytes);
  // Spends what a block object of `object_bytes` takes: the object, the allocation's own
  // overhead and the owner's pointer to it.
  void SpendBlock(uint64_t object_bytes) { Spend(object_bytes + kBlockOverhead); }
  static constexpr uint64_t kBlockOverhead = 32;

  // The block of kind T at the position, read by `read(block)` on first use and shared by
  // every later link. `variant` keeps apart readings that depend on the referrer (a
  // conversion read for integer or for float channels). A link back to a block still being
  // read, or to a block known as another kind, throws std::runtime_error.
  template <typename T, typename Read>
  std::shared_ptr<T> Shared(int64_t position, uint8_t variant, Read&& read);

  // The text read at the position before, or null. A text is read and charged once per
  // position, so a text linked again must come from here.
  const SharedText* TextAt(int64_t position) const;
  // Keeps the text read at a position not known yet. Equal texts at different positions share
  // one copy: a logger writes the same channel names for every group.
  const SharedText& AddText(int64_t position, std::string_view text);

  // Slots the tables below have looked at so far, growing included: the work of every lookup,
  // which stays a small multiple of the entries whatever texts and positions the file holds.
  uint64_t Probes() const { return probes_; }

  // Slots of the open-addressing tables, one allocation each: a file of many groups holds
  // tens of thousands of name texts, most of them equal, and thousands of shared blocks. A
  // slot holding position 0 (never a block's) or text 0 is free; text n names texts_[n - 1].
  struct SharedBlock {
    int64_t position;
    uint8_t variant;
    // Still being read: a link to it leads back.
    bool reading;
    // Weak, so that the blocks, which hold the cache, are not kept alive by it.
    std::weak_ptr<MdfBlock> block;
  };
  struct TextAtPosition {
    int64_t position;
    uint32_t text;
  };
  struct TextByContent {
    uint32_t hash;
    uint32_t text;
  };

 private:
  // The slot of a shared block at a position above 0, made when missing. Reading other blocks
  // may move it.
  SharedBlock& SharedSlot(int64_t position, uint8_t variant);
  // The text n of the content, 0 when no text has it.
  uint32_t FindContent(std::string_view text, uint32_t hash) const;

  [[noreturn]] static void ThrowLoop(int64_t position);
  [[noreturn]] static void ThrowOtherKind(int64_t position);

  int64_t file_size_;
  uint64_t left_;
  std::vector<SharedBlock> blocks_;
  size_t block_count_ = 0;

  // Held for the whole read, each distinct text once.
  std::vector<SharedText> texts_;
  std::vector<TextAtPosition> positions_;
  size_t position_count_ = 0;
  std::vector<TextByContent> contents_;
  mutable uint64_t probes_ = 0;
};

template <typename T, typename Read>
std::shared_ptr<T> BlockCache::Shared(int64_t position, uint8_t variant, Read&& read) {
  if (position <= 0) {  // no block lies there: reading it fails
    auto block = std::make_shared<T>();
    read(*block);
    return block;
  }
  SharedBlock& slot = SharedSlot(position, variant);
  if (std::shared_ptr<MdfBlock> known = slot.block.lock()) {
    std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(known);
    if (!typed) ThrowOtherKind(position);
    return typed;
  }
  if (slot.reading) ThrowLoop(position);
  auto block = std::make_shared<T>();
  slot.reading = true;
  try {
    read(*block);
  } catch (...) {
    SharedSlot(position, variant).reading = false;
    throw;
  }
  SharedBlock& read_slot = SharedSlot(position, variant);
  read_slot.reading = false;
  read_slot.block = block;
  return block;
}

}  // namespace mdf::detail
