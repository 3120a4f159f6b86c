#pragma once
// Labelled display rows that every block appends when it lists its properties.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mdf {

enum class PropertyRowKind : int32_t {
  Value = 0,   // label, value text and optional description
  Link = 1,    // the value is a file position written by detail::FormatHex
  Header = 2,  // section title; value and description empty
  Blank = 3,   // separator; all texts empty
};

struct PropertyRow {
  PropertyRow(const std::string& label, const std::string& value,
              const std::string& description = {}, PropertyRowKind kind = PropertyRowKind::Value);

  // The file position of a Link row; 0 for any other row.
  int64_t LinkValue() const;

  std::string label;
  std::string value;
  std::string description;
  PropertyRowKind kind = PropertyRowKind::Value;
};

// Rows in display order; a listing only appends.
class PropertyList : public std::vector<PropertyRow> {
 public:
  template <typename Label, typename Value>
  void AppendRow(const Label& label, const Value& value) {
    emplace_back(std::string(label), std::string(value));
  }
  template <typename Label, typename Value, typename Description>
  void AppendRow(const Label& label, const Value& value, const Description& description,
                 PropertyRowKind kind = PropertyRowKind::Value) {
    emplace_back(std::string(label), std::string(value), std::string(description), kind);
  }
};

}  // namespace mdf
