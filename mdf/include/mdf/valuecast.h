// The casts every reader of channel values shares when a value has to become another value
// type: a floating value to a number, a text to a number.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

namespace mdf::detail {

// Truncation toward zero, clamped to the range of T (NaN gives 0).
template <typename T>
T FromDouble(double value) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(value);
  } else {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<T>::min())) {
      return std::numeric_limits<T>::min();
    }
    if (value >= static_cast<double>(std::numeric_limits<T>::max())) {
      return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
  }
}

// A number as T: integers cast, floating values as FromDouble.
template <typename T, typename Number>
T FromNumber(Number number) {
  if constexpr (std::is_floating_point_v<Number>) {
    return FromDouble<T>(number);
  } else {
    return static_cast<T>(number);
  }
}

// Formatted input of T from a text: 8-bit types take the first character that is not white
// space (and stay unchanged without one), wider types a decimal number (0 when none).
template <typename T>
void ParseText(const std::string& text, T& value) {
  std::istringstream input(text);
  if constexpr (sizeof(T) == 1 && std::is_integral_v<T>) {
    char first = 0;
    if (input >> first) value = static_cast<T>(static_cast<unsigned char>(first));
  } else {
    input >> value;
  }
}

}  // namespace mdf::detail
