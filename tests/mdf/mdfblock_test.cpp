/*
 * Tests the block machinery shared by all MDF blocks: fixed-width text fields, stream positioning,
 * numbers in the block's byte order, MDF 4 headers and their link lists, chains of sibling blocks
 * joined through link 0, text and comment reading, property rows and file opening. Input files are
 * built as little-endian bytes with the Bytes helper and read through small MdfBlock subclasses
 * whose Read accepts one block id. Reading a block records its file position. Writing appends a
 * block only while it has no position, and the update and chain tests depend on that.
 */
#include "mdfblock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "md4block.h"
#include "mdf/mdflogstream.h"
#include "propertyrow.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"
#include "tx4block.h"

using fixture::MemoryStreambuf;
using mdf::detail::MdfBlock;

namespace {

// Little-endian bytes assembled field by field.
struct Bytes {
  // The bytes accumulated so far; each helper appends to it and returns the builder so calls can
  // chain.
  std::vector<uint8_t> data;
  Bytes& Text(const std::string& text) {
    data.insert(data.end(), text.begin(), text.end());
    return *this;
  }
  Bytes& Zeros(size_t count) {
    data.insert(data.end(), count, 0);
    return *this;
  }
  Bytes& U64(uint64_t value) {
    // Least significant byte first, eight bytes whatever the value.
    for (int i = 0; i < 8; ++i) data.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  // An MDF 4 block header with its links.
  Bytes& Header4(const std::string& id, uint64_t length, const std::vector<int64_t>& links) {
    // A 4-character id, 4 zero bytes, then length and link count as 64-bit values. That makes a
    // 24-byte header followed by 8 bytes per link.
    Text(id).Zeros(4).U64(length).U64(links.size());
    for (const int64_t link : links) U64(static_cast<uint64_t>(link));
    return *this;
  }
  Bytes& PadTo(size_t size) {
    // Pads with zeros up to size; a smaller size truncates instead.
    data.resize(size, 0);
    return *this;
  }
};

// A chained block kind as the structure blocks are: link 0 is the next block.
class ChainBlock : public MdfBlock {
 public:
  // Accepts only "##XX", so any other id at the linked position is an error.
  uint64_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer, {"##XX"}); }
  uint64_t Write(std::streambuf& buffer) override {
    // A block that already has a file position is not written again; only its length is reported.
    if (file_position_ > 0) return block_length_;
    block_id_ = "##XX";
    // 24 header bytes plus one 8-byte link, with link 0 zeroed until a chain writer sets it.
    block_length_ = 32;
    link_list_.resize(1, 0);
    return MdfBlock::Write(buffer);
  }
};

// The parent owns its chain through link 1.
class ParentBlock : public ChainBlock {
 public:
  uint64_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer, {"##PP"}); }
  // Gives a parent that was never read a zeroed link list of the wanted length, so WriteLinkList
  // has a link slot to fill.
  void NewLinks(size_t count) { link_list_.assign(count, 0); }
  std::vector<std::unique_ptr<ChainBlock>> children;
};

std::unique_ptr<ParentBlock> ReadParent(MemoryStreambuf& file, int64_t position) {
  // Seeks to position and reads only the header, leaving children empty for ReadLinkList.
  auto parent = std::make_unique<ParentBlock>();
  mdf::detail::SetStreamPosition(file, position);
  parent->Read(file);
  return parent;
}

