/*
 * Passes the tag through to IXmlNode; the class adds nothing else.
 */
#include "xmlnode.h"

namespace mdf {

XmlNode::XmlNode(const std::string& tag) : IXmlNode(tag) {}

XmlNode::~XmlNode() = default;

}  // namespace mdf
