#pragma once
// A text held by a block, shared with every block read from the same file position: one name
// text behind thousands of channels is held once. A text set by its owner is the owner's own.
#include <memory>
#include <string>
#include <utility>

namespace mdf::detail {

class SharedText {
 public:
  SharedText() = default;
  // Implicit both ways: owners assign and hand out their texts as std::string.
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  operator const std::string&() const { return text_ ? *text_ : Empty(); }
  bool empty() const { return !text_ || text_->empty(); }

 private:
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }

  std::shared_ptr<const std::string> text_;
};

}  // namespace mdf::detail
