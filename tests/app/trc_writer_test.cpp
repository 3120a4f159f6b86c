#include "app/trc_writer.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/format.h"
#include "runtime/fsys_memory.h"
#include "runtime/msglog.h"
#include "runtime/unfinished.h"
#include "support/msglog_capture.h"

namespace {

namespace fs = std::filesystem;

struct FrameRecipe {
  double offset;  // seconds after the file's start time
  BusFrameType type;
  uint8_t channel;
  uint32_t id;
  const char* flags;  // letters: I(DE) T(x) E(DL) S(ESI) B(RS) R(TR)
  uint8_t dlc;
  std::vector<uint8_t> data;
};

BusFrame make_frame(double start, const FrameRecipe& s) {
  BusFrame f;
  f.time = start + s.offset;
  f.type = s.type;
  f.channel = s.channel;
  std::string flags = s.flags;
  auto has = [&](char c) { return (uint8_t)(flags.find(c) != std::string::npos); };
  f.can.ide = has('I');
  f.can.dir = has('T');
  f.can.edl = has('E');
  f.can.esi = has('S');
  f.can.brs = has('B');
  f.can.rtr = has('R');
  f.can.dlc = s.dlc;
  // The reader sets bit 31 for extended identifiers; the writer must mask it.
  f.id = s.id | (f.can.ide ? 0x80000000u : 0);
  if (!s.data.empty()) sstr_assign(&f.data, (const char*)s.data.data(), (int64_t)s.data.size());
  return f;
}

std::vector<uint8_t> counting(uint8_t first, int n) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; i++) v.push_back((uint8_t)(first + i));
  return v;
}

const BusFrameType DT = BusFrameType::CanDataFrame;
const BusFrameType RR = BusFrameType::CanRemoteFrame;

const std::vector<FrameRecipe> mixed_frames = {
    {0.0, DT, 1, 0x123, "", 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
    {0.0015, DT, 2, 0x18FEF100, "IT", 3, {1, 2, 3}},
    {0.002, BusFrameType::LinFrame, 1, 0x21, "", 2, {9, 9}},
    {0.0025, RR, 1, 0x7FF, "R", 2, {0, 0}},
    {0.003, BusFrameType::CanErrorFrame, 1, 0, "", 0, {}},
    {0.004, DT, 1, 0x1ABCDE, "ITESB", 10, counting(0x00, 16)},
    {0.005, DT, 1, 0x100, "EB", 9, counting(0xA0, 12)},
    {0.006, DT, 1, 0x001, "ES", 1, {0xFF}},
    {0.007, DT, 1, 0x002, "E", 0, {}},
    {0.008, DT, 1, 0x003, "T", 0, {}},
};

const char* const header_v1 = ";$FILEVERSION=1.1\n;$STARTTIME=45244.9259259259\n";
const char* const header_v2 =
    ";$FILEVERSION=2.1\n;$STARTTIME=45244.9259259259\n;$COLUMNS=N,O,T,B,I,d,L,D\n";

struct TraceCase {
  const char* name;
  int version;
  double start;
  std::vector<FrameRecipe> frames;
  std::string expected;  // empty: no file may remain
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

InputFileInfo info_for(const char* base) {
  InputFileInfo info{};
  sstr_assign(&info.output_base, base, (int64_t)strlen(base));
  return info;
}

class TrcWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per test: the tests may run in parallel processes.
    dir = fs::path(VANDREL_TEST_TMPDIR) /
          (std::string("trc_writer_") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    std::string root = dir.string() + "/";
    output = fsys_posix_new(root.c_str(), (int64_t)root.size());
    ASSERT_NE(output, nullptr);
    saved_level = msglog_output_level;
    msglog_set_output_level(255);
  }
  void TearDown() override {
    for (trc_writer* w : writers) trc_writer_free(w);
    fsys_free(output);
    msglog_set_output_level(saved_level);
  }

  // A writer over the test's folder, freed when the test ends.
  record_sink* writer_sink(int version) {
    writers.push_back(trc_writer_new(output, version));
    EXPECT_NE(writers.back(), nullptr);
    return (record_sink*)writers.back();
  }

  // Starts the file and hands it one CAN frame; false when either fails.
  static bool start_with_one_frame(record_sink* sink, const InputFileInfo* info) {
    BusFrame f = make_frame(0.0, {0.0, DT, 1, 0x10, "", 1, {1}});
    return sink->ops->new_file(sink, info) && sink->ops->handle_record(sink, &f);
  }

  std::vector<trc_writer*> writers;
  fs::path dir;
  fsys* output = nullptr;
  int saved_level = 0;
};

TEST_F(TrcWriterTest, WritesWholeFilesByteForByte) {
  const double start = 1700000000.0;
  const std::vector<TraceCase> cases = {
      {"mixed frames, format 2.1", 2, start, mixed_frames,
       std::string(header_v2) +
           "      1         0.000 DT 1     0123 Rx 8    11 22 33 44 55 66 77 88\n"
           "      2         1.500 DT 2 18FEF100 Tx 3    01 02 03\n"
           "      3         2.500 RR 1     07FF Rx 2    \n"
           "      4         4.000 BI 1 001ABCDE Tx 10   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D "
           "0E 0F\n"
           "      5         5.000 FB 1     0100 Rx 9    A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB\n"
           "      6         6.000 FE 1     0001 Rx 1    FF\n"
           "      7         7.000 FD 1     0002 Rx 0    \n"
           "      8         8.000 DT 1     0003 Tx 0    \n"},
      {"mixed frames, format 1.1 skips CAN FD", 1, start, mixed_frames,
       std::string(header_v1) + "     1)         0.0 Rx        0123 8  11 22 33 44 55 66 77 88\n"
                                "     2)         1.5 Tx    18FEF100 3  01 02 03\n"
                                "     3)         2.5 Rx        07FF 2  RTR\n"
                                "     4)         8.0 Tx        0003 0  \n"},
      {"a leading CAN FD frame still sets the start in 1.1",
       1,
       start,
       {{0.0, DT, 1, 0x10, "E", 1, {1}}, {0.001, DT, 1, 0x10, "", 1, {2}}},
       std::string(header_v1) + "     1)         1.0 Rx        0010 1  02\n"},
      {"start at 0 s",
       2,
       0.0,
       {{0.0, DT, 1, 0x10, "", 1, {1}}},
       ";$FILEVERSION=2.1\n;$STARTTIME=25569.0000000000\n;$COLUMNS=N,O,T,B,I,d,L,D\n"
       "      1         0.000 DT 1     0010 Rx 1    01\n"},
      {"start at 12 h",
       1,
       43200.0,
       {{0.0, DT, 1, 0x10, "", 1, {1}}},
       ";$FILEVERSION=1.1\n;$STARTTIME=25569.5000000000\n     1)         0.0 Rx        0010 1  "
       "01\n"},
      {"a fraction rounding up to a whole day carries",
       1,
       86400.0 - 1e-7,
       {{0.0, DT, 1, 0x10, "", 1, {1}}},
       ";$FILEVERSION=1.1\n;$STARTTIME=25570.0000000000\n     1)         0.0 Rx        0010 1  "
       "01\n"},
      {"only LIN and error frames",
       2,
       start,
       {{0.0, BusFrameType::LinFrame, 1, 1, "", 1, {1}},
        {0.1, BusFrameType::CanErrorFrame, 1, 0, "", 0, {}},
        {0.2, BusFrameType::LinSyncError, 1, 0, "", 0, {}}},
       ""},
      {"only CAN FD frames in 1.1",
       1,
       start,
       {{0.0, DT, 1, 0x10, "E", 1, {1}}, {0.1, DT, 1, 0x11, "EB", 1, {1}}},
       ""},
      {"no frames", 2, start, {}, ""},
  };

  // One writer per version serves all its files, so every file also shows
  // that the line counter and the start time are reset.
  trc_writer* writers[2] = {trc_writer_new(output, 1), trc_writer_new(output, 2)};
  ASSERT_NE(writers[0], nullptr);
  ASSERT_NE(writers[1], nullptr);
  int n = 0;
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = "sub/case" + std::to_string(n++);
    record_sink* sink = (record_sink*)writers[c.version - 1];
    InputFileInfo info = info_for(base.c_str());
    ASSERT_TRUE(sink->ops->new_file(sink, &info));
    for (const FrameRecipe& s : c.frames) {
      BusFrame f = make_frame(c.start, s);
      EXPECT_TRUE(sink->ops->handle_record(sink, &f));
    }
    EXPECT_TRUE(sink->ops->end_file(sink, &info, true));
    EXPECT_EQ(sink->ops->output_kept(sink, nullptr), !c.expected.empty());
    fs::path written = dir / (base + "_CAN.trc");
    if (c.expected.empty())
      EXPECT_FALSE(fs::exists(written));
    else
      EXPECT_EQ(read_file(written), c.expected);
    sstr_drop(&info.output_base);
  }
  trc_writer_free(writers[0]);
  trc_writer_free(writers[1]);
}

