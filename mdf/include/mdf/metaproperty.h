#pragma once
// One tagged property of an MD comment's "common_properties": an "e" element, or a "tree"
// element with child properties. A plain value; copies are deep.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace mdf {

enum class MetaValueType : uint8_t {
  String = 0,
  Decimal = 1,
  Integer = 2,
  Float = 3,
  Boolean = 4,
  Date = 5,
  Time = 6,
  DateTime = 7,
};

class MetaProperty {
 public:
  const std::string& Name() const { return name_; }
  void Name(const std::string& name) { name_ = name; }
  const std::string& Description() const { return description_; }
  void Description(const std::string& description) { description_ = description; }
  const std::string& Unit() const { return unit_; }
  void Unit(const std::string& unit) { unit_ = unit; }
  const std::string& UnitRef() const { return unit_ref_; }
  void UnitRef(const std::string& unit_ref) { unit_ref_ = unit_ref; }
  // The type name as read ("string", "integer", ...); DataType() is its typed view.
  const std::string& TypeName() const { return type_name_; }
  void TypeName(const std::string& type_name) { type_name_ = type_name; }
  const std::string& Language() const { return language_; }
  void Language(const std::string& language) { language_ = language; }
  bool ReadOnly() const { return read_only_; }
  void ReadOnly(bool read_only) { read_only_ = read_only; }
  // The "ci" index, -1 when absent.
  int32_t Index() const { return index_; }
  void Index(int32_t index) { index_ = index; }

  MetaValueType DataType() const;
  void DataType(MetaValueType type);

  void Value(const std::string& value) { value_ = value; }
  void Value(const char* value) { value_ = value != nullptr ? value : ""; }
  void Value(bool value) { value_ = value ? "true" : "false"; }
  // Value<std::string>() copies the text; Value<bool>() is true for a text starting with
  // '1', 'T' or 'Y' (any case).
  template <typename T = std::string>
  T Value() const;

  const std::vector<MetaProperty>& Properties() const { return properties_; }
  void AddProperty(const MetaProperty& property) { properties_.push_back(property); }
  void AddProperty(MetaProperty&& property) { properties_.push_back(std::move(property)); }

 private:
  std::string name_;
  std::string description_;
  std::string unit_;
  std::string unit_ref_;
  std::string type_name_;
  std::string language_;
  std::string value_;
  bool read_only_ = false;
  int32_t index_ = -1;
  std::vector<MetaProperty> properties_;

  bool BoolValue() const;
};

template <typename T>
T MetaProperty::Value() const {
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, bool>,
                "MetaProperty values are read as text or as a flag");
  if constexpr (std::is_same_v<T, bool>) {
    return BoolValue();
  } else {
    return value_;
  }
}

}  // namespace mdf
