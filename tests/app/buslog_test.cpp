// The bus-log reader on logger files from the fixture writer: which files it
// accepts, the identity it reads from the header, and the frames it extracts.
#include "app/buslog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "buslog_read.h"
#include "runtime/msglog.h"
#include "runtime/strm.h"
#include "support/logger_file_writer.h"
#include "support/mdf3_writer.h"

namespace {

using buslog_read::OpenLog;
using fixture::LogDataGroup;
using fixture::LogFrame;
using fixture::LogFrameKind;
using fixture::LoggerRecipe;
using fixture::LogGroup;

// Builds a CAN frame for the fixture writer from time, id, DLC and data. Every other field keeps
// its LogFrame default, so flags, bus and LIN fields stay unset unless a test sets them
// afterwards.
LogFrame Can(double time, uint32_t id, uint8_t dlc, std::vector<uint8_t> data) {
  LogFrame f;
  f.time = time;
  f.id = id;
  f.dlc = dlc;
  f.data = std::move(data);
  return f;
}

// Wraps one group into a recipe holding a single data group stored as Dt. All other recipe fields
// keep the writer's defaults, which the open tests treat as a logger file that is accepted.
LoggerRecipe OneGroup(LogGroup group) {
  LoggerRecipe recipe;
  recipe.data_groups.push_back({0, {std::move(group)}, fixture::Storage::Dt});
  return recipe;
}

// The baseline file for the open and info tests: one CAN data frame at 0.5 s, id 0x123, DLC 2,
// bytes 01 02.
LoggerRecipe SmallLog() { return OneGroup({LogFrameKind::CanData, {Can(0.5, 0x123, 2, {1, 2})}}); }

// Each case starts from the baseline and changes one header field. Acceptance is read only from
// whether OpenLog yields a file. The version cases bracket the accepted range: 4.11 and 4.20 pass,
// while 4.10 and 4.21 just outside fail.
TEST(BusLogOpen, AcceptsOnlyTheLoggersOwnFiles) {
  struct Case {
    const char* name;
    std::function<void(LoggerRecipe&)> change;
    bool accepted;
  };
  // Copied into a std::string so the padding lambda can append blanks to it; that lambda captures
  // it by reference.
  const std::string id = VANDREL_LOGGER_ID;
  const Case cases[] = {
      {"logger file 4.11", [](LoggerRecipe&) {}, true},
      {"version 4.20", [](LoggerRecipe& s) { s.version = 420; }, true},
      {"version 4.10", [](LoggerRecipe& s) { s.version = 410; }, false},
      {"version 4.21", [](LoggerRecipe& s) { s.version = 421; }, false},
      {"program id padded with blanks", [&](LoggerRecipe& s) { s.program_id = id + "   "; }, true},
      {"other program id", [](LoggerRecipe& s) { s.program_id = "ZZ"; }, false},
      {"other tool id", [](LoggerRecipe& s) { s.tool_id = "ZZ"; }, false},
      {"tool vendor named", [](LoggerRecipe& s) { s.tool_vendor = "Someone"; }, false},
      {"two file histories", [](LoggerRecipe& s) { s.file_histories = 2; }, false},
      {"no file history", [](LoggerRecipe& s) { s.file_histories = 0; }, false},
  };
  for (const Case& c : cases) {
    LoggerRecipe recipe = SmallLog();
    c.change(recipe);
    // The recipe is rebuilt per case, so one case's change never leaks into the next.
    OpenLog log(fixture::BuildLoggerImage(recipe));
    EXPECT_EQ(log.file() != nullptr, c.accepted) << c.name;
  }
}

TEST(BusLogOpen, RejectsStreamsWithoutAWholeMeasurement) {
  // A null stream must be refused before anything is read from it.
  EXPECT_EQ(BusLogFileOpen(nullptr, "none.mf4"), nullptr);

  std::vector<uint8_t> image = fixture::BuildLoggerImage(SmallLog());
  // 100 bytes of 'x' carry no MDF identification, so opening must fail.
  OpenLog text(std::vector<uint8_t>(100, 'x'));
  EXPECT_EQ(text.file(), nullptr) << "not an MDF file";

  // The first data group's link points past the end of the file: the tree
  // cannot be read whole, so nothing of it may be converted.
  std::vector<uint8_t> broken = image;
  // In MDF 4 the 64-byte identification block is followed by the header block. After that block's
  // 24-byte block header comes its first link, which points to the first data group.
  const size_t hd_first_dg = 64 + 24;
  const uint64_t outside = broken.size() + 800;
  // Writes the 64-bit link little-endian, one byte per step, so it lands 800 bytes beyond the end
  // of the image.
  for (int i = 0; i < 8; ++i) broken[hd_first_dg + i] = (uint8_t)(outside >> (8 * i));
  OpenLog bad_link(broken);
  EXPECT_EQ(bad_link.file(), nullptr) << "broken block tree";

  // Keeping only the first 200 bytes cuts the file before the header's blocks are complete.
  OpenLog cut(std::vector<uint8_t>(image.begin(), image.begin() + 200));
  EXPECT_EQ(cut.file(), nullptr) << "file cut inside the header";
}

// The library reads MDF 3, but the converter takes only the logger's MDF 4
// files: an MDF 3 file carrying the logger's program id is still refused.
TEST(BusLogOpen, RejectsMdf3FilesEvenWithTheLoggersProgramId) {
  // The MDF 3 identification block holds an 8-byte program identifier at offset 16. Resizing pads
  // the id with blanks to exactly 8 bytes (or cuts it), and it is written over that field.
  std::vector<uint8_t> image = fixture::BuildMdf3Sample().image;
  std::string program_id = VANDREL_LOGGER_ID;
  program_id.resize(8, ' ');
  std::copy(program_id.begin(), program_id.end(), image.begin() + 16);
  OpenLog log(image);
  EXPECT_EQ(log.file(), nullptr);
}

TEST(BusLogInfo, ReadsIdentityFromTheHeaderComment) {
  const std::string tree_start =
      "<HDcomment><TX>x</TX><common_properties><tree name=\"Device Information\">";
  const std::string tree_end = "</tree></common_properties></HDcomment>";
  auto entry = [](const std::string& name, const std::string& value) {
    return "<e name=\"" + name + "\">" + value + "</e>";
  };
  // The Case field comment, when empty, leaves the writer's default header comment in place. That
  // default yields serial 0000ABCD, session 3 and split 7.
  struct Case {
    const char* name;
    std::string comment;  // empty: the writer's own
    const char* serial;
    uint32_t session, split;
  };
  // Only entries inside the Device Information tree count, so the serial outside it gives an empty
  // serial and zeros. Numbers skip leading blanks and stop at the first letter: "  12ab" gives 12.
  // "x5" gives 0 because it starts with a letter. A repeated entry keeps the last value: 4 then 9
  // gives 9.
  const Case cases[] = {
      {"logger comment", "", "0000ABCD", 3, 7},
      {"serial outside the tree",
       "<HDcomment><common_properties>" + entry("serial number", "77") +
           "</common_properties></HDcomment>",
       "", 0, 0},
      {"numbers after blanks, letters after digits",
       tree_start + entry("serial number", "S1") + entry("session", "  12ab") +
           entry("split", "x5") + tree_end,
       "S1", 12, 0},
      {"later entry wins, no split",
       tree_start + entry("session", "4") + entry("session", "9") + tree_end, "", 9, 0},
  };
  for (const Case& c : cases) {
    LoggerRecipe recipe = SmallLog();
    recipe.header_comment = c.comment;
    OpenLog log(fixture::BuildLoggerImage(recipe));
    ASSERT_NE(log.file(), nullptr) << c.name;
    // Zeroed first, so fields the reader leaves alone compare as 0. The serial string is owned by
    // info and dropped after the checks.
    InputFileInfo info{};
    BusLogFileReadInfo(log.file(), &info);
    EXPECT_STREQ(sstr_cstr(&info.serial_number), c.serial) << c.name;
    EXPECT_EQ(info.session, c.session) << c.name;
    EXPECT_EQ(info.split, c.split) << c.name;
    sstr_drop(&info.serial_number);
  }
}

TEST(BusLogInfo, StartTimeKeepsWholeMicroseconds) {
  LoggerRecipe recipe = SmallLog();
  // 5000123456789 ns is 5000.123456789 s. The expected 5000.123456 shows the last three digits
  // (789) are cut off, not rounded up to .123457.
  recipe.start_ns = 5000123456789ULL;
  OpenLog log(fixture::BuildLoggerImage(recipe));
  ASSERT_NE(log.file(), nullptr);
  InputFileInfo info{};
  BusLogFileReadInfo(log.file(), &info);
  EXPECT_DOUBLE_EQ(info.start_time, 5000.123456);
  // Calls with a null file or a null output must return without touching anything.
  BusLogFileReadInfo(nullptr, &info);
  BusLogFileReadInfo(log.file(), nullptr);
}

TEST(BusLogInfo, ToolInfoGathersTheToolDescription) {
  OpenLog log(fixture::BuildLoggerImage(SmallLog()));
  ASSERT_NE(log.file(), nullptr);
  // The result is heap-allocated and owned by the caller, hence the delete below. The expected
  // values are the writer's defaults.
  BusLogToolInfo* info = BusLogFileReadToolInfo(log.file());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->tool_id, VANDREL_LOGGER_ID);
  EXPECT_EQ(info->tool_vendor, "");
  EXPECT_EQ(info->tool_version, "1.0");
  EXPECT_EQ(info->tx, "created");
  EXPECT_EQ(info->file_history_time, 1700000000000000000ULL);
  EXPECT_NE(info->header_comment.find("<e name=\"serial number\""), std::string::npos);
  EXPECT_NE(info->file_history_comment.find("<tool_id>"), std::string::npos);
  EXPECT_EQ(info->can_source_comment, "");
  delete info;
  EXPECT_EQ(BusLogFileReadToolInfo(nullptr), nullptr);
}

