// The built converter on logger files from the fixture writer: the whole
// trace file, byte for byte, for every way a logger stores the same frames,
// and the result of damaged inputs.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "support/container_writer.h"
#include "support/logger_file_writer.h"
#include "support/mdf4_aux_writer.h"

namespace {

using namespace cli_test;
using fixture::BlocksOf;
using fixture::LogDataGroup;
using fixture::LogFrame;
using fixture::LogFrameKind;
using fixture::LoggerRecipe;
using fixture::LogGroup;
using fixture::Payload;
using fixture::Storage;

LogFrame Frame(double time, uint32_t id, uint8_t dlc, std::vector<uint8_t> data,
               const std::string& flags = "") {
  LogFrame f;
  f.time = time;
  f.id = id;
  f.dlc = dlc;
  f.data = std::move(data);
  auto has = [&](char c) { return flags.find(c) != std::string::npos; };
  f.ide = has('I');
  f.dir = has('T');
  f.edl = has('E');
  f.brs = has('B');
  f.esi = has('S');
  if (has('2')) f.bus = 2;
  return f;
}

// n bytes counting up from first, e.g. Bytes(3, 0x20) gives 20 21 22.
std::vector<uint8_t> Bytes(int n, uint8_t first = 0x10) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) out.push_back((uint8_t)(first + i));
  return out;
}

// CAN data frames: classic with standard and extended ids, both directions,
// DLC 0 and a classic DLC above 8, CAN FD with every BRS/ESI combination.
std::vector<LogFrame> DataFrames() {
  // Listed in time order. These are trace rows 1, 2, 4, 5, 6, 7, 8, 9 and 11, with the second data
  // group's remote frames between them.
  return {
      Frame(0.0000, 0x123, 8, Bytes(8), ""),
      Frame(0.0010, 0x18FEF100, 3, {0xAA, 0xBB, 0xCC}, "IT"),
      Frame(0.0020, 0x7FF, 0, {}, "2"),
      Frame(0.0030, 0x456, 12, Bytes(8, 0x20), "T"),
      Frame(0.0040, 0x100, 9, Bytes(12, 0x30), "EBS"),
      Frame(0.0050, 0x101, 10, Bytes(16, 0x40), "EB"),
      Frame(0.0060, 0x1ABCDE, 15, Bytes(64, 0x80), "IES2"),
      Frame(0.0070, 0x102, 2, {0x01, 0x02}, "E"),
      Frame(0.0125, 0x103, 8, Bytes(8, 0x50), "T"),
  };
}

// A remote request carries no data bytes; dlc is the length it asks for.
LogFrame Remote(double time, uint32_t id, uint8_t dlc, const std::string& flags = "") {
  return Frame(time, id, dlc, {}, flags);
}

// LIN frames never reach the CAN trace: neither expected trace holds them.
LogFrame Lin(double time, uint32_t id) {
  LogFrame f = Frame(time, id, 0, {1, 2, 3, 4});
  f.received = 4;
  return f;
}

// Error frames (error type 2) are also left out of both expected traces.
LogFrame Error(double time) {
  LogFrame f = Frame(time, 0, 0, {});
  f.error_type = 2;
  return f;
}

// Data frames in the first data group; remote, LIN and error frames, in time
// between them, in a second one.
LoggerRecipe BaseRecipe() {
  LoggerRecipe recipe;
  // The leading number is the record id size: none for the lone group, one byte where three groups
  // share the second data group.
  recipe.data_groups.push_back({0, {{LogFrameKind::CanData, DataFrames()}}, Storage::Dt});
  recipe.data_groups.push_back(
      {1,
       {{LogFrameKind::CanRemote, {Remote(0.0015, 0x200, 4), Remote(0.0070, 0x1234567, 0, "IT")}},
        {LogFrameKind::Lin, {Lin(0.0025, 0x21), Lin(0.0090, 0x22)}},
        {LogFrameKind::CanError, {Error(0.0035)}}},
       Storage::Dt});
  return recipe;
}

