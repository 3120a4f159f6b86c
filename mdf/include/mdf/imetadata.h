#pragma once
// XML metadata of an MD comment block. The block stores the XML text; every operation below
// parses that text afresh, and the setters write the whole document back.
#include <string>
#include <vector>

#include "mdf/iblock.h"
#include "mdf/metaproperty.h"

namespace mdf {

class IMetaData : public IBlock {
 public:
  // Replaces the XML text.
  virtual void XmlText(const std::string& text) = 0;
  virtual const std::string& XmlText() const = 0;

  // Gives the root this tag (creating it when missing) and makes sure it has a "TX" child.
  void InitRoot(const std::string& root_tag);

  // The trimmed text of the root's first child with this tag; empty when missing.
  std::string ElementText(const std::string& tag) const;
  // Replaces that child's text, appending the child when missing.
  void ElementText(const std::string& tag, const std::string& value);

  // The child's text read as a number; 0.0 when missing or not a number.
  double ElementValue(const std::string& tag) const;
  void ElementValue(const std::string& tag, double value);

  // Name (tag) and value of every child of the root that has no child elements.
  std::vector<MetaProperty> ElementProperties() const;

  // The properties below "common_properties", trees with their children.
  std::vector<MetaProperty> CommonProperties() const;
  // Writes every property below "common_properties", merging into existing elements.
  void CommonProperties(const std::vector<MetaProperty>& properties);

  // The top-level property of that name (a tree before an "e"), else a fresh property.
  MetaProperty CommonProperty(const std::string& name) const;
  void CommonProperty(const MetaProperty& property);
};

}  // namespace mdf