// One frame as text: time after the start, type, bus, id, flags, DLC and data.
std::string Describe(const BusFrame& f, double base) {
  char head[128];
  std::snprintf(head, sizeof head, "%.4f t%d c%u %08X ", f.time - base, (int)f.type,
                (unsigned)f.channel, (unsigned)f.id);
  std::string text = head;
  switch (f.type) {
    case BusFrameType::CanDataFrame:
    case BusFrameType::CanRemoteFrame:
      // Six fixed positions, each a letter when the flag is set or '-' when not: IDE, direction,
      // EDL, BRS, ESI, RTR. The DLC follows.
      text += std::string(f.can.ide ? "I" : "-") + (f.can.dir ? "T" : "-") +
              (f.can.edl ? "E" : "-") + (f.can.brs ? "B" : "-") + (f.can.esi ? "S" : "-") +
              (f.can.rtr ? "R" : "-") + " " + std::to_string(f.can.dlc);
      break;
    case BusFrameType::CanErrorFrame: text += "error " + std::to_string(f.error_type); break;
    // Every type not named above is printed as LIN: direction and received count.
    default:
      text += std::string(f.lin.dir ? "T" : "-") + " " + std::to_string(f.lin.received_count);
      break;
  }
  text += " :";
  // Data bytes follow the colon as uppercase hex pairs. An empty payload leaves just " :".
  for (int64_t i = 0; i < sstr_len(&f.data); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", (unsigned char)sstr_cstr(&f.data)[i]);
    text += byte;
  }
  return text;
}

