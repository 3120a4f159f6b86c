/*
 * Tests the reading and writing of CN channel blocks. Some tests build a file image with the
 * Mdf4Writer fixture and read channels back from it through a Cg4Block or a lone Cn4Block. Others
 * set up a channel in memory and check its layout as written, the values it derives, or the values
 * it gets from hand-made record bytes. Blocks that link to others are added bottom-up, because a
 * link needs the file position of a block that has already been added.
 */
#include "cn4block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_fixture.h"
#include "cg4block.h"
#include "mdf/iattachment.h"
#include "support/mdf4_writer.h"
#include "support/memory_streambuf.h"

namespace {

using fixture::CnFields;
using fixture::CnLinks;
using fixture::Mdf4Writer;
using mdf::ChannelDataType;
using mdf::ChannelSyncType;
using mdf::ChannelType;
using mdf::detail::Cg4Block;
using mdf::detail::Cn4Block;
using mdf::detail::SetStreamPosition;

// Returns the names in the order the list holds the channels, so a test can compare both the names
// and their order at once.
std::vector<std::string> Names(const std::vector<mdf::IChannel*>& channels) {
  std::vector<std::string> names;
  for (const auto* channel : channels) names.push_back(channel->Name());
  return names;
}

// A link of 0 means there is no next channel and no composition. The name goes in as a TX block
// that is added first, so its position can be linked.
CnLinks Named(Mdf4Writer& w, const std::string& name, int64_t next = 0, int64_t composition = 0) {
  CnLinks links;
  links.name = w.AddTx(name);
  links.next = next;
  links.composition = composition;
  return links;
}

// A group whose first channel is a structure of three members, the second of which is
// itself a structure of one member.
TEST(Cn4Block, CompositionsListDepthFirst) {
  // The tree is `first` (members m1, m2, m3, where m2 holds m2.x) followed by `second`.
  Mdf4Writer w("VL");
  const int64_t inner = w.AddCn(Named(w, "m2.x"), {});
  const int64_t m3 = w.AddCn(Named(w, "m3"), {});
  const int64_t m2 = w.AddCn(Named(w, "m2", m3, inner), {});
  const int64_t m1 = w.AddCn(Named(w, "m1", m2), {});
  const int64_t second = w.AddCn(Named(w, "second"), {});
  const int64_t first = w.AddCn(Named(w, "first", second, m1), {});
  const int64_t cg = w.AddCg(0, first, 0, 0, 0, {});

  fixture::MemoryStreambuf buffer(w.Image());
  Cg4Block group;
  SetStreamPosition(buffer, cg);
  // The group block is read before its channel list, which is then read from the link the group
  // holds.
  group.Read(buffer);
  group.ReadCnList(buffer);
  // The flat list is depth-first: each structure comes before its members, and a member's own
  // members come before its next sibling.
  EXPECT_EQ(Names(group.Channels()),
            (std::vector<std::string>{"first", "m1", "m2", "m2.x", "m3", "second"}));
  auto* structure = dynamic_cast<Cn4Block*>(group.Channels().front());
  ASSERT_NE(structure, nullptr);
  // ChannelCompositions gives only the direct members, so m2.x is not in it.
  EXPECT_EQ(Names(structure->ChannelCompositions()), (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(group.Channels()[3]->ChannelGroup(), &group) << "members know the group";
  // Find looks a block up by its file position, here the nested member at index 3.
  EXPECT_EQ(group.Find(inner), dynamic_cast<mdf::detail::MdfBlock*>(group.Channels()[3]));
}

// Each chain below never ends or leaves the CN blocks, and reading from its start must fail. The
// count in each case is the number of blocks in that chain. For example, `deep` has the 100 levels
// plus the leaf, which is 101, and the ring has `ring`, `a` and `b`, which is 3.
TEST(Cn4Block, HostileCompositionsFail) {
  Mdf4Writer w("VL");
  const int64_t self = w.AddCn(Named(w, "self"), {});
  // Link 1 is the composition, so `self` becomes its own member.
  w.SetLink(self, 1, self);

  const int64_t b = w.AddCn(Named(w, "b"), {});
  const int64_t a = w.AddCn(Named(w, "a", b), {});
  // Pointing b's next link back at a turns the member list a, b into a loop.
  w.SetLink(b, 0, a);
  const int64_t ring = w.AddCn(Named(w, "ring", 0, a), {});

  const int64_t child = w.AddCn(Named(w, "child"), {});
  const int64_t parent = w.AddCn(Named(w, "parent", 0, child), {});
  w.SetLink(child, 1, parent);

  int64_t deep = w.AddCn(Named(w, "leaf"), {});
  // Each level is the only member of the next one, so the last `deep` is 101 blocks from the leaf.
  for (int i = 0; i < 100; ++i) deep = w.AddCn(Named(w, "level", 0, deep), {});

  const int64_t dg = w.AddDg(0, 0, 0, 0, 0);
  // The member `m` has the DG block as its next link.
  const int64_t member_is_dg = w.AddCn(Named(w, "odd", 0, w.AddCn(Named(w, "m", dg), {})), {});
  const int64_t outside = w.AddCn(Named(w, "far", 0, 1 << 30), {});
  // Eight links and 72 data bytes, but a declared length of 24 + 64 + 40 = 128, which leaves only
  // 40 bytes for the fields.
  const int64_t short_block = w.AddBlockWithLength("##CN", std::vector<int64_t>(8, 0),
                                                   std::vector<uint8_t>(72, 0), 24 + 64 + 40, 8);

  fixture::MemoryStreambuf buffer(w.Image());
  constexpr uint64_t kLargestChannelWithName = 256;
  block_fixture::ExpectReadsFailWithin<Cn4Block>(
      buffer,
      {
          {"composition is the channel itself", self, 1},
          {"members link in a ring", ring, 3},
          {"member's composition is its parent", parent, 2},
          {"compositions nested without end", deep, 101},
          {"member chain reaches a data group", member_is_dg, 3},
          {"composition outside the file", outside, 1},
          {"block length below its fields", short_block, 1},
      },
      kLargestChannelWithName);
}

// Stands in for an attachment by file position alone. Its setters do nothing, and both FileName
// and FileType return the same empty string.
class FakeAttachment : public mdf::IAttachment {
 public:
  explicit FakeAttachment(int64_t position) : position_(position) {}
  int64_t FilePosition() const override { return position_; }
  std::string BlockType() const override { return "AT"; }
  void CreatorIndex(uint16_t) override {}
  uint16_t CreatorIndex() const override { return 0; }
  void IsEmbedded(bool) override {}
  bool IsEmbedded() const override { return false; }
  void IsCompressed(bool) override {}
  bool IsCompressed() const override { return false; }
  std::optional<std::string> Md5() const override { return std::nullopt; }
  void FileName(const std::string&) override {}
  const std::string& FileName() const override { return name_; }
  void FileType(const std::string&) override {}
  const std::string& FileType() const override { return name_; }
  mdf::IMetaData* CreateMetaData() override { return nullptr; }
  mdf::IMetaData* MetaData() const override { return nullptr; }

 private:
  int64_t position_;
  std::string name_;
};

TEST(Cn4Block, WriteLayoutWithAttachmentsAndDefaultX) {
  fixture::MemoryStreambuf buffer(std::vector<uint8_t>(64, 0));
  FakeAttachment first(0x100), second(0x200);
  Cn4Block channel;
  channel.Name("speed");
  channel.Unit("km/h");
  channel.CreateChannelConversion()->Type(mdf::ConversionType::Linear);
  // `first` added twice and a null reference are dropped: the count written below is 2.
  channel.AddAttachmentReference(&first);
  channel.AddAttachmentReference(&second);
  channel.AddAttachmentReference(&first);
  channel.AddAttachmentReference(nullptr);
  channel.Flags(mdf::ChannelFlag::DefaultX | mdf::ChannelFlag::RangeValid);
  channel.DataType(ChannelDataType::FloatLe);
  channel.BitCount(64);
  // The block is 24 header bytes plus 13 links of 8 bytes (128), plus 72 field bytes, which makes
  // 200. A second write gives the same size.
  EXPECT_EQ(channel.Write(buffer), 200u);
  EXPECT_EQ(channel.Write(buffer), 200u);

  const auto& bytes = buffer.Bytes();
  const auto at = static_cast<size_t>(channel.FilePosition());
  // The 8 fixed links, 2 attachment links and 3 links for the default X axis come to 13.
  EXPECT_EQ(bytes[at + 16], 13) << "link count";
  EXPECT_EQ(bytes[at + 24 + 8 * 8], 0x00);
  // The link sits after the 8 fixed links and is stored little-endian, so 0x100 shows as 00 01.
  EXPECT_EQ(bytes[at + 24 + 8 * 8 + 1], 0x01) << "first attachment link";
  // The fields start at 128. Byte 2 is the data type, after the channel type and the sync type,
  // and FloatLe is stored as 4.
  EXPECT_EQ(bytes[at + 128 + 2], 4) << "data type at the start of the fields";
  // The count is at byte 22 of the fields, after the offsets, bit count, flags, invalidation bit
  // position and two single bytes.
  EXPECT_EQ(bytes[at + 128 + 22], 2) << "attachment count";

  Cn4Block read;
  SetStreamPosition(buffer, channel.FilePosition());
  EXPECT_EQ(read.Read(buffer), 200u);
  EXPECT_EQ(read.Name(), "speed");
  EXPECT_EQ(read.Unit(), "km/h");
  EXPECT_EQ(read.AttachmentLinks(), (std::vector<int64_t>{0x100, 0x200}));
  // The default X flag gives three X-axis links, all zero here.
  EXPECT_EQ(read.XAxisLinks(), (std::vector<int64_t>{0, 0, 0}));
  ASSERT_NE(read.ChannelConversion(), nullptr);
  EXPECT_EQ(read.ChannelConversion()->Type(), mdf::ConversionType::Linear);
  mdf::PropertyList rows;
  read.ListProperties(rows);
  bool found = false;
  for (const auto& row : rows) {
    if (row.label == "Flags") {
      // The listing names both flags that were set, in this order.
      EXPECT_EQ(row.value, "Range,Default X");
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

// A stored attachment count far above the links the block has: only the links that are there
// are references, and the listing has one row for each of them.
TEST(Cn4Block, AttachmentCountBeyondTheLinks) {
  Mdf4Writer w("VL");
  CnLinks links = Named(w, "speed");
  links.attachments = {0x100};
  const int64_t cn = w.AddCn(links, {});
  // The count field is at byte 22 of the fields. With 8 fixed links and 1 attachment link, the
  // fields start at 24 + 9 × 8.
  const int64_t count = cn + 24 + 9 * 8 + 22;
  // Both count bytes set to 0xFF store 65535.
  w.PatchU8(count, 0xFF);
  w.PatchU8(count + 1, 0xFF);

  fixture::MemoryStreambuf buffer(w.Image());
  Cn4Block read;
  SetStreamPosition(buffer, cn);
  read.Read(buffer);
  EXPECT_EQ(read.AttachmentLinks(), std::vector<int64_t>{0x100});
  mdf::PropertyList rows;
  read.ListProperties(rows);
  size_t attachment_rows = 0;
  std::string stored_count;
  for (const auto& row : rows) {
    if (row.label == "Attachment AT") ++attachment_rows;
    if (row.label == "Nof Attachments") stored_count = row.value;
  }
  EXPECT_EQ(attachment_rows, 1u);
  EXPECT_EQ(stored_count, "65535");
}

TEST(Cn4Block, DerivedProperties) {
  struct Case {
    uint32_t bits;
    uint32_t flags;
    uint8_t decimals;
  } const decimals[] = {{32, 0, 9}, {64, 0, 17}, {8, 0, 17}, {30, 0, 9}, {32, 0x4, 3}};
  for (const auto& c : decimals) {
    Cn4Block channel;
    channel.BitCount(c.bits);
    channel.Flags(c.flags);
    if (c.flags != 0) channel.Decimals(3);
    EXPECT_EQ(channel.Decimals(), c.decimals) << c.bits;
  }

  Cn4Block angle;
  angle.SyncType(ChannelSyncType::Angle);
  // With no unit of its own and no conversion, an angle channel reports "rad".
  EXPECT_EQ(angle.Unit(), "rad");
  Cn4Block converted;
  converted.CreateChannelConversion()->Unit("V");
  EXPECT_EQ(converted.Unit(), "V");
  Cn4Block own;
  own.CreateChannelConversion()->Unit("V");
  own.SyncType(ChannelSyncType::Time);
  // The channel's own unit wins over the conversion's "V". Given as XML, only the TX text is used.
  own.Unit("<UNITcomment><TX>mV</TX></UNITcomment>");
  EXPECT_EQ(own.Unit(), "mV");
  // With the own unit cleared, the time sync type gives "s" ahead of the conversion's "V".
  own.Unit("");
  EXPECT_EQ(own.Unit(), "s");

  struct TypeCase {
    ChannelDataType type;
    uint32_t bits_before, bits_after;
  } const types[] = {{ChannelDataType::CanOpenTime, 12, 48},
                     {ChannelDataType::CanOpenDate, 0, 56},
                     {ChannelDataType::UnsignedIntegerLe, 12, 12},
                     {ChannelDataType::FloatBe, 0, 32},
                     {ChannelDataType::StringUTF8, 0, 0}};
  // CANopen types force their size (48 and 56 bits) whatever was set before. A big-endian float
  // with no size gets 32. An integer keeps its 12 bits, and a UTF-8 string keeps 0.
  for (const auto& c : types) {
    Cn4Block channel;
    channel.BitCount(c.bits_before);
    channel.DataType(c.type);
    EXPECT_EQ(channel.BitCount(), c.bits_after) << static_cast<int>(c.type);
  }
}

TEST(Cn4Block, PrepareForWriting) {
  struct Case {
    const char* what;
    ChannelType type;
    ChannelDataType data_type;
    uint32_t bits;
    ChannelType type_after;
    uint32_t bits_after;
  } const cases[] = {
      {"text without size becomes VLSD", ChannelType::FixedLength, ChannelDataType::StringUTF8, 0,
       ChannelType::VariableLength, 64},
      {"text with size stays", ChannelType::FixedLength, ChannelDataType::StringUTF8, 80,
       ChannelType::FixedLength, 80},
      {"odd integer widens", ChannelType::FixedLength, ChannelDataType::SignedIntegerLe, 12,
       ChannelType::FixedLength, 64},
      {"16-bit integer stays", ChannelType::FixedLength, ChannelDataType::UnsignedIntegerBe, 16,
       ChannelType::FixedLength, 16},
      {"16-bit float widens", ChannelType::FixedLength, ChannelDataType::FloatLe, 16,
       ChannelType::FixedLength, 64},
      {"virtual master has no bits", ChannelType::VirtualMaster, ChannelDataType::FloatLe, 64,
       ChannelType::VirtualMaster, 0},
      {"VLSD gets an offset", ChannelType::VariableLength, ChannelDataType::ByteArray, 0,
       ChannelType::VariableLength, 64},
  };
  for (const auto& c : cases) {
    Cn4Block channel;
    channel.Type(c.type);
    channel.DataType(c.data_type);
    channel.BitCount(c.bits);
    channel.BitOffset(3);
    channel.Flags(mdf::ChannelFlag::InvalidValid);
    // Every case ends at byte offset 7 with bit offset 0, whatever it started with.
    channel.PrepareForWriting(7);
    EXPECT_EQ(channel.Type(), c.type_after) << c.what;
    EXPECT_EQ(channel.BitCount(), c.bits_after) << c.what;
    EXPECT_EQ(channel.ByteOffset(), 7u) << c.what;
    EXPECT_EQ(channel.BitOffset(), 0u) << c.what;
  }
}

// Text and byte values of fixed-length channels, read from records without a record id.
TEST(Cn4Block, FixedTextAndBytes) {
  struct Case {
    const char* what;
    ChannelDataType type;
    uint32_t byte_offset, bits;
    std::vector<uint8_t> record;
    bool ok;
    std::string text;
  } const cases[] = {
      {"UTF-16 LE stops at the zero unit",
       ChannelDataType::StringUTF16Le,
       1,
       48,
       {9, 'A', 0, 'B', 0, 0, 0, 'C', 0},
       true,
       "AB"},
      {"UTF-16 BE", ChannelDataType::StringUTF16Be, 0, 32, {0, 'h', 0, 'i'}, true, "hi"},
      {"one byte of UTF-16 is no unit", ChannelDataType::StringUTF16Le, 0, 8, {'A'}, true, ""},
      {"Latin-1 becomes UTF-8",
       ChannelDataType::StringAscii,
       0,
       16,
       {0xE4, 'x'},
       true,
       "\xC3\xA4x"},
      {"UTF-8 up to the zero byte",
       ChannelDataType::StringUTF8,
       0,
       32,
       {'o', 'k', 0, 'z'},
       true,
       "ok"},
      {"record too short", ChannelDataType::StringUTF8, 2, 32, {'a', 'b', 'c'}, false, ""},
      {"byte array has no text", ChannelDataType::ByteArray, 0, 16, {1, 2}, true, ""},
  };
  for (const auto& c : cases) {
    Cn4Block channel;
    channel.DataType(c.type);
    channel.ByteOffset(c.byte_offset);
    channel.BitCount(c.bits);
    // The text starts as "old" so each case shows it is replaced, and cleared even when the read
    // fails.
    std::string text = "old";
    EXPECT_EQ(channel.GetTextValue(c.record, text), c.ok) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
  }

  Cg4Block group;
  // The data-bytes channel has a maximum of 8 bytes from offset 1. Its actual length is the value
  // of the 8-bit length channel at byte 0.
  auto* length = dynamic_cast<Cn4Block*>(group.CreateChannel("CAN_DataFrame.DataLength"));
  length->BitCount(8);
  auto* bytes = dynamic_cast<Cn4Block*>(group.CreateChannel("CAN_DataFrame.DataBytes"));
  bytes->Type(ChannelType::MaxLength);
  bytes->DataType(ChannelDataType::ByteArray);
  bytes->ByteOffset(1);
  bytes->BitCount(64);
  bytes->LengthChannel(length);
  std::vector<uint8_t> value;
  // The length byte 5 takes bytes 1 to 5 of the record, not all 8.
  EXPECT_TRUE(bytes->GetByteArrayValue({5, 10, 11, 12, 13, 14, 15, 16, 17}, value));
  EXPECT_EQ(value, (std::vector<uint8_t>{10, 11, 12, 13, 14}));
  // A length of 200 reaches past a 3-byte record, so the call fails and the value is left empty.
  EXPECT_FALSE(bytes->GetByteArrayValue({200, 1, 2}, value)) << "length beyond the record";
  EXPECT_TRUE(value.empty());
}

// Values of a VLSD channel are stored once each in its signal data; records hold offsets.
TEST(Cn4Block, VlsdValues) {
  Cg4Block group;
  auto* text = dynamic_cast<Cn4Block*>(group.CreateChannel("text"));
  text->Type(ChannelType::VariableLength);
  text->DataType(ChannelDataType::StringUTF8);
  text->BitCount(64);
  group.PrepareForWriting();
  std::vector<std::vector<uint8_t>> records;
  // The third value repeats the first one.
  for (const char* value : {"ab", "cde", "ab"}) {
    text->SetTextValue(value, true);
    records.push_back(group.SampleBuffer());
  }
  // Each entry is a 4-byte length, the text and a zero byte: "ab" takes 7 bytes and "cde" takes 8.
  // The repeated "ab" adds nothing.
  EXPECT_EQ(text->VlsdData().size(), 15u) << "two entries of 7 and 8 bytes";
  EXPECT_EQ(records[0][0], 0);
  // The record holds the entry's offset in the signal data, so "cde" starts at 7 and the second
  // "ab" reuses offset 0.
  EXPECT_EQ(records[1][0], 7);
  EXPECT_EQ(records[2][0], 0);
  std::string value;
  EXPECT_TRUE(text->GetTextValue(records[1], value));
  EXPECT_EQ(value, "cde");

  const std::vector<uint8_t> near_end = {13, 0, 0, 0, 0, 0, 0, 0};
  // At offset 13 of the 15 bytes, not even the 4-byte length field fits.
  EXPECT_FALSE(text->GetTextValue(near_end, value)) << "offset 2 bytes before the end";
  EXPECT_EQ(value, "");
  // The empty entry is followed by another one, so its forged length below points past the data
  // without the entry being at the end.
  const uint64_t huge = text->AppendVlsdValue({});
  text->AppendVlsdValue({1});
  std::vector<uint8_t> record(8, 0);
  record[0] = static_cast<uint8_t>(huge);
  // Forges the length field of the empty entry into 2 GiB.
  const_cast<std::vector<uint8_t>&>(text->VlsdData())[huge + 3] = 0x7F;
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(text->GetByteArrayValue(record, bytes)) << "a length beyond the data";
  EXPECT_TRUE(bytes.empty());

  // With a VLSD record id, the record passed in is the value itself and is not read as an offset.
  text->VlsdRecordId(3);
  EXPECT_TRUE(text->GetByteArrayValue({'x', 'y'}, bytes)) << "a VLSD group record is the value";
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'x', 'y'}));
}

TEST(Cn4Block, InvalidationBits) {
  Cg4Block group;
  auto* first = dynamic_cast<Cn4Block*>(group.CreateChannel("first"));
  first->BitCount(8);
  auto* second = dynamic_cast<Cn4Block*>(group.CreateChannel("second"));
  second->BitCount(8);
  second->Flags(mdf::ChannelFlag::InvalidValid);
  group.PrepareForWriting();
  second->SetUnsignedValueLe(7, false);
  const std::vector<uint8_t> record = group.SampleBuffer();
  // The two data bytes are followed by one invalidation byte. Passing false sets bit 0 of it, so
  // the value is marked invalid.
  EXPECT_EQ(record, (std::vector<uint8_t>{0, 7, 0x01}));
  EXPECT_FALSE(second->GetValid(record, 0));
  EXPECT_TRUE(first->GetValid({0xFF, 0xFF, 0xFF}, 0)) << "no invalidation bit";
  // A record too short to hold the invalidation byte counts as valid.
  EXPECT_TRUE(second->GetValid({0, 0}, 0)) << "invalidation byte beyond the record";
  uint64_t value = 0;
  // The value is still read while it is marked invalid.
  EXPECT_TRUE(second->GetUnsignedValue(record, value));
  EXPECT_EQ(value, 7u);
  EXPECT_FALSE(second->GetUnsignedValue({0}, value)) << "record too short";
}

// The VLSD data of a new file goes out as one SD block, one DZ block, or an HL list of DZ
// blocks of 4,000,000 input bytes each, and reads back whole.
TEST(Cn4Block, WriteSignalData) {
  struct Case {
    uint64_t size;
    bool compress;
    const char* top;
  } const cases[] = {
      {100, true, "SD"}, {101, true, "DZ"}, {101, false, "SD"}, {9'000'000, true, "HL"}};
  for (const auto& c : cases) {
    fixture::MemoryStreambuf buffer(std::vector<uint8_t>(64, 0));
    Cn4Block channel;
    channel.Type(ChannelType::VariableLength);
    channel.DataType(ChannelDataType::ByteArray);
    channel.BitCount(64);
    channel.Write(buffer);
    // The 4-byte length added to each entry brings the signal data to exactly `c.size`.
    std::vector<uint8_t> value(c.size - 4);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 31 + i / 977);
    channel.AppendVlsdValue(value);
    EXPECT_GT(channel.WriteSignalData(buffer, c.compress), 0u) << c.size;
    ASSERT_GT(channel.DataLink(), 0) << c.size;
    const auto& bytes = buffer.Bytes();
    const auto at = static_cast<size_t>(channel.DataLink());
    // The block id follows the "##" at the start of the block.
    EXPECT_EQ(std::string(bytes.begin() + at + 2, bytes.begin() + at + 4), c.top) << c.size;

    Cn4Block read;
    SetStreamPosition(buffer, channel.FilePosition());
    read.Read(buffer);
    read.ReadSignalData(buffer);
    EXPECT_EQ(read.VlsdData(), channel.VlsdData()) << c.size;
    // An HL block lists DL blocks. The first DL holds the DZ blocks, one for each 4,000,000 input
    // bytes.
    if (c.size > 4'000'000) {
      const auto* list = dynamic_cast<const mdf::detail::DataListBlock*>(
          read.DataBlockList().front()->BlockType() == "HL"
              ? dynamic_cast<const mdf::detail::DataListBlock*>(read.DataBlockList().front().get())
                    ->DataBlockList()
                    .front()
                    .get()
              : nullptr);
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->DataBlockList().size(), 3u) << "4,000,000 + 4,000,000 + 1,000,000";
    }
  }
}

}  // namespace