// Times are milliseconds after the first frame, so 0.0015 s is 1.500. The classic frame 0456 has
// DLC 12 but shows its 8 bytes. At 7 ms the data group's FD frame comes before the other group's
// remote frame.
const char kTraceV2[] =
    ";$FILEVERSION=2.1\n"
    ";$STARTTIME=45244.9259273548\n"
    ";$COLUMNS=N,O,T,B,I,d,L,D\n"
    "      1         0.000 DT 1     0123 Rx 8    10 11 12 13 14 15 16 17\n"
    "      2         1.000 DT 1 18FEF100 Tx 3    AA BB CC\n"
    "      3         1.500 RR 1     0200 Rx 4    \n"
    "      4         2.000 DT 2     07FF Rx 0    \n"
    "      5         3.000 DT 1     0456 Tx 12   20 21 22 23 24 25 26 27\n"
    "      6         4.000 BI 1     0100 Rx 9    30 31 32 33 34 35 36 37 38 39 3A 3B\n"
    "      7         5.000 FB 1     0101 Rx 10   40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F\n"
    "      8         6.000 FE 2 001ABCDE Rx 15   80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F "
    "90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD "
    "AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF\n"
    "      9         7.000 FD 1     0102 Rx 2    01 02\n"
    "     10         7.000 RR 1 01234567 Tx 0    \n"
    "     11        12.500 DT 1     0103 Tx 8    50 51 52 53 54 55 56 57\n";

// Version 1 lists only classic CAN frames: the four FD rows are gone and the rest are renumbered.
// Remote frames show as RTR. There is no bus column, so the bus-2 frame 07FF still appears.
const char kTraceV1[] =
    ";$FILEVERSION=1.1\n"
    ";$STARTTIME=45244.9259273548\n"
    "     1)         0.0 Rx        0123 8  10 11 12 13 14 15 16 17\n"
    "     2)         1.0 Tx    18FEF100 3  AA BB CC\n"
    "     3)         1.5 Rx        0200 4  RTR\n"
    "     4)         2.0 Rx        07FF 0  \n"
    "     5)         3.0 Tx        0456 12  20 21 22 23 24 25 26 27\n"
    "     6)         7.0 Tx    01234567 0  RTR\n"
    "     7)        12.5 Tx        0103 8  50 51 52 53 54 55 56 57\n";

// The header and the given frame rows of kTraceV2 (counted from 1), numbered anew.
std::string TraceV2Rows(std::initializer_list<int> rows) {
  std::vector<std::string> lines;
  std::istringstream all(kTraceV2);
  for (std::string line; std::getline(all, line);) lines.push_back(line + "\n");
  std::string trace = lines[0] + lines[1] + lines[2];
  int number = 0;
  for (const int row : rows) {
    const std::string text = std::to_string(++number);
    // substr(7) drops the old counter, which is right-aligned in 7 columns. For rows {1, 2, 3, 4,
    // 10}, row 10 is written with counter "      5".
    trace += std::string(7 - text.size(), ' ') + text + lines.at(2 + row).substr(7);
  }
  return trace;
}

struct Converted {
  RunResult run;
  std::string trace;  // "<none>" when no trace file was left
  // Checked after the run, so a test sees whether --delete-converted removed the input.
  bool input_kept = false;
};