// Mirrors the three stages ReadFrames reports: the file opened, a frame list was produced, and
// reading ran to the end without failure.
struct Extracted {
  bool opened = false;
  bool listed = false;
  bool complete = false;
  std::vector<std::string> frames;
};

Extracted Extract(const std::vector<uint8_t>& image, const LoggerRecipe& recipe) {
  Extracted out;
  // Nanoseconds to seconds, so each described time counts from recording start. A frame written at
  // 0.5 s prints as 0.5000.
  const double base = (double)recipe.start_ns * 1e-9;
  const buslog_read::FrameRead read = buslog_read::ReadFrames(
      image, [&](const BusFrame& f) { out.frames.push_back(Describe(f, base)); });
  out.opened = read.opened;
  out.listed = read.listed;
  out.complete = read.complete;
  return out;
}

Extracted Extract(const LoggerRecipe& recipe) {
  return Extract(fixture::BuildLoggerImage(recipe), recipe);
}

// Returns bytes 1..n, for example Counting(5) = 01 02 03 04 05.
std::vector<uint8_t> Counting(int n) {
  std::vector<uint8_t> bytes;
  for (int i = 1; i <= n; ++i) bytes.push_back((uint8_t)i);
  return bytes;
}

TEST(BusLogFrames, FillsFieldsByFrameKind) {
  LogFrame fd = Can(0.2, 0x7FF, 13, {1, 2, 3, 4, 5});
  fd.edl = fd.brs = fd.esi = fd.dir = true;
  LogFrame classic_long = Can(0.1, 0x123, 13, Counting(5));
  classic_long.ide = true;
  LogFrame remote = Can(0.3, 0x55, 3, {});
  remote.dir = true;
  LogFrame error;
  error.time = 0.4;
  error.bus = 2;
  error.error_type = 9;
  LogFrame lin;
  lin.time = 0.5;
  lin.id = 0x21;
  lin.received = 2;
  lin.data = Counting(8);
  lin.dir = true;

  struct Case {
    const char* name;
    LogGroup group;
    std::vector<std::string> frames;
  };
  // Classic DLC 13 with 5 bytes is padded to 8. IDE puts bit 31 on the id (0x123 becomes
  // 80000123). FD DLC 13 means 32 bytes: 5 given plus 27 zero bytes, which is 54 hex zeros. Error
  // type 9 is unknown and prints 0. LIN keeps 2 of its 8 bytes.
  const Case cases[] = {
      {"classic frame: DLC above 8 keeps 8 bytes, IDE sets bit 31",
       {LogFrameKind::CanData, {classic_long}},
       {"0.1000 t1 c1 80000123 I----- 13 :0102030405000000"}},
      {"CAN FD frame: DLC 13 gives 32 bytes",
       {LogFrameKind::CanData, {fd}},
       {"0.2000 t1 c1 000007FF -TEBS- 13 :0102030405" + std::string(54, '0')}},
      {"remote frame: zero bytes of its DLC and RTR",
       {LogFrameKind::CanRemote, {remote}},
       {"0.3000 t2 c1 00000055 -T---R 3 :000000"}},
      {"error frame: unknown error type is 0, no data",
       {LogFrameKind::CanError, {error}},
       {"0.4000 t3 c2 00000000 error 0 :"}},
      {"LIN frame: data cut to the received count",
       {LogFrameKind::Lin, {lin}},
       {"0.5000 t4 c1 00000021 T 2 :0102"}},
      {"direction converted to text: the raw number counts",
       {LogFrameKind::CanData, {fd}, fixture::Payload::Record, true},
       {"0.2000 t1 c1 000007FF -TEBS- 13 :0102030405" + std::string(54, '0')}},
      {"data bytes in signal data",
       {LogFrameKind::CanData, {classic_long, fd}, fixture::Payload::SignalData},
       {"0.1000 t1 c1 80000123 I----- 13 :0102030405000000",
        "0.2000 t1 c1 000007FF -TEBS- 13 :0102030405" + std::string(54, '0')}},
      {"non-bus group gives no frames", {LogFrameKind::Sensor, {lin}}, {}},
      {"two prefixes give no frames",
       {LogFrameKind::CanData, {fd}, fixture::Payload::Record, false, "CAN_RemoteFrame.Extra"},
       {}},
  };
  // Listing must succeed even for the groups that yield no frames, which is why listed is asserted
  // before the frame comparison.
  for (const Case& c : cases) {
    Extracted got = Extract(OneGroup(c.group));
    ASSERT_TRUE(got.listed) << c.name;
    EXPECT_TRUE(got.complete) << c.name;
    EXPECT_EQ(got.frames, c.frames) << c.name;
  }
}

