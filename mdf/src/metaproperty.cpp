/*
 * Converts a property's type name to and from MetaValueType by its index in one table of eight
 * names, writing "string" for an out-of-range type, and reads a boolean from the value's first
 * character.
 */
#include "mdf/metaproperty.h"

#include <array>

#include "mdfhelper.h"

namespace mdf {

namespace {

// Type names by MetaValueType value.
constexpr std::array<const char*, 8> kTypeNames = {"string",  "decimal", "integer", "float",
                                                   "boolean", "date",    "time",    "dateTime"};

}  // namespace

MetaValueType MetaProperty::DataType() const {
  // The search starts at 1 because index 0, "string", is also the fallback. Matching ignores case,
  // so "Boolean" gives index 4.
  for (size_t type = 1; type < kTypeNames.size(); ++type) {
    if (CompareNoCase(type_name_.c_str(), kTypeNames[type]) == 0) {
      return static_cast<MetaValueType>(type);
    }
  }
  return MetaValueType::String;
}

void MetaProperty::DataType(MetaValueType type) {
  const auto index = static_cast<size_t>(type);
  type_name_ = index < kTypeNames.size() ? kTypeNames[index] : kTypeNames[0];
}

bool MetaProperty::BoolValue() const {
  if (value_.empty()) {
    return false;
  }
  // Only the first character decides. "true", "Yes" and "1" give true; "0", "false" and " true"
  // give false.
  switch (value_[0]) {
    case '1':
    case 'T':
    case 't':
    case 'Y':
    case 'y': return true;
    default: return false;
  }
}

}  // namespace mdf
