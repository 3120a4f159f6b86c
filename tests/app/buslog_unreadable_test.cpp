// Frame fields read wherever their channel lies in the record, and fields
// whose values cannot be read: the frame is left out (never filled with
// zeros), the channel and the reason are logged once, every frame read whole
// is still given in order, and the list is not complete. Each case patches
// one field of a three-frame logger file.
#include "app/buslog.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "buslog_read.h"
#include "support/logger_file_writer.h"
#include "support/logger_image_map.h"
#include "support/msglog_capture.h"

namespace {

using fixture::LogFrame;
using fixture::LogFrameKind;
using fixture::LoggerRecipe;
using fixture::Payload;
using Image = std::vector<uint8_t>;

// Reading and patching the blocks of an image (blocks start 8-byte aligned).
uint64_t U64(const Image& image, size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | image.at(at + i);
  return value;
}

void Put(Image& image, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) image.at(at + i) = (uint8_t)(value >> (8 * i));
}

std::vector<size_t> Blocks(const Image& image, const char* id) {
  std::vector<size_t> found;
  for (size_t at = 0; at + 24 <= image.size(); at += 8) {
    if (std::equal(id, id + 4, image.begin() + at)) found.push_back(at);
  }
  return found;
}

size_t LinkAt(size_t block, size_t index) { return block + 24 + 8 * index; }

size_t Link(const Image& image, size_t block, size_t index) {
  return (size_t)U64(image, LinkAt(block, index));
}

// Start of the block's data section, behind its links.
size_t Fields(const Image& image, size_t block) {
  return block + 24 + 8 * (size_t)U64(image, block + 16);
}

std::string Text(const Image& image, size_t tx) {
  std::string text;
  for (size_t at = tx + 24; at < image.size() && image[at] != 0; ++at) text += (char)image[at];
  return text;
}

// The channel (CN) or the channel group (CG) whose name is `name`.
size_t Named(const Image& image, const char* id, const std::string& name) {
  for (size_t block : Blocks(image, id)) {
    size_t tx = Link(image, block, 2);
    if (tx != 0 && Text(image, tx) == name) return block;
  }
  throw std::runtime_error("no block named " + name);
}

size_t VlsdGroup(const Image& image) {
  for (size_t cg : Blocks(image, "##CG")) {
    if (image[Fields(image, cg) + 16] & 1) return cg;
  }
  throw std::runtime_error("no VLSD group");
}

// CN fields behind the links.
const size_t kDataType = 2, kBitOffset = 3, kByteOffset = 4, kBitCount = 8;

LoggerRecipe ThreeFrames(Payload payload) {
  auto frame = [](double time, uint32_t id, std::vector<uint8_t> data) {
    LogFrame f;
    f.time = time;
    f.id = id;
    f.dlc = (uint8_t)data.size();
    f.data = std::move(data);
    return f;
  };
  LoggerRecipe recipe;
  recipe.data_groups.push_back(
      {payload == Payload::VlsdGroup ? (uint8_t)1 : (uint8_t)0,
       {{LogFrameKind::CanData,
         {frame(0.1, 0x101, {0x11, 0x22, 0x33, 0x44}), frame(0.2, 0x102, {0x55, 0x66}),
          frame(0.3, 0x103, {0x77, 0x88, 0x99})},
         payload,
         true}},
       fixture::Storage::Dt});
  return recipe;
}

struct Result {
  std::vector<std::string> frames;  // "ID:data"
  bool complete = false;
  std::vector<std::string> lines;
};

// The frames, and the lines logged at `level` and above.
Result Convert(const Image& image, int level = 5) {
  Result out;
  fixture::MsglogCapture capture(level);
  const buslog_read::FrameRead read = buslog_read::ReadFrames(image, [&](const BusFrame& f) {
    char id[16];
    snprintf(id, sizeof id, "%X:", f.id);
    std::string text = id;
    for (int64_t i = 0; i < sstr_len(&f.data); ++i) {
      char byte[4];
      snprintf(byte, sizeof byte, "%02X", (unsigned char)sstr_cstr(&f.data)[i]);
      text += byte;
    }
    out.frames.push_back(text);
  });
  EXPECT_TRUE(read.opened);
  EXPECT_TRUE(read.listed);
  out.complete = read.complete;
  out.lines = capture.lines;
  return out;
}