// A frame line as the formatting library prints it with the writer's column
// formats: the reference the hand-made lines must match byte for byte.
std::string reference_line(int version, int64_t counter, double start, const BusFrame& f) {
  sstr line{};
  double ms = (f.time - start) * 1000.0;
  unsigned id = f.id & 0x1FFFFFFF;
  const char* dir = f.can.dir ? "Tx" : "Rx";
  if (version == 1) {
    sstr_append_format(
        &line, f.can.ide ? "%6lld) %11.1f %s    %08X %d  " : "%6lld) %11.1f %s        %04X %d  ",
        (long long)counter, ms, dir, id, (int)f.can.dlc);
    if (f.can.rtr) sstr_append_format(&line, "RTR");
  } else {
    const char* code = f.can.edl   ? (f.can.esi && f.can.brs ? "BI"
                                      : f.can.brs            ? "FB"
                                      : f.can.esi            ? "FE"
                                                             : "FD")
                       : f.can.rtr ? "RR"
                                   : "DT";
    sstr_append_format(
        &line, f.can.ide ? "%7lld %13.3f %s %d %08X %s %d" : "%7lld %13.3f %s %d     %04X %s %d",
        (long long)counter, ms, code, (int)f.channel, id, dir, (int)f.can.dlc);
    sstr_append_format(&line, f.can.dlc < 10 ? "    " : "   ");
  }
  if (!f.can.rtr) sstr_append_hex(&line, sstr_cstr(&f.data), sstr_len(&f.data), ' ', true);
  std::string text(sstr_cstr(&line), (size_t)sstr_len(&line));
  sstr_drop(&line);
  return text + "\n";
}

// Frames whose time offsets sit on the rounding edges of both time columns
// (halves of the last digit, their binary neighbours, carries into a new
// digit, offsets before the start), with fields wider than their columns.
std::vector<BusFrame> edge_frames(double start) {
  std::vector<FrameRecipe> recipes;
  const double offsets_ms[] = {0.0,        0.05,          0.15,     0.25,    0.0005, 0.0015,
                               0.0025,     2.675,         9.95,     9.9995,  99.95,  999.9995,
                               1e6 + 0.05, 86399999.9995, -0.05,    -0.0005, -1.25,  3.6e9 + 0.25,
                               1e11 + 0.5, 1e13,          1234.5678};
  uint32_t n = 0;
  for (double ms : offsets_ms) {
    for (double v : {ms, nextafter(ms, -INFINITY), nextafter(ms, INFINITY)}) {
      ++n;
      const char* flags[] = {"T", "I", "R", "ITEB", "ES"};
      recipes.push_back({v / 1000.0, n % 7 ? DT : RR, (uint8_t)(n * 37),
                         n % 3 ? 0x1ABCD + n : 0x1FFFFFFF, flags[n % 5], (uint8_t)(n % 16),
                         counting((uint8_t)n, (int)(n % 13))});
    }
  }
  std::vector<BusFrame> frames;
  for (const FrameRecipe& recipe : recipes) frames.push_back(make_frame(start, recipe));
  return frames;
}

