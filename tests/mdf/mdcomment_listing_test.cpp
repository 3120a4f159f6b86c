/*
 * Checks how a comment block becomes property rows: List writes one TX or MD block into an
 * in-memory file image, reads it back as an Md4Block and flattens ListProperties into
 * "kind|label|value|description" strings, so whole listings compare as vectors. A TX block, or MD
 * text that fails to parse, gives a single Comment row; an MD root whose only child is a TX gives
 * a short summary; a root with two or more children gives a full listing under a Meta Data header.
 * ListFull wraps a body so the full listing is chosen and strips its two leading rows.
 */
#include "mdcommentlisting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "md4block.h"
#include "mdf/mdflogstream.h"
#include "mdf/propertylist.h"
#include "support/mdf4_writer.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"

namespace {

using mdf::PropertyList;
using mdf::PropertyRowKind;
using mdf::detail::Md4Block;
using Rows = std::vector<std::string>;

// One row as "kind|label|value|description", kind B(lank), H(eader) or V(alue).
std::string RowText(const mdf::PropertyRow& row) {
  // Any kind other than the three named maps to L, so an unexpected kind still shows up in a
  // failed comparison.
  const char* kind = row.kind == PropertyRowKind::Blank    ? "B"
                     : row.kind == PropertyRowKind::Header ? "H"
                     : row.kind == PropertyRowKind::Value  ? "V"
                                                           : "L";
  return std::string(kind) + "|" + row.label + "|" + row.value + "|" + row.description;
}

// Rows before index first are skipped; the default 0 keeps them all.
Rows RowTexts(const PropertyList& list, size_t first = 0) {
  Rows rows;
  for (size_t i = first; i < list.size(); ++i) rows.push_back(RowText(list[i]));
  return rows;
}

// The comment as the reader meets it: a "##TX" or "##MD" block read back from a file image.
class MdCommentListingTest : public ::testing::Test {
 protected:
  static Rows List(const std::string& id, const std::string& text) {
    fixture::Mdf4Writer writer("test");
    // Any id other than "##TX" is written as an MD block; the returned position is the block's
    // start, so the following seek lands on its header.
    const int64_t position = id == "##TX" ? writer.AddTx(text) : writer.AddMd(text);
    fixture::MemoryStreambuf file(writer.Image());
    file.pubseekpos(position);
    Md4Block block;
    block.Read(file);
    PropertyList list;
    block.ListProperties(list);
    return RowTexts(list);
  }

  // Rows of a full listing after its leading Blank and "Meta Data" rows; the empty "TX" gives
  // the root its second child without adding a row.
  static Rows ListFull(const std::string& body) {
    Rows rows = List("##MD", "<CNcomment><TX/>" + body + "</CNcomment>");
    const Rows meta_data = {"B|||", "H|Meta Data||"};
    // When the two rows are missing or differ, the failure is recorded and the rows come back
    // whole so the mismatch shows in the caller's comparison.
    if (rows.size() < 2 || Rows(rows.begin(), rows.begin() + 2) != meta_data) {
      ADD_FAILURE() << "no Meta Data section";
      return rows;
    }
    return Rows(rows.begin() + 2, rows.end());
  }

