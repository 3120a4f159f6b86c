/*
 * Tests the helpers behind property rows. FormatHex writes positions as uppercase hex, and
 * LinkValue reads hex text back only from rows of Link kind. PropertyList::AppendRow keeps
 * insertion order, fills empty description and Value kind by default, and rejects a null text
 * pointer without adding a row.
 */
#include "mdf/propertylist.h"

#include <gtest/gtest.h>

#include <string>

#include "propertyrow.h"

using mdf::PropertyRow;
using mdf::PropertyRowKind;

namespace {

TEST(PropertyRow, FormatHexAndLinkValue) {
  struct Case {
    int64_t position;
    const char* text;
  };
  // -1 prints as sixteen F digits, its 64-bit two's-complement form. Only non-negative cases are
  // parsed back.
  const Case cases[] = {{0, "0x0"}, {255, "0xFF"}, {6699, "0x1A2B"}, {-1, "0xFFFFFFFFFFFFFFFF"}};
  for (const auto& c : cases) {
    EXPECT_EQ(mdf::detail::FormatHex(c.position), c.text);
    if (c.position >= 0) {
      EXPECT_EQ(PropertyRow("Address", c.text, "", PropertyRowKind::Link).LinkValue(), c.position);
    }
  }
}

TEST(PropertyRow, LinkValueOfOtherRows) {
  // An empty hex part gives 0. A row of Value kind gives 0 even when its text is hex.
  EXPECT_EQ(PropertyRow("A", "0x", "", PropertyRowKind::Link).LinkValue(), 0);
  EXPECT_EQ(PropertyRow("A", "0x10").LinkValue(), 0);
  // Parsing stops at the first non-hex character, so "0x12G4" yields 0x12, which is 18.
  EXPECT_EQ(PropertyRow("A", "0x12G4", "", PropertyRowKind::Link).LinkValue(), 18);
}

TEST(PropertyList, AppendKeepsOrderAndDefaults) {
  mdf::PropertyList list;
  const char* pointer = "True";
  list.AppendRow("Range Valid", pointer);
  list.AppendRow("Next DG", std::string("0x40"), "Link to next data group", PropertyRowKind::Link);
  list.AppendRow("", "", "", PropertyRowKind::Blank);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].value, "True");
  EXPECT_EQ(list[0].description, "");
  EXPECT_EQ(list[0].kind, PropertyRowKind::Value);
  EXPECT_EQ(list[1].LinkValue(), 0x40);
  EXPECT_EQ(list[2].kind, PropertyRowKind::Blank);
  const char* null_text = nullptr;
  // A null C string throws std::logic_error, and the list keeps its three rows.
  EXPECT_THROW(list.AppendRow("Bad", null_text), std::logic_error);
  EXPECT_EQ(list.size(), 3u);
}

}  // namespace