TEST_F(TrcWriterTest, LinesMatchTheFormattingLibrary) {
  struct Start {
    double seconds;
    const char* day_number;
  };
  for (int version : {1, 2}) {
    for (Start start : {Start{0.0, "25569.0000000000"}, Start{1700000000.0, "45244.9259259259"},
                        Start{1700000000.000001, "45244.9259259259"}}) {
      SCOPED_TRACE("format " + std::to_string(version) + ", start " + start.day_number);
      trc_writer* w = trc_writer_new(output, version);
      ASSERT_NE(w, nullptr);
      record_sink* sink = (record_sink*)w;
      InputFileInfo info = info_for("edges");
      ASSERT_TRUE(sink->ops->new_file(sink, &info));
      BusFrame first = make_frame(start.seconds, {0.0, DT, 1, 0x10, "", 1, {1}});
      ASSERT_TRUE(sink->ops->handle_record(sink, &first));
      std::string expected = std::string(";$FILEVERSION=") + (version == 1 ? "1.1" : "2.1") +
                             "\n;$STARTTIME=" + start.day_number + "\n" +
                             (version == 2 ? ";$COLUMNS=N,O,T,B,I,d,L,D\n" : "") +
                             reference_line(version, 1, start.seconds, first);
      // Counters crossing the width of their column.
      int64_t counter = version == 1 ? 999990 : 9999990;
      w->record_counter = counter;
      for (const BusFrame& f : edge_frames(start.seconds)) {
        ASSERT_TRUE(sink->ops->handle_record(sink, &f));
        if (version == 2 || !f.can.edl)
          expected += reference_line(version, counter++, start.seconds, f);
      }
      ASSERT_TRUE(sink->ops->end_file(sink, &info, true));
      EXPECT_EQ(read_file(dir / "edges_CAN.trc"), expected);
      sstr_drop(&info.output_base);
      trc_writer_free(w);
    }
  }
}

// Output stream that keeps the size of every write, and fails every write
// once told to.
struct RecordingStream {
  strm base;
  std::string data;
  std::vector<int64_t> writes;
  bool failing = false;
};

int64_t recording_write(strm* s, const void* src, uint64_t n) {
  RecordingStream* r = (RecordingStream*)s;
  r->writes.push_back((int64_t)n);
  if (r->failing) return -1;
  r->data.append((const char*)src, (size_t)n);
  return (int64_t)n;
}

int recording_close(strm*) { return 0; }

const strm_ops recording_ops = {nullptr, recording_write, nullptr, nullptr, recording_close};

// Starts a file and puts the recording stream in place of its output.
void redirect_output(trc_writer* w, RecordingStream* r) {
  r->base.ops = &recording_ops;
  strm_close(w->output);
  w->output = &r->base;
}

TEST_F(TrcWriterTest, WritesInPiecesOfAtLeastOneMebibyte) {
  trc_writer* w = trc_writer_new(output, 2);
  ASSERT_NE(w, nullptr);
  record_sink* sink = (record_sink*)w;
  InputFileInfo info = info_for("pieces");
  ASSERT_TRUE(sink->ops->new_file(sink, &info));
  RecordingStream recorded;
  redirect_output(w, &recorded);
  const double start = 1700000000.0;
  std::string lines;
  for (int i = 0; i < 10000; i++) {
    BusFrame f =
        make_frame(start, {i * 1e-4, DT, 1, (uint32_t)i, "EB", 15, counting((uint8_t)i, 64)});
    ASSERT_TRUE(sink->ops->handle_record(sink, &f));
    lines += reference_line(2, i + 1, start, f);
  }
  EXPECT_GE(recorded.writes.size(), 2u);
  // The recorder is no file the system could rename: all is written, nothing kept.
  EXPECT_FALSE(sink->ops->end_file(sink, &info, true));
  EXPECT_EQ(recorded.data, std::string(header_v2) + lines);
  for (size_t i = 0; i + 1 < recorded.writes.size(); i++)
    EXPECT_GE(recorded.writes[i], TRC_WRITE_PIECE) << "write " << i;
  sstr_drop(&info.output_base);
  trc_writer_free(w);
}

// A failed write fails the file, whether it happens while the frames come
// or when the last piece goes out at the end; nothing is written after it.
TEST_F(TrcWriterTest, FailedWritesFailTheFile) {
  struct Case {
    int version;
    int frames;
    bool frame_fails;  // the failure shows at a frame, not only at the end
  };
  for (const Case& c :
       {Case{1, 3, false}, Case{2, 3, false}, Case{1, 40000, true}, Case{2, 40000, true}}) {
    SCOPED_TRACE("format " + std::to_string(c.version) + ", " + std::to_string(c.frames) +
                 " frames");
    fixture::MsglogCapture log(5);
    trc_writer* w = trc_writer_new(output, c.version);
    ASSERT_NE(w, nullptr);
    record_sink* sink = (record_sink*)w;
    InputFileInfo info = info_for("failing");
    ASSERT_TRUE(sink->ops->new_file(sink, &info));
    RecordingStream recorded;
    redirect_output(w, &recorded);
    recorded.failing = true;
    bool all_taken = true;
    int i = 0;
    for (; i < c.frames && all_taken; i++) {
      BusFrame f = make_frame(0.0, {i * 1e-4, DT, 1, 0x10, "", 8, counting(0, 8)});
      all_taken = sink->ops->handle_record(sink, &f);
    }
    EXPECT_EQ(all_taken, !c.frame_fails);
    if (c.frame_fails) {
      BusFrame f = make_frame(0.0, {1.0, DT, 1, 0x10, "", 8, counting(0, 8)});
      EXPECT_FALSE(sink->ops->handle_record(sink, &f));
    }
    EXPECT_FALSE(sink->ops->end_file(sink, &info, true));
    EXPECT_EQ(recorded.writes.size(), 1u);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "Could not write CAN data: " + (dir / "failing_CAN.trc").string()),
              log.lines.end());
    EXPECT_FALSE(fs::exists(dir / "failing_CAN.trc"));
    EXPECT_FALSE(fs::exists(dir / "failing_CAN.trc.part"));
    sstr_drop(&info.output_base);
    trc_writer_free(w);
  }
}