  // Collects log output; the deeply nested case expects at least one line after a failed parse.
  fixture::MdfLogCapture log_;
};

TEST_F(MdCommentListingTest, ChoosesPlainShortOrFullListing) {
  const std::string hundred(100, 'x');
  const std::string forty_cut = std::string(40, 'x') + " ...";
  struct Case {
    const char* name;
    std::string id;
    std::string text;
    Rows rows;
  };
  // The expected rows show the choice: TX text and unparsable MD text are trimmed into one Comment
  // row, even when the text looks like XML; a root whose one child is a TX, with any prefix or
  // letter case, gives that text, cut to 40 characters plus " ..." when longer; a TX beside
  // another child is listed whole under Meta Data; a root with no children or a single non-TX
  // child lists nothing.
  const Case cases[] = {
      {"plain text", "##TX", "  engine run \n", {"V|Comment|engine run|"}},
      {"empty plain text", "##TX", "", {"V|Comment||"}},
      {"XML in a text block",
       "##TX",
       "<a><TX>x</TX><b/></a>",
       {"V|Comment|<a><TX>x</TX><b/></a>|"}},
      {"no XML", "##MD", " not <xml ", {"V|Comment|not <xml|"}},
      {"empty XML", "##MD", "", {"V|Comment||"}},
      {"truncated XML", "##MD", "<a><TX>x</TX><b>", {"V|Comment|<a><TX>x</TX><b>|"}},
      {"single TX, summary",
       "##MD",
       "<a><TX>" + hundred + "</TX></a>",
       {"V|Comment|" + forty_cut + "|"}},
      {"single TX with prefix and case",
       "##MD",
       "<a xmlns:h='u'><h:tx> hi </h:tx></a>",
       {"V|Comment|hi|"}},
      {"TX beside another child, whole text",
       "##MD",
       "<a><TX>" + hundred + "</TX><other/></a>",
       {"B|||", "H|Meta Data||", "V|Comment|" + hundred + "|"}},
      {"only common properties",
       "##MD",
       "<a><common_properties><e name='n'>1</e><e name='m'>2</e></common_properties></a>",
       {}},
      {"root text without children", "##MD", "<a>some text</a>", {}},
      {"two unknown children", "##MD", "<a><x>1</x><y>2</y></a>", {"B|||", "H|Meta Data||"}},
      {"example",
       "##MD",
       "<HDcomment><TX>Engine run 4</TX><tool_id>logger</tool_id>"
       "<common_properties><e name='a' unit='s'>1</e>"
       "<tree name='g'><e name='b'>2</e></tree></common_properties>"
       "<names><name>rpm</name><display>Engine speed</display><vendor>V</vendor>"
       "<description>first</description></names></HDcomment>",
       {"B|||", "H|Meta Data||", "V|Comment|Engine run 4|", "V|Tool ID|logger|", "B|||",
        "H|Properties||", "V|a [s]|1|", "B|||", "H|g||", "V|b|2|", "B|||", "H|Alternative Names||",
        "V|rpm|Engine speed|V:first"}},
  };
  // Each case builds its own file image, so only the log capture is shared between cases.
  for (const Case& c : cases) {
    EXPECT_EQ(List(c.id, c.text), c.rows) << c.name;
  }
}

// Groups are listed depth first, each after its parent's own properties, siblings in document
// order. In Alternative Names a display before any name is dropped, the last display of a name
// wins, a vendor is put before the description as "vendor:", a blank name drops itself and its
// display, and only a lowercase unprefixed name tag starts an entry. Sections always come as
// simple properties, Properties, Constants, Units, Alternative Names.
TEST_F(MdCommentListingTest, ListsEachKindOfElement) {
  struct Case {
    const char* name;
    std::string body;
    Rows rows;
  };
  // Simple properties follow a fixed table order, only the first of a repeated tag counts,
  // whitespace values are left out, and prefix and case are ignored. A property label gets its
  // unit in brackets, or unit_ref when unit is empty; desc is trimmed into the description; an e
  // without name keeps an empty label; other tags are skipped; a childless tree is not listed and
  // an unnamed one gets an empty header. Constants accept any tag, trim name and value and leave
  // an unnamed label empty.
  const Case cases[] = {
      {"simple properties in table order, first of each, blank ones left out",
       "<protocol>J1939</protocol><bus>CAN</bus><path>/a</path><timeout>5</timeout>"
       "<formula>x*2</formula><post_trigger_interval>2</post_trigger_interval>"
       "<pre_trigger_interval>1</pre_trigger_interval><user_name> </user_name>"
       "<h:tool_version xmlns:h='u'>1.2</h:tool_version><TOOL_VENDOR>maker</TOOL_VENDOR>"
       "<tool_id>id</tool_id><tool_id>second</tool_id><time_source>local PC</time_source>",
       {"V|Time Source|local PC|", "V|Tool ID|id|", "V|Tool Vendor|maker|", "V|Tool Version|1.2|",
        "V|Pre-Trigger Interval|1|", "V|Post-Trigger Interval|2|", "V|Formula|x*2|", "V|Timeout|5|",
        "V|Path|/a|", "V|Bus|CAN|", "V|Protocol|J1939|"}},
      {"property units, descriptions and the order of plain properties and groups",
       "<common_properties>"
       "<tree name='g1'><e name='in'>1</e></tree>"
       "<e name='n' unit='' unit_ref='u1'> 7 </e>"
       "<E NAME='m' Unit='V' unit_ref='u1' desc=' about m ' ro='true'>8</E>"
       "<e>9</e><other name='x'>0</other>"
       "<tree name='empty'/><tree><e name='x'>1</e></tree>"
       "</common_properties>",
       {"B|||", "H|Properties||", "V|n [u1]|7|", "V|m [V]|8|about m", "V||9|", "B|||", "H|g1||",
        "V|in|1|", "B|||", "H|||", "V|x|1|"}},
      {"nested groups after their parent's properties, in document order",
       "<common_properties><tree name='a'>"
       "<tree name='b'><tree name='c'><e name='c1'>1</e></tree><e name='b1'>2</e></tree>"
       "<e name='a1'>3</e><tree name='d'><e name='d1'>4</e></tree>"
       "</tree></common_properties>",
       {"B|||", "H|Properties||", "B|||", "H|a||", "V|a1|3|", "B|||", "H|b||", "V|b1|2|", "B|||",
        "H|c||", "V|c1|1|", "B|||", "H|d||", "V|d1|4|"}},
      {"childless sections add nothing",
       "<common_properties>text</common_properties><constants/><UNIT-SPEC/><names/>",
       {}},
      {"constants of any tag, without name",
       "<constants><const name=' pi '> 3.14 </const><x>2</x></constants>",
       {"B|||", "H|Constants||", "V|pi|3.14|", "V||2|"}},
      {"alternative names",
       "<names><display>lost</display><name>a</name><vendor>V</vendor>"
       "<name>b</name><display>B1</display><display>B2</display><description>d</description>"
       "<Name>skipped</Name><h:name xmlns:h='u'>skipped</h:name>"
       "<name> </name><display>dropped</display></names>",
       {"B|||", "H|Alternative Names||", "V|a||V:", "V|b|B2|d"}},
      {"alternative names without a name",
       "<names><display>D</display><vendor>V</vendor></names>",
       {"B|||", "H|Alternative Names||"}},
      {"sections in fixed order whatever the document order",
       "<names><name>n</name></names><UNIT-SPEC><UNITS><UNIT/></UNITS></UNIT-SPEC>"
       "<constants><c name='k'>1</c></constants>"
       "<common_properties><e name='p'>2</e></common_properties><TOOL_ID>t</TOOL_ID>",
       {"V|Tool ID|t|", "B|||", "H|Properties||", "V|p|2|", "B|||", "H|Constants||", "V|k|1|",
        "B|||", "H|Units||", "V|||Ref: ", "B|||", "H|Alternative Names||", "V|n||"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListFull(c.body), c.rows) << c.name;
  }
}

// The last SHORT_NAME and DISPLAY-NAME win, a physical dimension's trimmed ID is its value, and
// descriptions and references join with ", ", where the rows show a separator added only once the
// text so far is non-empty, so a leading empty reference vanishes while a middle one stays. DESC
// gets a "lang:" prefix when xml:lang is non-empty. Each units element is its own Units section,
// its reference taken from the ID of PHYSICAL-DIMENSION-REF after "Ref: ". Any child with ID-REF
// inside UNIT-REFS counts.
TEST_F(MdCommentListingTest, ListsUnitSpecification) {
  struct Case {
    const char* name;
    std::string unit_spec;
    Rows rows;
  };
  const Case cases[] = {
      {"physical dimensions with descriptions",
       "<PHYSICAL-DIMENSIONS>"
       "<PHYSICAL-DIMENSION ID=' pd1 '><SHORT_NAME>old</SHORT_NAME><SHORT_NAME>len</SHORT_NAME>"
       "<DESC xml:lang='en'>length</DESC><LENGTH-EXP>1</LENGTH-EXP><DESC>L</DESC>"
       "<DESC xml:lang=''> </DESC></PHYSICAL-DIMENSION>"
       "<PHYSICAL-DIMENSION><DESC>only</DESC></PHYSICAL-DIMENSION>"
       "</PHYSICAL-DIMENSIONS>",
       {"B|||", "H|Physical Dimensions||", "V|len|pd1|en:length, L, ", "V|||only"}},
      {"unit groups and their references",
       "<UNITGROUPS>"
       "<UNITGROUP><SHORT_NAME>g</SHORT_NAME><UNIT-REFS><UNIT-REF ID-REF='a'/>"
       "<UNIT-REF ID-REF='b'/></UNIT-REFS></UNITGROUP>"
       "<UNITGROUP><UNIT-REFS><UNIT-REF ID-REF='a'/></UNIT-REFS>"
       "<UNIT-REFS><x ID-REF='b'/></UNIT-REFS></UNITGROUP>"
       "<UNITGROUP><UNIT-REFS><UNIT-REF ID-REF='a'/><UNIT-REF/><UNIT-REF ID-REF='b'/>"
       "</UNIT-REFS></UNITGROUP>"
       "<UNITGROUP><UNIT-REFS><UNIT-REF/><UNIT-REF ID-REF='b'/></UNIT-REFS></UNITGROUP>"
       "</UNITGROUPS>",
       {"B|||", "H|Unit Groups||", "V|Unit Group|g|a, b", "V|Unit Group||a, b",
        "V|Unit Group||a, , b", "V|Unit Group||b"}},
      {"units",
       "<units>"
       "<UNIT ID='u1'><SHORT_NAME>m</SHORT_NAME><DISPLAY-NAME>x</DISPLAY-NAME>"
       "<DISPLAY-NAME>metre</DISPLAY-NAME><PHYSICAL-DIMENSION-REF ID-REF='no' ID=' pd1 '/>"
       "<DESC xml:lang='en'>a</DESC><DESC>b</DESC><FACTOR-SI-TO-UNIT>1</FACTOR-SI-TO-UNIT>"
       "</UNIT>"
       "<UNIT><SHORT_NAME>s</SHORT_NAME></UNIT><UNIT/>"
       "</units>"
       "<h:UNITS xmlns:h='u'><UNIT><DESC>d</DESC></UNIT></h:UNITS>",
       {"B|||", "H|Units||", "V|m|metre|Ref: pd1, en:a, b", "V|s||Ref: ", "V|||Ref: ", "B|||",
        "H|Units||", "V|||Ref: , d"}},
      {"entry-less and unknown children",
       "<PHYSICAL-DIMENSIONS/><UNITGROUPS>text</UNITGROUPS><UNITS/><OTHER><UNIT/></OTHER>",
       {}},
  };
  for (const Case& c : cases) {
    // The specification element carries a namespace prefix, so these cases also show that the
    // prefix is ignored when matching it.
    EXPECT_EQ(ListFull("<h:UNIT-SPEC xmlns:h='u'>" + c.unit_spec + "</h:UNIT-SPEC>"), c.rows)
        << c.name;
  }
}

// The block is filled from text in memory, not read from a file: ListProperties appends after rows
// already in the list, and parsing leaves the stored text, newlines included, exactly as given.
TEST_F(MdCommentListingTest, AppendsAfterOwnerRowsAndLeavesTextUnchanged) {
  const std::string text = "<a>\n<TX>c</TX><tool_id>t</tool_id>\n</a>";
  Md4Block block;
  block.Text(text);
  PropertyList list;
  list.AppendRow("Name", "owner");
  block.ListProperties(list);
  EXPECT_EQ(RowTexts(list),
            (Rows{"V|Name|owner|", "B|||", "H|Meta Data||", "V|Comment|c|", "V|Tool ID|t|"}));
  EXPECT_EQ(block.XmlText(), text);
  EXPECT_EQ(block.BlockId(), "##MD");
}

TEST_F(MdCommentListingTest, HostileCommentsListWithoutCrashing) {
  // Nesting beyond what the reader accepts: the parse fails and the raw text is the comment.
  std::string too_deep = "<a><TX>x</TX>";
  for (int i = 0; i < 300; ++i) too_deep += "<tree name='t'>";
  for (int i = 0; i < 300; ++i) too_deep += "</tree>";
  too_deep += "</a>";
  const Rows rows = List("##MD", too_deep);
  ASSERT_EQ(rows.size(), 1u);
  // An rfind at 0 is a prefix check: the single row must start with the raw comment text.
  EXPECT_EQ(rows[0].rfind("V|Comment|<a><TX>x</TX><tree", 0), 0u);
  EXPECT_FALSE(log_.lines.empty());

  // Groups nested as deep as the reader allows are all listed, outermost first.
  const int depth = 250;
  std::string deep = "<common_properties>";
  for (int i = 0; i < depth; ++i) deep += "<tree name='t" + std::to_string(i) + "'><e/>";
  for (int i = 0; i < depth; ++i) deep += "</tree>";
  deep += "</common_properties>";
  const Rows deep_rows = ListFull(deep);
  // Two rows for the Properties blank and header, then per level a blank, the group header and the
  // row for its empty e element: 2 + 3 * 250 = 752.
  ASSERT_EQ(deep_rows.size(), 2u + 3u * depth);
  // Index 3 is the first group header, after Blank, the Properties header and Blank.
  EXPECT_EQ(deep_rows[3], "H|t0||");
  // The deepest header is second to last, followed only by its own e row.
  EXPECT_EQ(deep_rows[deep_rows.size() - 2], "H|t" + std::to_string(depth - 1) + "||");

  // Broken markup inside an otherwise fine comment fails the whole parse.
  EXPECT_EQ(List("##MD", "<a><TX>x</TX><names><name>n</names></a>"),
            (Rows{"V|Comment|<a><TX>x</TX><names><name>n</names></a>|"}));
}

}  // namespace
