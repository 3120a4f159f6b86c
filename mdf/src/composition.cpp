/*
 * Reads a chain of member channels linked through each one's Link(0); each member reads its own
 * compositions one level deeper, and the walk stops at the first position already in `seen`.
 */
#include "composition.h"

#include "cn4block.h"

namespace mdf::detail {

int64_t ReadMemberChannels(std::streambuf& buffer, MdfBlock& owner, int64_t first,
                           PositionSet& seen, size_t depth,
                           std::vector<std::shared_ptr<MdfBlock>>& list) {
  for (int64_t position = first; position > 0;) {
    if (seen.contains(position)) return position;
    // Called with one channel block's size before each member is made.
    owner.Cache(buffer).SpendBlock(sizeof(Cn4Block));
    auto member = std::make_shared<Cn4Block>();
    member->InitFromParent(&owner);
    member->SeekToLink(buffer, position);
    member->ReadNested(buffer, seen, depth + 1);
    position = member->Link(0);
    // Bus events compose about ten members: room for eight spares the smallest steps.
    if (list.capacity() == 0) list.reserve(8);
    list.push_back(std::move(member));
  }
  return 0;
}

}  // namespace mdf::detail
