/*
 * Walks an MDF 4 image through its links to find, for each data group reached from the header at
 * offset 64, its record-id size and each channel group's record id, record byte count and first
 * VLSD channel, alongside range-checked little-endian readers and block-bound helpers.
 * MapDataGroups drives MapDataGroup, which runs FindSignalChannel once per channel group.
 * DataStart then takes those maps to find the lowest data or signal-data link. All positions are
 * absolute byte offsets into the same image vector.
 */
#include "support/logger_image_map.h"

#include <algorithm>
#include <stdexcept>

#include "support/mdf4_aux_writer.h"

namespace fixture {
namespace {

// The group's VLSD channel, searched through the channel tree (members of compositions too).
void FindSignalChannel(const std::vector<uint8_t>& image, int64_t first_cn, GroupMap& group) {
  // A stack of channel chains still to walk: each chain follows its next links, and a channel with
  // a composition link pushes that member chain, so nested members are searched too. Only the
  // first VLSD channel reached is kept; without one the group's signal fields stay 0.
  std::vector<int64_t> pending = {first_cn};
  while (!pending.empty()) {
    int64_t cn = pending.back();
    pending.pop_back();
    for (; cn != 0; cn = LinkOf(image, cn, 0)) {
      const uint64_t body = BodyOf(image, cn);
      if (image.at(body) == 1) {
        group.signal_channel = cn;
        // The byte offset is the 32-bit field four bytes into the CN body; reading 8 little-endian
        // bytes and keeping the low 32 bits yields exactly that field.
        group.signal_offset = static_cast<uint32_t>(U64At(image, body + 4));
        return;
      }
      if (LinkOf(image, cn, 1) != 0) pending.push_back(LinkOf(image, cn, 1));
    }
  }
}

ImageMap MapDataGroup(const std::vector<uint8_t>& image, int64_t dg) {
  ImageMap map;
  map.dg = dg;
  map.record_id_size = image.at(BodyOf(image, dg));
  for (int64_t cg = LinkOf(image, dg, 1); cg != 0; cg = LinkOf(image, cg, 0)) {
    GroupMap group;
    group.cg = cg;
    const uint64_t body = BodyOf(image, cg);
    group.record_id = U64At(image, body);
    group.record_bytes = static_cast<uint32_t>(U64At(image, body + 24));
    FindSignalChannel(image, LinkOf(image, cg, 1), group);
    map.groups.push_back(group);
  }
  return map;
}

}  // namespace

int64_t ChannelNamed(const std::vector<uint8_t>& image, const std::string& name) {
  for (size_t cn : BlocksOf(image, "##CN")) {
    const int64_t tx = LinkOf(image, (int64_t)cn, 2);
    if (tx == 0) continue;
    const auto text = image.begin() + tx + 24;
    // The name must fit with one byte left in the image, and that byte must be the NUL, so "Speed"
    // does not match a channel named "SpeedX"; the first match in BlocksOf's order is returned.
    if (image.end() - text > (std::ptrdiff_t)name.size() &&
        std::equal(name.begin(), name.end(), text) && text[(std::ptrdiff_t)name.size()] == 0) {
      return (int64_t)cn;
    }
  }
  throw std::runtime_error("no channel named " + name);
}

uint64_t U64At(const std::vector<uint8_t>& image, uint64_t at) {
  // Testing at > size first keeps size - at from wrapping around; size - 8 is the last accepted
  // position.
  if (at > image.size() || image.size() - at < 8) throw std::out_of_range("outside the image");
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | image[at + i];
  return value;
}

uint32_t U32At(const std::vector<uint8_t>& image, uint64_t at) {
  if (at > image.size() || image.size() - at < 4) throw std::out_of_range("outside the image");
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | image[at + i];
  return value;
}

void PutU64At(std::vector<uint8_t>& bytes, uint64_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t BodyOf(const std::vector<uint8_t>& image, int64_t block) {
  // Every block has a 24-byte header ending in its link count, so a block with 3 links has its
  // body at block + 48.
  return block + 24 + 8 * U64At(image, block + 16);
}

std::pair<uint64_t, uint64_t> DataOf(const std::vector<uint8_t>& image, int64_t block) {
  const uint64_t body = BodyOf(image, block);
  const uint64_t end = block + U64At(image, block + 8);
  if (end < body || end > image.size()) throw std::out_of_range("block outside the image");
  return {body, end - body};
}

std::vector<ImageMap> MapDataGroups(const std::vector<uint8_t>& image) {
  std::vector<ImageMap> maps;
  for (int64_t dg = LinkOf(image, 64, 0); dg != 0; dg = LinkOf(image, dg, 0)) {
    maps.push_back(MapDataGroup(image, dg));
  }
  return maps;
}

uint64_t DataStart(const std::vector<uint8_t>& image, const std::vector<ImageMap>& data_groups) {
  uint64_t start = image.size();
  for (const ImageMap& dg : data_groups) {
    const int64_t records = LinkOf(image, dg.dg, 2);
    // The result is the lowest data-group data link or VLSD data link, and image.size() when there
    // is neither.
    if (records != 0) start = std::min<uint64_t>(start, static_cast<uint64_t>(records));
    for (const GroupMap& g : dg.groups) {
      if (g.signal_channel == 0) continue;
      start = std::min<uint64_t>(start, static_cast<uint64_t>(LinkOf(image, g.signal_channel, 5)));
    }
  }
  return start;
}

}  // namespace fixture
