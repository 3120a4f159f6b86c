// Helpers of the record-reading tests: record bytes as a writer lays them out, the reading of
// one data group with its channel groups, channels and data trees.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "cg4block.h"
#include "cn4block.h"
#include "dg4block.h"
#include "mdfblock.h"

namespace records_fixture {

using Bytes = std::vector<uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The record id in `id_size` little-endian bytes, then the payload.
inline Bytes Record(uint8_t id_size, uint64_t id, const Bytes& payload) {
  Bytes record(id_size + payload.size());
  for (uint8_t i = 0; i < id_size; ++i) record[i] = static_cast<uint8_t>(id >> (8 * i));
  std::copy(payload.begin(), payload.end(), record.begin() + id_size);
  return record;
}

inline Bytes U32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// A record of a VLSD channel group: id, 4-byte length, value.
inline Bytes VlsdRecord(uint8_t id_size, uint64_t id, const Bytes& value) {
  return Record(id_size, id, Concat({U32(static_cast<uint32_t>(value.size())), value}));
}

// Reads the data group at `position` the way the file reader does: its groups, their
// channels, the data tree and every channel's signal data; a VLSD channel whose data link
// names a channel group takes that group's record id.
inline std::unique_ptr<mdf::detail::Dg4Block> LoadDataGroup(std::streambuf& buffer,
                                                            int64_t position) {
  auto dg = std::make_unique<mdf::detail::Dg4Block>();
  mdf::detail::SetStreamPosition(buffer, position);
  dg->Read(buffer);
  dg->ReadCgList(buffer);
  dg->ReadBlockList(buffer, 2);
  for (const auto& group : dg->Cg4List()) {
    group->ReadCnList(buffer);
    group->ReadSrList(buffer);
  }
  for (const auto& group : dg->Cg4List()) {
    for (mdf::IChannel* channel : group->Channels()) {
      auto* cn = dynamic_cast<mdf::detail::Cn4Block*>(channel);
      cn->ReadBlockList(buffer, 5);
      for (const auto& other : dg->Cg4List()) {
        if (cn->DataLink() != 0 && other->FilePosition() == cn->DataLink()) {
          cn->VlsdRecordId(other->RecordId());
        }
      }
    }
  }
  return dg;
}

}  // namespace records_fixture