// Lines that start with `start` and end with the count of frames left out.
int LinesNaming(const Result& result, const std::string& start, size_t left_out) {
  const std::string end = "(" + std::to_string(left_out) + " frames left out)";
  return (int)std::count_if(result.lines.begin(), result.lines.end(), [&](const std::string& line) {
    return line.rfind(start, 0) == 0 && line.size() >= end.size() &&
           line.compare(line.size() - end.size(), end.size(), end) == 0;
  });
}

const std::string kFirst = "101:11223344", kSecond = "102:5566", kThird = "103:778899";

TEST(BusLogUnreadable, UnchangedFilesGiveEveryFrame) {
  for (Payload payload : {Payload::Record, Payload::SignalData, Payload::VlsdGroup}) {
    Result got = Convert(fixture::BuildLoggerImage(ThreeFrames(payload)));
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.frames, (std::vector<std::string>{kFirst, kSecond, kThird}));
    EXPECT_TRUE(got.lines.empty());
  }
}

TEST(BusLogUnreadable, FramesWithAnUnreadableValueAreLeftOut) {
  struct Case {
    const char* name;
    Payload payload;
    std::function<void(Image&)> patch;
    const char* channel;
    std::vector<std::string> frames;
  };
  auto data_link = [](Image& image, std::function<size_t(const Image&)> target) {
    size_t cn = Named(image, "##CN", "CAN_DataFrame.DataBytes");
    Put(image, LinkAt(cn, 5), target(image), 8);
  };
  // The VLSD offset stored in record `index` (one group, no record ids).
  auto offset_of_record = [](Image& image, size_t index, uint64_t offset) {
    size_t cn = Named(image, "##CN", "CAN_DataFrame.DataBytes");
    size_t cg = Named(image, "##CG", "CAN_DataFrame");
    size_t record = (size_t)U64(image, Fields(image, cg) + 24) & 0xFFFFFFFF;
    size_t dt = Blocks(image, "##DT").at(0);
    size_t byte_offset = (size_t)U64(image, Fields(image, cn) + kByteOffset) & 0xFFFFFFFF;
    Put(image, dt + 24 + index * record + byte_offset, offset, 4);
  };
  auto channel_field = [](const char* channel, size_t field, uint64_t value, int bytes) {
    return [=](Image& image) {
      Put(image, Fields(image, Named(image, "##CN", channel)) + field, value, bytes);
    };
  };
  const Case cases[] = {
      {"first signal-data entry 0xFFFFFFF0 long",
       Payload::SignalData,
       [](Image& image) { Put(image, Blocks(image, "##SD").at(0) + 24, 0xFFFFFFF0, 4); },
       "CAN_DataFrame.DataBytes",
       {kSecond, kThird}},
      {"VLSD offset beyond the signal data",
       Payload::SignalData,
       [&](Image& image) { offset_of_record(image, 1, 0x7FFFFFFF); },
       "CAN_DataFrame.DataBytes",
       {kFirst, kThird}},
      {"VLSD offset inside a value",
       Payload::SignalData,
       [&](Image& image) { offset_of_record(image, 1, 2); },
       "CAN_DataFrame.DataBytes",
       {kFirst, kThird}},
      {"signal data link at the DT block",
       Payload::SignalData,
       [&](Image& image) {
         data_link(image, [](const Image& i) { return Blocks(i, "##DT").at(0); });
       },
       "CAN_DataFrame.DataBytes",
       {}},
      {"signal data link 0",
       Payload::SignalData,
       [&](Image& image) { data_link(image, [](const Image&) { return 0; }); },
       "CAN_DataFrame.DataBytes",
       {}},
      {"signal data link at a TX block",
       Payload::SignalData,
       [&](Image& image) {
         data_link(image, [](const Image& i) {
           return Link(i, Named(i, "##CN", "CAN_DataFrame.DataBytes"), 2);
         });
       },
       "CAN_DataFrame.DataBytes",
       {}},
      {"signal data link at the channel's own group",
       Payload::SignalData,
       [&](Image& image) {
         data_link(image, [](const Image& i) { return Named(i, "##CG", "CAN_DataFrame"); });
       },
       "CAN_DataFrame.DataBytes",
       {}},
      {"VLSD group with cycle count 0",
       Payload::VlsdGroup,
       [](Image& image) { Put(image, Fields(image, VlsdGroup(image)) + 8, 0, 8); },
       "CAN_DataFrame.DataBytes",
       {}},
      {"VLSD group with cycle count 1",
       Payload::VlsdGroup,
       [](Image& image) { Put(image, Fields(image, VlsdGroup(image)) + 8, 1, 8); },
       "CAN_DataFrame.DataBytes",
       {kFirst}},
      {"ID at byte offset 1000 of its record",
       Payload::Record,
       channel_field("CAN_DataFrame.ID", kByteOffset, 1000, 4),
       "CAN_DataFrame.ID",
       {}},
      {"fixed data bytes at byte offset 1000",
       Payload::Record,
       channel_field("CAN_DataFrame.DataBytes", kByteOffset, 1000, 4),
       "CAN_DataFrame.DataBytes",
       {}},
      {"DLC as a float of 4 bits",
       Payload::Record,
       [&](Image& image) {
         channel_field("CAN_DataFrame.DLC", kDataType, 4, 1)(image);
         channel_field("CAN_DataFrame.DLC", kBitCount, 4, 4)(image);
       },
       "CAN_DataFrame.DLC",
       {}},
      {"time as a float of 24 bits",
       Payload::Record,
       [&](Image& image) {
         channel_field("Timestamp", kDataType, 4, 1)(image);
         channel_field("Timestamp", kBitCount, 24, 4)(image);
       },
       "Timestamp",
       {}},
      {"time of data type 15",
       Payload::Record,
       channel_field("Timestamp", kDataType, 15, 1),
       "Timestamp",
       {}},
      {"time with an algebraic conversion",
       Payload::Record,
       [](Image& image) {
         // The direction's conversion, turned algebraic, serves the time.
         size_t cc = Link(image, Named(image, "##CN", "CAN_DataFrame.Dir"), 4);
         image.at(Fields(image, cc)) = 3;
         Put(image, LinkAt(Named(image, "##CN", "Timestamp"), 4), cc, 8);
       },
       "Timestamp",
       {}},
  };
  for (const Case& c : cases) {
    LoggerRecipe recipe = ThreeFrames(c.payload);
    Image image = fixture::BuildLoggerImage(recipe);
    c.patch(image);
    Result got = Convert(image);
    EXPECT_FALSE(got.complete) << c.name;
    EXPECT_EQ(got.frames, c.frames) << c.name;
    EXPECT_EQ(LinesNaming(got, "Channel " + std::string(c.channel) + " cannot be read: ",
                          3 - c.frames.size()),
              1)
        << c.name;
    // Above their level the lines are not written at all.
    Result quiet = Convert(image, 6);
    EXPECT_EQ(quiet.frames, c.frames) << c.name;
    EXPECT_TRUE(quiet.lines.empty()) << c.name;
  }
}

