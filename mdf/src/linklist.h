#pragma once
// The links of a block. Most blocks have a few, held inside the block so that reading one
// allocates nothing for them; a list of data blocks may have many, held on the heap.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

namespace mdf::detail {

class LinkList {
 public:
  using value_type = int64_t;
  using iterator = int64_t*;
  using const_iterator = const int64_t*;
  // A channel's fixed links fit.
  static constexpr size_t kInline = 8;

  LinkList() = default;
  LinkList(const LinkList&) = delete;
  LinkList& operator=(const LinkList&) = delete;
  LinkList& operator=(std::initializer_list<int64_t> links) {
    resize(links.size());
    std::copy(links.begin(), links.end(), Data());
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  int64_t* data() { return Data(); }
  const int64_t* data() const { return heap_ ? heap_.get() : inline_; }
  int64_t* begin() { return Data(); }
  int64_t* end() { return Data() + size_; }
  const int64_t* begin() const { return data(); }
  const int64_t* end() const { return data() + size_; }
  int64_t& operator[](size_t index) { return Data()[index]; }
  const int64_t& operator[](size_t index) const { return data()[index]; }
  const int64_t& at(size_t index) const {
    if (index >= size_) throw std::out_of_range("link index out of range");
    return data()[index];
  }

  // New links take `value`; links kept keep theirs.
  void resize(size_t size, int64_t value = 0) {
    if (size > capacity_) Grow(size);
    std::fill(Data() + std::min(size, size_), Data() + size, value);
    size_ = size;
  }
  void assign(size_t size, int64_t value) {
    size_ = 0;
    resize(size, value);
  }
  void clear() { size_ = 0; }
  void push_back(int64_t link) {
    if (size_ == capacity_) Grow(2 * capacity_);
    Data()[size_++] = link;
  }

  friend bool operator==(const LinkList& links, const std::vector<int64_t>& other) {
    return std::equal(links.begin(), links.end(), other.begin(), other.end());
  }

 private:
  int64_t* Data() { return heap_ ? heap_.get() : inline_; }
  // Moves the links to a heap array of `capacity` entries.
  void Grow(size_t capacity);

  size_t size_ = 0;
  size_t capacity_ = kInline;
  std::unique_ptr<int64_t[]> heap_;
  int64_t inline_[kInline];  // set by resize before it is read
};

}  // namespace mdf::detail
