/*
 * Sets up the shared MDF 3 text body as a zero-ended "TX" block whose Text is trimmed.
 */
#include "tx3block.h"

#include "mdfhelper.h"

namespace mdf::detail {

Tx3Block::Tx3Block(std::string&& text)
    : TextBody3Block("TX", true, "Text too long for an MDF 3 TX block", std::move(text)) {}

std::string Tx3Block::Text() const {
  std::string text = text_;
  Trim(text);
  return text;
}

}  // namespace mdf::detail
