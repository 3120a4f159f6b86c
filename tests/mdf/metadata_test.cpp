/*
 * Tests how comment text in metadata blocks is read and written: the XML held by an IMetaData
 * block is parsed into MetaProperty trees, element texts and numeric values, and setters merge
 * changes back into that text. TextBlock keeps the text in memory for most tests. One test reads a
 * real Md4Block from bytes built by MdBlockBytes. The fixture captures library log lines, so tests
 * can check when parsing is reported and when it stays quiet. The last test covers the string
 * helpers that get and set named header-comment properties.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hdcomment.h"
#include "md4block.h"
#include "mdf/imetadata.h"
#include "mdf/ixmlfile.h"
#include "mdf/mdflogstream.h"
#include "mdf/metaproperty.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"

namespace {

using mdf::MetaProperty;
using mdf::MetaValueType;

// A metadata block that only holds its text.
class TextBlock : public mdf::IMetaData {
 public:
  explicit TextBlock(std::string text) : text_(std::move(text)) {}
  // Position and block type are fixed; the tests here use only the XML text stored in text_.
  int64_t FilePosition() const override { return 0; }
  std::string BlockType() const override { return "MD"; }
  void XmlText(const std::string& text) override { text_ = text; }
  const std::string& XmlText() const override { return text_; }

 private:
  std::string text_;
};

// Collects the library's log lines for the length of a test.
class MetaDataTest : public ::testing::Test {
 protected:
  // Tests that expect logging clear lines before the step under test, so earlier output does not
  // count.
  fixture::MdfLogCapture log_;
};

// The comment a logger writes: device data grouped in a tree.
const char* const kLoggerComment =
    "<HDcomment>\n"
    "  <TX>\n    Drive 4 \n  </TX>\n"
    "  <common_properties>\n"
    "    <tree name='Device Information' desc='logger' ci='3'>\n"
    "      <e name='serial number' type='string' ro='true'> 0012AB34 </e>\n"
    "      <e name='session'> 12 </e>\n"
    "      <e name='split' unit='' unit_ref='u1' xml:lang='en'>7</e>\n"
    "      <other name='skipped'/>\n"
    "    </tree>\n"
    "    <e name='author' type='string'>Ann</e>\n"
    "  </common_properties>\n"
    "</HDcomment>\n";

// An "##MD" block as it lies in a file: header, no links, the text and a zero tail.
std::vector<uint8_t> MdBlockBytes(const std::string& text) {
  // Header layout: four id bytes, four zero bytes, an eight-byte length, then eight zero bytes.
  std::vector<uint8_t> bytes = {'#', '#', 'M', 'D', 0, 0, 0, 0};
  // The length counts the 24 header bytes, the text and the 5 zero bytes at the end; a
  // 10-character text gives 39.
  const uint64_t length = 24 + text.size() + 5;
  // The length is written least significant byte first, so 39 becomes 0x27 followed by seven zero
  // bytes.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
  bytes.insert(bytes.end(), 8, 0);
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.insert(bytes.end(), 5, 0);
  return bytes;
}

// Leading and trailing whitespace is trimmed from values and from TX. Elements other than e and
// tree are skipped, so the tree yields three children. A missing ci reads as Index -1.
TEST_F(MetaDataTest, ReadsTheLoggerTreeOfCommonProperties) {
  fixture::MemoryStreambuf file(MdBlockBytes(kLoggerComment));
  mdf::detail::Md4Block comment;
  comment.Read(file);
  const mdf::IMetaData& block = comment;
  const std::vector<MetaProperty> properties = block.CommonProperties();
  // The top level holds the tree and the author entry; the TX element is not a property.
  ASSERT_EQ(properties.size(), 2u);

  const MetaProperty& tree = properties[0];
  EXPECT_EQ(tree.Name(), "Device Information");
  EXPECT_EQ(tree.Description(), "logger");
  EXPECT_EQ(tree.Index(), 3);
  // A tree carries only children, so its own value reads as empty.
  EXPECT_EQ(tree.Value<std::string>(), "");
  ASSERT_EQ(tree.Properties().size(), 3u);
  const MetaProperty& serial = tree.Properties()[0];
  EXPECT_EQ(serial.Name(), "serial number");
  EXPECT_EQ(serial.Value<std::string>(), "0012AB34");
  EXPECT_TRUE(serial.ReadOnly());
  EXPECT_EQ(serial.Index(), -1);
  EXPECT_EQ(tree.Properties()[1].Name(), "session");
  EXPECT_EQ(tree.Properties()[1].Value<std::string>(), "12");
  const MetaProperty& split = tree.Properties()[2];
  EXPECT_EQ(split.Name(), "split");
  EXPECT_EQ(split.Value<std::string>(), "7");
  EXPECT_EQ(split.UnitRef(), "u1");
  EXPECT_EQ(split.Language(), "en");
  EXPECT_FALSE(split.ReadOnly());

  EXPECT_EQ(properties[1].Name(), "author");
  EXPECT_EQ(block.ElementText("TX"), "Drive 4");
  EXPECT_EQ(block.ElementText("tx"), "Drive 4");
  EXPECT_EQ(block.ElementText("e"), "");  // only the root's own children are searched

  // Lookup by name: top level only, case ignored.
  EXPECT_EQ(block.CommonProperty("AUTHOR").Value<std::string>(), "Ann");
  EXPECT_EQ(block.CommonProperty("device information").Properties().size(), 3u);
  // "session" exists only inside the tree, so the lookup returns a default property: Index -1 and
  // no name.
  EXPECT_EQ(block.CommonProperty("session").Index(), -1);
  EXPECT_TRUE(block.CommonProperty("session").Name().empty());
}

// The ro flag accepts Yes, on, 1 and TRUE, ignoring case and surrounding spaces. A present but
// empty or non-numeric ci gives 0. A ci too large for int32 is clamped to 2147483647. An absent ci
// stays -1.
TEST_F(MetaDataTest, PropertyAttributesAreReadLeniently) {
  const struct {
    const char* attributes;
    bool read_only;
    int32_t index;
  } cases[] = {
      {"ro='Yes'", true, -1},         {"ro='on'", true, -1},
      {"ro=' 1 '", true, -1},         {"ro='TRUE'", true, -1},
      {"ro='0'", false, -1},          {"ro='no'", false, -1},
      {"ro='false' ci=''", false, 0}, {"ci='7'", false, 7},
      {"ci='x'", false, 0},           {"ci='99999999999'", false, 2147483647},
  };
  // Each case wraps one attribute set in a minimal document with a single property named p.
  for (const auto& c : cases) {
    const TextBlock block(std::string("<r><common_properties><e name='p' ") + c.attributes +
                          "/></common_properties></r>");
    const MetaProperty property = block.CommonProperty("p");
    EXPECT_EQ(property.ReadOnly(), c.read_only) << c.attributes;
    EXPECT_EQ(property.Index(), c.index) << c.attributes;
  }
}

// Type names map to MetaValueType ignoring case, and unknown names such as "double" fall back to
// String. In the other direction, an out-of-range enum value writes "string" and DateTime writes
// "dateTime".
TEST_F(MetaDataTest, TypedViewsOfPropertyTexts) {
  const struct {
    const char* type_name;
    MetaValueType type;
  } types[] = {
      {"DateTime", MetaValueType::DateTime}, {"DATE", MetaValueType::Date},
      {"integer", MetaValueType::Integer},   {"double", MetaValueType::String},
      {"", MetaValueType::String},
  };
  for (const auto& t : types) {
    MetaProperty property;
    property.TypeName(t.type_name);
    EXPECT_EQ(property.DataType(), t.type) << t.type_name;
  }
  MetaProperty property;
  property.DataType(static_cast<MetaValueType>(9));
  EXPECT_EQ(property.TypeName(), "string");
  property.DataType(MetaValueType::DateTime);
  EXPECT_EQ(property.TypeName(), "dateTime");

  const struct {
    const char* value;
    bool flag;
  } flags[] = {{"on", false},  {"off", false}, {"yes", true},
               {"True", true}, {"1", true},    {"", false}};
  // Unlike the ro attribute, a boolean value accepts only yes, true (any case) and 1; "on" reads
  // as false.
  for (const auto& f : flags) {
    property.Value(f.value);
    EXPECT_EQ(property.Value<bool>(), f.flag) << f.value;
  }
  property.Value(true);
  EXPECT_EQ(property.Value<std::string>(), "true");
}

// ElementText matches element names ignoring case, so the second call replaces the TX added by the
// first. The new element goes after the existing children, its text is escaped, and output is
// indented by two spaces per level.
TEST_F(MetaDataTest, ElementTextAndValueSetters) {
  TextBlock block("<CGcomment><other/></CGcomment>");
  block.ElementText("TX", "first");
  block.ElementText("tx", "second <text>");
  EXPECT_EQ(block.XmlText(),
            "<CGcomment>\n  <other/>\n  <TX>second &lt;text&gt;</TX>\n</CGcomment>\n");

  // Doubles are written with six significant digits, so 1234567.0 becomes "1.23457e+06".
  block.ElementValue("gain", 1234567.0);
  EXPECT_EQ(block.ElementText("gain"), "1.23457e+06");
  block.ElementValue("gain", 0.5);
  EXPECT_EQ(block.ElementValue("gain"), 0.5);

  const struct {
    const char* text;
    double value;
  } values[] = {{"  2.5 ", 2.5}, {"12kg", 12.0}, {"kg", 0.0}, {"", 0.0}};
  for (const auto& v : values) {
    const TextBlock number(std::string("<r><v>") + v.text + "</v></r>");
    EXPECT_EQ(number.ElementValue("v"), v.value) << v.text;
  }
  EXPECT_EQ(block.ElementValue("missing"), 0.0);

  // Simple children only; an element that holds elements is skipped.
  const TextBlock simple(
      "<r><TX> a </TX><empty/><common_properties><e name='x'>1</e></common_properties></r>");
  // Only childless elements become properties: TX (trimmed to "a") and empty. common_properties is
  // left out because it holds an e element.
  const std::vector<MetaProperty> elements = simple.ElementProperties();
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].Name(), "TX");
  EXPECT_EQ(elements[0].Value<std::string>(), "a");
  EXPECT_EQ(elements[1].Name(), "empty");
}

// On empty text InitRoot builds a root holding an empty TX. A second call on that generated text
// swaps the root name and keeps TX.
TEST_F(MetaDataTest, InitRootOnAnEmptyTextLogsNothing) {
  TextBlock block("");
  block.InitRoot("DGcomment");
  EXPECT_EQ(block.XmlText(), "<DGcomment>\n  <TX/>\n</DGcomment>\n");
  block.InitRoot("CNcomment");
  EXPECT_EQ(block.XmlText(), "<CNcomment>\n  <TX/>\n</CNcomment>\n");
  EXPECT_TRUE(log_.lines.empty());
}

// The name matches the existing "Author" ignoring case. Its name, type and desc attributes stay,
// unit and ci are added, and the text becomes "Ann".
TEST_F(MetaDataTest, WritingPropertiesMergesIntoExistingElements) {
  TextBlock block(
      "<HDcomment><TX>t</TX><common_properties>"
      "<e name='Author' type='text' desc='old'>Bob</e>"
      "</common_properties></HDcomment>");
  MetaProperty author;
  author.Name("author");
  author.TypeName("string");
  author.Unit("u");
  author.Index(0);
  author.Value("Ann");
  block.CommonProperty(author);
  const MetaProperty merged = block.CommonProperty("author");
  EXPECT_EQ(merged.Name(), "Author");  // the existing element keeps its attributes
  EXPECT_EQ(merged.TypeName(), "text");
  EXPECT_EQ(merged.Description(), "old");
  EXPECT_EQ(merged.Unit(), "u");  // and gains the missing ones
  EXPECT_EQ(merged.Index(), 0);
  EXPECT_EQ(merged.Value<std::string>(), "Ann");

  // With children the same name is a separate "tree"; the getter prefers the tree.
  MetaProperty tree = author;
  tree.ReadOnly(true);
  MetaProperty child;
  child.Name("session");
  child.Value("4");
  tree.AddProperty(child);
  // Because it has a child, the property is written as a separate tree element beside the existing
  // e. Only name and ci are written on it, so ro, type and unit are dropped.
  block.CommonProperty(tree);
  const auto document = mdf::CreateXmlFile("Expat");
  ASSERT_TRUE(document->ParseString(block.XmlText()));
  const mdf::IXmlNode* written = document->FindNode("common_properties")->FindNode("tree");
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->Attributes().size(), 2u);  // name and ci only
  // Both the e and the tree count as top-level properties; lookup by name returns the tree, which
  // has one child.
  EXPECT_EQ(block.CommonProperties().size(), 2u);
  EXPECT_EQ(block.CommonProperty("author").Properties().size(), 1u);

  // A property without a name writes nothing, but the container appears.
  TextBlock empty("<SIcomment><TX/></SIcomment>");
  // Writing a nameless property still creates an empty common_properties container after TX.
  empty.CommonProperty(MetaProperty());
  EXPECT_EQ(empty.XmlText(), "<SIcomment>\n  <TX/>\n  <common_properties/>\n</SIcomment>\n");
}

// A tree written with CommonProperties and parsed again from the text keeps child order, values
// and type names.
TEST_F(MetaDataTest, CommonPropertiesRoundTrip) {
  MetaProperty device;
  device.Name("Device Information");
  for (const auto& [name, value] : {std::pair{"serial number", "0012AB34"},
                                    std::pair{"session", "12"}, std::pair{"split", "3"}}) {
    MetaProperty entry;
    entry.Name(name);
    entry.TypeName("string");
    entry.Value(value);
    device.AddProperty(entry);
  }
  TextBlock block("");
  block.InitRoot("HDcomment");
  block.CommonProperties({device});

  const TextBlock reread(block.XmlText());
  const auto properties = reread.CommonProperties();
  ASSERT_EQ(properties.size(), 1u);
  ASSERT_EQ(properties[0].Properties().size(), 3u);
  EXPECT_EQ(properties[0].Properties()[0].Name(), "serial number");
  EXPECT_EQ(properties[0].Properties()[0].Value<std::string>(), "0012AB34");
  EXPECT_EQ(properties[0].Properties()[2].Value<std::string>(), "3");
  EXPECT_EQ(properties[0].Properties()[2].TypeName(), "string");
}

// For text that does not parse, CommonProperties returns nothing, every setter leaves the text
// exactly as given, and the parser logs a reason.
TEST_F(MetaDataTest, TextThatIsNotXmlIsLeftAlone) {
  // Getters read what the parser got to; setters change nothing.
  for (const char* text : {"plain comment", "<HDcomment><TX>cut off"}) {
    // Cleared on each pass so each text's own parse failure has to produce a log line.
    log_.lines.clear();
    TextBlock block(text);
    EXPECT_TRUE(block.CommonProperties().empty());
    block.ElementText("TX", "new");
    // Reads a missing property, which yields the default, and writes it back.
    block.CommonProperty(block.CommonProperty("x"));
    block.InitRoot("HDcomment");
    EXPECT_EQ(block.XmlText(), text);
    EXPECT_FALSE(log_.lines.empty());  // the parser says why
  }
}

// The text opens 100000 nested trees and never closes them. The reader still returns one top-level
// tree, stops nesting below 1000 levels, and logs exactly one line.
TEST_F(MetaDataTest, DeeplyNestedTreesAreCutAtTheReaderLimit) {
  std::string text = "<HDcomment><common_properties>";
  for (int i = 0; i < 100000; ++i) text += "<tree name='t'>";
  TextBlock block(text);
  const auto properties = block.CommonProperties();
  ASSERT_EQ(properties.size(), 1u);
  size_t depth = 1;
  // Follows the first child down each level until a tree with no children is reached, counting the
  // levels.
  for (const MetaProperty* p = &properties[0]; !p->Properties().empty(); p = &p->Properties()[0]) {
    ++depth;
  }
  EXPECT_LT(depth, 1000u);
  EXPECT_EQ(log_.lines.size(), 1u);
}

TEST_F(MetaDataTest, HeaderCommentProperties) {
  using mdf::detail::HdCommentIntProperty;
  using mdf::detail::HdCommentProperty;
  using mdf::detail::SetHdCommentDescription;
  using mdf::detail::SetHdCommentProperty;

  // From an empty string the helper builds a full HDcomment with an empty TX and a string-typed e
  // element.
  std::string comment = SetHdCommentProperty(std::string(), "author", std::string("Ann"));
  EXPECT_EQ(comment,
            "<HDcomment>\n  <TX/>\n  <common_properties>\n"
            "    <e name='author' type='string'>Ann</e>\n"
            "  </common_properties>\n</HDcomment>\n");
  // Setting an existing name replaces its value in place, so "Ann" disappears. An int64 value is
  // written with type integer.
  comment = SetHdCommentProperty(comment, "author", std::string("Bea"));
  comment = SetHdCommentProperty(comment, "Recorder.FileIndex", int64_t{-3});
  EXPECT_EQ(HdCommentProperty(comment, "author"), "Bea");
  EXPECT_EQ(HdCommentProperty(comment, "Author"), "");  // names are exact
  EXPECT_EQ(HdCommentIntProperty(comment, "Recorder.FileIndex"), -3);
  EXPECT_NE(comment.find("<e name='Recorder.FileIndex' type='integer'>-3</e>"), std::string::npos);
  EXPECT_EQ(comment.find("Ann"), std::string::npos);

  // The description goes into TX, and the result must still parse as XML.
  comment = SetHdCommentDescription(comment, "A run of 10");
  EXPECT_EQ(mdf::CreateXmlFile("Expat")->ParseString(comment), true);
  EXPECT_EQ(HdCommentProperty(comment, "author"), "Bea");
  EXPECT_NE(comment.find("<TX>A run of 10</TX>"), std::string::npos);

  // Another root tag serves for reading and becomes "HDcomment" on the first write.
  const std::string foreign =
      "<comment><common_properties><e name='project'> P1 </e>"
      "<e name='Recorder.FileIndex'> 12 </e></common_properties></comment>";
  // Values are trimmed before they are returned, and the integer reader parses the trimmed text.
  EXPECT_EQ(HdCommentProperty(foreign, "project"), "P1");
  EXPECT_EQ(HdCommentIntProperty(foreign, "Recorder.FileIndex"), 12);
  // The result begins with an HDcomment root directly followed by common_properties, so no TX is
  // added when the source had none.
  EXPECT_EQ(SetHdCommentProperty(foreign, "subject", std::string("S"))
                .rfind("<HDcomment>\n  <common_properties>", 0),
            0u);

  // A plain-text comment reads as empty and survives as the description.
  log_.lines.clear();
  // Plain text reads as having no properties. Converting it keeps the text as TX, and neither call
  // logs anything.
  EXPECT_EQ(HdCommentProperty("measured on track 2", "author"), "");
  const std::string converted =
      SetHdCommentProperty("measured on track 2", "author", std::string("Ann"));
  EXPECT_NE(converted.find("<TX>measured on track 2</TX>"), std::string::npos);
  EXPECT_EQ(HdCommentProperty(converted, "author"), "Ann");
  EXPECT_TRUE(log_.lines.empty());
}

}  // namespace
