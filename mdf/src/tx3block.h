#pragma once
// MDF 3 text block "TX": a zero-ended text after the 4-byte header.
#include <string>

#include "textbody3block.h"

namespace mdf::detail {

class Tx3Block : public TextBody3Block {
 public:
  explicit Tx3Block(std::string&& text = {});

  std::string Text() const;
};

}  // namespace mdf::detail
