#include "md4block.h"

namespace mdf::detail {

Md4Block::Md4Block() { block_id_ = "##MD"; }

Md4Block::Md4Block(const std::string& text) {
  text_ = text;
  block_id_ = !text.empty() && text[0] == '<' ? "##MD" : "##TX";
}

}  // namespace mdf::detail
