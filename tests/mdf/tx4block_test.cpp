/*
 * Tests MDF 4 TX and MD text blocks and the MD comment of a block. TextBlock builds an image of
 * the id padded to 8 bytes, a 64-bit length, 8 zero bytes and the raw field. Writing aligns the
 * block to 8 bytes and picks ##TX or ##MD from the text's first byte. It also skips a block
 * already on disk. Reading takes the text before the first zero and trims it, summaries cut after
 * 40 characters, and rewriting the TX element of an MD comment keeps its other XML elements.
 */
#include "tx4block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "md4block.h"
#include "mdf/ixmlfile.h"
#include "mdf/mdflogstream.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"

using fixture::MemoryStreambuf;
using mdf::detail::Md4Block;
using mdf::detail::Tx4Block;

namespace {

// The length goes into bytes 8 to 15, low byte first; bytes 16 to 23 stay zero.
std::vector<uint8_t> TextBlock(const std::string& id, uint64_t length, const std::string& field) {
  std::vector<uint8_t> bytes(id.begin(), id.end());
  bytes.resize(8, 0);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
  bytes.resize(24, 0);  // no links
  bytes.insert(bytes.end(), field.begin(), field.end());
  return bytes;
}

TEST(Tx4Block, WritesIdByFirstByteAndLengthWithoutPadding) {
  struct Case {
    std::string text;
    const char* id;
  };
  // Only "<not xml", whose first byte is '<', is written as ##MD. " <x/>" starts with a space and
  // stays ##TX, as does the empty text.
  const Case cases[] = {{"", "##TX"}, {"plain", "##TX"}, {" <x/>", "##TX"}, {"<not xml", "##MD"}};
  for (const auto& c : cases) {
    MemoryStreambuf file(std::vector<uint8_t>(3, 0xEE));
    Tx4Block block{std::string(c.text)};
    // 24 header bytes, the text and one zero, e.g. "plain" gives 30; the length is not rounded up
    // to a multiple of 8.
    const uint64_t length = 24 + c.text.size() + 1;
    EXPECT_EQ(block.Write(file), length);
    // Three bytes already sit in the file, so the block starts at the next multiple of 8, and
    // bytes 3 to 7 are filled with zeros.
    EXPECT_EQ(block.FilePosition(), 8);
    std::vector<uint8_t> expected = {0xEE, 0xEE, 0xEE, 0, 0, 0, 0, 0};
    const auto body = TextBlock(c.id, length, c.text);
    expected.insert(expected.end(), body.begin(), body.end());
    expected.push_back(0);
    EXPECT_EQ(file.Bytes(), expected) << c.text;

    // A block on disk is not written again.
    EXPECT_EQ(block.Write(file), length);
    EXPECT_EQ(file.Bytes().size(), expected.size());
  }
}

TEST(Tx4Block, ReadsTextBeforeFirstZeroTrimmed) {
  // Length 40 is the 24 header bytes plus the 16-byte field. The text ends at the zero after the
  // tab, and trimming the leading space, CR, LF and the trailing tab leaves "abc".
  MemoryStreambuf file(TextBlock("##TX", 24 + 16, std::string(" \r\nabc\t\0xyz\0\0\0\0\0\0", 16)));
  Md4Block block;
  // An Md4Block reads a ##TX block and reports that id.
  EXPECT_EQ(block.Read(file), 40u);
  EXPECT_EQ(block.Text(), "abc");
  EXPECT_EQ(block.BlockId(), "##TX");
  EXPECT_TRUE(block.IsTxBlock());
}

TEST(Tx4Block, RejectsOtherBlocksAndTextsBeyondTheFile) {
  MemoryStreambuf wrong_id(TextBlock("##CN", 32, std::string(8, 'a')));
  // A length of 2^30 lies far beyond the few bytes in the buffer, so Read throws instead of
  // reading.
  MemoryStreambuf too_long(TextBlock("##TX", 1 << 30, "short"));
  Tx4Block block;
  EXPECT_THROW(block.Read(wrong_id), std::runtime_error);
  EXPECT_THROW(block.Read(too_long), std::runtime_error);
}

TEST(Tx4Block, SummaryCutsAfterFortyBytes) {
  const std::string forty(40, 'x');
  EXPECT_EQ(Tx4Block(std::string(forty)).Summary(), forty);
  // 41 characters keep the first 40 and get " ..." appended.
  EXPECT_EQ(Tx4Block(forty + "y").Summary(), forty + " ...");
  EXPECT_EQ(Tx4Block("  padded  ").Summary(), "padded");
}

TEST(Tx4Block, TxTestIgnoresCase) {
  MemoryStreambuf file(TextBlock("##tx", 25, std::string(1, '\0')));
  Tx4Block block;
  EXPECT_THROW(block.Read(file), std::runtime_error);  // ids are upper case on disk
  // Of the constructed blocks only plain text counts as TX: a default block and one whose text
  // starts with '<' do not.
  EXPECT_FALSE(Tx4Block().IsTxBlock());
  EXPECT_FALSE(Md4Block("<x/>").IsTxBlock());
  EXPECT_TRUE(Md4Block("plain").IsTxBlock());
}

}  // namespace