TEST_F(TrcWriterTest, RejectsUnknownVersions) {
  EXPECT_EQ(trc_writer_new(output, 0), nullptr);
  EXPECT_EQ(trc_writer_new(output, 3), nullptr);
}

// Names in the output folder: the final trace names and any temporary file
// left beside them.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A start that cannot create its file leaves nothing, and ending it fails.
TEST_F(TrcWriterTest, FailedStartLeavesNothing) {
  record_sink* sink = writer_sink(2);
  InputFileInfo info = info_for("no/such/folder/x");
  EXPECT_FALSE(start_with_one_frame(sink, &info));
  BusFrame f = make_frame(0.0, {0.0, DT, 1, 0x10, "", 1, {1}});
  EXPECT_FALSE(sink->ops->handle_record(sink, &f));
  EXPECT_FALSE(sink->ops->end_file(sink, &info, true));
  EXPECT_FALSE(sink->ops->output_kept(sink, nullptr));
  EXPECT_EQ(folder_names(dir), std::vector<std::string>{"sub"});
  sstr_drop(&info.output_base);
}

// Whatever has the trace's name is replaced by the whole trace, never written
// through: a link to the input stays a link's worth of damage (none), a link
// to /dev/null does not swallow the trace. A folder there cannot be replaced:
// the trace fails and the folder stays. No temporary file is left either way.
TEST_F(TrcWriterTest, TraceReplacesWhatHasItsNameAndNeverWritesThroughIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> occupy;
    bool kept;
  };
  const std::string trace =
      ";$FILEVERSION=1.1\n;$STARTTIME=25569.0000000000\n     1)         0.0 Rx        0010 1  01\n";
  const Case cases[] = {
      {"a symbolic link to the input",
       [this](const fs::path& at) { fs::create_symlink(dir / "x.mf4", at); }, true},
      {"a symbolic link to /dev/null",
       [](const fs::path& at) { fs::create_symlink("/dev/null", at); }, true},
      {"a dangling symbolic link", [](const fs::path& at) { fs::create_symlink("nowhere", at); },
       true},
      {"a hard link to the input",
       [this](const fs::path& at) { fs::create_hard_link(dir / "x.mf4", at); }, true},
      {"an older trace", [](const fs::path& at) { std::ofstream(at) << "old"; }, true},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "x.mf4") << "input bytes";
    c.occupy(dir / "x_CAN.trc");
    record_sink* sink = writer_sink(1);
    InputFileInfo info = info_for("x");
    ASSERT_TRUE(start_with_one_frame(sink, &info));
    EXPECT_EQ(sink->ops->end_file(sink, &info, true), c.kept);
    EXPECT_EQ(sink->ops->output_kept(sink, nullptr), c.kept);
    EXPECT_EQ(read_file(dir / "x.mf4"), "input bytes");
    if (c.kept) {
      EXPECT_FALSE(fs::is_symlink(dir / "x_CAN.trc"));
      EXPECT_EQ(read_file(dir / "x_CAN.trc"), trace);
    } else {
      EXPECT_TRUE(fs::is_directory(dir / "x_CAN.trc"));
    }
    EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"x.mf4", "x_CAN.trc"}));
    sstr_drop(&info.output_base);
  }
  EXPECT_TRUE(fs::exists("/dev/null") && !fs::is_regular_file("/dev/null"));
}

// An input that was not read whole gives a trace of part of its frames: it
// never replaces or removes an earlier trace of that name, which may hold them
// all, and is kept only where there is none.
TEST_F(TrcWriterTest, TraceOfPartOfTheInputLeavesAnEarlierTraceAlone) {
  struct Case {
    const char* name;
    bool earlier;
    bool frames;
    const char* left;  // what has the trace's name afterwards; null: nothing
  };
  const std::string part =
      ";$FILEVERSION=1.1\n;$STARTTIME=25569.0000000000\n     1)         0.0 Rx        0010 1  01\n";
  const Case cases[] = {
      {"frames, earlier trace", true, true, "earlier"},
      {"no frames, earlier trace", true, false, "earlier"},
      {"frames, no earlier trace", false, true, part.c_str()},
      {"no frames, no earlier trace", false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (c.earlier) std::ofstream(dir / "x_CAN.trc") << "earlier";
    record_sink* sink = writer_sink(1);
    InputFileInfo info = info_for("x");
    if (c.frames) {
      ASSERT_TRUE(start_with_one_frame(sink, &info));
    } else {
      ASSERT_TRUE(sink->ops->new_file(sink, &info));
    }
    fixture::MsglogCapture log;
    const bool ended = sink->ops->end_file(sink, &info, false);
    EXPECT_EQ(sink->ops->output_kept(sink, nullptr), c.frames && !c.earlier);
    if (c.earlier) {
      EXPECT_FALSE(ended);
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_NE(log.lines[0].find("Kept the earlier CAN file, the input was not read whole"),
                std::string::npos);
    }
    if (c.left) {
      EXPECT_EQ(read_file(dir / "x_CAN.trc"), c.left);
      EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"x_CAN.trc"}));
    } else {
      EXPECT_TRUE(folder_names(dir).empty());
    }
    sstr_drop(&info.output_base);
  }
}

