#pragma once
// The id of a block: "##CN" in MDF 4, "CN" in MDF 3. At most four characters, held inside the
// block, so that making and reading a block copies no string for it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mdf::detail {

class BlockIdText {
 public:
  static constexpr size_t kMaxSize = 4;

  BlockIdText() = default;
  BlockIdText& operator=(std::string_view id) {
    if (id.size() > kMaxSize) throw std::length_error("A block id has at most four characters");
    if (!id.empty()) std::memcpy(text_, id.data(), id.size());
    text_[id.size()] = '\0';
    size_ = static_cast<uint8_t>(id.size());
    return *this;
  }
  BlockIdText& operator=(const char* id) { return *this = std::string_view(id); }
  BlockIdText& operator=(const std::string& id) { return *this = std::string_view(id); }

  void clear() { *this = std::string_view(); }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  char operator[](size_t index) const { return text_[index]; }
  const char* c_str() const { return text_; }
  std::string_view view() const { return {text_, size_}; }
  std::string str() const { return std::string(view()); }
  bool operator==(std::string_view other) const { return view() == other; }
  bool operator!=(std::string_view other) const { return view() != other; }

 private:
  char text_[kMaxSize + 1] = {};
  uint8_t size_ = 0;
};

}  // namespace mdf::detail
