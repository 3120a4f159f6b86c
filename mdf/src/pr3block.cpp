/*
 * Builds a PR block by handing its id, message and text to TextBody3Block.
 */
#include "pr3block.h"

namespace mdf::detail {

Pr3Block::Pr3Block(std::string&& data)
    : TextBody3Block("PR", false, "Data too long for an MDF 3 PR block", std::move(data)) {}

}  // namespace mdf::detail
