#pragma once
// Hashes for the tables a read fills with what the file holds (texts, block positions). They are
// keyed by a secret drawn once per process, so a file cannot choose names or positions that
// all land on one run of slots and make every lookup walk it.
#include <cstdint>
#include <string_view>

namespace mdf::detail {

uint64_t KeyedHash(std::string_view bytes);
uint64_t KeyedHash(uint64_t value);

}  // namespace mdf::detail
