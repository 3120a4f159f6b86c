/*
 * Declares the display-text helpers for source and bus kinds and the source-information block,
 * which keeps name and path as shared texts and type, bus and flags as plain fields with direct
 * setters and getters.
 */
#pragma once
// Source-information block: name, path and kind of the source of a group's or channel's data.
#include <string>

#include "interfaceblock.h"
#include "mdf/isourceinformation.h"
#include "mdfblock.h"

namespace mdf::detail {

// Display texts of the source and bus kinds.
std::string SourceTypeText(SourceType type);
std::string BusTypeText(BusType type);

class Si4Block : public MetaDataInterfaceBlock<ISourceInformation> {
 public:
  Si4Block();

  void Name(const std::string& name) override { name_ = name; }
  // Returns a reference into the shared text, or to one static empty string when none is set.
  const std::string& Name() const override { return name_; }
  void Path(const std::string& path) override { path_ = path; }
  const std::string& Path() const override { return path_; }
  void Description(const std::string& description) override;
  std::string Description() const override;
  void Type(SourceType type) override { type_ = type; }
  SourceType Type() const override { return type_; }
  void Bus(BusType type) override { bus_ = type; }
  BusType Bus() const override { return bus_; }
  void Flags(uint8_t flags) override { flags_ = flags; }
  uint8_t Flags() const override { return flags_; }

  void ListProperties(PropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;

 private:
  // These defaults hold until Read or a setter replaces them.
  SourceType type_ = SourceType::Other;
  BusType bus_ = BusType::None;
  uint8_t flags_ = 0;
  SharedText name_;
  SharedText path_;
};

}  // namespace mdf::detail