// A trace that could not be written whole never shows under its final name:
// the disk fills before or after whole pieces went out, or the output folder
// is removed while the trace is written. An older trace of that name stays as
// it was; nothing else is left in the folder.
TEST(TrcWriterFailures, NothingCutIsLeftUnderTheFinalName) {
  struct Case {
    const char* name;
    int64_t write_budget;  // negative: no limit
    bool folder_removed;
    int frames;
  };
  const Case cases[] = {
      {"disk full at the first piece", 10, false, 3},
      {"disk full after whole pieces", 3 << 20, false, 80000},
      {"output folder removed", -1, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::MsglogCapture log(5);
    fsys* fs = fsys_memory_new("/m/", 3);
    ASSERT_TRUE(fs);
    ASSERT_TRUE(fsys_memory_put(fs, "out/x_CAN.trc", 13, "old", 3));
    if (c.write_budget >= 0) {
      ASSERT_TRUE(fsys_memory_fail_writes_after(fs, (uint64_t)c.write_budget));
    }
    trc_writer* w = trc_writer_new(fs, 2);
    ASSERT_NE(w, nullptr);
    record_sink* sink = (record_sink*)w;
    InputFileInfo info = info_for("out/x");
    ASSERT_TRUE(sink->ops->new_file(sink, &info));
    bool taken = true;
    for (int i = 0; i < c.frames && taken; i++) {
      BusFrame f = make_frame(0.0, {i * 1e-4, DT, 1, 0x10, "", 8, counting(0, 8)});
      taken = sink->ops->handle_record(sink, &f);
    }
    if (c.folder_removed) {
      ASSERT_TRUE(fsys_memory_remove_tree(fs, "out", 3));
    }
    EXPECT_FALSE(sink->ops->end_file(sink, &info, true));
    EXPECT_FALSE(sink->ops->output_kept(sink, nullptr));
    EXPECT_FALSE(log.lines.empty());

    fsys_listing listing{};
    fsys_list(fs, "out", 3, &listing);
    fsys_stat_info old{};
    ASSERT_TRUE(fsys_stat(fs, "out/x_CAN.trc", 13, &old));
    if (c.folder_removed) {
      EXPECT_EQ(old.type, FSYS_MISSING);
      EXPECT_EQ(listing.count, 0);
    } else {
      EXPECT_EQ(old.size, 3u);
      EXPECT_EQ(listing.count, 1);  // the older trace alone
    }
    fsys_listing_free(&listing);
    sstr_drop(&info.output_base);
    trc_writer_free(w);
    fsys_free(fs);
  }
}

// a.mf4 and a.MFE map to one trace name, and so does a.mf4 reached through a
// linked folder: the second input must not truncate the trace the first one
// left, so its start fails and the first stays whole. The kept trace is
// named with the file that was written and its size.
TEST_F(TrcWriterTest, KeptTraceIsNeverOverwrittenInOneRun) {
  fs::create_directory_symlink("sub", dir / "link");
  record_sink* sink = writer_sink(1);
  InputFileInfo info = info_for("sub/a");
  ASSERT_TRUE(start_with_one_frame(sink, &info));
  ASSERT_TRUE(sink->ops->end_file(sink, &info, true));
  const std::string first = read_file(dir / "sub" / "a_CAN.trc");
  sink_output out{};
  ASSERT_TRUE(sink->ops->output_kept(sink, &out));
  EXPECT_EQ(std::string(out.path, (size_t)out.path_len), "sub/a_CAN.trc");
  struct stat st;
  ASSERT_EQ(stat((dir / "sub" / "a_CAN.trc").c_str(), &st), 0);
  EXPECT_EQ(out.file.ino, (uint64_t)st.st_ino);
  EXPECT_EQ(out.file.dev, (uint64_t)st.st_dev);
  EXPECT_EQ(out.file.size, first.size());

  for (const char* again : {"sub/a", "link/a", "sub/../link/a"}) {
    SCOPED_TRACE(again);
    InputFileInfo same = info_for(again);
    EXPECT_FALSE(sink->ops->new_file(sink, &same));
    EXPECT_FALSE(sink->ops->end_file(sink, &same, true));
    EXPECT_FALSE(sink->ops->output_kept(sink, nullptr));
    EXPECT_EQ(read_file(dir / "sub" / "a_CAN.trc"), first);
    sstr_drop(&same.output_base);
  }
  EXPECT_EQ(folder_names(dir / "sub"), std::vector<std::string>{"a_CAN.trc"});
  sstr_drop(&info.output_base);
}

// A trace name of up to 255 bytes is written: its temporary name is cut to
// fit beside it.
TEST_F(TrcWriterTest, LongestTraceNamesAreWritten) {
  for (int length : {250, 251, 255}) {
    SCOPED_TRACE(length);
    const std::string base = "sub/" + std::string((size_t)length - 8, 'a');
    record_sink* sink = writer_sink(2);
    InputFileInfo info = info_for(base.c_str());
    ASSERT_TRUE(start_with_one_frame(sink, &info));
    EXPECT_TRUE(sink->ops->end_file(sink, &info, true));
    EXPECT_TRUE(sink->ops->output_kept(sink, nullptr));
    EXPECT_EQ(read_file(dir / (base + "_CAN.trc")).substr(0, 18), ";$FILEVERSION=2.1\n");
    sstr_drop(&info.output_base);
  }
  EXPECT_EQ(folder_names(dir / "sub").size(), 3u);
}

// A trace that gets no frame line leaves no trace under its name, not even
// one of an earlier run; what is no trace (a folder, a dangling link) stays. A
// write-protected earlier trace is refused at the start and kept.
TEST_F(TrcWriterTest, WhatAnEarlierRunLeftUnderTheName) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> occupy;
    bool frames;
    bool started;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"an earlier trace, no frame line",
       [](const fs::path& at) { std::ofstream(at) << "old"; },
       false,
       true,
       {}},
      {"a folder, no frame line",
       [](const fs::path& at) { fs::create_directory(at); },
       false,
       true,
       {"x_CAN.trc"}},
      {"a dangling link, no frame line",
       [](const fs::path& at) { fs::create_symlink("nowhere", at); },
       false,
       true,
       {"x_CAN.trc"}},
      {"a write-protected earlier trace",
       [](const fs::path& at) {
         std::ofstream(at) << "old";
         fs::permissions(at, fs::perms(0444));
       },
       true,
       false,
       {"x_CAN.trc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.occupy(dir / "x_CAN.trc");
    fixture::MsglogCapture log(5);
    record_sink* sink = writer_sink(2);
    InputFileInfo info = info_for("x");
    EXPECT_EQ(sink->ops->new_file(sink, &info), c.started);
    if (c.frames) {
      BusFrame f = make_frame(0.0, {0.0, DT, 1, 0x10, "", 1, {1}});
      EXPECT_EQ(sink->ops->handle_record(sink, &f), c.started);
    }
    EXPECT_EQ(sink->ops->end_file(sink, &info, true), c.started);
    EXPECT_FALSE(sink->ops->output_kept(sink, nullptr));
    EXPECT_EQ(folder_names(dir), c.left);
    if (!c.started) {
      EXPECT_EQ(log.lines,
                std::vector<std::string>{"Could not open output file for CAN: " +
                                         (dir / "x_CAN.trc").string() + ": Permission denied"});
      EXPECT_EQ(read_file(dir / "x_CAN.trc"), "old");
    }
    sstr_drop(&info.output_base);
  }
}

