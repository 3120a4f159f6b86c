// Blocks linked from many places in one file: read once, shared, and never looped.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "blockcache.h"
#include "ca4block.h"
#include "cc4block.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "support/mdf3_writer.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_writer.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"

namespace {

using fixture::CcFields;
using fixture::CcLinks;
using fixture::CnFields;
using fixture::CnLinks;
using fixture::Mdf4Writer;
using mdf::detail::Cc4Block;

// A file of one data group and one channel group (no data) whose channels are `count`
// copies of one channel, each linking the same blocks, followed by `links.next`.
struct SharedFile {
  explicit SharedFile(uint32_t record_bytes = 4) : record_bytes(record_bytes) {
    hd = w.AddHd({0, 0, 0, 0, 0, 0});
  }
  std::vector<uint8_t> Finish(int count, CnLinks links, const CnFields& fields) {
    int64_t first = links.next;
    for (int i = 0; i < count; ++i) {
      links.next = first;
      first = w.AddCn(links, fields);
    }
    fixture::CgFields group;
    group.data_bytes = record_bytes;
    const int64_t cg = w.AddCg(0, first, 0, 0, 0, group);
    w.SetLink(hd, 0, w.AddDg(0, cg, 0, 0, 0));
    return w.Image();
  }
  Mdf4Writer w{"VL"};
  uint32_t record_bytes;
  int64_t hd = 0;
};

CnFields Unsigned32() {
  CnFields fields;
  fields.bit_count = 32;
  return fields;
}

struct OpenFile {
  explicit OpenFile(std::vector<uint8_t> image)
      : file(std::make_shared<fixture::MemoryStreambuf>(std::move(image))), reader(file) {}
  std::vector<mdf::IChannel*> Channels() const {
    return reader.DataGroup(0)->ChannelGroups().at(0)->Channels();
  }
  std::shared_ptr<fixture::MemoryStreambuf> file;
  mdf::MdfReader reader;
};

// Every conversion reachable from `top`, each once.
void CollectConversions(const Cc4Block* top, std::unordered_set<const Cc4Block*>& seen) {
  if (top == nullptr || !seen.insert(top).second) return;
  CollectConversions(dynamic_cast<const Cc4Block*>(top->Inverse()), seen);
  for (const auto& reference : top->References()) {
    CollectConversions(dynamic_cast<const Cc4Block*>(reference.get()), seen);
  }
}

// Each level converts 5 through both of its references to the level below, so a reader that
// follows every link does 2^18 reads; the last level gives "five", or "other".
TEST(SharedBlocks, ConversionChainLinkingEachNextTwiceIsReadOncePerBlock) {
  constexpr int kDepth = 18;
  SharedFile file;
  CcFields table;
  table.type = 7;  // value to text
  table.values = {5.0};
  CcLinks links;
  links.references = {file.w.AddTx("five"), file.w.AddTx("other")};
  int64_t level = file.w.AddCc(links, table);
  for (int i = 0; i < kDepth; ++i) {
    links.references = {level, level};
    links.inverse = i % 2 == 0 ? level : 0;
    level = file.w.AddCc(links, table);
  }
  CnLinks channel;
  channel.conversion = level;
  const auto image = file.Finish(1, channel, Unsigned32());

  OpenFile open(image);
  const bool read = open.reader.ReadEverythingButData();
  // Each block read once (and its id once per link): following every link reads the last
  // level 2^18 times.
  EXPECT_LE(open.file->BytesRead(), 2 * open.file->Bytes().size());
  ASSERT_TRUE(read);

  const auto* top = dynamic_cast<const Cc4Block*>(open.Channels().at(0)->ChannelConversion());
  ASSERT_NE(top, nullptr);
  std::unordered_set<const Cc4Block*> conversions;
  CollectConversions(top, conversions);
  EXPECT_EQ(conversions.size(), kDepth + 1u);
  EXPECT_EQ(top->References()[0], top->References()[1]);

  std::string text;
  EXPECT_TRUE(top->ConvertValue(5.0, text));
  EXPECT_EQ(text, "five");
  EXPECT_TRUE(top->ConvertValue(6.0, text));
  EXPECT_EQ(text, "other");
}

// 1000 channels link one comment, unit, source, conversion and channel array; together they
// are far bigger than the budget allows per channel, so only sharing reads this file (one
// object each).
TEST(SharedBlocks, ManyChannelsShareTheirLinkedBlocks) {
  constexpr int kChannels = 1000;
  SharedFile file;
  CnLinks links;
  links.comment = file.w.AddMd("<CNcomment><TX>" + std::string(1 << 20, 'c') + "</TX></CNcomment>");
  links.unit = file.w.AddTx("km/h");
  links.source = file.w.AddSi(file.w.AddTx("bus"), 0, 0, 2, 2, 0);
  CcFields linear;
  linear.type = 1;
  linear.values = {1.0, 2.0};
  links.conversion = file.w.AddCc({}, linear);
  fixture::CaFields array;
  array.storage = 1;  // channel-group template: one cycle count per value
  array.dimensions = {100000};
  array.cycle_counts.assign(100000, 7);
  const fixture::AuxBlock block = fixture::CaBlock(array);
  links.composition = file.w.AddBlock(block.id, block.links, block.data);
  const auto image = file.Finish(kChannels, links, Unsigned32());

  OpenFile open(image);
  ASSERT_TRUE(open.reader.ReadEverythingButData());

  const auto channels = open.Channels();
  ASSERT_EQ(channels.size(), static_cast<size_t>(kChannels));
  const mdf::IChannel& first = *channels.front();
  ASSERT_NE(first.MetaData(), nullptr);
  ASSERT_NE(first.ChannelArray(), nullptr);
  EXPECT_EQ(first.ChannelArray()->CycleCounts().size(), 100000u);
  EXPECT_EQ(first.Unit(), "km/h");
  for (const mdf::IChannel* channel : channels) {
    EXPECT_EQ(channel->MetaData(), first.MetaData());
    EXPECT_EQ(channel->SourceInformation(), first.SourceInformation());
    EXPECT_EQ(channel->ChannelConversion(), first.ChannelConversion());
    EXPECT_EQ(channel->ChannelArray(), first.ChannelArray());
    EXPECT_EQ(channel->ArraySize(), 100000u);
    EXPECT_EQ(channel->Unit(), "km/h");
  }
}

// A conversion is read once per kind of channel value: a range table matches an integer
// channel's upper bound but not a float channel's.
TEST(SharedBlocks, ConversionSharedByIntegerAndFloatChannelsKeepsEachKind) {
  SharedFile file(8);
  CcFields ranges;
  ranges.type = 8;  // value range to text
  ranges.values = {0.0, 10.0};
  CcLinks links;
  links.references = {file.w.AddTx("low"), file.w.AddTx("other")};
  CnLinks integer;
  integer.conversion = file.w.AddCc(links, ranges);
  integer.name = file.w.AddTx("integer");
  CnFields float_fields;
  float_fields.data_type = 4;
  float_fields.bit_count = 32;
  float_fields.byte_offset = 4;
  CnLinks floating = integer;
  floating.name = file.w.AddTx("float");
  floating.next = file.w.AddCn(integer, Unsigned32());
  const auto image = file.Finish(1, floating, float_fields);

  OpenFile open(image);
  ASSERT_TRUE(open.reader.ReadEverythingButData());
  const auto channels = open.Channels();
  ASSERT_EQ(channels.size(), 2u);
  std::string text;
  ASSERT_EQ(channels[0]->Name(), "float");
  EXPECT_TRUE(channels[0]->ChannelConversion()->ConvertValue(10.0, text));
  EXPECT_EQ(text, "other");
  ASSERT_EQ(channels[1]->Name(), "integer");
  EXPECT_TRUE(channels[1]->ChannelConversion()->ConvertValue(10.0, text));
  EXPECT_EQ(text, "low");
}

TEST(SharedBlocks, BlocksLinkedBackOnThemselvesFailTheRead) {
  struct Case {
    const char* name;
    // Returns the conversion or composition link of the one channel.
    CnLinks (*links)(Mdf4Writer& w);
  };
  const Case cases[] = {
      {"conversion whose reference is itself",
       [](Mdf4Writer& w) {
         CcFields table;
         table.type = 7;
         table.values = {1.0};
         CcLinks links;
         links.references = {0, 0};
         CnLinks channel;
         channel.conversion = w.AddCc(links, table);
         w.SetLink(channel.conversion, 4, channel.conversion);
         return channel;
       }},
      {"conversion whose inverse is itself",
       [](Mdf4Writer& w) {
         CnLinks channel;
         channel.conversion = w.AddCc({}, {});
         w.SetLink(channel.conversion, 3, channel.conversion);
         return channel;
       }},
      {"two conversions each the other's inverse",
       [](Mdf4Writer& w) {
         const int64_t a = w.AddCc({}, {});
         CcLinks to_a;
         to_a.inverse = a;
         const int64_t b = w.AddCc(to_a, {});
         w.SetLink(a, 3, b);
         CnLinks channel;
         channel.conversion = a;
         return channel;
       }},
      {"array whose composition is itself",
       [](Mdf4Writer& w) {
         fixture::CaFields array;
         array.dimensions = {2};
         const fixture::AuxBlock block = fixture::CaBlock(array);
         CnLinks channel;
         channel.composition = w.AddBlock(block.id, block.links, block.data);
         w.SetLink(channel.composition, 0, channel.composition);
         return channel;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedFile file(64);
    const CnLinks links = c.links(file.w);
    const auto image = file.Finish(3, links, Unsigned32());
    fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
    OpenFile open(image);
    EXPECT_FALSE(open.reader.ReadEverythingButData());
    // The loop is not followed round: each block read once (and its id once per link).
    EXPECT_LE(open.file->BytesRead(), 2 * open.file->Bytes().size());
    EXPECT_FALSE(log.Texts().empty());
  }
}

// `groups` data groups of one channel group each, whose channels are `channels` blocks.
// Shared: every group links its own channel group and channel, and all of them one name text
// of `name_size` bytes. Hostile: every data group links the one channel group, so its chain
// of channels is read once per data group.
std::vector<uint8_t> ManyGroups(int groups, int channels, size_t name_size, bool hostile) {
  Mdf4Writer w("VL");
  const int64_t hd = w.AddHd({0, 0, 0, 0, 0, 0});
  const int64_t name = w.AddTx(std::string(name_size, 'n'));
  auto channel_group = [&] {
    CnLinks links;
    links.name = name;
    for (int i = 0; i < channels; ++i) links.next = w.AddCn(links, Unsigned32());
    fixture::CgFields fields;
    fields.data_bytes = 4;
    return w.AddCg(0, links.next, name, 0, 0, fields);
  };
  const int64_t one_group = hostile ? channel_group() : 0;
  int64_t next = 0;
  for (int i = 0; i < groups; ++i) {
    next = w.AddDg(next, hostile ? one_group : channel_group(), 0, 0, 0);
  }
  w.SetLink(hd, 0, next);
  return w.Image();
}

// The MDF 3 form: one data group whose `channels` channels share one long name.
std::vector<uint8_t> Mdf3SharedLongName(int channels, size_t name_size) {
  fixture::Mdf3Writer w;
  const int64_t hd = w.AddHd(0, 0, 0, 1);
  fixture::Mdf3Cn cn;
  cn.short_name = "short";
  cn.bits = 32;
  cn.long_name = static_cast<uint32_t>(w.AddTx(std::string(name_size, 'n')));
  int64_t next = 0;
  for (int i = 0; i < channels; ++i) next = w.AddCn(static_cast<uint32_t>(next), cn);
  const int64_t cg =
      w.AddCg(0, static_cast<uint32_t>(next), 0, 0, static_cast<uint16_t>(channels), 4, 0);
  w.SetLink(hd, 0, static_cast<uint32_t>(w.AddDg(0, static_cast<uint32_t>(cg), 0, 0, 1, 0)));
  return w.Image();
}

// A text or block linked from many places is charged to the read budget once per file
// position, so valid files of many owners open; a chain of blocks that each owner reads again
// still exhausts the budget, long before the work grows with the owners.
TEST(SharedBlocks, TheReadBudgetChargesEachSharedTextOnce) {
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    bool opens;
  };
  const Case cases[] = {
      {"4000 groups share a 4000-byte name", ManyGroups(4000, 1, 4000, false), true},
      {"100 channels share a 1 MiB name", ManyGroups(1, 100, 1 << 20, false), true},
      {"MDF 3: 4000 channels share a 60000-byte long name", Mdf3SharedLongName(4000, 60000), true},
      {"4000 groups link one group of 1000 channels", ManyGroups(4000, 1000, 8, true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
    OpenFile open(c.image);
    const fixture::MemoryStreambuf& file = *open.file;
    EXPECT_EQ(open.reader.ReadEverythingButData(), c.opens)
        << ::testing::PrintToString(log.Texts());
    if (!c.opens) {
      ASSERT_FALSE(log.Texts().empty());
      EXPECT_NE(log.Texts().back().find("linked too often"), std::string::npos);
    }
    // Every text is read once. The hostile chain stops within a few times the budget (8 bytes
    // per file byte and 4 MiB), not after the 640 MB its links reach.
    EXPECT_LT(file.BytesRead(), 4 * (8 * c.image.size() + (4u << 20))) << c.image.size();
    if (c.opens) {
      EXPECT_LT(file.BytesRead(), 2 * c.image.size());
    }
  }
}

// Keys that an unkeyed table of fixed, invertible hashes would put in one slot: the 64-bit
// mixes are undone from the slot back to the key. `home` is the slot in any table of up to
// 2^32 slots.
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

uint64_t InverseOf(uint64_t odd) {
  uint64_t inverse = odd;
  for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;  // Newton: doubles the bits right
  return inverse;
}

// The slot a text of eight bytes takes under the mix of eight bytes a step: multiply, fold the
// high bits down by 29, then fold the halves together.
uint32_t UnkeyedTextSlot(const std::string& text) {
  uint64_t word = 0;
  std::memcpy(&word, text.data(), 8);
  uint64_t hash = ((8 * kGolden) ^ word) * kGolden;
  hash ^= hash >> 29;
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// Eight-byte texts without a zero byte, all in slot `home` of UnkeyedTextSlot.
std::vector<std::string> CollidingTexts(size_t count, uint32_t home) {
  std::vector<std::string> texts;
  for (uint64_t high = 1; texts.size() < count; ++high) {
    const uint64_t hash = (high << 32) | (high ^ home);  // the halves fold to `home`
    const uint64_t mixed = hash ^ (hash >> 29) ^ (hash >> 58);
    const uint64_t word = (mixed * InverseOf(kGolden)) ^ (8 * kGolden);
    std::string text(8, '\0');
    std::memcpy(text.data(), &word, 8);
    if (text.find('\0') == std::string::npos) texts.push_back(text);
  }
  return texts;
}

// Positions all in slot `home` of a table hashing by the product's halves folded together.
std::vector<int64_t> CollidingPositions(size_t count, uint32_t home) {
  std::vector<int64_t> positions;
  for (uint64_t high = 1; positions.size() < count; ++high) {
    const uint64_t product = (high << 32) | (high ^ home);
    positions.push_back(static_cast<int64_t>(product * InverseOf(kGolden)));
  }
  return positions;
}

// The texts a read keeps are found by content and by position in work linear in their number,
// whatever texts and positions the file chose: keys that all share one slot of a fixed
// unkeyed hash (where every insert walks the whole run, 2 * 10^8 slots here) cost the same few
// probes each as plain ones.
TEST(SharedBlocks, TextLookupsStayLinearWhateverTheNamesAndPositions) {
  constexpr size_t kTexts = 20000;
  const std::vector<std::string> colliding = CollidingTexts(kTexts, 0x5a5a5);
  for (const std::string& text : colliding) ASSERT_EQ(UnkeyedTextSlot(text), 0x5a5a5u);
  std::vector<std::string> plain;
  for (size_t i = 0; i < kTexts; ++i) plain.push_back("CAN_DataFrame." + std::to_string(i));
  std::vector<int64_t> spread;
  for (size_t i = 0; i < kTexts; ++i) spread.push_back(static_cast<int64_t>(64 + 48 * i));

  struct Case {
    const char* what;
    const std::vector<std::string>& texts;
    std::vector<int64_t> positions;
  };
  const Case cases[] = {
      {"plain names", plain, spread},
      {"names in one slot of an unkeyed hash", colliding, spread},
      {"positions in one slot of an unkeyed hash", plain, CollidingPositions(kTexts, 0x3c3c3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mdf::detail::BlockCache cache(int64_t{1} << 40);
    for (size_t i = 0; i < kTexts; ++i) {
      ASSERT_EQ(cache.TextAt(c.positions[i]), nullptr);
      cache.AddText(c.positions[i], c.texts[i]);
      cache.AddText(c.positions[i] + 1, c.texts[i]);  // a second copy shares the first
    }
    for (size_t i = 0; i < kTexts; ++i) {
      const mdf::detail::SharedText* text = cache.TextAt(c.positions[i] + 1);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(static_cast<const std::string&>(*text), c.texts[i]);
    }
    // Five lookups and places a text, the tables' growth besides: a few slots each.
    EXPECT_LE(cache.Probes(), 40 * kTexts);
  }
}

}  // namespace
