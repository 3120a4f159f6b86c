// The XML metadata layer on any text: the parser and writer of documents, the metadata view of
// a comment block (elements, properties, listing, summary), the header comment's property
// helpers, and the setters that write the text back.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "hdcomment.h"
#include "md4block.h"
#include "mdf/ixmlfile.h"
#include "quiet_mdf_log.h"

namespace {

void WalkNodes(const mdf::IXmlNode& node, int depth) {
  node.Value<std::string>();
  node.Value<double>();
  node.Attribute("name", "");
  if (depth > 64) return;
  std::vector<mdf::IXmlNode*> children;
  node.ChildList(children);
  for (const mdf::IXmlNode* child : children) WalkNodes(*child, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_mdf_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::unique_ptr<mdf::IXmlFile> document = mdf::CreateXmlFile("Expat");
  if (document->ParseString(text) && document->RootNode()) {
    WalkNodes(*document->RootNode(), 0);
    document->WriteString(false);
  }

  mdf::detail::Md4Block comment(text);
  comment.Summary();
  mdf::PropertyList rows;
  comment.ListProperties(rows);
  comment.ElementText("TX");
  comment.ElementValue("TX");
  comment.ElementProperties();
  comment.CommonProperties();
  comment.CommonProperty("serial number");
  comment.ElementText("TX", "description");
  comment.CommonProperties(comment.CommonProperties());

  using namespace mdf::detail;
  HdCommentProperty(text, "serial number");
  HdCommentIntProperty(text, "session");
  const std::string with_property = SetHdCommentProperty(text, "split", "integer", "7");
  HdCommentIntProperty(with_property, "split");
  SetHdCommentDescription(with_property, "description");
  return 0;
}
