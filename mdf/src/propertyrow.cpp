/*
 * Builds property rows, parses a link row's hexadecimal text back to a position, and formats
 * positions as "0x" plus upper-case hexadecimal.
 */
#include "propertyrow.h"

#include <sstream>

namespace mdf {

PropertyRow::PropertyRow(const std::string& label_text, const std::string& value_text,
                         const std::string& description_text, PropertyRowKind row_kind)
    : label(label_text), value(value_text), description(description_text), kind(row_kind) {}

int64_t PropertyRow::LinkValue() const {
  // Only Link rows longer than two characters parse, and their first two characters are dropped.
  // "0x1F" gives 31; text without hex digits leaves 0.
  if (kind != PropertyRowKind::Link || value.size() <= 2) return 0;
  try {
    std::istringstream digits(value.substr(2));
    int64_t position = 0;
    digits >> std::hex >> position;
    return position;
  } catch (const std::exception&) {
    return 0;
  }
}

namespace detail {

std::string FormatHex(const int64_t& position) {
  std::ostringstream text;
  text << "0x" << std::hex << std::uppercase << position;
  return text.str();
}

}  // namespace detail
}  // namespace mdf
