#pragma once
// Channel-conversion block: how raw values become physical values or texts.
#include <memory>
#include <string>
#include <vector>

#include "mdf/ichannelconversion.h"
#include "mdfblock.h"

namespace mdf::detail {

class Md4Block;

// Display text of a conversion kind.
std::string ConversionTypeText(ConversionType type);

class Cc4Block : public MdfBlock, public IChannelConversion {
 public:
  Cc4Block();
  ~Cc4Block() override;

  int64_t FilePosition() const override { return MdfBlock::FilePosition(); }
  std::string BlockType() const override { return MdfBlock::BlockType(); }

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
  IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  IMetaData* MetaData() const override { return MdfBlock::MetaData(); }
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

  const std::vector<std::unique_ptr<MdfBlock>>& References() const { return reference_list_; }

 private:
  // Reads this block with the positions of the conversions above it, so that inverse and
  // reference links leading back up (or nesting without end) stop with an error.
  uint64_t ReadNested(std::streambuf& buffer, std::vector<int64_t>& path);
  void ReadChild(std::streambuf& buffer, Cc4Block& child, int64_t position,
                 std::vector<int64_t>& path);
  bool ReferenceToText(size_t index, double in, std::string& out) const;

  ConversionType type_ = ConversionType::NoConversion;
  uint8_t precision_ = 0;
  uint16_t flags_ = 0;
  uint16_t nof_references_ = 0;
  double range_min_ = 0.0;
  double range_max_ = 0.0;
  std::string name_;
  std::unique_ptr<Cc4Block> inverse_;
  std::unique_ptr<Md4Block> unit_;
  std::vector<std::unique_ptr<MdfBlock>> reference_list_;
};

}  // namespace mdf::detail
