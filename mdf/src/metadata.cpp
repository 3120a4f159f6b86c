/*
 * Converts between an XML text and metadata values and properties. Each IMetaData getter parses
 * the stored XmlText into a temporary Expat document, looks up a node and returns its value. Each
 * setter does the same, edits the tree and stores WriteString's output as the new text.
 * ReadMetaProperty and WriteMetaProperty map a MetaProperty and its children, recursively, to and
 * from "e" and "tree" nodes.
 */
#include "metadata.h"

#include <memory>
#include <sstream>
#include <utility>

#include "mdf/imetadata.h"
#include "mdf/ixmlfile.h"
#include "mdfhelper.h"

namespace mdf {

namespace {

// A temporary document holding the parsed text of a metadata block.
std::unique_ptr<IXmlFile> ParseText(const std::string& text, bool& parsed) {
  // The document is returned even when parsing fails; `parsed` reports the outcome. The getters
  // search it without checking `parsed`, while the setters stop on false.
  auto document = CreateXmlFile("Expat");
  parsed = document->ParseString(text);
  return document;
}

// "1" and "ON" pass through CompareNoCase. Otherwise only the first letter decides, so "true",
// "Yes" and "t" count as read-only, while "", "0", "off" and "no" do not.
bool IsReadOnlyText(const std::string& text) {
  if (CompareNoCase(text.c_str(), "1") == 0 || CompareNoCase(text.c_str(), "ON") == 0) {
    return true;
  }
  return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

}  // namespace

namespace detail {

// Missing attributes fall back to defaults: an empty string, or -1 for "ci". WriteMetaProperty
// writes "ci" only when it is 0 or more, so -1 survives a write and read unchanged. Only "e" and
// "tree" children are read, each into a nested property; other children are ignored.
void ReadMetaProperty(const IXmlNode& node, MetaProperty& property) {
  property.Name(node.Attribute("name", ""));
  property.Description(node.Attribute("desc", ""));
  property.Index(node.Attribute<int32_t>("ci", -1));
  property.TypeName(node.Attribute("type", ""));
  property.Language(node.Attribute("xml:lang", ""));
  property.ReadOnly(IsReadOnlyText(node.Attribute("ro", "")));
  property.Unit(node.Attribute("unit", ""));
  property.UnitRef(node.Attribute("unit_ref", ""));
  property.Value(node.Value<std::string>());

  std::vector<IXmlNode*> children;
  node.ChildList(children);
  for (const IXmlNode* child : children) {
    if (child->IsTagName("e") || child->IsTagName("tree")) {
      MetaProperty child_property;
      ReadMetaProperty(*child, child_property);
      property.AddProperty(std::move(child_property));
    }
  }
}

// A property with an empty name is dropped together with all its children.
void WriteMetaProperty(const MetaProperty& property, IXmlNode& parent) {
  if (property.Name().empty()) {
    return;
  }
  // A property with children becomes a "tree" node carrying only name, desc and ci. Its own type,
  // language, unit and value are not written.
  if (!property.Properties().empty()) {
    IXmlNode* tree = parent.AddUniqueNode("tree", "name", property.Name());
    if (!property.Description().empty()) {
      tree->SetAttribute("desc", property.Description());
    }
    if (property.Index() >= 0) {
      tree->SetAttribute("ci", property.Index());
    }
    for (const MetaProperty& child : property.Properties()) {
      WriteMetaProperty(child, *tree);
    }
    return;
  }
  IXmlNode* element = parent.AddUniqueNode("e", "name", property.Name());
  if (!property.Description().empty()) {
    element->SetAttribute("desc", property.Description());
  }
  if (property.Index() >= 0) {
    element->SetAttribute("ci", property.Index());
  }
  if (!property.TypeName().empty()) {
    element->SetAttribute("type", property.TypeName());
  }
  if (!property.Language().empty()) {
    element->SetAttribute("xml:lang", property.Language());
  }
  // "ro" is written only when the property is read-only. An absent attribute reads back as "" and
  // therefore as false.
  if (property.ReadOnly()) {
    element->SetAttribute("ro", true);
  }
  if (!property.Unit().empty()) {
    element->SetAttribute("unit", property.Unit());
  }
  if (!property.UnitRef().empty()) {
    element->SetAttribute("unit_ref", property.UnitRef());
  }
  element->Value(property.Value<std::string>());
}

}  // namespace detail

// The setters change the text only when it parsed whole: writing back a document that the
// reader stopped at an error would drop the rest of the text.

void IMetaData::InitRoot(const std::string& root_tag) {
  auto document = CreateXmlFile("Expat");
  // Empty text starts a new document. Non-empty text that fails to parse leaves XmlText as it is.
  if (!XmlText().empty() && !document->ParseString(XmlText())) {
    return;
  }
  IXmlNode* root = document->CreateRootNode(root_tag);
  root->AddUniqueNode("TX");
  XmlText(document->WriteString(true));
}

std::string IMetaData::ElementText(const std::string& tag) const {
  bool parsed = false;
  const auto document = ParseText(XmlText(), parsed);
  const IXmlNode* node = document->FindNode(tag);
  // A tag that is not found gives an empty string.
  return node != nullptr ? node->Value<std::string>() : std::string();
}

void IMetaData::ElementText(const std::string& tag, const std::string& value) {
  bool parsed = false;
  const auto document = ParseText(XmlText(), parsed);
  if (!parsed) {
    return;
  }
  document->RootNode()->AddUniqueNode(tag)->Value(value);
  XmlText(document->WriteString(true));
}

double IMetaData::ElementValue(const std::string& tag) const {
  bool parsed = false;
  const auto document = ParseText(XmlText(), parsed);
  double value = 0.0;
  // A missing node, or text that does not begin with a number, leaves the result at 0.0.
  if (const IXmlNode* node = document->FindNode(tag); node != nullptr) {
    std::istringstream in(node->Value<std::string>());
    in >> value;
  }
  return value;
}

void IMetaData::ElementValue(const std::string& tag, double value) {
  bool parsed = false;
  const auto document = ParseText(XmlText(), parsed);
  if (!parsed) {
    return;
  }
  std::ostringstream text;
  // The stream's default precision keeps six significant digits, so 3.14159265 is stored as
  // "3.14159".
  text << value;
  document->RootNode()->AddUniqueNode(tag)->Value(text.str());
  XmlText(document->WriteString(true));
}

std::vector<MetaProperty> IMetaData::ElementProperties() const {
  bool parsed = false;
  const auto document = ParseText(XmlText(), parsed);
  std::vector<IXmlNode*> children;
  // Only children that have no children of their own become properties, named by their tag. A
  // nested block such as common_properties is skipped.
  document->ChildList(children);
  std::vector<MetaProperty> properties;
  for (const IXmlNode* child : children) {
    std::vector<IXmlNode*> grandchildren;
    child->ChildList(grandchildren);
    if (grandchildren.empty()) {
      MetaProperty property;
      property.Name(child->Tag());
      property.Value(child->Value<std::string>());
      properties.push_back(property);
    }
  }
  return properties;
}

std::vector<MetaProperty> IMetaData::CommonProperties() const {
  bool parsed = false;
  const auto document = ParseText(XmlText(), parsed);
  std::vector<MetaProperty> properties;
  const IXmlNode* common = document->FindNode("common_properties");
  // Text with no common_properties node gives an empty list.
  if (common == nullptr) {
    return properties;
  }
  std::vector<IXmlNode*> children;
  common->ChildList(children);
  for (const IXmlNode* child : children) {
    if (child->IsTagName("tree") || child->IsTagName("e")) {
      MetaProperty property;
      detail::ReadMetaProperty(*child, property);
      properties.push_back(std::move(property));
    }
  }
  return properties;
}

void IMetaData::CommonProperties(const std::vector<MetaProperty>& properties) {
  bool parsed = false;
  const auto document = ParseText(XmlText(), parsed);
  if (!parsed) {
    return;
  }
  IXmlNode* common = document->RootNode()->AddUniqueNode("common_properties");
  for (const MetaProperty& property : properties) {
    detail::WriteMetaProperty(property, *common);
  }
  XmlText(document->WriteString(true));
}

MetaProperty IMetaData::CommonProperty(const std::string& name) const {
  bool parsed = false;
  const auto document = ParseText(XmlText(), parsed);
  MetaProperty property;
  const IXmlNode* common = document->FindNode("common_properties");
  if (common == nullptr) {
    return property;
  }
  // When both kinds of node carry the name, the "tree" node is the one read.
  const IXmlNode* node = common->FindNode("tree", "name", name);
  if (node == nullptr) {
    node = common->FindNode("e", "name", name);
  }
  if (node != nullptr) {
    detail::ReadMetaProperty(*node, property);
  }
  return property;
}

void IMetaData::CommonProperty(const MetaProperty& property) {
  // A single property is written as a one-element list, so it takes the same parse, check and
  // write-back path.
  CommonProperties(std::vector<MetaProperty>{property});
}

}  // namespace mdf