// Writes the bytes as dir/name, converts them with the extra arguments and
// returns the trace written next to it.
Converted Convert(const std::string& test, const std::vector<uint8_t>& bytes,
                  const std::vector<std::string>& args = {}, const std::string& name = "log.mf4") {
  fs::path dir = scratch_dir("buslog_" + test);
  write_file(dir / name, std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> all = args;
  all.push_back(name);
  Converted out;
  out.run = run_vandrel(all, dir);
  // The trace is named after the input's stem, e.g. log.mf4 gives log_CAN.trc.
  fs::path trace = dir / (fs::path(name).stem().string() + "_CAN.trc");
  out.trace = fs::exists(trace) ? read_file(trace) : "<none>";
  out.input_kept = fs::exists(dir / name);
  return out;
}

TEST(BusLogEndToEnd, WritesTheCanFramesOfALoggerFile) {
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(BaseRecipe());
  Converted v2 = Convert("v2", image);
  EXPECT_EQ(v2.run.code, 0) << v2.run.err;
  EXPECT_EQ(v2.trace, kTraceV2);
  // The same image must also give the version 1 trace when that format is requested.
  Converted v1 = Convert("v1", image, {"--trace-format=version1"});
  EXPECT_EQ(v1.run.code, 0) << v1.run.err;
  EXPECT_EQ(v1.trace, kTraceV1);
}

TEST(BusLogEndToEnd, EveryStorageOfTheSameFramesGivesTheSameTrace) {
  struct Case {
    const char* name;
    std::function<void(LoggerRecipe&)> change;
  };
  // The data frames' group and data group.
  auto data = [](LoggerRecipe& s) -> LogDataGroup& { return s.data_groups[0]; };
  // Puts a sensor group before the CAN group, which makes record ids of the given width necessary.
  // Its samples at 0.5 ms and 20 ms must not show up in the trace.
  auto with_sensor = [&](uint8_t id_size) {
    return [=](LoggerRecipe& s) {
      LogDataGroup& dg = data(s);
      dg.record_id_size = id_size;
      LogGroup sensor{LogFrameKind::Sensor, {Frame(0.0005, 0, 0, {}), Frame(0.02, 0, 0, {})}};
      dg.groups.insert(dg.groups.begin(), sensor);
    };
  };
  const Case cases[] = {
      {"record ids of 1 byte, non-bus group first", with_sensor(1)},
      {"record ids of 2 bytes", with_sensor(2)},
      {"record ids of 8 bytes", with_sensor(8)},
      {"data bytes in signal data",
       [&](LoggerRecipe& s) { data(s).groups[0].payload = Payload::SignalData; }},
      {"data bytes in a VLSD group",
       [&](LoggerRecipe& s) {
         // The VLSD group's records share the data group with the CAN records, so record ids tell
         // them apart.
         data(s).record_id_size = 1;
         data(s).groups[0].payload = Payload::VlsdGroup;
       }},
      {"DT blocks in a list", [&](LoggerRecipe& s) { data(s).storage = Storage::DtList; }},
      {"DZ block", [&](LoggerRecipe& s) { data(s).storage = Storage::Dz; }},
      {"DZ block with transposition",
       [&](LoggerRecipe& s) { data(s).storage = Storage::DzTransposed; }},
      {"HL over a DL of DZ blocks", [&](LoggerRecipe& s) { data(s).storage = Storage::HlOverDl; }},
      {"VLSD group compressed under HL",
       [&](LoggerRecipe& s) {
         // The same VLSD layout, compressed under an HL block with two-byte record ids.
         data(s).record_id_size = 2;
         data(s).groups[0].payload = Payload::VlsdGroup;
         data(s).storage = Storage::HlOverDl;
       }},
      {"unfinalized file", [](LoggerRecipe& s) { s.unfinalized = true; }},
      {"Dir converted to Rx/Tx texts",
       [&](LoggerRecipe& s) {
         data(s).groups[0].dir_as_text = true;
         // The second data group's first group is the remote group, so its direction is converted
         // to text as well.
         s.data_groups[1].groups[0].dir_as_text = true;
       }},
      {"version 4.20", [](LoggerRecipe& s) { s.version = 420; }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh recipe, so changes never accumulate from one case to the next.
    LoggerRecipe recipe = BaseRecipe();
    c.change(recipe);
    Converted got = Convert("storage", fixture::BuildLoggerImage(recipe));
    EXPECT_EQ(got.run.code, 0) << c.name << "\n" << got.run.err;
    EXPECT_EQ(got.trace, kTraceV2) << c.name;
  }
}

TEST(BusLogEndToEnd, ContainersAroundALoggerFileGiveTheSameTrace) {
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(BaseRecipe());
  Converted compressed =
      Convert("mfc", testsupport::make_compressed_container(image), {}, "log.mfc");
  EXPECT_EQ(compressed.run.code, 0) << compressed.run.err;
  EXPECT_EQ(compressed.trace, kTraceV2);

  fs::path dir = scratch_dir("buslog_mfe");
  // The password file sits in the run's folder. Its key is the first value of the logger identity
  // that RepeatedLoggerIdentityIsReported reports.
  write_file(dir / "passwords.json", "{\"0000ABCD\": \"logger secret\"}\n");
  write_file(dir / "log.mfe", [&] {
    auto bytes = testsupport::make_encrypted_container(image, "logger secret");
    return std::string(bytes.begin(), bytes.end());
  }());
  RunResult run = run_vandrel({"log.mfe"}, dir);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(read_file(dir / "log_CAN.trc"), kTraceV2);
}

TEST(BusLogEndToEnd, RepeatedLoggerIdentityIsReported) {
  fs::path dir = scratch_dir("buslog_repeat");
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(BaseRecipe());
  write_file(dir / "in" / "a.mf4", std::string(image.begin(), image.end()));
  write_file(dir / "in" / "b.mf4", std::string(image.begin(), image.end()));
  // Two identical files in one folder: both still convert into the in_out folder, and verbosity 3
  // makes the repeat show on stderr.
  RunResult run = run_vandrel({"--verbosity=3", "in"}, dir);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(has_line_ending(run.err, "Repeated input file (0000ABCD, 00000003, 00000007)"))
      << run.err;
  EXPECT_EQ(read_file(dir / "in_out" / "a_CAN.trc"), kTraceV2);
  EXPECT_EQ(read_file(dir / "in_out" / "b_CAN.trc"), kTraceV2);
}

TEST(BusLogEndToEnd, DamagedFilesFailWithoutLosingTheInput) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    std::string trace;  // expected trace, "<none>" for none
  };
  // Changes only the storage of the data frames' data group.
  auto recipe_with = [](Storage storage) {
    LoggerRecipe recipe = BaseRecipe();
    recipe.data_groups[0].storage = storage;
    return recipe;
  };
  // The first five lines of the trace: the frames of the data group's
  // first DZ block and the remote frame in time between them.
  const std::string first_block_trace = TraceV2Rows({1, 2, 3, 4, 10});
  // The last data group's data cut inside the remote frame at 7 ms: every
  // frame before it is written, nothing after it is invented.
  const std::string cut_trace = TraceV2Rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 11});
  const Case cases[] = {
      {"link outside the file",
       [] {
         auto image = fixture::BuildLoggerImage(BaseRecipe());
         const uint64_t outside = image.size() + 4096;
         // The header block sits at 64, and its first link, stored little-endian after the 24-byte
         // block header, starts the data group chain. Here it points 4096 bytes past the file's
         // end.
         for (int i = 0; i < 8; ++i) image[64 + 24 + i] = (uint8_t)(outside >> (8 * i));
         return image;
       },
       "<none>"},
      {"data group chain loops back",
       [] {
         auto image = fixture::BuildLoggerImage(BaseRecipe());
         const size_t second = BlocksOf(image, "##DG").at(1);
         // The second data group's next-group link points at itself.
         for (int i = 0; i < 8; ++i) image[second + 24 + i] = (uint8_t)(second >> (8 * i));
         return image;
       },
       "<none>"},
      {"file cut inside the last data block",
       [] {
         auto image = fixture::BuildLoggerImage(BaseRecipe());
         // Its last records: the remote frame (17 bytes), then a LIN frame (25).
         image.resize(image.size() - 30);
         return image;
       },
       cut_trace},
      {"second DZ block does not inflate",
       [&] {
         auto image = fixture::BuildLoggerImage(recipe_with(Storage::HlOverDl));
         const size_t dz = BlocksOf(image, "##DZ").at(1);
         // Data bytes begin 48 bytes into a DZ block, so this garbles the start of the second
         // block's compressed stream. Only the three data frames of the first block are written,
         // together with both remote frames of the intact second data group.
         for (size_t k = 48; k < 64; ++k) image[dz + k] ^= 0x5A;
         return image;
       },
       first_block_trace},
      {"not the logger's file",
       [] {
         LoggerRecipe recipe = BaseRecipe();
         recipe.program_id = "ZZ";
         return fixture::BuildLoggerImage(recipe);
       },
       "<none>"},
  };
  for (const Case& c : cases) {
    Converted got = Convert("damaged", c.make(), {"--delete-converted"});
    // Every damaged input exits with code 8, even where some of its frames were written.
    EXPECT_EQ(got.run.code, 8) << c.name << "\n" << got.run.err;
    EXPECT_EQ(got.trace, c.trace) << c.name;
    // Since the run failed, --delete-converted must leave the input file in place.
    EXPECT_TRUE(got.input_kept) << c.name;
  }
}

