/*
 * Checks the evaluators and the text and parameter helpers that IChannelConversion implements
 * itself. TableConversion fills only the abstract members and stores the parameters, value count
 * and channel data type each case gives, and Evaluate sends a value to the evaluator of its type.
 * Every case starts the output at kUntouched, so it can show whether a failing evaluator still
 * wrote its output.
 */
#include "mdf/ichannelconversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using mdf::ConversionType;

// The interface's evaluators over a plain parameter list; only the class-specific slots are filled.
class TableConversion : public mdf::IChannelConversion {
 public:
  // Parameters go in by index through Parameter, and the value count goes straight into
  // nof_values_, so it can differ from the list's length.
  TableConversion(ConversionType type, std::vector<double> values, uint16_t nof_values,
                  uint8_t data_type = 0)
      : type_(type) {
    for (size_t i = 0; i < values.size(); ++i) Parameter(static_cast<uint16_t>(i), values[i]);
    nof_values_ = nof_values;
    ChannelDataType(data_type);
  }
  int64_t FilePosition() const override { return 0; }
  std::string BlockType() const override { return "CC"; }
  void Unit(const std::string&) override {}
  std::string Unit() const override { return {}; }
  bool IsUnitValid() const override { return false; }
  void Type(ConversionType type) override { type_ = type; }
  ConversionType Type() const override { return type_; }
  // A decimals_ of -1 means unset: no decimals are used and Decimals reports 17.
  bool IsDecimalUsed() const override { return decimals_ >= 0; }
  uint8_t Decimals() const override { return decimals_ >= 0 ? decimals_ : 17; }
  void Decimals(uint8_t decimals) override { decimals_ = decimals; }