template <typename F>
std::string ErrorText(F&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

TEST(FixedText, ReadsUpToFirstZeroAndSkipsTheField) {
  struct Case {
    std::string field;
    std::string text;
  };
  // Each field is 8 bytes. Text stops at the first zero byte and is trimmed of surrounding spaces
  // and tabs, and a leading zero byte gives empty text.
  const Case cases[] = {
      {"MDF     ", "MDF"},
      {std::string("AB\0CDEFG", 8), "AB"},
      {std::string("\0BCDEFGH", 8), ""},
      {" 4.20\t  ", "4.20"},
      {"12345678", "12345678"},
  };
  for (const auto& c : cases) {
    MemoryStreambuf file(Bytes().Text(c.field).Text("next").data);
    // Starts as "old" to show that the text is replaced, even by empty text.
    std::string text = "old";
    EXPECT_EQ(mdf::detail::ReadFixedText(file, text, 8), 8u);
    EXPECT_EQ(text, c.text);
    // The whole 8-byte field is consumed even when the text is shorter, so the next field starts
    // at 8.
    EXPECT_EQ(file.Position(), 8u) << c.text;
  }
}

TEST(FixedText, FieldCutByEndOfStreamIsAnError) {
  MemoryStreambuf file(Bytes().Text("MDF").data);
  std::string text;
  // Only 3 bytes remain for an 8-byte field.
  EXPECT_THROW(mdf::detail::ReadFixedText(file, text, 8), std::ios_base::failure);
}

TEST(FixedText, WritesExactlyTheWidth) {
  MemoryStreambuf file;
  mdf::detail::WriteFixedText(file, "4.20", 8);
  mdf::detail::WriteFixedText(file, "0123456789", 8);
  // "4.20" is padded with 4 zero bytes up to the width of 8, and the 10-character text is cut to
  // its first 8.
  EXPECT_EQ(file.Bytes(), Bytes().Text("4.20").Zeros(4).Text("01234567").data);
}

TEST(StreamPosition, SeeksMustLandExactly) {
  MemoryStreambuf file(std::vector<uint8_t>(16, 0));
  EXPECT_EQ(mdf::detail::SetStreamPosition(file, 10), 10);
  EXPECT_EQ(mdf::detail::StepStreamPosition(file, 3), 3u);
  // 10 + 3 = 13. StreamSize must report 16 and then restore position 13.
  EXPECT_EQ(mdf::detail::GetStreamPosition(file), 13);
  EXPECT_EQ(mdf::detail::StreamSize(file), 16);
  EXPECT_EQ(mdf::detail::GetStreamPosition(file), 13);
  // A seek to a negative position and a step far beyond the end both throw instead of clamping.
  EXPECT_THROW(mdf::detail::SetStreamPosition(file, -8), std::ios_base::failure);
  EXPECT_THROW(mdf::detail::StepStreamPosition(file, UINT64_MAX), std::ios_base::failure);

  std::vector<uint8_t> bytes;
  mdf::detail::SetStreamPosition(file, 12);
  EXPECT_EQ(ErrorText([&] {
              // From 12 only 4 of the 16 bytes remain for an 8-byte read. rfind at index 0 checks
              // that the error text starts with the EOF message.
              mdf::detail::ReadBytes(file, bytes, 8);
            }).rfind("End of stream reached (EOF).", 0),
            0u);
}

TEST(Numbers, FollowTheBlockByteOrder) {
  class Plain : public MdfBlock {
   public:
    // byte_order_ 0 writes least significant byte first and 1 most significant first, as
    // expected_u16 spells out.
    explicit Plain(uint16_t order) { byte_order_ = order; }
    uint64_t Read(std::streambuf&) override { return 0; }
  };
  for (const uint16_t order : {0, 1}) {
    const Plain block(order);
    MemoryStreambuf file;
    block.WriteNumber(file, uint16_t{0x0102});
    block.WriteNumber(file, -2.5);
    const std::vector<uint8_t> expected_u16 =
        order == 0 ? std::vector<uint8_t>{0x02, 0x01} : std::vector<uint8_t>{0x01, 0x02};
    EXPECT_EQ(std::vector<uint8_t>(file.Bytes().begin(), file.Bytes().begin() + 2), expected_u16);

    mdf::detail::SetFirstStreamPosition(file);
    uint16_t number = 0;
    double value = 0;
    block.ReadNumber(file, number);
    block.ReadNumber(file, value);
    EXPECT_EQ(number, 0x0102);
    EXPECT_EQ(value, -2.5);
    // The 2 + 8 bytes written have been read back, so one more read runs past the end and throws.
    EXPECT_THROW(block.ReadNumber(file, number), std::ios_base::failure);
  }
}

TEST(Header4, ReadsIdLengthAndLinks) {
  // 8 lead bytes, then a 24-byte header with 2 links (40 bytes), padded to the declared length of
  // 48 ending at 56.
  MemoryStreambuf file(Bytes().Zeros(8).Header4("##XX", 48, {0x40, 0}).PadTo(56).data);
  mdf::detail::SetStreamPosition(file, 8);
  ChainBlock block;
  // Read returns the 40 bytes it consumed, 24 of header plus 2 links × 8, not the declared length
  // of 48.
  EXPECT_EQ(block.Read(file), 40u);
  EXPECT_EQ(block.FilePosition(), 8);
  // BlockType drops the leading "##" of the id.
  EXPECT_EQ(block.BlockType(), "XX");
  EXPECT_EQ(block.BlockLength(), 48u);
  EXPECT_EQ(block.LinkCount(), 2u);
  EXPECT_EQ(block.Links(), (std::vector<int64_t>{0x40, 0}));
}

// Blocks hold their first links inline and longer lists on the heap; growing keeps the links.
TEST(Header4, LinkListsGrowBeyondTheInlineLinks) {
  // The counts run from empty through exactly kInline and one past it to 1000, so growing and
  // shrinking cross the inline/heap boundary both ways.
  for (const size_t count : {size_t{0}, size_t{1}, mdf::detail::LinkList::kInline,
                             mdf::detail::LinkList::kInline + 1, size_t{1000}}) {
    SCOPED_TRACE(count);
    mdf::detail::LinkList links;
    std::vector<int64_t> expected;
    for (size_t i = 0; i < count; ++i) {
      links.push_back(static_cast<int64_t>(8 * i + 64));
      expected.push_back(static_cast<int64_t>(8 * i + 64));
    }
    // A LinkList compares equal to a std::vector holding the same links.
    EXPECT_EQ(links, expected);
    links.resize(count + 20, 7);
    expected.resize(count + 20, 7);
    EXPECT_EQ(links, expected) << "resizing keeps the links and sets the new ones";
    links.resize(count / 2);
    expected.resize(count / 2);
    EXPECT_EQ(links, expected);
    links.assign(3, 0);
    EXPECT_EQ(links, (std::vector<int64_t>{0, 0, 0}));
  }
}

TEST(Header4, HostileHeadersFailBeforeAllocating) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  const Case cases[] = {
      {"other id", Bytes().Header4("##YY", 24, {}).data, "Unexpected block id '##YY'"},
      {"MDF 3 id", Bytes().Text("XX").Zeros(30).data, "Unexpected block id"},
      {"link count of 2^61",
       Bytes().Text("##XX").Zeros(4).U64(UINT64_MAX).U64(uint64_t{1} << 61).data,
       "Invalid block length or link count"},
      {"length below header", Bytes().Header4("##XX", 16, {}).data,
       "Invalid block length or link count"},
      {"links beyond file", Bytes().Text("##XX").Zeros(4).U64(1 << 20).U64(100000).Zeros(8).data,
       "Block exceeds the end of the file"},
      {"truncated length", Bytes().Text("##XX").Zeros(4).U64(24).data,
       "The header of the block '##XX' at 0x0 runs past the end of the file"},
  };
  for (const auto& c : cases) {
    MemoryStreambuf file(c.bytes);
    ChainBlock block;
    EXPECT_NE(ErrorText([&] { block.Read(file); }).find(c.error), std::string::npos) << c.what;
  }
}

