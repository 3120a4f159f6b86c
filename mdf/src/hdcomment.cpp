/*
 * Reads and rewrites the header's XML comment text. Nothing is kept between calls: each one builds
 * a new Expat-backed document. A read is gated by LooksLikeXml and then searches the
 * "common_properties" node for an "e" child by name. A write goes through OpenHdComment, which
 * gives a document with an "HDcomment" root and a "TX" node even when the input was plain text.
 * The write then changes one node and serializes the whole document back to a string.
 */
#include "hdcomment.h"

#include <memory>

#include "mdf/ixmlfile.h"
#include "mdfhelper.h"

namespace mdf::detail {

namespace {

// Only a text that starts like XML is parsed, so a plain-text comment is not logged as a
// parser error.
bool LooksLikeXml(const std::string& comment) {
  // For example, "  <HDcomment>" gives first = 2, which is '<', so it counts as XML; an empty or
  // all-blank string gives npos and does not.
  const size_t first = comment.find_first_not_of(" \t\r\n\v\f");
  return first != std::string::npos && comment[first] == '<';
}

const IXmlNode* FindProperty(const IXmlFile& document, const std::string& name) {
  const IXmlNode* common = document.FindNode("common_properties");
  if (common == nullptr) {
    return nullptr;
  }
  std::vector<IXmlNode*> children;
  common->ChildList(children);
  for (const IXmlNode* child : children) {
    // The name is compared exactly, and the first matching "e" is returned, so any later
    // duplicates are never read.
    if (child->IsTagName("e") && child->Attribute("name", "") == name) {
      return child;
    }
  }
  return nullptr;
}

// The document of the comment, with root "HDcomment" and its "TX" child. A comment that does
// not parse keeps its text as the description.
std::unique_ptr<IXmlFile> OpenHdComment(const std::string& comment, IXmlNode*& root) {
  auto document = CreateXmlFile("Expat");
  const bool parsed = LooksLikeXml(comment) && document->ParseString(comment);
  if (!parsed) {
    // Drops whatever a failed parse left behind, so the rebuilt document holds only the nodes
    // added below.
    document->Reset();
  }
  root = document->CreateRootNode("HDcomment");
  IXmlNode* description = root->AddUniqueNode("TX");
  // Plain text is not lost: it becomes the trimmed value of "TX" in the new XML.
  if (!parsed) {
    std::string text = comment;
    Trim(text);
    description->Value(text);
  }
  return document;
}

}  // namespace

std::string HdCommentProperty(const std::string& comment, const std::string& name) {
  if (!LooksLikeXml(comment)) {
    return {};
  }
  auto document = CreateXmlFile("Expat");
  document->ParseString(comment);
  const IXmlNode* property = FindProperty(*document, name);
  return property != nullptr ? property->Value<std::string>() : std::string();
}

int64_t HdCommentIntProperty(const std::string& comment, const std::string& name) {
  int64_t value = 0;
  // A missing property yields an empty stream, so value stays 0. A text such as "12abc" reads as
  // 12, because extraction stops at the first non-digit.
  std::istringstream in(HdCommentProperty(comment, name));
  in >> value;
  return value;
}

std::string SetHdCommentProperty(const std::string& comment, const std::string& name,
                                 const std::string& type, const std::string& value) {
  IXmlNode* root = nullptr;
  auto document = OpenHdComment(comment, root);
  IXmlNode* common = root->AddUniqueNode("common_properties");
  IXmlNode* property = nullptr;
  std::vector<IXmlNode*> children;
  common->ChildList(children);
  // Only the first "e" with that name is updated; the break leaves any duplicates untouched.
  for (IXmlNode* child : children) {
    if (child->IsTagName("e") && child->Attribute("name", "") == name) {
      property = child;
      break;
    }
  }
  if (property == nullptr) {
    property = common->AddNode("e");
    property->SetAttribute("name", name);
  }
  // The type and the value are set in the same way whether the property was found or newly added.
  property->SetAttribute("type", type);
  property->Value(value);
  return document->WriteString(true);
}

std::string SetHdCommentDescription(const std::string& comment, const std::string& description) {
  IXmlNode* root = nullptr;
  auto document = OpenHdComment(comment, root);
  // Only the "TX" value is replaced, so "common_properties" and its entries are written back
  // unchanged.
  root->AddUniqueNode("TX")->Value(description);
  return document->WriteString(true);
}

}  // namespace mdf::detail
