#pragma once
// MDF 4 text block: plain text ("##TX") or XML ("##MD") ended by a zero byte.
#include <array>
#include <string>
#include <string_view>

#include "mdfblock.h"

namespace mdf::detail {

// The text when it has at most `max` bytes, else its first `max` bytes followed by " ...".
std::string CutText(const std::string& text, size_t max);

// Reads a text body of `size` bytes that ends at its first zero byte, in pieces up to there, so
// that a short text takes no more room than itself. The returned text lies in `piece` when it
// ends within the first piece, else in `spill`.
using TextPiece = std::array<char, 256>;
std::string_view ReadTextBody(std::streambuf& buffer, uint64_t size, TextPiece& piece,
                              std::string& spill);

class Tx4Block : public MdfBlock {
 public:
  Tx4Block() = default;
  explicit Tx4Block(std::string&& text);

  void ListProperties(PropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Writes a new block ("##MD" when the text starts with '<', else "##TX"); a block already on
  // disk is not written again.
  uint64_t Write(std::streambuf& buffer) override;
  // Display form: the trimmed text cut after 40 bytes.
  virtual std::string Summary() const;

  // The trimmed text; taken from a block about to go, it is moved out.
  std::string Text() const&;
  std::string Text() &&;
  void Text(const std::string& text) { text_ = text; }
  bool IsTxBlock() const;

 protected:
  std::string text_;
};

}  // namespace mdf::detail
