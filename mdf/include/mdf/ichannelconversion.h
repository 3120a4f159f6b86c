// Conversion of a channel's raw value into its physical value or text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IMetaData;

// Conversion kinds: 0-11 as stored in the MDF 4 conversion block, 30-34 the MDF 3 formulas.
enum class ConversionType : uint8_t {
  NoConversion = 0,
  Linear = 1,
  Rational = 2,
  Algebraic = 3,
  ValueToValueInterpolation = 4,
  ValueToValue = 5,
  ValueRangeToValue = 6,
  ValueToText = 7,
  ValueRangeToText = 8,
  TextToValue = 9,
  TextToTranslation = 10,
  BitfieldToText = 11,
  // Numbering jumps from 11 to 30, keeping the MDF 3 formula kinds out of the range that the MDF 4
  // block stores.
  Polynomial = 30,
  Exponential = 31,
  Logarithmic = 32,
  DateConversion = 33,
  TimeConversion = 34
};

class IChannelConversion : public IBlock {
 public:
  // A value: bit masks keep the unsigned form, every other value the double form.
  using Parameter_t = std::variant<uint64_t, double>;

  // One value paired with the text it maps to.
  struct TextConversion {
    double value = 0.0;
    std::string text;
  };
  // A value range from lower to upper paired with its text; text_position is kept beside the text
  // itself.
  struct TextRangeConversion {
    double lower = 0.0;
    double upper = 0.0;
    int64_t text_position = 0;
    std::string text;
  };

  ~IChannelConversion() override;

  virtual void Name(const std::string& name);
  virtual std::string Name() const;
  virtual void Description(const std::string& description);
  virtual std::string Description() const;
  virtual void Unit(const std::string& unit) = 0;
  virtual std::string Unit() const = 0;
  virtual bool IsUnitValid() const = 0;
  virtual void Type(ConversionType type) = 0;
  virtual ConversionType Type() const = 0;
  virtual bool IsDecimalUsed() const = 0;
  virtual void Decimals(uint8_t decimals);
  virtual uint8_t Decimals() const = 0;
  virtual IChannelConversion* CreateInverse();
  virtual IChannelConversion* Inverse() const;
  virtual void Range(double min, double max);
  virtual std::optional<std::pair<double, double>> Range() const;
  virtual void Flags(uint16_t flags);
  virtual uint16_t Flags() const;
  virtual IMetaData* CreateMetaData();
  virtual IMetaData* MetaData() const;
  virtual void Formula(const std::string& formula);
  virtual const std::string& Formula() const;
  virtual uint16_t NofReferences() const;
  virtual void Reference(uint16_t index, const std::string& text);
  virtual std::string Reference(uint16_t index) const;

  // Each converter returns a success flag and delivers its result through the out reference rather
  // than the return value.
  virtual bool ConvertLinear(double in, double& out) const;
  virtual bool ConvertRational(double in, double& out) const;
  virtual bool ConvertAlgebraic(double in, double& out) const;
  virtual bool ConvertValueToValueInterpolation(double in, double& out) const;
  virtual bool ConvertValueToValue(double in, double& out) const;
  virtual bool ConvertValueRangeToValue(double in, double& out) const;
  virtual bool ConvertValueToText(double in, std::string& out) const;
  virtual bool ConvertValueRangeToText(double in, std::string& out) const;
  virtual bool ConvertTextToValue(const std::string& in, double& out) const;
  virtual bool ConvertTextToText(const std::string& in, std::string& out) const;
  virtual bool ConvertPolynomial(double in, double& out) const;
  virtual bool ConvertLogarithmic(double in, double& out) const;
  virtual bool ConvertExponential(double in, double& out) const;

  // Parameters live in value_list_ as a variant: Parameter reads and writes the double form,
  // ParameterUint the unsigned form used by bit masks.
  double Parameter(uint16_t index) const;
  void Parameter(uint16_t index, double value);
  uint64_t ParameterUint(uint16_t index) const;
  void ParameterUint(uint16_t index, uint64_t value);
  // Reports the separate field nof_values_, not value_list_.size().
  uint16_t NofValues() const { return nof_values_; }

  void ChannelDataType(uint8_t data_type) { channel_data_type_ = data_type; }
  // Data type codes 0 to 3 are the four integer kinds of ChannelDataType (unsigned and signed,
  // little and big endian); for example code 3, SignedIntegerBe, gives true, while code 6,
  // StringAscii, gives false.
  bool IsChannelInteger() const { return channel_data_type_ <= 3; }
  // Codes 4 and 5 are FloatLe and FloatBe; any other code, such as 10 for ByteArray, gives false
  // here and also false in IsChannelInteger.
  bool IsChannelFloat() const { return channel_data_type_ == 4 || channel_data_type_ == 5; }

  // Raw value to display text; instantiated for double, uint64_t and int64_t.
  template <typename T>
  bool ConvertValue(const T& value, std::string& text) const;

 protected:
  uint16_t nof_values_ = 0;
  std::vector<Parameter_t> value_list_;
  // Starts at 0, so until ChannelDataType is called the channel counts as an unsigned
  // little-endian integer.
  uint8_t channel_data_type_ = 0;
  // Mutable so that const members may change it.
  mutable std::string formula_;
  std::vector<TextConversion> text_conversion_list_;
  std::vector<TextRangeConversion> text_range_conversion_list_;

 private:
  // One table routine, with a flag that chooses whether to interpolate.
  bool ConvertTable(double in, double& out, bool interpolate) const;
  // The function to apply is passed as a plain double(double) pointer.
  bool ConvertLogOrExp(double in, double& out, double (*f)(double)) const;
};

// These extern declarations stop each including file from instantiating ConvertValue; the header
// has no template body, so any type other than these three compiles but fails to link.
extern template bool IChannelConversion::ConvertValue<double>(const double&, std::string&) const;
extern template bool IChannelConversion::ConvertValue<uint64_t>(const uint64_t&,
                                                                std::string&) const;
extern template bool IChannelConversion::ConvertValue<int64_t>(const int64_t&, std::string&) const;

}  // namespace mdf
