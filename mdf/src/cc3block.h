#pragma once
// MDF 3 conversion block "CC": how a channel's raw values become physical values or texts.
#include <cstdint>
#include <string>

#include "interfaceblock.h"
#include "mdf/ichannelconversion.h"
#include "mdfblock.h"

namespace mdf::detail {

class Cc3Block : public InterfaceBlock<IChannelConversion> {
 public:
  Cc3Block() = default;

  void ListProperties(PropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Writes a block that is not on disk yet, after the TX blocks of its text-range table.
  uint64_t Write(std::streambuf& buffer) override;

  void Unit(const std::string& unit) override { unit_ = unit; }
  std::string Unit() const override { return unit_; }
  bool IsUnitValid() const override { return true; }
  void Type(ConversionType type) override;
  ConversionType Type() const override;
  bool IsDecimalUsed() const override { return false; }
  uint8_t Decimals() const override { return 17; }
  bool ConvertValueToText(double in, std::string& out) const override;
  bool ConvertValueRangeToText(double in, std::string& out) const override;

  uint16_t ConversionCode() const { return conversion_type_; }
  bool RangeValid() const { return range_valid_; }
  double RangeMin() const { return range_min_; }
  double RangeMax() const { return range_max_; }

 private:
  bool range_valid_ = false;
  double range_min_ = 0.0;
  double range_max_ = 0.0;
  std::string unit_;
  uint16_t conversion_type_ = 65535;
};

}  // namespace mdf::detail