// Records that cannot be read end their group with one line, which counts the
// frames the cycle count promised but the data did not give.
TEST(BusLogUnreadable, RecordsThatCannotBeReadAreCountedOnOneLine) {
  struct Case {
    const char* name;
    std::function<void(Image&)> patch;
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {"record id size 3",
       [](Image& image) { image.at(Fields(image, Blocks(image, "##DG").at(0))) = 3; },
       {}},
      {"the data block cut after the first record",
       [](Image& image) {
         const size_t cg = Named(image, "##CG", "CAN_DataFrame");
         const uint64_t record = U64(image, Fields(image, cg) + 24) & 0xFFFFFFFF;
         Put(image, Blocks(image, "##DT").at(0) + 8, 24 + record + 1, 8);
       },
       {kFirst}},
  };
  for (const Case& c : cases) {
    Image image = fixture::BuildLoggerImage(ThreeFrames(Payload::Record));
    c.patch(image);
    Result got = Convert(image);
    EXPECT_FALSE(got.complete) << c.name;
    EXPECT_EQ(got.frames, c.frames) << c.name;
    EXPECT_EQ(got.lines.size(), 1u) << c.name;
    EXPECT_EQ(LinesNaming(got, "Records of channel group ", 3 - c.frames.size()), 1) << c.name;
    EXPECT_TRUE(Convert(image, 6).lines.empty()) << c.name;
  }
}

