#pragma once
// MDF 3 program block "PR": program-specific data of the writing application.
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

class Pr3Block : public MdfBlock {
 public:
  Pr3Block() = default;
  explicit Pr3Block(std::string&& data);

  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
};

}  // namespace mdf::detail