namespace {

// A minimal block with id ##CN, so that comments made for it use the root tag CNcomment. Read
// consumes nothing.
class CnBlock : public mdf::detail::MdfBlock {
 public:
  CnBlock() { block_id_ = "##CN"; }
  uint64_t Read(std::streambuf&) override { return 0; }
};

TEST(Md4Block, SummaryIsTheTxElement) {
  fixture::MdfLogCapture log;
  const std::string long_text(45, 'a');
  // The summary is the trimmed TX element, and 45 characters are cut to 40 plus " ...".
  EXPECT_EQ(Md4Block("<CNcomment><TX> speed </TX></CNcomment>").Summary(), "speed");
  EXPECT_EQ(Md4Block("<CNcomment><TX>" + long_text + "</TX></CNcomment>").Summary(),
            std::string(40, 'a') + " ...");
  EXPECT_EQ(Md4Block("<CNcomment><unit>s</unit></CNcomment>").Summary(), "");
  EXPECT_TRUE(log.lines.empty());
  // XML cut off inside an element gives an empty summary and logs a line, unlike the three
  // well-formed texts before it.
  EXPECT_EQ(Md4Block("<CNcomment><TX>cut").Summary(), "");
  EXPECT_FALSE(log.lines.empty());
  EXPECT_EQ(Md4Block("plain text").Summary(), "plain text");
}

TEST(Md4Block, TxTextKeepsOtherElements) {
  Md4Block block(
      "<?xml version=\"1.0\"?><HDcomment><TX>old</TX><common_properties><e name=\"a\">1</e>"
      "</common_properties></HDcomment>");
  block.TxText("new");
  const std::string& xml = block.XmlText();
  // Rewriting the TX element drops the XML declaration but keeps common_properties and its entry.
  EXPECT_EQ(xml.find("<?xml"), std::string::npos);
  EXPECT_NE(xml.find("<TX>new</TX>"), std::string::npos);
  auto document = mdf::CreateXmlFile("Expat");
  ASSERT_TRUE(document->ParseString(xml));
  const auto* properties = document->FindNode("common_properties");
  ASSERT_NE(properties, nullptr);
  ASSERT_NE(properties->FindNode("e", "name", "a"), nullptr);
  EXPECT_EQ(properties->FindNode("e", "name", "a")->Value<std::string>(), "1");
  EXPECT_EQ(block.Summary(), "new");

  Md4Block plain("just text");
  plain.TxText("described");
  // A plain-text block given a TX text becomes an ##MD block whose summary is the new text.
  EXPECT_EQ(plain.BlockId(), "##MD");
  EXPECT_EQ(plain.Summary(), "described");
}

TEST(Md4Block, CreateMetaDataTurnsTheCommentIntoMd) {
  CnBlock channel;
  channel.SetMdComment(std::string(50, 'c'));
  mdf::IMetaData* metadata = channel.CreateMetaData();
  ASSERT_NE(metadata, nullptr);
  auto xml = mdf::CreateXmlFile("Expat");
  ASSERT_TRUE(xml->ParseString(metadata->XmlText()));
  EXPECT_EQ(xml->RootNode()->Tag(), "CNcomment");
  // The TX element holds the summary form of the 50-character comment, 40 characters plus " ...",
  // not the full text.
  EXPECT_EQ(xml->FindNode("TX")->Value<std::string>(), std::string(40, 'c') + " ...");

  // An MD comment stays the same object.
  EXPECT_EQ(channel.CreateMetaData(), metadata);
  // Repeated calls return the same object. A block that never got a comment has no metadata.
  EXPECT_EQ(channel.MetaData(), metadata);
  EXPECT_EQ(CnBlock().MetaData(), nullptr);
}

}  // namespace