// A file that ends 7 bytes into a record, as when a logger loses power, in every way its
// records may be stored: two CAN groups whose frames alternate in time, their records stored
// group after group, so the second group's first frame makes the pass go through the first
// group's records, which wait to be read. Every record whole in the data is still given, and
// each group's missing frames are counted on its line.
TEST(BusLogUnreadable, EveryRecordBeforeACutIsGiven) {
  constexpr size_t kFrames = 12000, kWhole = 11880, kRecordBytes = 25;
  const auto frame_text = [](uint32_t group, uint32_t i) {
    char text[32];
    snprintf(text, sizeof text, "%X:", 0x100 * (group + 1) + i % 0x100);
    std::string line = text;
    for (int k = 0; k < 8; ++k) {
      snprintf(text, sizeof text, "%02X", (unsigned)(uint8_t)i);
      line += text;
    }
    return line;
  };
  fixture::LogDataGroup dg;
  dg.record_id_size = 1;
  dg.records_by_time = false;
  for (uint32_t g = 0; g < 2; ++g) {
    fixture::LogGroup group;
    for (uint32_t i = 0; i < kFrames; ++i) {
      LogFrame f;
      f.time = (2 * i + g) * 1e-3;
      f.id = 0x100 * (g + 1) + i % 0x100;
      f.dlc = 8;
      f.data.assign(8, (uint8_t)i);
      group.frames.push_back(f);
    }
    dg.groups.push_back(group);
  }
  std::vector<std::string> whole;
  for (uint32_t i = 0; i < kWhole; ++i) whole.push_back(frame_text(0, i));
  const size_t records_end = kWhole * kRecordBytes + 7;

  struct Case {
    const char* name;
    fixture::Storage storage;
    bool file_cut;  // else the blocks hold the records up to the cut
  };
  const Case cases[] = {
      {"a DT block cut by the file's end", fixture::Storage::Dt, true},
      {"DT blocks under a DL", fixture::Storage::DtList, false},
      {"a DZ block", fixture::Storage::Dz, false},
      {"DZ blocks", fixture::Storage::DzBlocks, false},
      {"transposed DZ blocks", fixture::Storage::DzTransposedBlocks, false},
      {"an HL over DZ blocks", fixture::Storage::HlOverDl, false},
  };
  for (const Case& c : cases) {
    LoggerRecipe recipe;
    recipe.data_groups = {dg};
    recipe.data_groups[0].storage = c.storage;
    if (!c.file_cut) recipe.data_groups[0].records_end = records_end;
    Image image = fixture::BuildLoggerImage(recipe);
    // The records are the last bytes of the file.
    if (c.file_cut) image.resize(image.size() - (2 * kFrames * kRecordBytes - records_end));
    Result got = Convert(image);
    EXPECT_FALSE(got.complete) << c.name;
    EXPECT_EQ(got.frames.size(), kWhole) << c.name;
    EXPECT_TRUE(got.frames == whole) << c.name;
    EXPECT_EQ(got.lines.size(), 2u) << c.name;
    EXPECT_EQ(LinesNaming(got, "Records of channel group ", kFrames - kWhole), 1) << c.name;
    EXPECT_EQ(LinesNaming(got, "Records of channel group ", kFrames), 1) << c.name;
  }
}