int no_unnamed_files(const char*) {
  errno = EOPNOTSUPP;
  return -1;
}

// Where every temporary name of a trace is taken (the user's files, or what killed runs left on a
// file system without files that have no name), the trace is refused before it is written, and
// the line says why and names the trace from the output folder's absolute path, where the user
// finds its temporary names from wherever the command ran, then the first and the last of those
// names; a trace written without a name whose names were all taken meanwhile is told the same way
// at its end. Where the logger cuts the line, time and ids included, it cuts what follows the
// trace's path: a 193-byte name in a folder of 240 characters stays whole. Nothing that has such a
// name changes.
TEST_F(TrcWriterTest, EveryTemporaryNameTaken) {
  struct Case {
    const char* name;
    bool unnamed_files;   // else the file system has none, as FUSE
    bool taken_at_start;  // else taken while the trace is written
    bool deep_folder;     // else the output root itself
    size_t trace_name;    // bytes of the trace's name
  };
  const Case cases[] = {
      {"files without a name", true, true, false, 9},
      {"named files only", false, true, false, 9},
      {"taken while written", true, false, false, 9},
      {"a folder of 240 characters", true, true, true, 9},
      {"a folder of 240 characters, taken while written", true, false, true, 9},
      {"a folder of 240 characters and a name of 193 bytes", true, true, true, 193},
  };
  // A folder under the output root whose absolute path takes 240 characters, in names of 60.
  std::string deep(240 - dir.string().size() - 1, 'd');
  for (size_t slash = 60; slash < deep.size(); slash += 61) deep[slash] = '/';
  ASSERT_NE(deep.back(), '/');
  int (*saved)(const char*) = unfinished_open_unnamed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    const fs::path folder = c.deep_folder ? dir / deep : dir;
    if (c.deep_folder) {
      ASSERT_EQ(folder.string().size(), 240u);
    }
    fs::create_directories(folder);
    const std::string base(c.trace_name - 8, 'x');  // and "_CAN.trc"
    const std::string trace = base + "_CAN.trc";
    std::vector<std::string> taken;
    for (int attempt = 0; attempt < FSYS_TEMP_NAMES; ++attempt)
      taken.push_back(trace + ".part" + (attempt ? std::to_string(attempt) : ""));
    std::sort(taken.begin(), taken.end());
    const auto occupy = [&] {
      for (const std::string& name : taken) std::ofstream(folder / name) << name;
    };
    if (c.taken_at_start) occupy();
    unfinished_open_unnamed = c.unnamed_files ? saved : no_unnamed_files;
    fixture::MsglogCapture log(5, MSGLOG_PART_CONTEXT | MSGLOG_PART_MESSAGE);
    record_sink* sink = writer_sink(2);
    InputFileInfo info = info_for(c.deep_folder ? (deep + "/" + base).c_str() : base.c_str());
    EXPECT_EQ(sink->ops->new_file(sink, &info), !c.taken_at_start);
    if (!c.taken_at_start) occupy();
    BusFrame f = make_frame(0.0, {0.0, DT, 1, 0x10, "", 1, {1}});
    EXPECT_EQ(sink->ops->handle_record(sink, &f), !c.taken_at_start);
    EXPECT_FALSE(sink->ops->end_file(sink, &info, true));
    unfinished_open_unnamed = saved;
    EXPECT_FALSE(sink->ops->output_kept(sink, nullptr));
    const std::string failure = c.taken_at_start ? "Could not open output file for CAN"
                                                 : "Could not move CAN file into place";
    const std::string named = failure + ": " + (folder / trace).string();
    const std::string whole =
        named + ", its temporary names " + taken.front() + " to " + taken.back() + " are all taken";
    ASSERT_EQ(log.lines.size(), 1u);
    const std::string& line = log.lines[0];
    EXPECT_EQ(line, whole.substr(0, line.size()));
    EXPECT_GT(line.size(), named.size());
    EXPECT_EQ(line.size() < whole.size(), c.trace_name > 9);
    EXPECT_EQ(folder_names(folder), taken);
    for (const std::string& name : taken) EXPECT_EQ(read_file(folder / name), name);
    sstr_drop(&info.output_base);
  }
}

