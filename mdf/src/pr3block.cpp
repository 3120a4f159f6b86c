#include "pr3block.h"

namespace mdf::detail {

namespace {

constexpr size_t kMaxData = 0xFFFF - 4;

}  // namespace

Pr3Block::Pr3Block(std::string&& data) : data_(std::move(data)) {}

uint64_t Pr3Block::Read(std::streambuf& buffer) {
  ReadHeader3(buffer);
  const uint64_t data_size = block_size_ >= 4 ? block_size_ - 4u : 0;
  ReadFixedText(buffer, data_, data_size);
  return 4 + data_size;
}

uint64_t Pr3Block::Write(std::streambuf& buffer) {
  if (data_.size() > kMaxData) throw std::runtime_error("Data too long for an MDF 3 PR block");
  block_id_ = "PR";
  block_size_ = static_cast<uint16_t>(data_.size() + 4);
  link_list_.clear();
  MdfBlock::Write(buffer);
  WriteFixedText(buffer, data_, data_.size());
  return 4 + data_.size();
}

}  // namespace mdf::detail
