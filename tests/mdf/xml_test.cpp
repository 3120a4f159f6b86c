/*
 * Checks the XML layer by building IXmlNode trees, writing them with WriteString or WriteFile, and
 * parsing text back with ParseString or ParseFile, so each direction is checked against the other.
 * Documents come from CreateXmlFile, and nodes are also built and searched directly. CountingXml
 * subclasses ExpatXml to count the nodes a parse creates, which bounds nesting and entity
 * expansion. The XmlTest fixture creates the temporary folder before each test and captures log
 * lines, so tests can tell a failure that logs from one that stays silent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "expatxml.h"
#include "mdf/ixmlfile.h"
#include "mdf/ixmlnode.h"
#include "mdf/mdflogstream.h"
#include "support/mdf_log_capture.h"

namespace {

using mdf::CreateXmlFile;
using mdf::IXmlFile;
using mdf::IXmlNode;

// Collects the library's log lines for the length of a test.
class XmlTest : public ::testing::Test {
 protected:
  // create_directories does nothing when the folder already exists, so every test can call it.
  void SetUp() override { std::filesystem::create_directories(VANDREL_TEST_TMPDIR); }

  static std::string TempFile(const std::string& name) {
    return std::string(VANDREL_TEST_TMPDIR) + "/xml_" + name;
  }
  static void WriteText(const std::string& path, const std::string& text) {
    // Binary and trunc modes write the bytes unchanged and replace any file an earlier case left.
    // The stream is a temporary, so it is closed before the next statement reads the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // Reads the raw bytes so a leading byte order mark stays visible. A file that cannot be opened
    // reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // Lives as long as the test. Tests clear lines between cases and read FunctionTexts to compare
  // whole messages.
  fixture::MdfLogCapture log_;
};

// An Expat document that counts the elements its parses create.
class CountingXml : public mdf::ExpatXml {
 public:
  // CreateNode is const, so the counter is mutable. The node is still built by ExpatXml, which
  // keeps its parse behaviour unchanged.
  std::unique_ptr<IXmlNode> CreateNode(const std::string& tag) const override {
    ++created;
    return ExpatXml::CreateNode(tag);
  }
  mutable size_t created = 0;
};

TEST_F(XmlTest, WritesElementsValuesAndEscapes) {
  auto document = CreateXmlFile("Expat");
  // With no root node, true yields nothing at all and false yields only the declaration, so the
  // flag decides whether the header is written.
  EXPECT_EQ(document->WriteString(true), "");
  EXPECT_EQ(document->WriteString(false),
            "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n");

  IXmlNode* root = document->CreateRootNode("HDcomment");
  root->AddNode("TX")->Value("a<b & 'c' \"d\" >");
  // A node with neither value nor children is written self-closing. Attribute values are
  // single-quoted, so the apostrophe in "it's" becomes &apos;.
  root->AddNode("empty")->SetAttribute("note", "it's");
  // A value of only spaces is written verbatim, not trimmed away.
  root->AddNode("blank")->Value("  ");
  IXmlNode* both = root->AddNode("both");
  // Once a node has children, only the children are written, so this value vanishes from the
  // output.
  both->Value("hidden by the children");
  both->AddNode("x<y")->SetAttribute("k<", 5);
  EXPECT_EQ(document->WriteString(true),
            "<HDcomment>\n"
            "  <TX>a&lt;b &amp; &apos;c&apos; &quot;d&quot; &gt;</TX>\n"
            "  <empty note='it&apos;s'/>\n"
            "  <blank>  </blank>\n"
            "  <both>\n"
            "    <x<y k<='5'/>\n"
            "  </both>\n"
            "</HDcomment>\n");

  document->StyleSheet("style.xsl");
  const std::string with_header = document->WriteString(false);
  // Compares everything before the root tag: the stylesheet instruction comes straight after the
  // declaration.
  EXPECT_EQ(with_header.substr(0, with_header.find("<HDcomment>")),
            "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n"
            "<?xml-stylesheet type='text/xsl' href='style.xsl'?>\n");
}

// FindNode compares whole names, ignoring case, so "T" never matches "TX". A search without a
// prefix matches any prefix, while "a:TX" must match the prefix too. The first match in child
// order wins, so "b:TX" hides the later "TX".
TEST_F(XmlTest, TagAndAttributeMatching) {
  IXmlNode root("root");
  root.AddNode("b:TX");
  root.AddNode("TX")->SetAttribute("name", "Serial");

  const struct {
    const char* search;
    const char* found_tag;  // null: nothing found
  } cases[] = {
      {"TX", "b:TX"}, {"tx", "b:TX"}, {"B:tx", "b:TX"}, {"a:TX", nullptr}, {"T", nullptr},
  };
  for (const auto& c : cases) {
    const IXmlNode* node = root.FindNode(c.search);
    if (c.found_tag == nullptr) {
      EXPECT_EQ(node, nullptr) << c.search;
    } else {
      ASSERT_NE(node, nullptr) << c.search;
      EXPECT_EQ(node->Tag(), c.found_tag) << c.search;
    }
  }
  // The three-argument form also needs the attribute, and its name and value compare without case,
  // so "NAME" and "serial" find name='Serial'.
  EXPECT_EQ(root.FindNode("tx", "NAME", "serial")->Tag(), "TX");
  EXPECT_EQ(root.FindNode("tx", "name", "other"), nullptr);
  // A prefixed name never matches a node without that prefix, but the prefix itself compares
  // without case.
  EXPECT_FALSE(IXmlNode("TX").IsTagName("ns:TX"));
  EXPECT_TRUE(IXmlNode("NS:tx").IsTagName("ns:TX"));

  // Adding a unique child twice leaves one; SetAttribute never overwrites an exact key.
  IXmlNode parent("p");
  // The second call finds "TX" case-insensitively and adds nothing.
  parent.AddUniqueNode("TX");
  parent.AddUniqueNode("tx");
  std::vector<IXmlNode*> children;
  parent.ChildList(children);
  EXPECT_EQ(children.size(), 1u);

  // The constructor trims surrounding whitespace from the tag.
  IXmlNode e("  e \n");
  EXPECT_EQ(e.Tag(), "e");
  // The second call finds the exact key and keeps "string". The lookup with "TYPE" ignores case,
  // but "Type" does not match exactly and so adds a second entry.
  e.SetAttribute("type", "string");
  e.SetAttribute("type", "integer");
  EXPECT_EQ(e.Attribute("TYPE", ""), "string");
  e.SetAttribute("Type", "integer");
  EXPECT_EQ(e.Attributes().size(), 2u);
  // A bool is stored as "true". Attribute<int> trims " 42 " before converting. A missing key
  // returns the default untouched, spaces included.
  e.SetAttribute("flag", true);
  e.SetAttribute("count", " 42 ");
  EXPECT_EQ(e.Attribute("flag", ""), "true");
  EXPECT_EQ(e.Attribute<int>("count", -1), 42);
  EXPECT_EQ(e.Attribute<int>("missing", -1), -1);
  EXPECT_EQ(e.Attribute("missing", " dflt "), " dflt ");
}

TEST_F(XmlTest, ValuesReadTrimmedAndAsNumbers) {
  IXmlNode node("n");
  const struct {
    const char* text;
    const char* as_text;
    double as_number;
  } cases[] = {
      {"  2.5 \n", "2.5", 2.5},
      {"12abc", "12abc", 12.0},
      {"abc", "abc", 0.0},
      {" ", "", 0.0},
  };
  for (const auto& c : cases) {
    // Value<std::string> trims whitespace. Value<double> reads a leading number, so "12abc" gives
    // 12, while "abc" and blank text give 0.
    node.Value(c.text);
    EXPECT_EQ(node.Value<std::string>(), c.as_text) << c.text;
    EXPECT_EQ(node.Value<double>(), c.as_number) << c.text;
  }
  // Reader support drops zero bytes and ignores empty pieces.
  IXmlNode text("t");
  // Length 3 includes the embedded zero byte, which is dropped, giving "ab". A null pointer with
  // length 4 and a zero length both add nothing.
  text.AppendText("a\0b", 3);
  text.AppendText(nullptr, 4);
  text.AppendText("c", 0);
  EXPECT_EQ(text.Value<std::string>(), "ab");
  // A null-terminated array of name/value pairs. The repeated "k" keeps its first value, leaving
  // two attributes.
  const char* attributes[] = {"k", "1", "k", "2", "x", "3", nullptr};
  text.SetAttributes(attributes);
  EXPECT_EQ(text.Attribute("k", ""), "1");
  EXPECT_EQ(text.Attributes().size(), 2u);
}

TEST_F(XmlTest, DocumentRootAndReset) {
  auto document = CreateXmlFile("Expat");
  document->FileName("comment.xml");
  document->StyleSheet("s.xsl");
  IXmlNode* root = document->CreateRootNode("A");
  root->AddNode("child");
  // The second call returns the existing root and renames it without trimming, unlike the IXmlNode
  // constructor. Its children stay.
  EXPECT_EQ(document->CreateRootNode(" B "), root);
  EXPECT_EQ(root->Tag(), " B ");  // an existing root takes the tag as given
  EXPECT_NE(document->FindNode("child"), nullptr);
  EXPECT_EQ(document->FindNode("A"), nullptr);
  // An existing node gives its value even when empty. The default is returned only when no node
  // has the name.
  EXPECT_EQ(document->Property<std::string>("child", "none"), "");
  EXPECT_EQ(document->Property<std::string>("other", "none"), "none");

  ASSERT_TRUE(
      document->ParseString("<?xml version='1.1' encoding='ISO-8859-1' standalone='no'?><r/>"));
  EXPECT_FALSE(document->Standalone());
  // Reset drops the tree and restores the declaration defaults, but keeps the file name and
  // stylesheet.
  document->Reset();
  EXPECT_EQ(document->RootNode(), nullptr);
  EXPECT_EQ(document->Version(), "1.0");
  EXPECT_EQ(document->Encoding(), "UTF-8");
  EXPECT_TRUE(document->Standalone());
  EXPECT_EQ(document->FileName(), "comment.xml");
  EXPECT_EQ(document->StyleSheet(), "s.xsl");

  // Only the "FileWriter" kind cannot parse.
  auto writer = CreateXmlFile("filewriter");
  EXPECT_FALSE(writer->ParseString("<r/>"));
  EXPECT_TRUE(CreateXmlFile("")->ParseString("<r/>"));
}

// Either quote style is read. Missing declaration fields, or a missing declaration, leave 1.0,
// UTF-8 and standalone.
TEST_F(XmlTest, ParsesDeclarationEntitiesAndPrefixes) {
  const struct {
    const char* text;
    const char* version;
    const char* encoding;
    bool standalone;
  } cases[] = {
      {"<?xml version='1.0' encoding='UTF-8' standalone='yes'?><r/>", "1.0", "UTF-8", true},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\"?><r/>", "1.0", "ISO-8859-1",
       false},
      {"<?xml version='1.0'?><r/>", "1.0", "UTF-8", true},
      {"<r/>", "1.0", "UTF-8", true},
  };
  for (const auto& c : cases) {
    auto document = CreateXmlFile("Expat");
    ASSERT_TRUE(document->ParseString(c.text)) << c.text;
    EXPECT_EQ(document->Version(), c.version) << c.text;
    EXPECT_EQ(document->Encoding(), c.encoding) << c.text;
    EXPECT_EQ(document->Standalone(), c.standalone) << c.text;
  }

  auto document = CreateXmlFile("Expat");
  // The prefix stays part of the tag, so FindNode("TX") finds ns:TX. Entities and character
  // references are decoded: &#65; gives "A", and &#x20AC; gives the three UTF-8 bytes E2 82 AC.
  ASSERT_TRUE(
      document->ParseString("<ns:HDcomment xmlns:ns='urn:x'>\n  <ns:TX a='&lt;&#65;&amp;'>x &gt; "
                            "&#x20AC;1</ns:TX>\n</ns:HDcomment>"));
  EXPECT_EQ(document->RootNode()->Tag(), "ns:HDcomment");
  const IXmlNode* tx = document->FindNode("TX");
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(tx->Tag(), "ns:TX");
  EXPECT_EQ(tx->Value<std::string>(),
            "x > \xE2\x82\xAC"
            "1");
  EXPECT_EQ(tx->Attribute("a", ""), "<A&");
  // The indentation between children is the root's own text; readers trim it away.
  EXPECT_EQ(document->RootNode()->Value<std::string>(), "");

  // A second parse holds only its own tree.
  ASSERT_TRUE(document->ParseString("<other><y/></other>"));
  EXPECT_EQ(document->FindNode("TX"), nullptr);
  EXPECT_NE(document->FindNode("y"), nullptr);
}

// Parsing the written text and writing it again must give identical text, so escaping, quoting and
// indentation survive the round trip. Non-ASCII UTF-8 bytes pass through unchanged.
TEST_F(XmlTest, WriteThenParseGivesTheSameText) {
  auto document = CreateXmlFile("Expat");
  IXmlNode* root = document->CreateRootNode("HDcomment");
  root->AddNode("TX")->Value("Run <4> & \"more\"\xC3\xA9");
  IXmlNode* common = root->AddNode("common_properties");
  IXmlNode* tree = common->AddNode("tree");
  tree->SetAttribute("name", "Device Information");
  for (const char* name : {"serial number", "session", "split"}) {
    IXmlNode* e = tree->AddNode("e");
    e->SetAttribute("name", name);
    e->SetAttribute("type", "string");
    e->Value("v'1");
  }
  const std::string text = document->WriteString(true);

  auto reread = CreateXmlFile("Expat");
  ASSERT_TRUE(reread->ParseString(text)) << text;
  EXPECT_EQ(reread->WriteString(true), text);
  EXPECT_EQ(reread->Property<std::string>("TX", ""), "Run <4> & \"more\"\xC3\xA9");
}

TEST_F(XmlTest, FilesRoundTripWithByteOrderMark) {
  const std::string path = TempFile("bom.xml");
  auto document = CreateXmlFile("Expat");
  document->FileName(path);
  document->CreateRootNode("r")->AddNode("TX")->Value("x");
  // With UTF-8 encoding, WriteFile puts the byte order mark EF BB BF before the declaration.
  // ParseFile reads such a file back.
  ASSERT_TRUE(document->WriteFile());
  EXPECT_EQ(ReadText(path),
            "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n<r>\n  "
            "<TX>x</TX>\n</r>\n");

  auto reread = CreateXmlFile("Expat");
  reread->FileName(path);
  ASSERT_TRUE(reread->ParseFile());
  EXPECT_EQ(reread->Property<std::string>("TX", ""), "x");

  document->Encoding("ISO-8859-1");
  ASSERT_TRUE(document->WriteFile());
  // With another encoding, no byte order mark is written: the file starts directly with the
  // declaration.
  EXPECT_EQ(ReadText(path).substr(0, 44), "<?xml version='1.0' encoding='ISO-8859-1' st");

  document->FileName("");
  EXPECT_FALSE(document->WriteFile());
  document->FileName(TempFile("no/such/dir/x.xml"));
  EXPECT_FALSE(document->WriteFile());
  // Each failed WriteFile logged exactly one line. The rfind(..., 0) == 0 check tests that the
  // message starts with the text.
  const std::vector<std::string> messages = log_.FunctionTexts();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "WriteFile: No file name defined");
  EXPECT_EQ(messages[1].rfind("WriteFile: Couldn't open file for writing. File: ", 0), 0u);
}

TEST_F(XmlTest, FileParsedInPiecesMatchesTheTextParse) {
  std::string text = "<?xml version='1.0' encoding='UTF-8'?>\n<root>\n";
  for (int i = 0; i < 200; ++i) {
    text += "  <e name='p" + std::to_string(i) + "'>value &amp; " + std::to_string(i) + "</e>\n";
  }
  text += "</root>\n";
  // Builds 200 elements, and the check keeps the file large, so the file parse reads more than one
  // small piece. Its tree must write out identically to the single-string parse.
  ASSERT_GT(text.size(), 3000u);
  const std::string path = TempFile("pieces.xml");
  WriteText(path, text);

  auto from_file = CreateXmlFile("Expat");
  from_file->FileName(path);
  ASSERT_TRUE(from_file->ParseFile());
  auto from_text = CreateXmlFile("Expat");
  ASSERT_TRUE(from_text->ParseString(text));
  EXPECT_EQ(from_file->WriteString(true), from_text->WriteString(true));

  auto missing = CreateXmlFile("Expat");
  missing->FileName(TempFile("missing.xml"));
  // A file that does not exist fails without any log line, unlike a broken file.
  EXPECT_FALSE(missing->ParseFile());
  EXPECT_TRUE(log_.lines.empty());
}

// Each broken text logs exactly one parser error, and that includes the empty string. The same
// bytes in a file fail too, and the message names the file path.
TEST_F(XmlTest, BrokenTextsAndFilesFailWithALoggedError) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not xml", "plain comment"},
      {"unclosed", "<HDcomment><TX>abc</TX>"},
      {"cut in a tag", "<HDcomment><TX>abc</T"},
      {"mismatched", "<a><b></a></b>"},
      {"second root", "<a/><b/>"},
  };
  for (const auto& c : cases) {
    log_.lines.clear();
    auto document = CreateXmlFile("Expat");
    EXPECT_FALSE(document->ParseString(c.text)) << c.name;
    ASSERT_EQ(log_.lines.size(), 1u) << c.name;
    const std::string parse_string = log_.FunctionTexts()[0];
    EXPECT_EQ(parse_string.rfind("ParseString: XML parser error.  Line: ", 0), 0u) << parse_string;

    // A file that ends early is an error too, not the tree as far as it got.
    log_.lines.clear();
    const std::string path = TempFile("broken.xml");
    WriteText(path, c.text);
    document->FileName(path);
    EXPECT_FALSE(document->ParseFile()) << c.name;
    ASSERT_EQ(log_.lines.size(), 1u) << c.name;
    const std::string parse_file = log_.FunctionTexts()[0];
    EXPECT_NE(parse_file.find("ParseFile: XML parser error.  Line: "), std::string::npos);
    EXPECT_NE(parse_file.find(", File: " + path), std::string::npos) << parse_file;
  }
}

TEST_F(XmlTest, HostileDocumentsFailFast) {
  std::string deep;
  constexpr int kLevels = 200000;
  for (int i = 0; i < kLevels; ++i) deep += "<a>";
  for (int i = 0; i < kLevels; ++i) deep += "</a>";

  std::string laughs = "<?xml version='1.0'?><!DOCTYPE l [<!ENTITY l0 'hahahahahahahahahaha'>";
  for (int i = 1; i <= 12; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  laughs += "]><l>&l12;</l>";

  const std::string external =
      "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><r>&x;</r>";

  // 200000 nested levels, and twelve entity levels of ten references over 20 characters, which
  // expands to 20 * 10^12 bytes. Each case must fail with one log line.
  for (const std::string* text : {&deep, &laughs}) {
    log_.lines.clear();
    CountingXml document;
    EXPECT_FALSE(document.ParseString(*text));
    EXPECT_EQ(log_.lines.size(), 1u);
    // Elements stop at the nesting limit, and the entities stop within a few MiB of text, far
    // from the 20 TB they expand to.
    EXPECT_LE(document.created, mdf::ExpatXml::kMaxDepth);
    const IXmlNode* root = document.RootNode();
    // A parse that stops before any element has no root, which counts here as zero bytes of text.
    EXPECT_LE(root != nullptr ? root->Value<std::string>().size() : 0u, size_t{16} << 20);
  }
  // An external entity is never loaded: the element stays empty.
  CountingXml document;
  // The parse result is not checked. Only the tree matters: one node, with no text loaded from the
  // entity.
  document.ParseString(external);
  ASSERT_NE(document.RootNode(), nullptr);
  EXPECT_EQ(document.RootNode()->Value<std::string>(), "");
  EXPECT_EQ(document.created, 1u);
}

TEST_F(XmlTest, NestingLimitIsExact) {
  // Exactly kMaxDepth levels parse silently, and one more fails with one log line. The log is
  // cleared each pass, so afterwards it holds only the failure's message.
  for (const size_t depth : {mdf::ExpatXml::kMaxDepth, mdf::ExpatXml::kMaxDepth + 1}) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "<a>";
    for (size_t i = 0; i < depth; ++i) text += "</a>";
    log_.lines.clear();
    EXPECT_EQ(CreateXmlFile("Expat")->ParseString(text), depth == mdf::ExpatXml::kMaxDepth)
        << depth;
    EXPECT_EQ(log_.lines.size(), depth == mdf::ExpatXml::kMaxDepth ? 0u : 1u) << depth;
  }
  const std::string too_deep = log_.FunctionTexts().at(0);
  EXPECT_NE(too_deep.find("Error: Elements nested too deep"), std::string::npos) << too_deep;
}

TEST_F(XmlTest, DeepTreesAreDestroyedWithoutRecursion) {
  auto root = std::make_unique<IXmlNode>("root");
  IXmlNode* node = root.get();
  // Builds a chain 300000 deep, each child owned by its parent.
  for (int i = 0; i < 300000; ++i) {
    node = node->AddNode("a");
  }
  root.reset();  // would overflow the stack if destruction recursed
  SUCCEED();
}

TEST_F(XmlTest, FileNameWithoutPath) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/data/run.mf4", "run"}, {"archive.tar.gz", "archive.tar"},
      {".hidden", ".hidden"},   {"dir/..", ".."},
      {"noext", "noext"},
  };
  // Strips the directory and only the last extension: "archive.tar.gz" gives "archive.tar". A
  // leading dot is not an extension, so ".hidden" and ".." stay whole.
  for (const auto& c : cases) {
    EXPECT_EQ(mdf::FileNameWithoutPath(c.path), c.name) << c.path;
  }
}

}  // namespace
