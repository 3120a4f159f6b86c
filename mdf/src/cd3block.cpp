#include "cd3block.h"

#include "mdf3check.h"

namespace mdf::detail {

uint64_t Cd3Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader3(buffer);
  ExpectBlockId3(*this, "CD");
  bytes += ReadNumber(buffer, dependency_type_);
  bytes += ReadNumber(buffer, nof_dependencies_);
  dependency_list_.clear();
  dimension_list_.clear();
  if (dependency_type_ == 0) return bytes;

  CheckBytesLeft(buffer, 12ULL * nof_dependencies_);
  dependency_list_.reserve(nof_dependencies_);
  for (uint16_t i = 0; i < nof_dependencies_; ++i) {
    Dependency dependency;
    bytes += ReadNumber(buffer, dependency.data_group);
    bytes += ReadNumber(buffer, dependency.channel_group);
    bytes += ReadNumber(buffer, dependency.channel);
    dependency_list_.push_back(dependency);
  }
  if (dependency_type_ <= 2) return bytes;

  // Matrix dependencies (type 256 + N) follow the links with N dimension sizes; the block
  // size bounds how many there can be.
  while (bytes + 2 <= block_size_) {
    uint16_t size = 0;
    bytes += ReadNumber(buffer, size);
    dimension_list_.push_back(size);
  }
  return bytes;
}

}  // namespace mdf::detail
