#pragma once
// The header comment's XML: a "HDcomment" root with a "TX" description and named "e"
// properties under "common_properties". These helpers work on the comment's text; the header
// block passes its MD comment's text in and stores the returned text as its new comment.
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

namespace mdf::detail {

// The trimmed text of the "e" property of that name (exact case); empty when missing.
std::string HdCommentProperty(const std::string& comment, const std::string& name);
// The same property read as a signed decimal number; 0 when missing or not a number.
int64_t HdCommentIntProperty(const std::string& comment, const std::string& name);

// The comment text with the property set. A property that exists keeps its "type".
// A comment that is not XML is kept as the description of the new XML.
std::string SetHdCommentProperty(const std::string& comment, const std::string& name,
                                 const std::string& type, const std::string& value);

// The comment text with the description ("TX") set; the properties stay.
std::string SetHdCommentDescription(const std::string& comment, const std::string& description);

// The "type" attribute for a value of type T.
template <typename T>
const char* HdCommentTypeName() {
  if constexpr (std::is_same_v<T, int64_t>) {
    return "integer";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float";
  } else {
    return "string";
  }
}

template <typename T>
std::string SetHdCommentProperty(const std::string& comment, const std::string& name,
                                 const T& value) {
  std::ostringstream text;
  text << value;
  return SetHdCommentProperty(comment, name, HdCommentTypeName<T>(), text.str());
}

}  // namespace mdf::detail