// The output's remove operation where the folder keeps its entries, as a read-only one does.
bool refused_remove(fsys*, const char*, int64_t, fsys_stat_info*) {
  errno = EACCES;
  return false;
}

// Every line on a trace that fails names it from the output folder's absolute path, so that it is
// found from wherever the command ran, whatever folder the trace lies in below it, and gives the
// system's reason where there is one. A trace dropped under its temporary name that cannot be
// removed stays, and its line names it.
TEST_F(TrcWriterTest, LinesNameTheTraceFromTheOutputFolder) {
  struct Case {
    const char* name;
    std::string base;                             // of the trace, below the output folder
    std::function<void(const fs::path&)> occupy;  // the trace's folder, before the start
    bool unnamed_files;                           // else the file system has none, as FUSE
    bool refuse_removal;
    bool whole;                      // the input was read whole
    std::vector<std::string> lines;  // "{}" for the trace's folder
    std::vector<std::string> left;   // in the trace's folder afterwards
  };
  const std::string long_base(250, 'n');
  const auto earlier = [](const fs::path& d) { std::ofstream(d / "x_CAN.trc") << "earlier"; };
  const Case cases[] = {
      {"a folder where the trace goes",
       "in_out/x",
       [](const fs::path& d) { fs::create_directory(d / "x_CAN.trc"); },
       true,
       false,
       true,
       {"Could not move CAN file into place: {}x_CAN.trc: Is a directory"},
       {"x_CAN.trc"}},
      {"a trace name too long for the disk",
       "in_out/" + long_base,
       [](const fs::path&) {},
       true,
       false,
       true,
       {"Could not open output file for CAN: {}" + long_base + "_CAN.trc: File name too long"},
       {}},
      {"an input not read whole, with an earlier trace",
       "x",
       earlier,
       true,
       false,
       false,
       {"Kept the earlier CAN file, the input was not read whole: {}x_CAN.trc"},
       {"x_CAN.trc"}},
      {"the same, written under a temporary name that cannot be removed",
       "deep/er/x",
       earlier,
       false,
       true,
       false,
       {"Kept the earlier CAN file, the input was not read whole: {}x_CAN.trc",
        "Could not remove CAN file: {}x_CAN.trc.part: Permission denied"},
       {"x_CAN.trc", "x_CAN.trc.part"}},
  };
  int (*saved)(const char*) = unfinished_open_unnamed;
  const fsys_ops* posix_ops = output->ops;
  fsys_ops refusing = *posix_ops;
  refusing.remove = refused_remove;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    const fs::path folder = (dir / c.base).parent_path();
    fs::create_directories(folder);
    c.occupy(folder);
    unfinished_open_unnamed = c.unnamed_files ? saved : no_unnamed_files;
    fixture::MsglogCapture log(5);
    record_sink* sink = writer_sink(2);
    InputFileInfo info = info_for(c.base.c_str());
    if (start_with_one_frame(sink, &info)) {
      if (c.refuse_removal) output->ops = &refusing;
      EXPECT_FALSE(sink->ops->end_file(sink, &info, c.whole));
      output->ops = posix_ops;
    }
    unfinished_open_unnamed = saved;
    std::vector<std::string> lines = c.lines;
    for (std::string& line : lines) line.replace(line.find("{}"), 2, folder.string() + "/");
    EXPECT_EQ(log.lines, lines);
    EXPECT_EQ(folder_names(folder), c.left);
    sstr_drop(&info.output_base);
  }
}

// The output's place operation, run once the trace's descriptor was closed
// behind its stream's back: the close then reports an error (EBADF), as a
// network file system's reports written bytes it lost.
const fsys_ops* g_posix_ops;

int place_after_lost_close(fsys* fs, strm* s, fsys_hold hold, const char* temp, int64_t temp_len,
                           const char* path, int64_t len, fsys_placed* placed) {
  close(strm_output_file_fd(s));
  return g_posix_ops->place_replacement(fs, s, hold, temp, temp_len, path, len, placed);
}

// A trace whose close reports an error after every write went through is
// removed and replaces nothing: an earlier trace keeps its name, and a link
// there stays, its target as it was.
TEST_F(TrcWriterTest, ATraceWhoseCloseFailsReplacesNothing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> occupy;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"an earlier trace",
       [](const fs::path& d) { std::ofstream(d / "x_CAN.trc") << "earlier"; },
       {"x_CAN.trc"}},
      {"a link to an earlier trace",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         std::ofstream(d / "sub" / "x_CAN.trc") << "earlier";
         fs::create_symlink("sub/x_CAN.trc", d / "x_CAN.trc");
       },
       {"sub", "x_CAN.trc"}},
      {"nothing", [](const fs::path&) {}, {}},
  };
  g_posix_ops = output->ops;
  fsys_ops ops = *output->ops;
  ops.place_replacement = place_after_lost_close;
  output->ops = &ops;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.occupy(dir);
    record_sink* sink = writer_sink(2);
    InputFileInfo info = info_for("x");
    ASSERT_TRUE(start_with_one_frame(sink, &info));
    fixture::MsglogCapture log(5);
    EXPECT_FALSE(sink->ops->end_file(sink, &info, true));
    EXPECT_FALSE(sink->ops->output_kept(sink, nullptr));
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"Could not close CAN file: " + (dir / "x_CAN.trc").string() +
                                       ": Bad file descriptor"});
    EXPECT_EQ(folder_names(dir), c.left);
    if (!c.left.empty()) {
      EXPECT_EQ(read_file(dir / "x_CAN.trc"), "earlier");
    }
    EXPECT_EQ(fs::is_symlink(dir / "x_CAN.trc"), c.left.size() == 2);
    sstr_drop(&info.output_base);
  }
  output->ops = g_posix_ops;
}