// Attachments (plain and compressed), a hierarchy, an event, a sample reduction
// and a channel array are read with the measurement and change nothing in the
// trace.
TEST(BusLogEndToEnd, AuxiliaryBlocksLeaveTheTraceUnchanged) {
  LoggerRecipe recipe = BaseRecipe();
  LogFrame sensor;
  sensor.time = 0.002;
  sensor.value = 42;
  // A third data group of sensor samples, which the trace must not show.
  recipe.data_groups.push_back({0, {{LogFrameKind::Sensor, {sensor}}}, Storage::Dt});
  const std::vector<uint8_t> plain_image = fixture::BuildLoggerImage(recipe);
  // The blocks the auxiliary ones hang on: the header, a data and a channel group, and the
  // sensor group's value channel behind its time channel.
  const std::vector<size_t> cgs = BlocksOf(plain_image, "##CG");
  // The identification block takes the first 64 bytes, so the header follows it.
  ASSERT_EQ(BlocksOf(plain_image, "##HD"), std::vector<size_t>{64});
  ASSERT_FALSE(BlocksOf(plain_image, "##DG").empty());
  ASSERT_FALSE(cgs.empty());
  // Link 1 of the last channel group is its first channel, the time channel. That channel's link 0
  // is the next channel, the value.
  const int64_t value_cn =
      fixture::LinkOf(plain_image, fixture::LinkOf(plain_image, (int64_t)cgs.back(), 1), 0);
  ASSERT_GT(value_cn, 0);
  std::vector<uint8_t> image = plain_image;
  fixture::AddAuxiliaryBlocks(image, 300);

  Converted without = Convert("aux_without", plain_image);
  Converted with = Convert("aux_with", image);
  EXPECT_EQ(without.run.code, 0) << without.run.err;
  EXPECT_EQ(with.run.code, 0) << with.run.err;
  EXPECT_EQ(with.trace, without.trace);
  EXPECT_EQ(with.trace, kTraceV2);
}

