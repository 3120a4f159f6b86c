#pragma once
// Listing of the unit definitions an MD comment may carry: physical dimensions, unit groups
// and units as sections of property rows. Texts are copied, never resolved or interpreted.
#include "mdf/ixmlnode.h"
#include "mdf/propertylist.h"

namespace mdf::detail {

// Appends one section per "PHYSICAL-DIMENSIONS", "UNITGROUPS" or "UNITS" child that has entries.
void ListUnitSpec(const IXmlNode& unit_spec, PropertyList& dest);
// Appends the row of one unit entry.
void ListUnit(const IXmlNode& unit, PropertyList& dest);

}  // namespace mdf::detail
