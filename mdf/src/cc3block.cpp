/*
 * Reads, writes and lists the MDF 3 conversion block and maps its numeric codes to ConversionType
 * both ways. After the fixed fields, the body depends on the code: one double per value, two
 * doubles per pair, a formula text, 40-byte value-to-text entries, or 20-byte range entries whose
 * texts are in linked TX blocks. Read fills the matching list, and Write works out the value count
 * from that same list. The two Convert methods look up text through the tables.
 */
#include "cc3block.h"

#include <stdexcept>
#include <unordered_map>
#include <variant>

#include "mdf3check.h"
#include "mdfhelper.h"
#include "tx3block.h"

namespace mdf::detail {

namespace {

// Code stored for any type with no MDF 3 code; listed as No Conversion.
constexpr uint16_t kNoConversion = 65535;

const char* CodeName(uint16_t code) {
  switch (code) {
    case 0: return "Linear";
    case 1: return "Tabular Interpolation";
    case 2: return "Tabular";
    case 6: return "Polynomial";
    case 7: return "Exponential";
    case 8: return "Logarithmic";
    case 9: return "Rational";
    case 10: return "Formula";
    case 11: return "Text Table";
    case 12: return "Text Range Table";
    case 132: return "Date";
    case 133: return "Time";
    case kNoConversion: return "No Conversion";
    default: return "Unknown";
  }
}

// Parameter codes store one double per value; pair codes store two.
bool IsParameterCode(uint16_t code) { return code == 0 || (code >= 6 && code <= 9); }
bool IsPairCode(uint16_t code) { return code == 1 || code == 2; }

// Integer parameters are written and listed as doubles.
double AsDouble(const IChannelConversion::Parameter_t& value) {
  if (const auto* number = std::get_if<double>(&value)) return *number;
  return static_cast<double>(std::get<uint64_t>(value));
}

}  // namespace

// A type without an MDF 3 code is stored as 65535, so Type() then gives NoConversion.
void Cc3Block::Type(ConversionType type) {
  switch (type) {
    case ConversionType::Linear: conversion_type_ = 0; break;
    case ConversionType::Rational: conversion_type_ = 9; break;
    case ConversionType::Algebraic: conversion_type_ = 10; break;
    case ConversionType::ValueToValueInterpolation: conversion_type_ = 1; break;
    case ConversionType::ValueToValue: conversion_type_ = 2; break;
    case ConversionType::ValueToText: conversion_type_ = 11; break;
    case ConversionType::ValueRangeToText: conversion_type_ = 12; break;
    case ConversionType::Polynomial: conversion_type_ = 6; break;
    case ConversionType::Exponential: conversion_type_ = 7; break;
    case ConversionType::Logarithmic: conversion_type_ = 8; break;
    case ConversionType::DateConversion: conversion_type_ = 132; break;
    case ConversionType::TimeConversion: conversion_type_ = 133; break;
    default: conversion_type_ = kNoConversion; break;
  }
}

// Codes 3 to 5 and any other unlisted code read back as NoConversion.
ConversionType Cc3Block::Type() const {
  switch (conversion_type_) {
    case 0: return ConversionType::Linear;
    case 1: return ConversionType::ValueToValueInterpolation;
    case 2: return ConversionType::ValueToValue;
    case 6: return ConversionType::Polynomial;
    case 7: return ConversionType::Exponential;
    case 8: return ConversionType::Logarithmic;
    case 9: return ConversionType::Rational;
    case 10: return ConversionType::Algebraic;
    case 11: return ConversionType::ValueToText;
    case 12: return ConversionType::ValueRangeToText;
    case 132: return ConversionType::DateConversion;
    case 133: return ConversionType::TimeConversion;
    default: return ConversionType::NoConversion;
  }
}

uint64_t Cc3Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader3(buffer);
  ExpectBlockId3(*this, "CC");
  bytes += ReadBool3(buffer, range_valid_);
  bytes += ReadNumber(buffer, range_min_);
  bytes += ReadNumber(buffer, range_max_);
  bytes += ReadFixedText(buffer, unit_, 20);
  bytes += ReadNumber(buffer, conversion_type_);
  // The value count is read only when the block is longer than the fields read so far.
  if (bytes < block_size_) bytes += ReadNumber(buffer, nof_values_);

