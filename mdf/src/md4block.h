#pragma once
// MDF 4 metadata block: a text block whose text is XML, seen through IMetaData. Comments read
// from a file are held as Md4Block whatever their id, so one may be a plain "##TX" text.
#include <string>

#include "interfaceblock.h"
#include "mdf/imetadata.h"
#include "tx4block.h"

namespace mdf::detail {

class Md4Block : public InterfaceBlock<IMetaData, Tx4Block> {
 public:
  Md4Block();
  // Id "##MD" when the text starts with '<', else "##TX".
  explicit Md4Block(const std::string& text);

  // The trimmed text of the XML's "TX" element cut after 40 bytes; a plain text as Tx4Block.
  std::string Summary() const override;
  // A plain text as one "Comment" row, an XML text as the rows of its elements.
  void ListProperties(PropertyList& dest) const override;

  void XmlText(const std::string& text) override { text_ = text; }
  const std::string& XmlText() const override { return text_; }
  // Makes the block an MD block and sets the text of the XML's "TX" element.
  void TxText(const std::string& text);
};

}  // namespace mdf::detail
