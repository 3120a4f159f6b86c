#pragma once
// MDF 3 text block "TX": a zero-ended text after the 4-byte header.
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

class Tx3Block : public MdfBlock {
 public:
  Tx3Block() = default;
  explicit Tx3Block(std::string&& text);

  uint64_t Read(std::streambuf& buffer) override;
  // Always appends a new block at the end of the stream.
  uint64_t Write(std::streambuf& buffer) override;
  std::string Text() const;

 private:
  std::string text_;
};

}  // namespace mdf::detail