// Frames from all groups are merged by time. On a tie at 3.0, id 2 from the first data group comes
// before id 4 from the second. The Sensor group's frame at 0.5 contributes nothing.
TEST(BusLogFrames, MergesGroupsByTimeEarlierGroupsFirst) {
  LoggerRecipe recipe;
  recipe.data_groups.push_back(
      {0, {{LogFrameKind::CanData, {Can(1.0, 1, 0, {}), Can(3.0, 2, 0, {})}}}});
  recipe.data_groups.push_back(
      {1,
       {{LogFrameKind::Sensor, {Can(0.5, 0, 0, {})}},
        {LogFrameKind::CanRemote, {Can(2.0, 3, 0, {}), Can(3.0, 4, 0, {})}}}});
  Extracted got = Extract(recipe);
  EXPECT_TRUE(got.complete);
  const std::vector<std::string> expected = {
      "1.0000 t1 c1 00000001 ------ 0 :",
      "2.0000 t2 c1 00000003 -----R 0 :",
      "3.0000 t1 c1 00000002 ------ 0 :",
      "3.0000 t2 c1 00000004 -----R 0 :",
  };
  EXPECT_EQ(got.frames, expected);
}

TEST(BusLogFrames, FileWithoutSamplesGivesAnEmptyList) {
  // A bus group with no samples still lists and completes, just with no frames.
  Extracted got = Extract(OneGroup({LogFrameKind::CanData, {}}));
  EXPECT_TRUE(got.listed);
  EXPECT_TRUE(got.complete);
  EXPECT_TRUE(got.frames.empty());
  // Each list call must accept null: read returns null, next returns null, and free does nothing.
  EXPECT_EQ(BusLogFileReadFrames(nullptr), nullptr);
  EXPECT_EQ(BusFrameListNext(nullptr), nullptr);
  BusFrameListFree(nullptr);
}

