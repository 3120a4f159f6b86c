#include "blockcache.h"

#include <algorithm>

#include "propertyrow.h"

namespace mdf::detail {

namespace {

// Reading may hold a small multiple of the file, plus room for the fixed parts.
constexpr uint64_t kBytesPerFileByte = 8;
constexpr uint64_t kFixedBytes = 4ULL << 20;

}  // namespace

BlockCache::BlockCache(int64_t file_size)
    : file_size_(file_size),
      left_(std::min<uint64_t>(file_size > 0 ? static_cast<uint64_t>(file_size) : 0,
                               (UINT64_MAX - kFixedBytes) / kBytesPerFileByte) *
                kBytesPerFileByte +
            kFixedBytes) {}

void BlockCache::Spend(uint64_t bytes) {
  if (bytes > left_) {
    throw std::runtime_error(
        "The blocks linked from this file need far more memory than the "
        "file's size; shared blocks are linked too often");
  }
  left_ -= bytes;
}

void BlockCache::CountChannelGroup() {
  if (++channel_groups_ > kMaxChannelGroups) {
    throw std::runtime_error("The file holds more than " + std::to_string(kMaxChannelGroups) +
                             " channel groups");
  }
}

void BlockCache::ThrowLoop(int64_t position) {
  throw std::runtime_error("Links lead back to the block at " + FormatHex(position));
}

void BlockCache::ThrowOtherKind(int64_t position) {
  throw std::runtime_error("The block at " + FormatHex(position) +
                           " is linked as two different kinds of block");
}

}  // namespace mdf::detail
