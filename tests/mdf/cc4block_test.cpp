/*
 * Checks how CC blocks read, convert, list, write and refuse bad links. TextConversions writes one
 * in-memory image holding TX and MD texts and CC blocks of each text kind, and keeps each CC
 * position. A test wraps that image in a MemoryStreambuf, and ReadCc reads one block from a kept
 * position. Case tables then compare each specific conversion call, and the generic ConvertValue,
 * against expected results and sentinels. The remaining tests write blocks into a buffer and read
 * them back, check a new block's defaults, or build looping and out-of-range links that reads must
 * refuse.
 */
#include "cc4block.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "block_fixture.h"
#include "mdfblock.h"
#include "support/mdf4_writer.h"
#include "support/memory_streambuf.h"

namespace {

using fixture::CcFields;
using fixture::CcLinks;
using fixture::Mdf4Writer;
using mdf::detail::Cc4Block;
using mdf::detail::SetStreamPosition;

// Only the conversion type and its parameter values are set; every other CC field keeps the
// CcFields default.
CcFields Fields(uint8_t type, std::vector<double> values) {
  CcFields fields;
  fields.type = type;
  fields.values = std::move(values);
  return fields;
}

// One file holding conversions of every text kind.
struct TextConversions {
  Mdf4Writer writer{"VL"};
  // File positions of the CC blocks, filled in by the constructor and used by the tests as read
  // positions.
  int64_t value_to_text = 0, range_to_text = 0, text_to_value = 0, text_to_text = 0;
  int64_t md_value_to_text = 0, md_text_to_value = 0, md_text_to_text = 0, nested = 0;

