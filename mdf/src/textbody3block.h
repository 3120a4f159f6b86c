#pragma once
// MDF 3 blocks made of the 4-byte header and a text that fills the rest of the block.
#include <cstdint>
#include <streambuf>
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

class TextBody3Block : public MdfBlock {
 public:
  // Reads up to the first zero byte of the body.
  uint64_t Read(std::streambuf& buffer) override;
  // Always appends a new block at the end of the stream.
  uint64_t Write(std::streambuf& buffer) override;

 protected:
  // `zero_ended`: a zero byte follows the written text. `too_long` is the error for a text
  // that the 16-bit block size cannot hold.
  TextBody3Block(const char* id, bool zero_ended, const char* too_long, std::string&& text);

  std::string text_;

 private:
  const char* id_;
  bool zero_ended_;
  const char* too_long_;
};

}  // namespace mdf::detail
