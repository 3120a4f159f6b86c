/*
 * Turns a unit-specification XML node into property rows. ListUnitSpec matches each child against
 * kSections, and for each section with entries it appends a blank row, a header and one row per
 * entry from that section's lister. Each lister calls ShortName for the SHORT_NAME text and
 * gathers its other columns from the remaining children in a lambda.
 */
#include "unitlisting.h"

#include <string>
#include <vector>

namespace mdf::detail {

namespace {

// Joins the entry's DESC texts with ", ", each behind its "xml:lang" and a colon when it has one.
void AddDescription(const IXmlNode& desc, std::string& list) {
  // DESC texts "Length" with lang "en" and "Laenge" with lang "de" give "en:Length, de:Laenge".
  if (!list.empty()) list += ", ";
  const std::string language = desc.Attribute("xml:lang", "");
  if (!language.empty()) list += language + ":";
  list += desc.Value<std::string>();
}

std::vector<IXmlNode*> Children(const IXmlNode& node) {
  std::vector<IXmlNode*> list;
  node.ChildList(list);
  return list;
}

// The entry's SHORT_NAME text; every other child goes to `other`.
template <typename Fn>
std::string ShortName(const IXmlNode& entry, Fn&& other) {
  std::string short_name;
  for (const IXmlNode* child : Children(entry)) {
    if (child->IsTagName("SHORT_NAME")) {
      // When several SHORT_NAME children exist, the last one wins.
      short_name = child->Value<std::string>();
    } else {
      other(*child);
    }
  }
  return short_name;
}

void ListPhysicalDimension(const IXmlNode& dimension, PropertyList& dest) {
  std::string description;
  const std::string short_name = ShortName(dimension, [&description](const IXmlNode& child) {
    if (child.IsTagName("DESC")) AddDescription(child, description);
  });
  // The row holds the name, the dimension's ID attribute and its descriptions.
  dest.AppendRow(short_name, dimension.Attribute("ID", ""), description);
}

void ListUnitGroup(const IXmlNode& group, PropertyList& dest) {
  std::string references;
  const std::string short_name = ShortName(group, [&references](const IXmlNode& child) {
    // Only UNIT-REFS children count. Each of their children adds its ID-REF attribute to the list.
    if (!child.IsTagName("UNIT-REFS")) return;
    for (const IXmlNode* ref : Children(child)) {
      if (!references.empty()) references += ", ";
      references += ref->Attribute("ID-REF", "");
    }
  });
  dest.AppendRow("Unit Group", short_name, references);
}

using EntryLister = void (*)(const IXmlNode&, PropertyList&);

struct Section {
  const char* tag;
  const char* header;
  EntryLister list_entry;
};

// Rows follow the order of the children in the spec, not the order of this table.
constexpr Section kSections[] = {
    {"PHYSICAL-DIMENSIONS", "Physical Dimensions", ListPhysicalDimension},
    {"UNITGROUPS", "Unit Groups", ListUnitGroup},
    {"UNITS", "Units", ListUnit},
};

}  // namespace

void ListUnitSpec(const IXmlNode& unit_spec, PropertyList& dest) {
  for (const IXmlNode* child : Children(unit_spec)) {
    for (const Section& section : kSections) {
      // A child matches at most one section because of the break, and children that match none are
      // skipped.
      if (!child->IsTagName(section.tag)) continue;
      const std::vector<IXmlNode*> entries = Children(*child);
      // A section with no entries adds no rows, not even its header.
      if (!entries.empty()) {
        dest.AppendRow("", "", "", PropertyRowKind::Blank);
        dest.AppendRow(section.header, "", "", PropertyRowKind::Header);
        for (const IXmlNode* entry : entries) section.list_entry(*entry, dest);
      }
      break;
    }
  }
}

void ListUnit(const IXmlNode& unit, PropertyList& dest) {
  std::string display_name;
  std::string reference;
  std::string description_list;
  const std::string short_name = ShortName(unit, [&](const IXmlNode& child) {
    if (child.IsTagName("DISPLAY-NAME")) {
      display_name = child.Value<std::string>();
    } else if (child.IsTagName("PHYSICAL-DIMENSION-REF")) {
      reference = child.Attribute("ID", "");
    } else if (child.IsTagName("DESC")) {
      AddDescription(child, description_list);
    }
  });
  // "Ref: " is written even without a PHYSICAL-DIMENSION-REF. Reference "D1" with description
  // "en:metre" gives "Ref: D1, en:metre".
  std::string description = "Ref: " + reference;
  if (!description_list.empty()) description += ", " + description_list;
  dest.AppendRow(short_name, display_name, description);
}

}  // namespace mdf::detail