 private:
  ConversionType type_;
  int decimals_ = -1;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kUntouched = -12345.0;

struct Case {
  const char* what;
  ConversionType type;
  std::vector<double> values;
  uint16_t nof_values;
  uint8_t data_type;
  double in;
  bool ok;
  double out;  // kUntouched: the output must stay as it was
};

// Sends in to the evaluator its type names; types without one here fail.
bool Evaluate(const TableConversion& cc, double in, double& out) {
  switch (cc.Type()) {
    case ConversionType::Linear: return cc.ConvertLinear(in, out);
    case ConversionType::Rational: return cc.ConvertRational(in, out);
    case ConversionType::Algebraic: return cc.ConvertAlgebraic(in, out);
    case ConversionType::ValueToValueInterpolation:
      return cc.ConvertValueToValueInterpolation(in, out);
    case ConversionType::ValueToValue: return cc.ConvertValueToValue(in, out);
    case ConversionType::ValueRangeToValue: return cc.ConvertValueRangeToValue(in, out);
    case ConversionType::Polynomial: return cc.ConvertPolynomial(in, out);
    case ConversionType::Exponential: return cc.ConvertExponential(in, out);
    case ConversionType::Logarithmic: return cc.ConvertLogarithmic(in, out);
    default: return false;
  }
}

TEST(ChannelConversion, NumericEvaluators) {
  // Linear cases: offset 1 and factor 2 give 1 + 2 × 3 = 7, a single parameter is a constant, and
  // extra ones are ignored, so 1 + 2 × (−1) = −1. Rational needs six: {1, 0, 0, 0, 1, 1} at 3
  // gives 9 / (3 + 1) = 9/4, and a zero denominator fails with the input 2 left in the output.
  const auto lin = ConversionType::Linear;
  const auto rat = ConversionType::Rational;
  // Interpolation runs over key-value pairs: 5 between (0, 0) and (10, 100) gives 50, 2.5 gives
  // 25, and inputs below or above the table take the first or last value, NaN the last. The
  // value-to-value table takes the nearest key's value, the lower one at exactly halfway.
  const auto interp = ConversionType::ValueToValueInterpolation;
  // With a value count of 0 the interpolation and table cases give their last value, 100, and the
  // range its default, 99.
  const auto table = ConversionType::ValueToValue;
  // Range triples are low, high, value, with the default last: at 10 an integer or signed channel
  // still matches the first range, giving 1, while a float channel excludes the upper bound and
  // falls to the default 99; the data type 7 case never matches. 25 falls in the second triple,
  // giving 2.
  const auto range = ConversionType::ValueRangeToValue;
  // {1, 10, 1, 2, 0, 0} at 3 gives (10 − 2 × 3) / (1 × 3 − 1) = 2; with p0 = 3 the divisor is 0,
  // the call fails and the output holds the numerator 4.
  const auto poly = ConversionType::Polynomial;
  // Exponential and logarithmic take seven parameters; with six they fail and leave the output
  // untouched. Which of p0, p3 and p4 are zero chooses the form, and the failing forms with p3 and
  // p0 zero or with p4 zero still write an output.
  const auto exp = ConversionType::Exponential;
  const auto log = ConversionType::Logarithmic;
  const std::vector<Case> cases = {
      {"linear without parameters", lin, {}, 0, 0, 3, false, kUntouched},
      {"linear with one parameter is constant", lin, {7}, 1, 0, 3, true, 7},
      {"linear offset and factor", lin, {1, 2}, 2, 0, 3, true, 7},
      {"linear ignores extra parameters", lin, {1, 2, 99}, 3, 0, -1, true, -1},
      {"rational with five parameters", rat, {1, 2, 3, 4, 5}, 5, 0, 1, false, kUntouched},
      {"rational zero denominator", rat, {0, 1, 0, 0, 0, 0}, 6, 0, 2, false, 2},
      {"rational", rat, {1, 0, 0, 0, 1, 1}, 6, 0, 3, true, 9.0 / 4.0},
      {"interpolation midpoint", interp, {0, 0, 10, 100}, 4, 0, 5, true, 50},
      {"interpolation quarter", interp, {0, 0, 10, 100}, 4, 0, 2.5, true, 25},
      {"interpolation below table", interp, {0, 0, 10, 100}, 4, 0, -1, true, 0},
      {"interpolation above table", interp, {0, 0, 10, 100}, 4, 0, 20, true, 100},
      {"interpolation exact key", interp, {0, 0, 10, 100}, 4, 0, 10, true, 100},
      {"interpolation NaN takes last", interp, {0, 0, 10, 100}, 4, 0, kNaN, true, 100},
      {"interpolation without value count", interp, {0, 0, 10, 100}, 0, 0, 5, true, 100},
      {"interpolation one parameter", interp, {4}, 1, 0, 5, false, kUntouched},
      {"table halfway takes lower", table, {0, 0, 10, 100}, 4, 0, 5, true, 0},
      {"table just above halfway", table, {0, 0, 10, 100}, 4, 0, 5.01, true, 100},
      {"table below first key", table, {0, 0, 10, 100}, 4, 0, -3, true, 0},
      {"table without value count", table, {0, 0, 10, 100}, 0, 0, 1, true, 100},
      {"range upper bound integer", range, {0, 10, 1, 99}, 4, 0, 10, true, 1},
      {"range upper bound signed BE", range, {0, 10, 1, 99}, 4, 3, 10, true, 1},
      {"range upper bound float", range, {0, 10, 1, 99}, 4, 4, 10, true, 99},
      {"range lower bound float", range, {0, 10, 1, 99}, 4, 5, 0, true, 1},
      {"range text channel never matches", range, {0, 10, 1, 99}, 4, 7, 5, true, 99},
      {"range NaN takes default", range, {0, 10, 1, 99}, 4, 0, kNaN, true, 99},
      {"range second triple", range, {0, 10, 1, 20, 30, 2, 99}, 7, 0, 25, true, 2},
      {"range without parameters", range, {}, 0, 0, 5, false, kUntouched},
      {"range without value count", range, {0, 10, 1, 99}, 0, 0, 5, true, 99},
      {"polynomial", poly, {1, 10, 1, 2, 0, 0}, 6, 0, 3, true, (10.0 - 6.0) / (3.0 - 1.0)},
      {"polynomial zero divisor", poly, {3, 10, 1, 2, 0, 0}, 6, 0, 3, false, 4},
      {"polynomial five parameters", poly, {1, 2, 3, 4, 5}, 5, 0, 3, false, kUntouched},
      {"exponential p3 zero", exp, {1, 1, 0, 0, 0, 1, 0}, 7, 0, 2, true, std::exp(2.0)},
      {"logarithmic p3 zero", log, {1, 1, 0, 0, 0, 1, 0}, 7, 0, 2, true, std::log(2.0)},
      {"logarithmic p3 and p0 set", log, {1, 1, 1, 1, 1, 1, 0}, 7, 0, 2, false, kUntouched},
      {"exponential p3 and p0 zero", exp, {0, 1, 0, 0, 0, 1, 0}, 7, 0, 2, false, 2},
      {"exponential p3 set", exp, {0, 0, 6, 1, 2, 1, 1}, 7, 0, 3, true, std::exp(2.0) / 2.0},
      {"exponential p4 zero", exp, {0, 0, 6, 1, 0, 1, 1}, 7, 0, 3, false, std::exp(2.0)},
      {"logarithmic six parameters", log, {1, 1, 0, 0, 0, 1}, 6, 0, 2, false, kUntouched},
  };
  for (const auto& c : cases) {
    const TableConversion cc(c.type, c.values, c.nof_values, c.data_type);
    double out = kUntouched;
    EXPECT_EQ(Evaluate(cc, c.in, out), c.ok) << c.what;
    EXPECT_DOUBLE_EQ(out, c.out) << c.what;
  }
}

TEST(ChannelConversion, ConvertValueText) {
  TableConversion algebraic(ConversionType::Algebraic, {}, 0);
  std::string text = "old";
  // Algebraic has no evaluator of its own: ConvertValue fails and still writes "0".
  EXPECT_FALSE(algebraic.ConvertValue(3.0, text));
  EXPECT_EQ(text, "0");

  TableConversion bitfield(ConversionType::BitfieldToText, {}, 0);
  // BitfieldToText prints the raw integer.
  EXPECT_TRUE(bitfield.ConvertValue(uint64_t{42}, text));
  EXPECT_EQ(text, "42");

  TableConversion linear(ConversionType::Linear, {0, 0.5}, 2);
  EXPECT_TRUE(linear.ConvertValue(int64_t{-1}, text));
  EXPECT_EQ(text, "-0.5");
  // 2/3 × 0.5 is 1/3; with no decimals set it prints six places, and with Decimals(2) it prints
  // two.
  EXPECT_TRUE(linear.ConvertValue(1.0 / 3.0 * 2.0, text));
  EXPECT_EQ(text, "0.333333") << "six decimals without the precision flag";
  linear.Decimals(2);
  EXPECT_TRUE(linear.ConvertValue(1.0 / 3.0 * 2.0, text));
  EXPECT_EQ(text, "0.33");

  TableConversion none(ConversionType::NoConversion, {}, 0);
  EXPECT_TRUE(none.ConvertValue(2.25, text));
  EXPECT_EQ(text, "2.25");

  // The interface has no text tables of its own.
  TableConversion value_to_text(ConversionType::ValueToText, {1}, 1);
  EXPECT_FALSE(value_to_text.ConvertValue(1.0, text));
}

TEST(ChannelConversion, ParameterForms) {
  TableConversion table(ConversionType::ValueToValue, {}, 0);
  // Writing index 2 grows the list, filling indexes 0 and 1 with zeros.
  table.ParameterUint(2, 7);
  EXPECT_DOUBLE_EQ(table.Parameter(2), 7.0);
  EXPECT_DOUBLE_EQ(table.Parameter(0), 0.0) << "gaps are filled with zeros";
  EXPECT_DOUBLE_EQ(table.Parameter(9), 0.0) << "beyond the list";
  table.Parameter(0, 3.9);
  EXPECT_EQ(table.ParameterUint(0), 3u) << "truncated toward zero";
  // 1.5 × 2^63 is exact as a double and beyond the range of int64, yet ParameterUint returns it
  // exactly.
  table.Parameter(0, 9223372036854775808.0 * 1.5);
  EXPECT_EQ(table.ParameterUint(0), 13835058055282163712ULL) << "above 2^63";

  TableConversion masks(ConversionType::BitfieldToText, {}, 0);
  masks.ParameterUint(1, 0xFFFFFFFFFFFFFFFFULL);
  EXPECT_EQ(masks.ParameterUint(1), 0xFFFFFFFFFFFFFFFFULL) << "kept exactly as unsigned";
  // As a double, 2^64 − 1 rounds to 2^64, as the literal does.
  EXPECT_DOUBLE_EQ(masks.Parameter(1), 18446744073709551615.0);
  EXPECT_EQ(masks.ParameterUint(0), 0u);
}

}  // namespace
