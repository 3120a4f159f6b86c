/*
 * Turns a comment block into property rows. ListMdComment picks the form: a plain or unparsable
 * text uses the text block's own listing. An XML document with fewer than two top-level elements
 * gives at most one shortened Comment row. A fuller one gives a Meta Data section, then sections
 * for common properties, constants, unit specifications and alternative names. Each section helper
 * writes its blank row and header only when its node has children, so empty nodes add nothing.
 */
#include "mdcommentlisting.h"

#include <string>
#include <vector>

#include "md4block.h"
#include "mdf/ixmlfile.h"
#include "unitlisting.h"

namespace mdf::detail {

namespace {

struct SimpleProperty {
  const char* tag;
  const char* label;
};

// Tags whose text becomes a single row under its label in the Meta Data section; empty texts are
// skipped, and this order is the row order.
constexpr SimpleProperty kSimpleProperties[] = {
    {"TX", "Comment"},
    {"time_source", "Time Source"},
    {"tool_id", "Tool ID"},
    {"tool_vendor", "Tool Vendor"},
    {"tool_version", "Tool Version"},
    {"user_name", "User Name"},
    {"pre_trigger_interval", "Pre-Trigger Interval"},
    {"post_trigger_interval", "Post-Trigger Interval"},
    {"formula", "Formula"},
    {"timeout", "Timeout"},
    {"path", "Path"},
    {"bus", "Bus"},
    {"protocol", "Protocol"},
};

std::vector<IXmlNode*> Children(const IXmlNode& node) {
  std::vector<IXmlNode*> list;
  node.ChildList(list);
  return list;
}

void AppendSection(const std::string& title, PropertyList& dest) {
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow(title, "", "", PropertyRowKind::Header);
}

void ListCommonProperties(const IXmlNode& properties, PropertyList& dest) {
  const std::vector<IXmlNode*> children = Children(properties);
  if (children.empty()) return;
  AppendSection("Properties", dest);
  // Plain properties come first, then the groups, whatever their order in the document.
  for (const IXmlNode* child : children) {
    if (child->IsTagName("e")) ListElementProperty(*child, dest);
  }
  for (const IXmlNode* child : children) {
    if (child->IsTagName("tree")) ListTreeProperty(*child, dest);
  }
}

void ListConstants(const IXmlNode& constants, PropertyList& dest) {
  const std::vector<IXmlNode*> children = Children(constants);
  if (children.empty()) return;
  AppendSection("Constants", dest);
  for (const IXmlNode* child : children) {
    // Each constant becomes a row labelled by its name attribute, which is empty when the
    // attribute is absent.
    dest.AppendRow(child->Attribute("name", ""), child->Value<std::string>());
  }
}

// A group starts at its "name"; texts before the first name and groups with an empty name are
// dropped. Tags compare exactly here.
void ListAlternativeNames(const IXmlNode& names, PropertyList& dest) {
  const std::vector<IXmlNode*> children = Children(names);
  if (children.empty()) return;
  AppendSection("Alternative Names", dest);
  std::string name;
  std::string display;
  std::string description;
  std::string vendor;
  const auto append_pending = [&] {
    if (name.empty()) return;
    // Vendor and description join as "vendor:description", e.g. vendor "x" and description "y"
    // give "x:y".
    dest.AppendRow(name, display, vendor.empty() ? description : vendor + ":" + description);
  };
  for (const IXmlNode* child : children) {
    const std::string& tag = child->Tag();
    if (tag == "name") {
      // A new name closes the previous group; clearing the fields keeps one group's texts from
      // carrying into the next.
      append_pending();
      display.clear();
      description.clear();
      vendor.clear();
      name = child->Value<std::string>();
    } else if (tag == "display") {
      display = child->Value<std::string>();
    } else if (tag == "description") {
      description = child->Value<std::string>();
    } else if (tag == "vendor") {
      vendor = child->Value<std::string>();
    }
  }
  // The last group has no following name to close it.
  append_pending();
}

}  // namespace

void ListElementProperty(const IXmlNode& element, PropertyList& dest) {
  // The unit attribute takes precedence over unit_ref, e.g. name "speed" with unit "km/h" gives
  // the label "speed [km/h]"; the desc attribute becomes the description.
  std::string label = element.Attribute("name", "");
  std::string unit = element.Attribute("unit", "");
  if (unit.empty()) unit = element.Attribute("unit_ref", "");
  if (!unit.empty()) label += " [" + unit + "]";
  dest.AppendRow(label, element.Value<std::string>(), element.Attribute("desc", ""));
}

void ListTreeProperty(const IXmlNode& tree, PropertyList& dest) {
  // Depth-first with an explicit stack: nesting from a file never deepens the call stack.
  std::vector<const IXmlNode*> pending = {&tree};
  while (!pending.empty()) {
    const IXmlNode* group = pending.back();
    pending.pop_back();
    const std::vector<IXmlNode*> children = Children(*group);
    if (children.empty()) continue;
    // Each group, nested ones included, opens its own section titled by its name, so nesting shows
    // only in order, not in depth.
    AppendSection(group->Attribute("name", ""), dest);
    for (const IXmlNode* child : children) {
      if (child->IsTagName("e")) ListElementProperty(*child, dest);
    }
    // Pushed last to first so that nested groups are listed in document order.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if ((*child)->IsTagName("tree")) pending.push_back(*child);
    }
  }
}

void ListMdComment(const Md4Block& comment, PropertyList& dest) {
  if (comment.IsTxBlock()) {
    comment.Tx4Block::ListProperties(dest);
    return;
  }
  const auto xml = CreateXmlFile("Expat");
  if (!xml->ParseString(comment.Text())) {
    comment.Tx4Block::ListProperties(dest);
    return;
  }
  std::vector<IXmlNode*> root_children;
  xml->ChildList(root_children);
  // Fewer than two top-level elements count as a simple comment: only the TX text, cut after 40
  // bytes, and only when it is not empty.
  if (root_children.size() < 2) {
    const std::string summary = CutText(xml->Property<std::string>("TX", ""), 40);
    if (!summary.empty()) dest.AppendRow("Comment", summary);
    return;
  }

  AppendSection("Meta Data", dest);
  for (const SimpleProperty& property : kSimpleProperties) {
    const std::string text = xml->Property<std::string>(property.tag, "");
    if (!text.empty()) dest.AppendRow(property.label, text);
  }
  // Each section is listed only when its node is found, and always in this fixed order, whatever
  // the order in the document.
  if (const IXmlNode* node = xml->FindNode("common_properties"); node != nullptr) {
    ListCommonProperties(*node, dest);
  }
  if (const IXmlNode* node = xml->FindNode("constants"); node != nullptr) {
    ListConstants(*node, dest);
  }
  if (const IXmlNode* node = xml->FindNode("UNIT-SPEC"); node != nullptr) {
    ListUnitSpec(*node, dest);
  }
  if (const IXmlNode* node = xml->FindNode("names"); node != nullptr) {
    ListAlternativeNames(*node, dest);
  }
}

}  // namespace mdf::detail