  // Cleared before the body, so reading the block again does not add to the old values.
  value_list_.clear();
  formula_.clear();
  text_conversion_list_.clear();
  text_range_conversion_list_.clear();
  if (nof_values_ == 0) return bytes;

  const uint64_t count = nof_values_;
  if (IsParameterCode(conversion_type_) || IsPairCode(conversion_type_)) {
    // Three table pairs give six doubles, so 48 bytes must be left.
    const uint64_t doubles = IsPairCode(conversion_type_) ? 2 * count : count;
    CheckBytesLeft(buffer, 8 * doubles);
    value_list_.reserve(doubles);
    for (uint64_t i = 0; i < doubles; ++i) {
      double value = 0.0;
      bytes += ReadNumber(buffer, value);
      value_list_.emplace_back(value);
    }
  } else if (conversion_type_ == 10) {
    // For a formula the count is its length in bytes.
    bytes += ReadFixedText(buffer, formula_, count);
  } else if (conversion_type_ == 11) {
    // Each entry is an 8-byte value followed by 32 bytes of text.
    CheckBytesLeft(buffer, 40 * count);
    text_conversion_list_.resize(count);
    for (auto& entry : text_conversion_list_) {
      bytes += ReadNumber(buffer, entry.value);
      bytes += ReadFixedText(buffer, entry.text, 32);
    }
  } else if (conversion_type_ == 12) {
    // Each entry has two 8-byte bounds and a 4-byte link to a TX block.
    CheckBytesLeft(buffer, 20 * count);
    text_range_conversion_list_.resize(count);
    for (auto& entry : text_range_conversion_list_) {
      uint32_t link = 0;
      bytes += ReadNumber(buffer, entry.lower);
      bytes += ReadNumber(buffer, entry.upper);
      bytes += ReadNumber(buffer, link);
      entry.text_position = link;
    }
    // Entries often share a text block: each block is read once, and every entry's copy is
    // charged before any is made.
    std::unordered_map<int64_t, std::string> texts;
    uint64_t copied = 0;
    for (const auto& entry : text_range_conversion_list_) {
      // A link of 0 means the entry has no text.
      if (entry.text_position == 0) continue;
      auto known = texts.find(entry.text_position);
      if (known == texts.end()) {
        Tx3Block text;
        text.InitFromParent(this);
        SeekToBlock(buffer, entry.text_position);
        text.Read(buffer);
        ExpectBlockId3(text, "TX");
        known = texts.emplace(entry.text_position, text.Text()).first;
      }
      copied += known->second.size();
    }
    // The cache budget is charged for all copies before any copy is made.
    Cache(buffer).Spend(copied);
    for (auto& entry : text_range_conversion_list_) {
      // Every non-zero position was added to the map above, so at() finds it.
      if (entry.text_position != 0) entry.text = texts.at(entry.text_position);
    }
  }
  return bytes;
}