  TextConversions() {
    Mdf4Writer& w = writer;
    // The spaces around T3 matter: the cases expect the default entry back as plain T3, so it is
    // trimmed when read.
    const int64_t t1 = w.AddTx("T1"), t2 = w.AddTx("T2"), t3 = w.AddTx(" T3 ");
    const int64_t on = w.AddTx("on"), off = w.AddTx("off");
    // An MD block placed where a TX reference goes. In a value table the cases expect it to read
    // as an empty entry; in a text lookup they expect it to fail or stop the lookup.
    const int64_t md = w.AddMd("<CCcomment><TX>not a text reference</TX></CCcomment>");
    // Keys 1 and 2 map to T1 and T2. The third reference, one more than the values, is the
    // default, so both 3 and 1.5 give T3.
    value_to_text = w.AddCc({0, 0, 0, 0, {t1, t2, t3}}, Fields(7, {1, 2}));
    // One range from 0 to 10 with T1, and T2 as the default. At 10 an integer channel still
    // matches, but a float channel with data type 4 gets the default, so the upper bound only
    // counts on integer channels.
    range_to_text = w.AddCc({0, 0, 0, 0, {t1, t2}}, Fields(8, {0, 10}));
    // The texts on and off look up the values 1 and 0; the third value, 99, is what any other text
    // returns.
    text_to_value = w.AddCc({0, 0, 0, 0, {on, off}}, Fields(9, {1, 0, 99}));
    // References come in pairs: on gives T1 and off gives T2. The last one, T3, is the default.
    text_to_text = w.AddCc({0, 0, 0, 0, {on, t1, off, t2, t3}}, Fields(10, {}));
    md_value_to_text = w.AddCc({0, 0, 0, 0, {md, t3}}, Fields(7, {1}));
    md_text_to_value = w.AddCc({0, 0, 0, 0, {on, md}}, Fields(9, {1, 0, 99}));
    md_text_to_text = w.AddCc({0, 0, 0, 0, {md, t1, t3}}, Fields(10, {}));
    // Linear with parameters 0 and 2, so the nested table turns 5 into 0 + 2 * 5 = 10 and reports
    // it as the text 10.
    const int64_t linear = w.AddCc({}, Fields(1, {0, 2}));
    // Key 1 maps to T1; the default reference is the linear CC above rather than a text.
    nested = w.AddCc({0, 0, 0, 0, {t1, linear}}, Fields(7, {1}));
  }
};

// Sets the channel data type first, since range matching depends on it. Then it seeks to the block
// and reads it into a new block that the caller owns.
std::unique_ptr<Cc4Block> ReadCc(std::streambuf& buffer, int64_t position, uint8_t data_type = 0) {
  auto cc = std::make_unique<Cc4Block>();
  cc->ChannelDataType(data_type);
  SetStreamPosition(buffer, position);
  cc->Read(buffer);
  return cc;
}

TEST(Cc4Block, ValueToTextTables) {
  TextConversions file;
  fixture::MemoryStreambuf buffer(file.writer.Image());
  struct Case {
    const char* what;
    int64_t position;
    uint8_t data_type;
    double in;
    bool ok;
    const char* text;
  } const cases[] = {
      {"key match", file.value_to_text, 0, 2, true, "T2"},
      {"no key takes default", file.value_to_text, 0, 3, true, "T3"},
      {"between keys takes default", file.value_to_text, 0, 1.5, true, "T3"},
      {"range upper bound on integer channel", file.range_to_text, 0, 10, true, "T1"},
      {"range upper bound on float channel", file.range_to_text, 4, 10, true, "T2"},
      {"range lower bound on float channel", file.range_to_text, 5, 0, true, "T1"},
      {"range on text channel never matches", file.range_to_text, 7, 5, true, "T2"},
      {"MD reference reads as an empty entry", file.md_value_to_text, 0, 1, true, ""},
      {"nested linear conversion", file.nested, 0, 5, true, "10"},
      {"nested text reference", file.nested, 0, 1, true, "T1"},
  };
  for (const auto& c : cases) {
    auto cc = ReadCc(buffer, c.position, c.data_type);
    // A sentinel. Every case expects the call to overwrite it, including the empty MD entry.
    std::string text = "untouched";
    // Range tables go through their own call. Its result must then match the generic ConvertValue
    // below.
    const bool ok = cc->Type() == mdf::ConversionType::ValueToText
                        ? cc->ConvertValueToText(c.in, text)
                        : cc->ConvertValueRangeToText(c.in, text);
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
    std::string via_value;
    // The generic entry point has to reach the same lookup and give the same answer.
    EXPECT_EQ(cc->ConvertValue(c.in, via_value), c.ok) << c.what;
    EXPECT_EQ(via_value, c.text) << c.what;
  }
}

TEST(Cc4Block, TextLookups) {
  TextConversions file;
  fixture::MemoryStreambuf buffer(file.writer.Image());
  struct Case {
    const char* what;
    int64_t position;
    const char* in;
    bool ok;
    double value;      // text to value
    const char* text;  // text to text
  } const cases[] = {
      {"text to value match", file.text_to_value, "on", true, 1, ""},
      {"second key", file.text_to_value, "off", true, 0, ""},
      {"input is not trimmed", file.text_to_value, " on", true, 99, ""},
      {"case matters", file.text_to_value, "On", true, 99, ""},
      {"MD key stops the lookup", file.md_text_to_value, "x", false, -1, ""},
      {"text to text match", file.text_to_text, "off", true, 0, "T2"},
      {"text to text default is trimmed", file.text_to_text, "none", true, 0, "T3"},
      {"MD key fails", file.md_text_to_text, "on", false, 0, "untouched"},
  };
  for (const auto& c : cases) {
    auto cc = ReadCc(buffer, c.position);
    if (cc->Type() == mdf::ConversionType::TextToValue) {
      // The -1 stays in place when the lookup fails, as the MD-key case expects.
      double value = -1;
      EXPECT_EQ(cc->ConvertTextToValue(c.in, value), c.ok) << c.what;
      EXPECT_EQ(value, c.value) << c.what;
    } else {
      // The sentinel stays when the lookup fails, as the MD-key case expects; a match overwrites
      // it.
      std::string text = "untouched";
      EXPECT_EQ(cc->ConvertTextToText(c.in, text), c.ok) << c.what;
      EXPECT_EQ(text, c.text) << c.what;
    }
  }
}

TEST(Cc4Block, ListingSkipsEmptyReferences) {
  TextConversions file;
  fixture::MemoryStreambuf buffer(file.writer.Image());
  // This table holds one MD reference and one TX reference, T3.
  auto cc = ReadCc(buffer, file.md_value_to_text);
  mdf::PropertyList rows;
  cc->ListProperties(rows);
  int references = 0;
  for (const auto& row : rows) {
    // An rfind starting at position 0 only tests whether the label begins with Reference Link.
    if (row.label.rfind("Reference Link", 0) == 0) {
      ++references;
      EXPECT_EQ(row.label, "Reference Link TX");
      EXPECT_EQ(row.description, "T3");
    }
  }
  // The MD reference gets no row, so only the TX reference is counted.
  EXPECT_EQ(references, 1);
}

// Values survive a write and a read in their own form: masks as unsigned 64-bit numbers.
TEST(Cc4Block, WriteAndReadBack) {
  fixture::MemoryStreambuf buffer(std::vector<uint8_t>(64, 0));
  Cc4Block masks;
  masks.Type(mdf::ConversionType::BitfieldToText);
  // The all-ones mask and the top-plus-bottom-bit mask have no exact double form, so they only
  // survive as unsigned 64-bit parameters.
  masks.ParameterUint(0, 0xFFFFFFFFFFFFFFFFULL);
  masks.ParameterUint(1, 0x8000000000000001ULL);
  Cc4Block table;
  table.Type(mdf::ConversionType::ValueToText);
  table.Parameter(0, 2.5);
  // Setting index 1 first grows the reference list, and index 0 is filled in afterwards.
  table.Reference(1, "default");
  table.Reference(0, "two and a half");
  EXPECT_EQ(table.Reference(0), "Not TX") << "an unwritten text has no block type yet";
  table.Name("gear");
  table.Unit("rpm");
  table.Decimals(3);

  // The expected length is 80 plus 16, with each of the two masks taking 8 bytes.
  const uint64_t masks_length = masks.Write(buffer);
  EXPECT_EQ(masks_length, 80u + 16u);
  EXPECT_EQ(masks.Write(buffer), masks_length) << "a written block is not written again";
  table.Write(buffer);
  // Once the block is written, the reference resolves to its text again.
  EXPECT_EQ(table.Reference(0), "two and a half");

  // Reads back at the recorded position with the default data type 0.
  auto read_masks = ReadCc(buffer, masks.FilePosition());
  EXPECT_EQ(read_masks->ParameterUint(0), 0xFFFFFFFFFFFFFFFFULL);
  EXPECT_EQ(read_masks->ParameterUint(1), 0x8000000000000001ULL);
  auto read_table = ReadCc(buffer, table.FilePosition());
  EXPECT_EQ(read_table->Name(), "gear");
  EXPECT_EQ(read_table->Unit(), "rpm");
  EXPECT_EQ(read_table->Decimals(), 3);
  EXPECT_EQ(read_table->NofReferences(), 2);
  std::string text;
  EXPECT_TRUE(read_table->ConvertValueToText(2.5, text));
  EXPECT_EQ(text, "two and a half");
  // The value 1 matches no key, so the default reference answers.
  EXPECT_TRUE(read_table->ConvertValueToText(1, text));
  EXPECT_EQ(text, "default");
}

TEST(Cc4Block, DefaultsOfANewBlock) {
  Cc4Block cc;
  // 17 is the decimals value a fresh block reports.
  EXPECT_EQ(cc.Decimals(), 17);
  cc.Range(5, 5);
  EXPECT_FALSE(cc.Range().has_value()) << "an empty range does not set the flag";
  cc.Range(1, 2);
  ASSERT_TRUE(cc.Range().has_value());
  EXPECT_EQ(cc.Range()->second, 2);
  // Setting index 2 on an empty list grows it to three entries.
  cc.Reference(2, "third");
  EXPECT_EQ(cc.References().size(), 3u);
}

// Hostile conversion trees end with an error instead of looping, recursing or allocating.
TEST(Cc4Block, HostileLinksFail) {
  Mdf4Writer w("VL");
  // Link 3 is the inverse conversion; pointing it at the block itself must fail rather than
  // recurse.
  const int64_t self_inverse = w.AddCc({}, Fields(1, {0, 1}));
  w.SetLink(self_inverse, 3, self_inverse);

  // The first reference starts empty. Below it is set to second, which references first, closing a
  // loop.
  const int64_t first = w.AddCc({0, 0, 0, 0, {0}}, Fields(7, {1}));
  const int64_t second = w.AddCc({0, 0, 0, 0, {first}}, Fields(7, {1}));
  w.SetLink(first, 4, second);

  int64_t deep = w.AddCc({}, Fields(1, {0, 1}));
  // Forty-one CCs are chained through their inverse links, and the case expects this depth to
  // fail.
  for (int i = 0; i < 40; ++i) deep = w.AddCc({0, 0, 0, deep, {}}, Fields(1, {0, 1}));

  // Declares 5000 values in an 80-byte block, so the values would run past the block's end.
  const int64_t too_many_values = w.AddBlockWithLength(
      "##CC", {0, 0, 0, 0},
      fixture::BlockData().U8(1).U8(0).U16(0).U16(0).U16(5000).F64(0).F64(0).Bytes(), 80, 4);
  // The inverse link sits at 1 << 30, far past the end of the image.
  const int64_t outside = w.AddCc({0, 0, 0, 1 << 30, {}}, Fields(1, {0, 1}));
  const int64_t not_a_cc = w.AddTx("x");
  const int64_t wrong_id = w.AddCc({0, 0, 0, not_a_cc, {}}, Fields(1, {0, 1}));
  const int64_t cn = w.AddCn({}, {});
  const int64_t inverse_is_cn = w.AddCc({0, 0, 0, cn, {}}, Fields(1, {0, 1}));

  fixture::MemoryStreambuf buffer(w.Image());
  constexpr uint64_t kLargestBlock = 128;
  // Each case gives a name, a start position and a count, and all are checked by
  // ExpectReadsFailWithin together with the 128-byte block bound.
  block_fixture::ExpectReadsFailWithin<Cc4Block>(
      buffer,
      {
          {"inverse is the block itself", self_inverse, 2},
          {"references loop", first, 3},
          {"inverse chain too deep", deep, 41},
          {"value count beyond the block", too_many_values, 1},
          {"inverse outside the file", outside, 1},
          {"inverse is a text block", wrong_id, 2},
          {"inverse is a channel block", inverse_is_cn, 2},
      },
      kLargestBlock);
}

}  // namespace
