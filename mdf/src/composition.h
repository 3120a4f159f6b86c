#pragma once
// The structure members that a channel or a channel array holds as a chain of channels.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <vector>

#include "mdfblock.h"
#include "positionset.h"

namespace mdf::detail {

// Reads the channel chain that starts at `first` as members of `owner`, which lies at nesting
// depth `depth`; the members and their compositions read one level deeper. `seen` holds every
// block of the composition tree read so far.
// Returns 0 when the chain was read whole, else the position of the first member that `seen`
// already holds: the chain loops back and nothing from there on is read.
int64_t ReadMemberChannels(std::streambuf& buffer, MdfBlock& owner, int64_t first,
                           PositionSet& seen, size_t depth,
                           std::vector<std::shared_ptr<MdfBlock>>& list);

}  // namespace mdf::detail