TEST(BusLogFrames, FailedReadKeepsTheFramesBeforeIt) {
  std::vector<LogFrame> frames;
  for (int i = 0; i < 30; ++i) frames.push_back(Can(i * 0.01, (uint32_t)i, 1, {(uint8_t)i}));
  LoggerRecipe recipe;
  // Thirty one-byte frames stored so that the writer splits the data into several compressed DZ
  // blocks; the test below asserts three.
  recipe.data_groups.push_back({0, {{LogFrameKind::CanData, frames}}, fixture::Storage::HlOverDl});
  std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  // Spoil the deflate data of the second of the three DZ blocks.
  int found = 0;
  // MDF 4 blocks start on 8-byte boundaries, so the scan steps by 8. found is only incremented
  // when the id matches, because the && short-circuits.
  for (size_t at = 0; at + 4 <= image.size(); at += 8) {
    if (std::string(image.begin() + at, image.begin() + at + 4) == "##DZ" && ++found == 2) {
      // A DZ block has its 24-byte block header and 24 bytes of fields before the deflate stream.
      // XOR-ing its first 16 bytes with 0x5A breaks inflation of that block only.
      for (size_t k = 24 + 24; k < 24 + 24 + 16; ++k) image[at + k] ^= 0x5A;
    }
  }
  ASSERT_EQ(found, 3);
  Extracted got = Extract(image, recipe);
  ASSERT_TRUE(got.opened);
  ASSERT_TRUE(got.listed);
  // The frames decoded before the broken block are still handed over, but complete reports that
  // reading stopped early.
  EXPECT_FALSE(got.complete);
  ASSERT_FALSE(got.frames.empty());
  EXPECT_LT(got.frames.size(), frames.size());
  EXPECT_EQ(got.frames.front(), "0.0000 t1 c1 00000000 ------ 1 :00");
  for (const std::string& frame : got.frames) EXPECT_NE(frame.find(" t1 "), std::string::npos);
}

// Collected lines from the log sink. They live in a global because CaptureLine is a plain function
// with an unused context pointer.
std::vector<std::string> g_lines;

// Copies exactly pos bytes of the message buffer, without relying on a terminator.
void CaptureLine(msglog_message* msg, void*) { g_lines.emplace_back(msg->buf, msg->pos); }

class BusLogLogTest : public ::testing::Test {
 protected:
  // Tests change msglog_output_level, so SetUp saves it and TearDown restores both the level and
  // stderr output. Otherwise later tests would log into g_lines.
  void SetUp() override {
    g_lines.clear();
    saved_level_ = msglog_output_level;
    msglog_set_output(0xFFFF, nullptr, CaptureLine);
  }
  void TearDown() override {
    msglog_set_output(0xFFFF, nullptr, msglog_output_stderr);
    msglog_output_level = saved_level_;
  }
  int saved_level_ = 0;
};

// A group with an unknown key still yields its frame. The unmapped key is logged once at output
// level 4 and not at all at level 5.
TEST_F(BusLogLogTest, UnmappedChannelIsReportedAtWarningLevelOnly) {
  LoggerRecipe recipe = OneGroup({LogFrameKind::CanData,
                                  {Can(0.1, 1, 1, {7})},
                                  fixture::Payload::Record,
                                  false,
                                  "CAN_DataFrame.Unknown"});
  for (int level : {4, 5}) {
    g_lines.clear();
    msglog_output_level = level;
    Extracted got = Extract(recipe);
    EXPECT_EQ(got.frames, std::vector<std::string>{"0.1000 t1 c1 00000001 ------ 1 :07"});
    int reported = 0;
    for (const std::string& line : g_lines) {
      if (line.find("Unmapped key: CAN_DataFrame.Unknown") != std::string::npos) ++reported;
    }
    EXPECT_EQ(reported, level == 4 ? 1 : 0) << level;
  }
}

}  // namespace
