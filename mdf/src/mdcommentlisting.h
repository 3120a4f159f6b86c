#pragma once
// Listing of a comment block as property rows: a plain text as one "Comment" row, an XML
// comment as its texts, properties, constants, unit definitions and alternative names.
#include "mdf/ixmlnode.h"
#include "mdf/propertylist.h"

namespace mdf::detail {

class Md4Block;

// Appends the comment's rows after those already in the list; the block is only read.
void ListMdComment(const Md4Block& comment, PropertyList& dest);
// Appends the row of one property element "e".
void ListElementProperty(const IXmlNode& element, PropertyList& dest);
// Appends the rows of a property group "tree" and of the groups nested in it.
void ListTreeProperty(const IXmlNode& tree, PropertyList& dest);

}  // namespace mdf::detail