// Events that are their own parent or each other's, and hierarchies that loop or share a
// child, lead nowhere the converter goes: the file converts as without them.
TEST(BusLogEndToEnd, ReferenceLoopsLeaveTheTraceUnchanged) {
  const std::vector<uint8_t> plain_image = fixture::BuildLoggerImage(BaseRecipe());
  std::vector<uint8_t> image = plain_image;
  const size_t hd = 64;

  // Events are appended last first, so each next link can name a block already written.
  const int64_t third_ev = fixture::AppendAuxBlock(image, fixture::EvBlock({}));
  fixture::EvFields second;
  second.next = third_ev;
  const int64_t second_ev = fixture::AppendAuxBlock(image, fixture::EvBlock(second));
  fixture::EvFields first;
  first.next = second_ev;
  const int64_t first_ev = fixture::AppendAuxBlock(image, fixture::EvBlock(first));
  // The first event becomes its own parent. The second event's parent is the third, whose link 2
  // points back to the second.
  fixture::SetAuxLink(image, (size_t)first_ev, 1, first_ev);
  fixture::SetAuxLink(image, (size_t)second_ev, 1, third_ev);
  fixture::SetAuxLink(image, (size_t)third_ev, 2, second_ev);
  // Header link 4 starts the event chain.
  fixture::SetAuxLink(image, hd, 4, first_ev);

  const int64_t child = fixture::AppendAuxBlock(image, fixture::ChBlock({}));
  fixture::ChFields sibling;
  sibling.first_child = child;
  const int64_t second_ch = fixture::AppendAuxBlock(image, fixture::ChBlock(sibling));
  fixture::ChFields root;
  root.next = second_ch;
  root.first_child = child;
  const int64_t first_ch = fixture::AppendAuxBlock(image, fixture::ChBlock(root));
  // The shared child's first child is the root, which closes a loop. Header link 2 starts the
  // hierarchy.
  fixture::SetAuxLink(image, (size_t)child, 1, first_ch);
  fixture::SetAuxLink(image, hd, 2, first_ch);

  Converted without = Convert("loops_without", plain_image);
  Converted with = Convert("loops_with", image);
  EXPECT_EQ(without.run.code, 0) << without.run.err;
  EXPECT_EQ(with.run.code, 0) << with.run.err;
  // Compared with the plain image's own trace, so only the loops' effect is tested.
  EXPECT_EQ(with.trace, without.trace);
}

TEST(BusLogEndToEnd, ConvertedInputIsDeletedOnlyWhenAsked) {
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(BaseRecipe());
  // Without --delete-converted the input stays after a successful run.
  Converted kept = Convert("keep", image);
  EXPECT_TRUE(kept.input_kept);
  Converted deleted = Convert("delete", image, {"--delete-converted"});
  EXPECT_EQ(deleted.run.code, 0) << deleted.run.err;
  EXPECT_EQ(deleted.trace, kTraceV2);
  EXPECT_FALSE(deleted.input_kept);
}

}  // namespace
