/*
 * Implements the cache's three open-addressing tables with linear probing, and the memory budget.
 * Shared blocks are found by position and variant, texts by position and by content hash. texts_
 * holds each distinct text once, and the tables hold 1-based indices into it, so 0 can mark a free
 * slot. Every lookup and placement adds the slots it visits to probes_. Each insert first calls
 * Reserve, so Place always finds a free slot and a lookup always reaches one.
 */
#include "blockcache.h"

#include <algorithm>

#include "keyedhash.h"
#include "positionset.h"
#include "propertyrow.h"

namespace mdf::detail {

namespace {

// Reading may hold a small multiple of the file, plus room for the fixed parts.
constexpr uint64_t kBytesPerFileByte = 8;
constexpr uint64_t kFixedBytes = 4ULL << 20;
// Slots a table starts with; it doubles when three quarters are taken.
constexpr size_t kFirstSlots = 64;

// Keyed: the file chooses the texts.
uint32_t ContentHash(std::string_view text) { return static_cast<uint32_t>(KeyedHash(text)); }

// Adding the variant gives the readings of one position neighbouring home slots; equal sums still
// resolve, because the match compares both position and variant.
size_t SharedHash(int64_t position, uint8_t variant) { return PositionHash(position) + variant; }

size_t HashOf(const BlockCache::SharedBlock& slot) {
  return SharedHash(slot.position, slot.variant);
}
size_t HashOf(const BlockCache::TextAtPosition& slot) { return PositionHash(slot.position); }
size_t HashOf(const BlockCache::TextByContent& slot) { return slot.hash; }
bool IsFree(const BlockCache::SharedBlock& slot) { return slot.position == 0; }
bool IsFree(const BlockCache::TextAtPosition& slot) { return slot.position == 0; }
bool IsFree(const BlockCache::TextByContent& slot) { return slot.text == 0; }

// Puts the entry into the first free slot from its home slot on; the table has one. `probes`
// counts the slots looked at.
template <typename Slot>
Slot& Place(std::vector<Slot>& table, Slot entry, uint64_t& probes) {
  // The mask only wraps correctly for a power-of-two size, which holds because Reserve makes 64
  // slots and only doubles them.
  const size_t mask = table.size() - 1;
  size_t slot = HashOf(entry) & mask;
  for (++probes; !IsFree(table[slot]); ++probes) slot = (slot + 1) & mask;
  table[slot] = std::move(entry);
  return table[slot];
}

// The entry from the hash's home slot on that `matches`, or null at the first free slot.
template <typename Table, typename Matches>
auto Find(Table& table, size_t hash, uint64_t& probes, Matches&& matches)
    -> decltype(table.data()) {
  // An empty table has no slot to mask, so TextAt before any AddText returns null here.
  if (table.empty()) return nullptr;
  const size_t mask = table.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    ++probes;
    // Nothing here removes entries, so the run of taken slots from the home slot holds every entry
    // with that home, and a free slot ends the search.
    if (IsFree(table[slot])) return nullptr;
    if (matches(table[slot])) return &table[slot];
  }
}

// Makes room for one more entry beside the `taken` ones.
template <typename Slot>
void Reserve(std::vector<Slot>& table, size_t taken, uint64_t& probes) {
  // Grows when one more entry would pass three quarters: with 64 slots the 48th entry fits (48 * 4
  // = 192 <= 192), and the 49th doubles the table to 128. An empty table gets 64 slots.
  if ((taken + 1) * 4 <= table.size() * 3) return;
  // Home slots depend on the size, so every old entry is placed again in the new table.
  std::vector<Slot> old(std::max(kFirstSlots, table.size() * 2), Slot{});
  old.swap(table);
  for (Slot& entry : old) {
    if (!IsFree(entry)) Place(table, std::move(entry), probes);
  }
}

}  // namespace

// With a 1,000-byte file the budget is 8,000 + 4,194,304 bytes, and a size of 0 or less gives only
// the fixed part. The min keeps the product plus kFixedBytes from overflowing.
BlockCache::BlockCache(int64_t file_size)
    : file_size_(file_size),
      left_(std::min<uint64_t>(file_size > 0 ? static_cast<uint64_t>(file_size) : 0,
                               (UINT64_MAX - kFixedBytes) / kBytesPerFileByte) *
                kBytesPerFileByte +
            kFixedBytes) {}

// A charge that does not fit throws and leaves left_ unchanged.
void BlockCache::Spend(uint64_t bytes) {
  if (bytes > left_) {
    throw std::runtime_error(
        "The blocks linked from this file need far more memory than the "
        "file's size; shared blocks are linked too often");
  }
  left_ -= bytes;
}

const SharedText* BlockCache::TextAt(int64_t position) const {
  const TextAtPosition* entry =
      Find(positions_, PositionHash(position), probes_,
           [position](const TextAtPosition& slot) { return slot.position == position; });
  // Table entries name texts 1-based.
  return entry == nullptr ? nullptr : &texts_[entry->text - 1];
}

const SharedText& BlockCache::AddText(int64_t position, std::string_view text) {
  const uint32_t hash = ContentHash(text);
  uint32_t index = FindContent(text, hash);
  if (index == 0) {
    // texts_.size() still counts the texts before this one, which is the number of entries in
    // contents_.
    Reserve(contents_, texts_.size(), probes_);
    texts_.emplace_back(std::string(text));
    index = static_cast<uint32_t>(texts_.size());
    Place(contents_, TextByContent{hash, index}, probes_);
  }
  // A position is expected to be new; nothing here checks it.
  Reserve(positions_, position_count_, probes_);
  Place(positions_, TextAtPosition{position, index}, probes_);
  ++position_count_;
  return texts_[index - 1];
}

BlockCache::SharedBlock& BlockCache::SharedSlot(int64_t position, uint8_t variant) {
  SharedBlock* entry =
      Find(blocks_, SharedHash(position, variant), probes_, [&](const SharedBlock& slot) {
        return slot.position == position && slot.variant == variant;
      });
  if (entry != nullptr) return *entry;
  // Reserve may reallocate blocks_ and move every slot, which is why Shared looks its slot up
  // again after reading.
  Reserve(blocks_, block_count_, probes_);
  ++block_count_;
  return Place(blocks_, SharedBlock{position, variant, false, {}}, probes_);
}

uint32_t BlockCache::FindContent(std::string_view text, uint32_t hash) const {
  const TextByContent* entry = Find(contents_, hash, probes_, [&](const TextByContent& slot) {
    // The hashes are compared first, so strings are only compared when their 32-bit hashes are
    // equal.
    return slot.hash == hash && static_cast<const std::string&>(texts_[slot.text - 1]) == text;
  });
  return entry == nullptr ? 0 : entry->text;
}

void BlockCache::ThrowLoop(int64_t position) {
  throw std::runtime_error("Links lead back to the block at " + FormatHex(position));
}

void BlockCache::ThrowOtherKind(int64_t position) {
  throw std::runtime_error("The block at " + FormatHex(position) +
                           " is linked as two different kinds of block");
}

}  // namespace mdf::detail