uint64_t Cc3Block::Write(std::streambuf& buffer) {
  // A block already on disk is not written again.
  if (FilePosition() > 0) return block_size_;
  const uint16_t code = conversion_type_;
  size_t count = 0;
  size_t entry_bytes = 0;
  if (IsParameterCode(code) || IsPairCode(code)) {
    // Pair codes count whole pairs, so an odd trailing value is not written.
    count = IsPairCode(code) ? value_list_.size() / 2 : value_list_.size();
    entry_bytes = IsPairCode(code) ? 16 : 8;
  } else if (code == 10) {
    count = formula_.size();
    entry_bytes = 1;
  } else if (code == 11) {
    count = text_conversion_list_.size();
    entry_bytes = 40;
  } else if (code == 12) {
    count = text_range_conversion_list_.size();
    entry_bytes = 20;
  }
  // The count and the block size are 16-bit fields.
  if (count > 0xFFFF || 46 + entry_bytes * count > 0xFFFF) {
    throw std::runtime_error("Too many values for an MDF 3 conversion block");
  }

  // The texts are written first so that their positions are known when the range entries are
  // written; an empty text gets link 0.
  for (auto& entry : text_range_conversion_list_) {
    if (entry.text.empty()) {
      entry.text_position = 0;
      continue;
    }
    Tx3Block text{std::string(entry.text)};
    text.InitFromParent(this);
    text.Write(buffer);
    entry.text_position = text.FilePosition();
  }

  block_id_ = "CC";
  // 46 fixed bytes and no links; the real size is written at the end.
  block_size_ = 46;
  link_list_.clear();
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteBool3(buffer, range_valid_);
  bytes += WriteNumber(buffer, range_min_);
  bytes += WriteNumber(buffer, range_max_);
  bytes += WriteFixedText(buffer, unit_, 20);
  bytes += WriteNumber(buffer, conversion_type_);
  // The stored count follows what is written, not what was read.
  nof_values_ = static_cast<uint16_t>(count);
  bytes += WriteNumber(buffer, nof_values_);
  if (IsParameterCode(code) || IsPairCode(code)) {
    const size_t doubles = IsPairCode(code) ? 2 * count : count;
    for (size_t i = 0; i < doubles; ++i) bytes += WriteNumber(buffer, AsDouble(value_list_[i]));
  } else if (code == 10) {
    bytes += WriteFixedText(buffer, formula_, formula_.size());
  } else if (code == 11) {
    for (const auto& entry : text_conversion_list_) {
      bytes += WriteNumber(buffer, entry.value);
      bytes += WriteFixedText(buffer, entry.text, 32);
    }
  } else if (code == 12) {
    for (const auto& entry : text_range_conversion_list_) {
      bytes += WriteNumber(buffer, entry.lower);
      bytes += WriteNumber(buffer, entry.upper);
      bytes += WriteNumber(buffer, static_cast<uint32_t>(entry.text_position));
    }
  }
  UpdateBlockSize(buffer, static_cast<int64_t>(bytes));
  return bytes;
}

// The first entry equal to the input wins; on no match the output is left as it is and false is
// returned.
bool Cc3Block::ConvertValueToText(double in, std::string& out) const {
  for (const auto& entry : text_conversion_list_) {
    if (entry.value == in) {
      out = entry.text;
      return true;
    }
  }
  return false;
}

// Entry 0 is the default and is not searched. Integer channels match the closed range and float
// channels the half-open one; any other channel never matches, so it gets the default. With
// entries {default "n/a", 0 to 10 "low"} and an input of 10, an integer channel gives "low" and a
// float channel gives "n/a". Only an empty table returns false.
bool Cc3Block::ConvertValueRangeToText(double in, std::string& out) const {
  const auto& list = text_range_conversion_list_;
  if (list.empty()) return false;
  for (size_t i = 1; i < list.size(); ++i) {
    const auto& entry = list[i];
    bool match = false;
    if (IsChannelInteger()) {
      match = entry.lower <= in && in <= entry.upper;
    } else if (IsChannelFloat()) {
      match = entry.lower <= in && in < entry.upper;
    }
    if (match) {
      out = entry.text;
      return true;
    }
  }
  out = list[0].text;
  return true;
}

void Cc3Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Range Valid", range_valid_ ? "True" : "False");
  dest.AppendRow("Range Min", FormatDouble(range_min_, 6, false, {}));
  dest.AppendRow("Range Max", FormatDouble(range_max_, 6, false, {}));
  dest.AppendRow("Unit", unit_);
  dest.AppendRow("Conversion Type", std::to_string(conversion_type_), CodeName(conversion_type_));
  dest.AppendRow("Nof Values", std::to_string(nof_values_));
  if (!formula_.empty()) dest.AppendRow("Formula", formula_);
  // Parameters and pair values are listed one row per double, in file order.
  for (const auto& value : value_list_) {
    dest.AppendRow("Parameter", FormatDouble(AsDouble(value), 6, false, {}));
  }
  for (const auto& entry : text_conversion_list_) {
    dest.AppendRow("Parameter", FormatDouble(entry.value, 6, false, {}));
    dest.AppendRow("Text", entry.text);
  }
  for (const auto& entry : text_range_conversion_list_) {
    dest.AppendRow("Lower", FormatDouble(entry.lower, 6, false, {}));
    dest.AppendRow("Upper", FormatDouble(entry.upper, 6, false, {}));
    dest.AppendRow("Text", entry.text);
  }
}

}  // namespace mdf::detail
