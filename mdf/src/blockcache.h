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
#include <unordered_map>
#include <unordered_set>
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
  // Counts one channel group read; throws std::runtime_error beyond kMaxChannelGroups.
  void CountChannelGroup();

  // Bus loggers write a group per kind of bus event (8) and bus channel (at most 256), with a
  // VLSD group beside each: a few thousand at most. Every group is held with its channels
  // while the file is read, so a file of many small groups over one shared channel chain
  // would take memory far beyond its size; this many groups is taken as such a file.
  static constexpr uint64_t kMaxChannelGroups = 65535;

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

  // Slots of the open-addressing text tables, one allocation each: a file of many groups holds
  // tens of thousands of name texts, most of them equal. A slot holding position 0 (never a
  // block's) or text 0 is free; text n names texts_[n - 1].
  struct TextAtPosition {
    int64_t position;
    uint32_t text;
  };
  struct TextByContent {
    uint32_t hash;
    uint32_t text;
  };

 private:
  struct Key {
    int64_t position;
    uint8_t variant;
    bool operator==(const Key& other) const {
      return position == other.position && variant == other.variant;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return std::hash<int64_t>()(key.position) * 31 + key.variant;
    }
  };

  [[noreturn]] static void ThrowLoop(int64_t position);
  [[noreturn]] static void ThrowOtherKind(int64_t position);

  int64_t file_size_;
  uint64_t left_;
  uint64_t channel_groups_ = 0;
  // Weak, so that the blocks, which hold the cache, are not kept alive by it.
  std::unordered_map<Key, std::weak_ptr<MdfBlock>, KeyHash> blocks_;
  std::unordered_set<Key, KeyHash> reading_;
  uint32_t FindContent(std::string_view text, uint32_t hash) const;

  // Held for the whole read, each distinct text once.
  std::vector<SharedText> texts_;
  std::vector<TextAtPosition> positions_;
  size_t position_count_ = 0;
  std::vector<TextByContent> contents_;
};

template <typename T, typename Read>
std::shared_ptr<T> BlockCache::Shared(int64_t position, uint8_t variant, Read&& read) {
  const Key key{position, variant};
  if (const auto known = blocks_.find(key); known != blocks_.end()) {
    if (std::shared_ptr<MdfBlock> block = known->second.lock()) {
      std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(block);
      if (!typed) ThrowOtherKind(position);
      return typed;
    }
  }
  if (!reading_.insert(key).second) ThrowLoop(position);
  auto block = std::make_shared<T>();
  try {
    read(*block);
  } catch (...) {
    reading_.erase(key);
    throw;
  }
  reading_.erase(key);
  blocks_[key] = block;
  return block;
}

}  // namespace mdf::detail