// A temporary file that cannot be removed stays, and its line names it and says why, after the
// line on what failed, which keeps its own reason: a trace dropped for want of a frame, one whose
// rename fails (a failing disk), and one whose close reports a lost write.
TEST(TrcWriterFailures, TemporaryFileThatCannotBeRemoved) {
  struct Case {
    const char* name;
    bool (*fail)(fsys*);  // null for none
    bool with_frame;
    std::vector<std::string> lines;
  };
  const std::string stays = "Could not remove CAN file: /m/out/x_CAN.trc.part: Permission denied";
  const Case cases[] = {
      {"no frame", nullptr, false, {stays}},
      {"the rename fails",
       fsys_memory_fail_next_rename,
       true,
       {"Could not move CAN file into place: /m/out/x_CAN.trc: Input/output error", stays}},
      {"the close fails",
       fsys_memory_fail_next_close,
       true,
       {"Could not close CAN file: /m/out/x_CAN.trc: Input/output error", stays}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::MsglogCapture log(5);
    fsys* fs = fsys_memory_new("/m/", 3);
    ASSERT_TRUE(fs);
    ASSERT_TRUE(fsys_make_dir(fs, "out", 3));
    trc_writer* w = trc_writer_new(fs, 2);
    ASSERT_NE(w, nullptr);
    record_sink* sink = (record_sink*)w;
    InputFileInfo info = info_for("out/x");
    ASSERT_TRUE(sink->ops->new_file(sink, &info));
    BusFrame f = make_frame(0.0, {0.0, DT, 1, 0x10, "", 1, {1}});
    if (c.with_frame) {
      ASSERT_TRUE(sink->ops->handle_record(sink, &f));
    }
    ASSERT_TRUE(fsys_memory_restrict(fs, "out", 3, FSYS_MEMORY_DENY_REMOVE));
    if (c.fail) {
      ASSERT_TRUE(c.fail(fs));
    }
    EXPECT_FALSE(sink->ops->end_file(sink, &info, true));
    EXPECT_EQ(log.lines, c.lines);
    fsys_stat_info left{};
    EXPECT_TRUE(fsys_stat(fs, "out/x_CAN.trc.part", 18, &left));
    EXPECT_EQ(left.type, FSYS_REGULAR);
    sstr_drop(&info.output_base);
    trc_writer_free(w);
    fsys_free(fs);
  }
}

// A trace never ended is unfinished: freeing the writer removes it.
TEST_F(TrcWriterTest, FreeRemovesAnUnfinishedTrace) {
  trc_writer* w = trc_writer_new(output, 1);
  ASSERT_NE(w, nullptr);
  InputFileInfo info = info_for("open");
  ASSERT_TRUE(start_with_one_frame((record_sink*)w, &info));
  trc_writer_free(w);
  EXPECT_EQ(folder_names(dir), std::vector<std::string>{"sub"});
  sstr_drop(&info.output_base);
}

// A file started again before it ended drops what it was handed: its trace holds only what the
// new start was handed, whether the dropped frames went out in pieces already or still waited.
TEST_F(TrcWriterTest, StartingAFileAgainDropsItsFrames) {
  for (int dropped : {1, 40000}) {
    SCOPED_TRACE(dropped);
    record_sink* sink = writer_sink(1);
    InputFileInfo info = info_for("again");
    ASSERT_TRUE(sink->ops->new_file(sink, &info));
    for (int i = 0; i < dropped; ++i) {
      BusFrame f = make_frame(0.0, {0.0, DT, 1, 0x20, "", 1, {2}});
      ASSERT_TRUE(sink->ops->handle_record(sink, &f));
    }
    ASSERT_TRUE(start_with_one_frame(sink, &info));
    ASSERT_TRUE(sink->ops->end_file(sink, &info, true));
    EXPECT_EQ(read_file(dir / "again_CAN.trc"),
              ";$FILEVERSION=1.1\n;$STARTTIME=25569.0000000000\n     1)         0.0 Rx        "
              "0010 1  01\n");
    EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"again_CAN.trc", "sub"}));
    fs::remove(dir / "again_CAN.trc");
    sstr_drop(&info.output_base);
  }
}

TEST(RecordSinkTest, BaseTableRefusesEverything) {
  EXPECT_FALSE(record_sink_init(nullptr));
  record_sink sink;
  ASSERT_TRUE(record_sink_init(&sink));
  BusFrame f;
  InputFileInfo info{};
  EXPECT_FALSE(sink.ops->handle_record(&sink, &f));
  EXPECT_FALSE(sink.ops->new_file(&sink, &info));
  EXPECT_FALSE(sink.ops->end_file(&sink, &info, true));
  EXPECT_FALSE(sink.ops->output_kept(&sink, nullptr));
  EXPECT_FALSE(sink.ops->holds_can_fd(&sink));
}

TEST(BusFrameTest, CopiesOwnTheirDataAndMovesEmptyTheSource) {
  const char text[] = "0123456789abcdefghijklmnopqrstuvwxyz";  // long enough for the heap form
  BusFrame* original = new BusFrame;
  original->type = BusFrameType::CanDataFrame;
  original->can.dlc = 15;
  sstr_assign(&original->data, text, 36);
  BusFrame copy(*original);
  delete original;
  EXPECT_EQ(std::string(sstr_cstr(&copy.data), (size_t)sstr_len(&copy.data)),
            std::string(text, 36));
  EXPECT_EQ(copy.can.dlc, 15);

  BusFrame moved(std::move(copy));
  EXPECT_EQ(sstr_len(&copy.data), 0);
  EXPECT_EQ(sstr_len(&moved.data), 36);
  BusFrame assigned;
  assigned = moved;
  assigned = std::move(moved);
  EXPECT_EQ(sstr_len(&assigned.data), 36);
  EXPECT_EQ(sstr_len(&moved.data), 0);
}

}  // namespace
