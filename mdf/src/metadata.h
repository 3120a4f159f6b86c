#pragma once
// Conversion between one metadata property and its "e" or "tree" element.
#include "mdf/ixmlnode.h"
#include "mdf/metaproperty.h"

namespace mdf::detail {

// Fills the property from an "e" or "tree" element and, recursively, its "e" and "tree"
// children; the children are appended to what the property holds.
void ReadMetaProperty(const IXmlNode& node, MetaProperty& property);

// Writes the property as an "e" (no children) or "tree" child of the parent, merging into an
// existing element of that tag and name: existing attributes keep their values.
void WriteMetaProperty(const MetaProperty& property, IXmlNode& parent);

}  // namespace mdf::detail
