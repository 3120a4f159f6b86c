/*
 * Holds the base conversion code shared by the conversion blocks. The parameters sit in
 * value_list_ as variants that hold a double or a uint64_t, and they are read by index with
 * out-of-range indexes giving zero. Each formula method returns false when it has too few
 * parameters or would divide by zero. ConvertValue picks the formula from the numeric conversion
 * type, runs it on the value cast to double and formats the result. Accessors for names, ranges,
 * inverses and references store nothing here and return empty, zero or null.
 */
#include "mdf/ichannelconversion.h"

#include <cmath>

#include "mdfhelper.h"

namespace mdf {

namespace {

// Any variant alternative other than double or uint64_t reads as 0.0.
double ParameterAsDouble(const IChannelConversion::Parameter_t& parameter) {
  if (const auto* d = std::get_if<double>(&parameter)) return *d;
  if (const auto* u = std::get_if<uint64_t>(&parameter)) return static_cast<double>(*u);
  return 0.0;
}

// Truncates toward zero; values from 2^63 up still fit the unsigned range.
uint64_t DoubleToUint(double value) {
  // Written as a negated test so that NaN also returns 0; a value such as -0.5 passes and
  // truncates to 0.
  if (!(value > -1.0)) return 0;
  // 2^64 and above saturate, because casting such a double to uint64_t is undefined.
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(value);
}

}  // namespace

IChannelConversion::~IChannelConversion() = default;

void IChannelConversion::Name(const std::string&) {}
std::string IChannelConversion::Name() const { return {}; }
void IChannelConversion::Description(const std::string&) {}
std::string IChannelConversion::Description() const { return {}; }
void IChannelConversion::Decimals(uint8_t) {}
IChannelConversion* IChannelConversion::CreateInverse() { return nullptr; }
IChannelConversion* IChannelConversion::Inverse() const { return nullptr; }
void IChannelConversion::Range(double, double) {}
std::optional<std::pair<double, double>> IChannelConversion::Range() const { return {}; }
void IChannelConversion::Flags(uint16_t) {}
uint16_t IChannelConversion::Flags() const { return 0; }
IMetaData* IChannelConversion::CreateMetaData() { return nullptr; }
IMetaData* IChannelConversion::MetaData() const { return nullptr; }
void IChannelConversion::Formula(const std::string& formula) { formula_ = formula; }
const std::string& IChannelConversion::Formula() const { return formula_; }
uint16_t IChannelConversion::NofReferences() const { return 0; }
void IChannelConversion::Reference(uint16_t, const std::string&) {}
std::string IChannelConversion::Reference(uint16_t) const { return {}; }

double IChannelConversion::Parameter(uint16_t index) const {
  return index < value_list_.size() ? ParameterAsDouble(value_list_[index]) : 0.0;
}

void IChannelConversion::Parameter(uint16_t index, double value) {
  while (value_list_.size() <= index) value_list_.emplace_back(0.0);
  value_list_[index] = value;
}

uint64_t IChannelConversion::ParameterUint(uint16_t index) const {
  if (index >= value_list_.size()) return 0;
  const auto& parameter = value_list_[index];
  if (const auto* u = std::get_if<uint64_t>(&parameter)) return *u;
  if (const auto* d = std::get_if<double>(&parameter)) return DoubleToUint(*d);
  return 0;
}

void IChannelConversion::ParameterUint(uint16_t index, uint64_t value) {
  // Only a bitfield-to-text conversion keeps exact 64-bit values. Other types store the value as a
  // double, which rounds integers above 2^53.
  if (Type() != ConversionType::BitfieldToText) {
    Parameter(index, static_cast<double>(value));
    return;
  }
  while (value_list_.size() <= index) value_list_.emplace_back(uint64_t{0});
  value_list_[index] = value;
}

bool IChannelConversion::ConvertLinear(double in, double& out) const {
  // With one parameter the output is that constant. With parameters {10, 2}, an input of 3 gives
  // 2*3+10 = 16.
  switch (value_list_.size()) {
    case 0: return false;
    case 1: out = Parameter(0); return true;
    default: out = Parameter(1) * in + Parameter(0); return true;
  }
}

bool IChannelConversion::ConvertRational(double in, double& out) const {
  if (value_list_.size() < 6) return false;
  // The result is (p0 x² + p1 x + p2) / (p3 x² + p4 x + p5), and out already holds the numerator
  // when the divisor turns out to be zero.
  out = (Parameter(0) * in * in + Parameter(1) * in) + Parameter(2);
  const double divisor = (Parameter(3) * in * in + Parameter(4) * in) + Parameter(5);
  if (divisor == 0.0) return false;
  out /= divisor;
  return true;
}

// The base class has no formula evaluator, so an algebraic conversion always fails here.
bool IChannelConversion::ConvertAlgebraic(double, double&) const { return false; }

// Key/value pairs in ascending key order; the last value also serves inputs beyond the table.
bool IChannelConversion::ConvertTable(double in, double& out, bool interpolate) const {
  // Trace with pairs (0, 0), (10, 100) and nof_values_ 2. An input of 5 stops at key 10 with ratio
  // 0.5: interpolation gives 50, and the plain lookup picks 0 because 0.5 is not above 0.5. An
  // input of -1 gives the first value, 0, and an input of 20 gives the last value, 100.
  const size_t n = value_list_.size();
  if (n <= 1) return false;
  const double last = Parameter(static_cast<uint16_t>(n - 1));
  // At most nof_values_ pairs are read, and a trailing odd entry is never used as a key.
  for (size_t j = 0; j < nof_values_ && 2 * j + 1 < n; ++j) {
    const double key = Parameter(static_cast<uint16_t>(2 * j));
    const double value = Parameter(static_cast<uint16_t>(2 * j + 1));
    // A NaN key is skipped. A NaN input skips every key, so it falls through to the last value.
    if (std::isunordered(key, in)) continue;
    if (key == in) {
      out = value;
      return true;
    }
    if (key > in) {
      if (j == 0) {
        out = value;
        return true;
      }
      const double prev_key = Parameter(static_cast<uint16_t>(2 * j - 2));
      const double prev_value = Parameter(static_cast<uint16_t>(2 * j - 1));
      const double ratio = (in - prev_key) / (key - prev_key);
      if (interpolate) {
        out = ratio * (value - prev_value) + prev_value;
      } else {
        out = ratio > 0.5 ? value : prev_value;
      }
      return true;
    }
  }
  out = last;
  return true;
}

bool IChannelConversion::ConvertValueToValueInterpolation(double in, double& out) const {
  return ConvertTable(in, out, true);
}

bool IChannelConversion::ConvertValueToValue(double in, double& out) const {
  return ConvertTable(in, out, false);
}

// (min, max, value) triples, then the default value.
bool IChannelConversion::ConvertValueRangeToValue(double in, double& out) const {
  // Trace with [0, 10, 1, 10, 20, 2, 99] and nof_values_ 2. An integer input of 10 matches the
  // first range, whose max is inclusive, and gives 1. A float input of 10 gives 2, because a float
  // range excludes its max. An input of 30 gives the default, 99.
  const size_t n = value_list_.size();
  if (n == 0) return false;
  for (size_t j = 0; j < nof_values_ && 3 * j + 2 < n; ++j) {
    const double min = Parameter(static_cast<uint16_t>(3 * j));
    const double max = Parameter(static_cast<uint16_t>(3 * j + 1));
    bool match = false;
    if (IsChannelInteger()) {
      match = min <= in && in <= max;
    } else if (IsChannelFloat()) {
      match = min <= in && in < max;
    }
    if (match) {
      out = Parameter(static_cast<uint16_t>(3 * j + 2));
      return true;
    }
  }
  out = Parameter(static_cast<uint16_t>(n - 1));
  return true;
}

bool IChannelConversion::ConvertValueToText(double, std::string&) const { return false; }
bool IChannelConversion::ConvertValueRangeToText(double, std::string&) const { return false; }
bool IChannelConversion::ConvertTextToValue(const std::string&, double&) const { return false; }
bool IChannelConversion::ConvertTextToText(const std::string&, std::string&) const { return false; }

bool IChannelConversion::ConvertPolynomial(double in, double& out) const {
  if (value_list_.size() < 6) return false;
  // The result is (p1 − p3·t) / (p2·t − p0) with t = x − p4 − p5.
  const double t = (in - Parameter(4)) - Parameter(5);
  out = Parameter(1) - Parameter(3) * t;
  const double divisor = Parameter(2) * t - Parameter(0);
  if (divisor == 0.0) return false;
  out /= divisor;
  return true;
}

// Shared by the logarithmic and exponential formulas, which differ only in f.
bool IChannelConversion::ConvertLogOrExp(double in, double& out, double (*f)(double)) const {
  // When p3 is 0, the result is f(((x − p6)·p5 − p2) / p0) / p1. Otherwise p0 must be 0, and the
  // result is f((p2 / (x − p6) − p5) / p3) / p4. When both p0 and p3 are nonzero it fails, and on
  // failure out may hold a partial value.
  if (value_list_.size() < 7) return false;
  const double p0 = Parameter(0), p1 = Parameter(1), p2 = Parameter(2), p3 = Parameter(3);
  const double p4 = Parameter(4), p5 = Parameter(5), p6 = Parameter(6);
  if (p3 == 0.0) {
    out = (in - p6) * p5 - p2;
    if (p0 == 0.0) return false;
    out = f(out / p0);
    if (p1 == 0.0) return false;
    out /= p1;
    return true;
  }
  if (p0 != 0.0) return false;
  out = p2;
  const double t = in - p6;
  if (t == 0.0) return false;
  out = out / t - p5;
  out = f(out / p3);
  if (p4 == 0.0) return false;
  out /= p4;
  return true;
}

bool IChannelConversion::ConvertLogarithmic(double in, double& out) const {
  return ConvertLogOrExp(in, out, [](double v) { return std::log(v); });
}

bool IChannelConversion::ConvertExponential(double in, double& out) const {
  return ConvertLogOrExp(in, out, [](double v) { return std::exp(v); });
}

template <typename T>
bool IChannelConversion::ConvertValue(const T& value, std::string& text) const {
  // int64 and uint64 values beyond 2^53 lose precision in this cast.
  const double x = static_cast<double>(value);
  double y = 0.0;
  // Six decimals are used unless the block says its decimal count applies.
  const uint8_t decimals = IsDecimalUsed() ? Decimals() : 6;
  bool result = false;
  switch (static_cast<uint8_t>(Type())) {
    case 1: result = ConvertLinear(x, y); break;
    case 2: result = ConvertRational(x, y); break;
    case 3: result = ConvertAlgebraic(x, y); break;
    case 4: result = ConvertValueToValueInterpolation(x, y); break;
    case 5: result = ConvertValueToValue(x, y); break;
    case 6: result = ConvertValueRangeToValue(x, y); break;
    case 30: result = ConvertPolynomial(x, y); break;
    case 31: result = ConvertExponential(x, y); break;
    case 32: result = ConvertLogarithmic(x, y); break;
    // The text conversions write the text themselves and return their own result.
    case 7: return ConvertValueToText(x, text);
    case 8: return ConvertValueRangeToText(x, text);
    // Types without a numeric formula here, such as 0, print the input unchanged and report
    // success.
    default: text = FormatDouble(x, decimals, false, std::string()); return true;
  }
  // The text is written even when the formula failed, so callers must check the return value.
  text = FormatDouble(y, decimals, false, std::string());
  return result;
}

// Explicit instantiations let the template's definition stay in this source file for these three
// value types.
template bool IChannelConversion::ConvertValue<double>(const double&, std::string&) const;
template bool IChannelConversion::ConvertValue<uint64_t>(const uint64_t&, std::string&) const;
template bool IChannelConversion::ConvertValue<int64_t>(const int64_t&, std::string&) const;

}  // namespace mdf
