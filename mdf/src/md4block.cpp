/*
 * Holds a comment text that is either XML (MD) or plain (TX). The text is summarised and its TX
 * element rewritten through an Expat XML document.
 */
#include "md4block.h"

#include "mdcommentlisting.h"
#include "mdf/ixmlfile.h"

namespace mdf::detail {

Md4Block::Md4Block() { block_id_ = "##MD"; }

Md4Block::Md4Block(const std::string& text) {
  text_ = text;
  block_id_ = !text.empty() && text[0] == '<' ? "##MD" : "##TX";
}

std::string Md4Block::Summary() const {
  if (IsTxBlock()) return Tx4Block::Summary();
  auto xml = CreateXmlFile("Expat");
  // An unparsable XML text gives an empty summary.
  if (!xml->ParseString(text_)) return {};
  const IXmlNode* tx = xml->FindNode("TX");
  return tx != nullptr ? CutText(tx->Value<std::string>(), 40) : std::string();
}

void Md4Block::ListProperties(PropertyList& dest) const { ListMdComment(*this, dest); }

void Md4Block::TxText(const std::string& text) {
  auto xml = CreateXmlFile("Expat");
  // A plain text or an empty block has no document to keep; it gets a fresh root.
  if (!IsTxBlock() && !text_.empty()) xml->ParseString(text_);
  block_id_ = "##MD";
  IXmlNode* root = xml->RootNode();
  // Without a root, the parent's block type names it, e.g. "HD" gives "HDcomment"; with no parent
  // it is "MDcomment".
  if (root == nullptr) {
    root = xml->CreateRootNode((parent_ != nullptr ? parent_->BlockType() : std::string("MD")) +
                               "comment");
  }
  root->AddUniqueNode("TX")->Value(text);
  text_ = xml->WriteString(true);
}

}  // namespace mdf::detail