// A link to a block whose header the end of the file cuts: the error names where the block
// was to be, and its id once the id is whole, whether the id is one expected there or not.
TEST(Header4, HeaderCutByTheEndOfTheFileIsNamedByItsPosition) {
  struct Case {
    const char* what;
    Bytes tail;  // the file's last bytes, where the link leads
    const char* error;
  };
  // "##TX" and "##MD" are named even though a text read may not accept "##MD", because the cut is
  // reported before the id is checked. "ree>" is complete but has no "##", so it is reported as a
  // wrong id instead.
  const Case cases[] = {
      {"cut inside the id", Bytes().Text("##T"), "The header of the block at 0x28 runs past"},
      {"cut after the id", Bytes().Text("##TX"),
       "The header of the block '##TX' at 0x28 runs past"},
      {"cut inside the length", Bytes().Text("##MD").Zeros(6),
       "The header of the block '##MD' at 0x28 runs past"},
      {"one byte short", Bytes().Text("##TX").Zeros(4).U64(25).Zeros(7),
       "The header of the block '##TX' at 0x28 runs past"},
      {"other data, cut", Bytes().Text("ree>").Zeros(2), "Unexpected block id 'ree>' at 0x28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes;
    // The block at 8 is 32 bytes long, so its single link points at 40 (0x28), exactly where the
    // tail is appended.
    bytes.Zeros(8).Header4("##XX", 32, {40});
    bytes.data.insert(bytes.data.end(), c.tail.data.begin(), c.tail.data.end());
    MemoryStreambuf file(bytes.data);
    mdf::detail::SetStreamPosition(file, 8);
    ChainBlock block;
    block.Read(file);
    // Following link 0 as a text makes the reader parse the block at 0x28.
    const std::string error = ErrorText([&] { block.ReadTx4(file, 0); });
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(Header3, RejectsAnMdf4Header) {
  class Mdf3 : public MdfBlock {
   public:
    uint64_t Read(std::streambuf& buffer) override { return ReadHeader3(buffer); }
  };
  // An MDF 3 header reader must spot the "##" id and refuse the block with this exact message.
  MemoryStreambuf file(Bytes().Header4("##HD", 24, {}).data);
  Mdf3 block;
  EXPECT_EQ(ErrorText([&] { block.Read(file); }),
            "MDF 4 header detected. This is not an MDF 3 file.");
}

TEST(BlockWrite, AlignsMdf4BlocksOnly) {
  class Any : public MdfBlock {
   public:
    explicit Any(const char* id) {
      block_id_ = id;
      link_list_ = {0};
    }
    uint64_t Read(std::streambuf&) override { return 0; }
  };
  // 13 bytes of 0xFF, so the end of the file is not a multiple of 8.
  MemoryStreambuf file(std::vector<uint8_t>(13, 0xFF));
  Any mdf4("##XX");
  // An MDF 4 id moves the block to the next multiple of 8, at 16, zero-filling bytes 13 to 15. It
  // reports 24 + 8 for its one link.
  EXPECT_EQ(mdf4.Write(file), 32u);
  EXPECT_EQ(mdf4.FilePosition(), 16);
  EXPECT_EQ(std::vector<uint8_t>(file.Bytes().begin() + 13, file.Bytes().begin() + 16),
            std::vector<uint8_t>(3, 0));

  MemoryStreambuf file3(std::vector<uint8_t>(13, 0xFF));
  Any mdf3("TX");
  EXPECT_EQ(mdf3.Write(file3), 8u);
  // A two-letter MDF 3 id is written at 13 with no padding.
  EXPECT_EQ(mdf3.FilePosition(), 13);
}

TEST(BlockWrite, UpdatesLengthAndLinksOnlyWhenChanged) {
  ChainBlock block;
  MemoryStreambuf file;
  // A block that is not yet on disk has no position to update.
  EXPECT_EQ(ErrorText([&] { block.UpdateBlockSize(file, 0); }), "Invalid file position");

  file = MemoryStreambuf(std::vector<uint8_t>(8, 0));
  block.Write(file);
  const auto written = file.Bytes();
  // After Write the block sits at 8 with length 32 and link 0 set to 0, so writing the same values
  // must leave the bytes unchanged.
  block.UpdateBlockSize(file, 32);
  block.UpdateLink(file, 0, 0);
  EXPECT_EQ(file.Bytes(), written);

  block.UpdateBlockSize(file, 40);
  block.UpdateLink(file, 0, 0x1234);
  EXPECT_EQ(block.BlockLength(), 40u);
  // The length field is 8 bytes into the block and link 0 is 24 bytes in, stored least significant
  // byte first as 0x34, 0x12.
  EXPECT_EQ(file.Bytes()[8 + 8], 40);
  EXPECT_EQ(file.Bytes()[8 + 24], 0x34);
  EXPECT_EQ(file.Bytes()[8 + 25], 0x12);
  // The block has only link 0, so index 1 is rejected.
  EXPECT_EQ(ErrorText([&] { block.UpdateLink(file, 1, 5); }), "index is out of bounds");
}

TEST(BlockChain, ReadsTheChainInOrder) {
  // Parent at 8 whose link 1 starts a chain of three blocks.
  MemoryStreambuf file(Bytes()
                           .Zeros(8)
                           .Header4("##PP", 40, {0, 48})
                           .Header4("##XX", 32, {112})
                           .Zeros(32)
                           .Header4("##XX", 32, {144})
                           .Header4("##XX", 32, {0})
                           .data);
  // Parent 8 to 48, first child 48 to 80, 32 spare bytes, then children at 112 and 144. Positions
  // come from following links, not from scanning.
  auto parent = ReadParent(file, 8);
  parent->ReadLinkList(file, parent->children, 1);
  ASSERT_EQ(parent->children.size(), 3u);
  EXPECT_EQ(parent->children[0]->FilePosition(), 48);
  EXPECT_EQ(parent->children[1]->FilePosition(), 112);
  EXPECT_EQ(parent->children[2]->FilePosition(), 144);
  // Each child read from the chain points back to the block that owns the chain.
  EXPECT_EQ(parent->children[2]->Parent(), parent.get());

  // A filled list is never read again; missing or empty links give nothing.
  parent->children.pop_back();
  // The list already has entries, so it is left as it is and not read again.
  parent->ReadLinkList(file, parent->children, 1);
  EXPECT_EQ(parent->children.size(), 2u);
  std::vector<std::unique_ptr<ChainBlock>> none;
  parent->ReadLinkList(file, none, 0);
  // Link 0 of the parent is 0, and index 2 is past its two links; both give an empty list.
  parent->ReadLinkList(file, none, 2);
  EXPECT_TRUE(none.empty());
}

TEST(BlockChain, BrokenChainsEndWithAnError) {
  struct Case {
    const char* what;
    int64_t second_next;
    const char* error;
  };
  // The second block sits at 80. Its next link points at itself, back at the first block, past the
  // end of the file or at the parent, whose id is not "##XX".
  const Case cases[] = {
      {"back to itself", 80, "Block chain loops back to 0x50"},
      {"back to the first", 48, "Block chain loops back to 0x30"},
      {"outside the file", 4096, "Link outside the file: 0x1000"},
      {"to the parent", 8, "Unexpected block id '##PP'"},
  };
  for (const auto& c : cases) {
    MemoryStreambuf file(Bytes()
                             .Zeros(8)
                             .Header4("##PP", 40, {0, 48})
                             .Header4("##XX", 32, {80})
                             .Header4("##XX", 32, {c.second_next})
                             .data);
    auto parent = ReadParent(file, 8);
    EXPECT_NE(ErrorText([&] { parent->ReadLinkList(file, parent->children, 1); }).find(c.error),
              std::string::npos)
        << c.what;
  }
}

TEST(BlockChain, WritesNewBlocksAndLinksThem) {
  MemoryStreambuf file(Bytes().Zeros(8).Header4("##PP", 40, {0, 48}).Header4("##XX", 32, {0}).data);
  auto parent = ReadParent(file, 8);
  parent->ReadLinkList(file, parent->children, 1);
  parent->children.push_back(std::make_unique<ChainBlock>());
  // The existing child at 48 already has a position and is skipped. The new one is appended at 80,
  // the end of the file, growing it to 80 + 32 = 112.
  parent->WriteLinkList(file, parent->children, 1, 0);

  EXPECT_EQ(parent->children[1]->FilePosition(), 80);
  EXPECT_EQ(file.Bytes().size(), 112u);
  // Link 0 of the child already on disk is patched in the file to point at the new block.
  EXPECT_EQ(file.Bytes()[48 + 24], 80);  // next link of the block already on disk

  // A parent not yet on disk gets the first link in memory only.
  ParentBlock fresh;
  fresh.NewLinks(2);
  fresh.children.push_back(std::make_unique<ChainBlock>());
  fresh.children.push_back(std::make_unique<ChainBlock>());
  MemoryStreambuf out(std::vector<uint8_t>(64, 0));  // room of the identification block
  fresh.WriteLinkList(out, fresh.children, 1, 0);
  // Link 1 is set only in memory to the first child at 64, because the parent has no file position
  // yet.
  EXPECT_EQ(fresh.Link(1), 64);
  // The children go to 64 and 96, and the first child's link 0 is set to 96; the file grows to
  // 128.
  EXPECT_EQ(fresh.children[0]->Link(0), 96);
  EXPECT_EQ(out.Bytes().size(), 128u);
}

TEST(BlockChain, BlocksThatFailToWriteStayOutOfTheChain) {
  // A block whose write gives up without reaching the file, as an attachment with a missing file.
  class Unwritable : public ChainBlock {
   public:
    uint64_t Write(std::streambuf&) override { return 0; }
  };
  for (const size_t failing : {0, 1, 2}) {
    ParentBlock parent;
    parent.NewLinks(2);
    for (size_t i = 0; i < 3; ++i) {
      parent.children.push_back(i == failing ? std::make_unique<Unwritable>()
                                             : std::make_unique<ChainBlock>());
    }
    MemoryStreambuf out(std::vector<uint8_t>(64, 0));
    parent.WriteLinkList(out, parent.children, 1, 0);
    std::vector<int64_t> chain;
    // Walks the chain from link 1 through each child's link 0 until it reaches 0, matching
    // positions to the children in memory.
    for (int64_t position = parent.Link(1); position > 0;) {
      chain.push_back(position);
      const MdfBlock* next = nullptr;
      for (const auto& child : parent.children) {
        if (child->FilePosition() == position) next = child.get();
      }
      ASSERT_NE(next, nullptr);
      position = next->Link(0);
    }
    // The two writable children must be linked to each other whichever child failed, and the
    // failed one keeps position 0.
    EXPECT_EQ(chain.size(), 2u) << failing;
    EXPECT_EQ(parent.children[failing]->FilePosition(), 0) << failing;
  }
}

TEST(BlockTree, FindsParentsByType) {
  class Typed : public MdfBlock {
   public:
    explicit Typed(const char* id) { block_id_ = id; }
    uint64_t Read(std::streambuf&) override { return 0; }
  };
  Typed hd("##HD"), dg("##DG"), cg("##CG"), cn("##CN");
  // InitFromParent links each block to the one above it, building HD, DG, CG, CN.
  dg.InitFromParent(&hd);
  cg.InitFromParent(&dg);
  cn.InitFromParent(&cg);
  EXPECT_EQ(cn.FindParentCg(), &cg);
  EXPECT_EQ(cn.FindParentDg(), &dg);
  EXPECT_EQ(cn.FindParentHd(), &hd);
  EXPECT_EQ(hd.FindParentCg(), nullptr);
  // The search includes the block itself, so a CG finds itself; an HD, with no CG at or above it,
  // finds none.
  EXPECT_EQ(cg.FindParentCg(), &cg);
  // Only a leading "##" is stripped; a two-letter id and an empty id come back unchanged.
  EXPECT_EQ(Typed("DG").BlockType(), "DG");
  EXPECT_EQ(Typed("").BlockType(), "");
}

TEST(Comments, ReadTextAndCommentLinks) {
  // A TX text, an MD comment and a block whose links 0 and 1 name them.
  MemoryStreambuf file(Bytes()
                           .Zeros(8)
                           .Header4("##TX", 24 + 8, {})
                           .Text(" speed\n")
                           .Zeros(1)
                           .Header4("##MD", 24 + 16, {})
                           .Text("<CNcomment/>")
                           .Zeros(4)
                           .Header4("##XX", 40, {8, 40})
                           .data);
  ChainBlock block;
  mdf::detail::SetStreamPosition(file, 80);
  block.Read(file);
  // The text is cut at its terminating zero and trimmed, so " speed\n" reads as "speed".
  EXPECT_EQ(std::string(block.ReadTx4(file, 0)), "speed");
  // Index 5 is past the block's two links and gives an empty text.
  EXPECT_EQ(std::string(block.ReadTx4(file, 5)), "");
  // ReadMdComment returns the position it read, 40, from link 1.
  EXPECT_EQ(block.ReadMdComment(file, 1), 40u);
  ASSERT_NE(block.MdComment(), nullptr);
  EXPECT_EQ(block.MdComment()->XmlText(), "<CNcomment/>");
  // Find searches the block and its comment by position. The TX text at 8 is kept only as a
  // string, so it is not found.
  EXPECT_EQ(block.Find(40), block.Comment());
  EXPECT_EQ(block.Find(80), &block);
  EXPECT_EQ(block.Find(8), nullptr);
  // The comment is read once.
  EXPECT_EQ(block.ReadMdComment(file, 0), 0u);
}

// Names are read once per position, however often linked, and equal texts share one copy.
// Links of a text block are passed over, however many; a text longer than a read piece is
// read whole.
TEST(Comments, TextsAreReadOncePerPositionAndSharedByContent) {
  Bytes bytes;
  bytes.Zeros(8);
  const auto add_tx = [&bytes](const std::string& text, size_t links) {
    const auto position = static_cast<int64_t>(bytes.data.size());
    // Length is 24 + 8 per link + text + its zero byte, and each block is padded to a multiple of
    // 8 so the next one starts aligned.
    bytes.Header4("##TX", 24 + 8 * links + text.size() + 1, std::vector<int64_t>(links, 0))
        .Text(text)
        .Zeros(1)
        .PadTo((bytes.data.size() + 7) / 8 * 8);
    return position;
  };
  const std::string long_text(300, 'x');
  // Three texts equal "speed" once trimmed, with 0, 2 and 40 links to skip. The 300-character text
  // exceeds a read piece, and "rpm" differs from all of them.
  const std::vector<int64_t> links = {add_tx(" speed\n", 0), add_tx("speed", 2),
                                      add_tx("speed", 40), add_tx(long_text, 1), add_tx("rpm", 0)};
  const auto owner = static_cast<int64_t>(bytes.data.size());
  // The owner's links point at all five texts in order.
  bytes.Header4("##XX", 24 + 8 * links.size(), links);
  MemoryStreambuf file(bytes.data);
  ChainBlock block;
  mdf::detail::SetStreamPosition(file, owner);
  block.Read(file);

  std::vector<mdf::detail::SharedText> texts;
  for (size_t i = 0; i < links.size(); ++i) texts.push_back(block.ReadTx4(file, i));
  const auto text = [&texts](size_t i) -> const std::string& { return texts[i]; };
  EXPECT_EQ(text(0), "speed");
  EXPECT_EQ(text(1), "speed");
  EXPECT_EQ(text(2), "speed");
  EXPECT_EQ(text(3), long_text);
  EXPECT_EQ(text(4), "rpm");
  EXPECT_EQ(&text(1), &text(0)) << "equal texts share one copy";
  EXPECT_EQ(&text(2), &text(0));
  EXPECT_NE(&text(4), &text(0));

  // Byte count before the second round; any further text read would raise it.
  const uint64_t read = file.BytesRead();
  for (size_t i = 0; i < links.size(); ++i) {
    // Each second read must return the very same string object as the first read.
    EXPECT_EQ(&static_cast<const std::string&>(block.ReadTx4(file, i)), &text(i));
  }
  EXPECT_EQ(file.BytesRead(), read) << "a text linked again is not read again";
}

TEST(Listing, BaseRows) {
  ChainBlock block;
  MemoryStreambuf file(std::vector<uint8_t>(4096, 0));
  // The file is already 4096 bytes, a multiple of 8, so the block is written at 0x1000.
  block.Write(file);
  mdf::PropertyList list;
  block.ListProperties(list);
  // A header row, then address, type, length 32 and link count 1, then a closing blank row.
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].kind, mdf::PropertyRowKind::Header);
  EXPECT_EQ(list[1].label, "Address");
  EXPECT_EQ(list[1].value, "0x1000");
  // The address row also carries the position as a link value.
  EXPECT_EQ(list[1].LinkValue(), 4096);
  EXPECT_EQ(list[2].value, "XX");
  EXPECT_EQ(list[3].value, "32");
  EXPECT_EQ(list[4].value, "1");
  EXPECT_EQ(list[5].kind, mdf::PropertyRowKind::Blank);
}

TEST(OpenMdfFile, OpensOnlyFileBuffersAndReportsMissingFiles) {
  fixture::MdfLogCapture log;
  MemoryStreambuf memory;
  EXPECT_TRUE(mdf::detail::OpenMdfFile(memory, "", std::ios_base::in));
  // A buffer that is not a std::filebuf is reported as open whatever the path.
  EXPECT_TRUE(mdf::detail::OpenMdfFile(memory, "/no/such/file.mf4", std::ios_base::in));

  std::filebuf file;
  // A missing file fails and logs exactly one line naming the path.
  EXPECT_FALSE(mdf::detail::OpenMdfFile(file, "/no/such/file.mf4", std::ios_base::in));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "The file doesn't exist. File: /no/such/file.mf4");

  const std::string path = std::string(VANDREL_TEST_TMPDIR) + "/openmdffile.bin";
  std::filesystem::create_directories(VANDREL_TEST_TMPDIR);
  std::ofstream(path) << "MDF";
  EXPECT_TRUE(mdf::detail::OpenMdfFile(file, path, std::ios_base::in | std::ios_base::binary));
  EXPECT_TRUE(file.is_open());
  // Opening an existing file succeeds and logs nothing more.
  EXPECT_EQ(log.lines.size(), 1u);
}

}  // namespace
