#pragma once
// Channel-conversion block: how raw values become physical values or texts.
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "interfaceblock.h"
#include "mdf/ichannelconversion.h"
#include "mdfblock.h"

namespace mdf::detail {

class Md4Block;

// Display text of a conversion kind.
std::string ConversionTypeText(ConversionType type);

class Cc4Block : public MetaDataInterfaceBlock<IChannelConversion> {
 public:
  Cc4Block();
  ~Cc4Block() override;

  void Name(const std::string& name) override { name_ = name; }
  std::string Name() const override { return name_; }
  void Description(const std::string& description) override;
  std::string Description() const override;
  void Unit(const std::string& unit) override;
  std::string Unit() const override;
  bool IsUnitValid() const override;
  void Type(ConversionType type) override { type_ = type; }
  ConversionType Type() const override { return type_; }
  bool IsDecimalUsed() const override;
  void Decimals(uint8_t decimals) override;
  uint8_t Decimals() const override;
  IChannelConversion* CreateInverse() override;
  IChannelConversion* Inverse() const override { return inverse_.get(); }
  void Range(double min, double max) override;
  std::optional<std::pair<double, double>> Range() const override;
  void Flags(uint16_t flags) override { flags_ = flags; }
  uint16_t Flags() const override { return flags_; }
  void Formula(const std::string& formula) override;
  const std::string& Formula() const override;
  uint16_t NofReferences() const override { return nof_references_; }
  void Reference(uint16_t index, const std::string& text) override;
  std::string Reference(uint16_t index) const override;

  bool ConvertValueToText(double in, std::string& out) const override;
  bool ConvertValueRangeToText(double in, std::string& out) const override;
  bool ConvertTextToValue(const std::string& in, double& out) const override;
  bool ConvertTextToText(const std::string& in, std::string& out) const override;

  void ListProperties(PropertyList& dest) const override;
  MdfBlock* Find(int64_t position) const override;
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;

  const std::vector<std::shared_ptr<MdfBlock>>& References() const { return reference_list_; }

  // The conversion at the position as a child of `owner`, read once per file and per kind of
  // channel value (range conversions compare integers and floats differently) and shared by
  // every link. `depth` counts the conversions above it.
  static std::shared_ptr<Cc4Block> ReadLinked(std::streambuf& buffer, MdfBlock& owner,
                                              int64_t position, uint8_t channel_data_type,
                                              size_t depth = 0);

 private:
  uint64_t ReadNested(std::streambuf& buffer, size_t depth);
  // Conversions may share nested conversions; each is searched once.
  MdfBlock* FindOnce(int64_t position, std::unordered_set<const Cc4Block*>& searched) const;
  bool ReferenceToText(size_t index, double in, std::string& out) const;

  ConversionType type_ = ConversionType::NoConversion;
  uint8_t precision_ = 0;
  uint16_t flags_ = 0;
  uint16_t nof_references_ = 0;
  double range_min_ = 0.0;
  double range_max_ = 0.0;
  SharedText name_;
  std::shared_ptr<Cc4Block> inverse_;
  std::shared_ptr<Md4Block> unit_;
  std::vector<std::shared_ptr<MdfBlock>> reference_list_;
};

}  // namespace mdf::detail
