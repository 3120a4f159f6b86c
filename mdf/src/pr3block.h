#pragma once
// MDF 3 program block "PR": program-specific data of the writing application, without a
// closing zero byte.
#include <string>

#include "textbody3block.h"

namespace mdf::detail {

class Pr3Block : public TextBody3Block {
 public:
  explicit Pr3Block(std::string&& data = {});

  const std::string& Data() const { return text_; }
};

}  // namespace mdf::detail
