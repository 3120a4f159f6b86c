/*
 * Checks MDF 3 conversion blocks: each test lays out a CC block with Mdf3Writer, ReadCc reads it
 * from an in-memory image, and the result is checked through Type, the parameters and the Convert
 * methods, which return false when a value cannot be converted. Other tests map ConversionType
 * onto on-disk codes, write blocks and read them back, and feed tables whose counts or links do
 * not fit the file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cc3block.h"
#include "mdfblock.h"
#include "support/mdf3_writer.h"
#include "support/memory_streambuf.h"

namespace {

using fixture::Mdf3Writer;
using fixture::MemoryStreambuf;
using mdf::ConversionType;
using mdf::detail::Cc3Block;
using mdf::detail::SetStreamPosition;

// Encodes each value as an 8-byte double through the writer's field builder, so the values follow
// its byte order.
std::vector<uint8_t> Doubles(const Mdf3Writer& w, const std::vector<double>& values) {
  auto fields = w.Fields();
  for (const double value : values) fields.F64(value);
  return fields.Bytes();
}

// Reads the CC block at `position` of the image.
void ReadCc(const std::vector<uint8_t>& image, int64_t position, Cc3Block& block) {
  MemoryStreambuf file(image);
  SetStreamPosition(file, position);
  block.Read(file);
}

TEST(Mdf3Conversion, FormulaKindsConvertRawValues) {
  struct Case {
    const char* name;
    uint16_t code;
    std::vector<double> data;  // what follows the value count
    uint16_t count;
    ConversionType type;
    double raw;
    std::string text;
    bool converted;
  };
  // Worked values: linear 10 + 0.5 * 100 = 60; interpolation between (0, 0) and (10, 100) at 5
  // gives 50, and below the first key clamps to its value 7; the tabular kind takes the nearer
  // key, the lower on a tie; polynomial gives 10 / 4 = 2.5; exponential and logarithmic give e and
  // ln 100; rational gives 16 / 2 = 8 and fails on a zero denominator. Text shows at most six
  // decimals with no trailing zeros.
  const std::vector<Case> cases = {
      {"linear", 0, {10, 0.5}, 2, ConversionType::Linear, 100, "60", true},
      {"interpolation midpoint",
       1,
       {0, 0, 10, 100},
       2,
       ConversionType::ValueToValueInterpolation,
       5,
       "50",
       true},
      {"interpolation below first key",
       1,
       {0, 7, 10, 100},
       2,
       ConversionType::ValueToValueInterpolation,
       -3,
       "7",
       true},
      {"tabular half way keeps lower",
       2,
       {0, 0, 10, 100},
       2,
       ConversionType::ValueToValue,
       5,
       "0",
       true},
      {"tabular past half way takes upper",
       2,
       {0, 0, 10, 100},
       2,
       ConversionType::ValueToValue,
       6,
       "100",
       true},
      {"polynomial", 6, {0, 10, 1, 0, 0, 0}, 6, ConversionType::Polynomial, 4, "2.5", true},
      {"exponential",
       7,
       {0, 0, 2, 1, 1, 0, 0},
       7,
       ConversionType::Exponential,
       2,
       "2.718282",
       true},
      {"logarithmic",
       8,
       {1, 1, 0, 0, 0, 1, 0},
       7,
       ConversionType::Logarithmic,
       100,
       "4.60517",
       true},
      {"rational", 9, {1, 0, 0, 0, 0, 2}, 6, ConversionType::Rational, 4, "8", true},
      {"rational zero denominator",
       9,
       {1, 0, 0, 0, 0, 0},
       6,
       ConversionType::Rational,
       4,
       "",
       false},
      {"no conversion", 65535, {}, 0, ConversionType::NoConversion, 12.25, "12.25", true},
      {"unknown code", 4, {}, 0, ConversionType::NoConversion, 3, "3", true},
      {"date", 132, {}, 0, ConversionType::DateConversion, 1, "1", true},
  };
  // An unknown code such as 4 falls back to NoConversion, and the date code passes the raw value
  // through as text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mdf3Writer w;
    // count is written as the value count, so it must match data: two doubles per table pair, six
    // or seven formula parameters.
    const int64_t position = w.AddCc(c.code, c.count, Doubles(w, c.data), "unit");
    Cc3Block block;
    ReadCc(w.Image(), position, block);
    EXPECT_EQ(block.Type(), c.type);
    EXPECT_EQ(block.Unit(), "unit");
    std::string text;
    EXPECT_EQ(block.ConvertValue(c.raw, text), c.converted);
    // The text is only compared when conversion succeeded.
    if (c.converted) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(Mdf3Conversion, TextTablesAndFormula) {
  Mdf3Writer w;
  const int64_t value_table =
      w.AddCc(11, 2, w.Fields().F64(1).Text(" first ", 32).F64(2).Text("second", 32).Bytes());
  const auto low = static_cast<uint32_t>(w.AddTx("low"));
  const auto high = static_cast<uint32_t>(w.AddTx("high"));
  const auto fallback = static_cast<uint32_t>(w.AddTx("default"));
  // Range entries are a low and a high double and a TX link; the first entry's link is the
  // fallback for raw values in no range, and a zero link gives empty text.
  const int64_t range_table = w.AddCc(12, 4,
                                      w.Fields()
                                          .F64(0)
                                          .F64(0)
                                          .U32(fallback)
                                          .F64(0)
                                          .F64(10)
                                          .U32(low)
                                          .F64(10)
                                          .F64(20)
                                          .U32(high)
                                          .F64(30)
                                          .F64(40)
                                          .U32(0)
                                          .Bytes());
  // For the algebraic kind the count is the formula's length in characters.
  const int64_t formula = w.AddCc(10, 5, w.Fields().Text("X * 2", 5).Bytes());

  Cc3Block values;
  ReadCc(w.Image(), value_table, values);
  std::string text = "unchanged";
  EXPECT_TRUE(values.ConvertValue(1.0, text));
  EXPECT_EQ(text, "first");
  text = "unchanged";
  // A missing key returns false and leaves the text untouched.
  EXPECT_FALSE(values.ConvertValueToText(3.0, text));
  EXPECT_EQ(text, "unchanged");

  Cc3Block ranges;
  ReadCc(w.Image(), range_table, ranges);
  const std::vector<std::pair<double, std::string>> range_cases = {
      {0, "low"}, {10, "low"}, {15, "high"}, {20, "high"}, {25, "default"}, {35, ""}};
  for (const auto& [raw, expected] : range_cases) {
    std::string range_text;
    EXPECT_TRUE(ranges.ConvertValueRangeToText(raw, range_text));
    EXPECT_EQ(range_text, expected) << raw;
  }

  Cc3Block algebraic;
  ReadCc(w.Image(), formula, algebraic);
  EXPECT_EQ(algebraic.Formula(), "X * 2");
  EXPECT_EQ(algebraic.Type(), ConversionType::Algebraic);
  // The formula is stored but not evaluated, so conversion fails.
  EXPECT_FALSE(algebraic.ConvertValue(2.0, text));
}

TEST(Mdf3Conversion, ShortBlockAndZeroCountReadNoData) {
  Mdf3Writer w;
  // 44 bytes: the block ends before the value count; the bytes after it are not read.
  auto fields = w.Fields();
  fields.U16(0).F64(0).F64(0).Text("", 20).U16(0);
  // AddBlock adds the 4-byte header, giving 4 + 2 + 8 + 8 + 20 + 2 = 44 bytes.
  const int64_t short_block = w.AddBlock("CC", {}, fields.Bytes());
  // These bytes follow the block and would parse as a count of 2 with two parameters if the reader
  // ignored the block size.
  w.AddRaw(w.Fields().U16(2).F64(1).F64(2).Bytes());
  const int64_t empty_table = w.AddCc(11, 0, {});

  Cc3Block linear;
  MemoryStreambuf file(w.Image());
  SetStreamPosition(file, short_block);
  EXPECT_EQ(linear.Read(file), 44u);
  EXPECT_EQ(linear.NofValues(), 0);
  double out = 0;
  // With no parameters the linear conversion fails.
  EXPECT_FALSE(linear.ConvertLinear(3, out));

  Cc3Block table;
  ReadCc(w.Image(), empty_table, table);
  std::string text;
  // A value-to-text table with zero entries converts nothing.
  EXPECT_FALSE(table.ConvertValueToText(0, text));
}

TEST(Mdf3Conversion, TypeSetterMapsOntoCodes) {
  // Types with no MDF 3 code are written as 65535.
  const std::vector<std::pair<ConversionType, uint16_t>> cases = {
      {ConversionType::Linear, 0},
      {ConversionType::Rational, 9},
      {ConversionType::Algebraic, 10},
      {ConversionType::ValueToValueInterpolation, 1},
      {ConversionType::ValueToValue, 2},
      {ConversionType::ValueToText, 11},
      {ConversionType::ValueRangeToText, 12},
      {ConversionType::Polynomial, 6},
      {ConversionType::Exponential, 7},
      {ConversionType::Logarithmic, 8},
      {ConversionType::DateConversion, 132},
      {ConversionType::TimeConversion, 133},
      {ConversionType::ValueRangeToValue, 65535},
      {ConversionType::TextToValue, 65535},
      {ConversionType::TextToTranslation, 65535},
      {ConversionType::BitfieldToText, 65535},
  };
  for (const auto& [type, code] : cases) {
    Cc3Block block;
    block.Type(type);
    EXPECT_EQ(block.ConversionCode(), code) << static_cast<int>(type);
  }
}

TEST(Mdf3Conversion, WritesOnceAndReadsBack) {
  MemoryStreambuf file(std::vector<uint8_t>(10, 0));
  Cc3Block linear;
  linear.Type(ConversionType::Linear);
  linear.Parameter(0, 1.5);
  linear.Parameter(1, -2.0);
  linear.Unit(std::string(25, 'u'));
  // 62 is 46 bytes of header and fixed fields plus two 8-byte parameters; the block lands at
  // offset 10, after the bytes already there.
  EXPECT_EQ(linear.Write(file), 62u);
  EXPECT_EQ(linear.FilePosition(), 10);
  EXPECT_EQ(linear.Write(file), 62u);  // already on disk: nothing written
  // 10 leading bytes plus one 62-byte block.
  EXPECT_EQ(file.Bytes().size(), 72u);

  Cc3Block formula;
  formula.Type(ConversionType::Algebraic);
  formula.Formula("0123456789");
  // The 10-character formula takes the place of the parameters: 46 + 10 = 56.
  EXPECT_EQ(formula.Write(file), 56u);

  Cc3Block back;
  ReadCc(file.Bytes(), 10, back);
  EXPECT_EQ(back.NofValues(), 2);
  EXPECT_EQ(back.Parameter(0), 1.5);
  EXPECT_EQ(back.Parameter(1), -2.0);
  // The unit field holds 20 characters, so the 25-character unit comes back cut.
  EXPECT_EQ(back.Unit(), std::string(20, 'u'));
  Cc3Block back_formula;
  ReadCc(file.Bytes(), formula.FilePosition(), back_formula);
  EXPECT_EQ(back_formula.Formula(), "0123456789");
  // For a formula the value count read back is its length.
  EXPECT_EQ(back_formula.NofValues(), 10);
}

// Each case must throw runtime_error from Read, before any table is allocated or a bad link
// followed.
TEST(Mdf3Conversion, HostileTablesFailBeforeAllocating) {
  {
    // A count of 65535 text entries in a tiny file.
    Mdf3Writer w;
    const int64_t position = w.AddCc(11, 0xFFFF, {});
    Cc3Block block;
    EXPECT_THROW(ReadCc(w.Image(), position, block), std::runtime_error);
  }
  {
    // A range text link outside the file, and one that names a block that is no TX block.
    for (const uint32_t link : {0x7FFFFFFFu, 64u}) {
      Mdf3Writer w;
      const int64_t position = w.AddCc(12, 1, w.Fields().F64(0).F64(1).U32(link).Bytes());
      Cc3Block block;
      EXPECT_THROW(ReadCc(w.Image(), position, block), std::runtime_error) << link;
    }
  }
  {
    Mdf3Writer w;
    const int64_t position = w.AddTx("not a conversion");
    Cc3Block block;
    // A TX block read as a CC block is refused.
    EXPECT_THROW(ReadCc(w.Image(), position, block), std::runtime_error);
  }
}

}  // namespace