// The bits of a field read one by one: a big-endian field is the little-endian
// field over its touched bytes in reversed order.
uint64_t FieldBits(const uint8_t* record, size_t byte_offset, unsigned bit_offset,
                   unsigned bit_count, bool big_endian) {
  const size_t touched = (bit_offset + bit_count + 7) / 8;
  std::vector<uint8_t> bytes(record + byte_offset, record + byte_offset + touched);
  if (big_endian) std::reverse(bytes.begin(), bytes.end());
  uint64_t value = 0;
  for (unsigned i = 0; i < bit_count && i < 64; ++i) {
    const unsigned bit = bit_offset + i;
    value |= (uint64_t)((bytes[bit / 8] >> (bit % 8)) & 1) << i;
  }
  return value;
}

TEST(BusLogFields, ValuesAreReadWhereverTheyLieInTheRecord) {
  // The identifier channel moved over the unchanged records: at the record's start and end,
  // where eight bytes from its first byte still lie in the record or no longer do, and where
  // its bits fit one 64-bit word or spill into a ninth byte. Identifiers keep 32 bits.
  struct Case {
    int byte_offset;  // from the record's end when negative
    unsigned bit_offset, bit_count;
    bool big_endian;
  };
  const Case cases[] = {
      {9, 0, 29, false},  {-8, 0, 32, false}, {-7, 0, 32, false}, {-5, 3, 29, false},
      {-8, 7, 57, false}, {-9, 7, 58, false}, {0, 0, 64, false},  {1, 5, 40, false},
      {-1, 0, 8, false},  {9, 0, 29, true},   {-3, 2, 20, true},  {-8, 4, 32, true},
  };
  const Image original = fixture::BuildLoggerImage(ThreeFrames(Payload::Record));
  const uint32_t record_bytes = fixture::MapDataGroups(original).front().groups.at(0).record_bytes;
  const size_t records =
      (size_t)fixture::DataOf(original, (int64_t)Blocks(original, "##DT").at(0)).first;
  const std::string payloads[] = {kFirst.substr(4), kSecond.substr(4), kThird.substr(4)};
  for (const Case& c : cases) {
    const size_t byte_offset =
        c.byte_offset < 0 ? record_bytes - (size_t)-c.byte_offset : (size_t)c.byte_offset;
    const std::string name = std::to_string(c.byte_offset) + "/" + std::to_string(c.bit_offset) +
                             "/" + std::to_string(c.bit_count) + (c.big_endian ? " BE" : " LE");
    Image image = original;
    const size_t id = Fields(image, Named(image, "##CN", "CAN_DataFrame.ID"));
    Put(image, id + kDataType, c.big_endian ? 1 : 0, 1);
    Put(image, id + kBitOffset, c.bit_offset, 1);
    Put(image, id + kByteOffset, byte_offset, 4);
    Put(image, id + kBitCount, c.bit_count, 4);
    std::vector<std::string> expected;
    for (size_t k = 0; k < 3; ++k) {
      const uint64_t bits = FieldBits(image.data() + records + k * record_bytes, byte_offset,
                                      c.bit_offset, c.bit_count, c.big_endian);
      char text[16];
      snprintf(text, sizeof text, "%X:", (unsigned)(bits & 0xFFFFFFFF));
      expected.push_back(text + payloads[k]);
    }
    Result got = Convert(image);
    EXPECT_TRUE(got.complete) << name;
    EXPECT_EQ(got.frames, expected) << name;
  }
}

}  // namespace
