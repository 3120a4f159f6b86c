// The temporary folder is a convenience: where $TMPDIR is missing or read-only, records that
// would wait there wait in the output root or in memory, every trace is
// whole and the converter succeeds, with at most one warning per input saying so. In the output
// root the temporary file gives way to the trace where the disk cannot hold both, and a name it
// needs there is never left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/driver.h"
#include "app/trc_writer.h"
#include "buslog_read.h"
#include "cli_run.h"
#include "runtime/fsys.h"
#include "runtime/msglog.h"
#include "runtime/unfinished.h"
#include "support/logger_file_writer.h"

namespace {

using namespace cli_test;
using fixture::LogFrame;
using fixture::LoggerSpec;

// `groups` CAN groups of `frames` frames each over the same second, stored as `storage` one
// group after another; with `values`, each frame's bytes are values of a VLSD group, those of
// the even frames first.
LoggerSpec Logger(const std::string& split, size_t groups, size_t frames, fixture::Storage storage,
                  bool values) {
  fixture::LogDataGroup dg;
  dg.record_id_size = 1;
  dg.storage = storage;
  dg.records_by_time = false;
  dg.block_bytes = 64 << 10;
  for (size_t g = 0; g < groups; ++g) {
    fixture::LogGroup group;
    if (values) {
      group.payload = fixture::Payload::VlsdGroup;
      group.values_apart = true;
    }
    for (size_t i = 0; i < frames; ++i) {
      LogFrame f;
      f.time = (double)(i * groups + g) / (double)(frames * groups);
      f.bus = (uint8_t)(1 + g % 2);
      f.id = (uint32_t)(0x100 + (i * 7 + g) % 0x600);
      f.dlc = (uint8_t)(i % 9);
      for (size_t k = 0; k < f.dlc; ++k) f.data.push_back((uint8_t)(i + k));
      group.frames.push_back(f);
    }
    dg.groups.push_back(group);
  }
  LoggerSpec spec;
  spec.split = split;
  spec.data_groups = {dg};
  return spec;
}

// A folder no file can be made in: one without write permission, or where permissions do not
// bind (as root) one of the kernel's.
std::string ReadOnlyFolder(const fs::path& dir) {
  if (geteuid() == 0) return "/proc";
  const fs::path folder = dir / "read-only";
  fs::create_directories(folder);
  chmod(folder.c_str(), 0555);
  return folder.string();
}

TEST(BusLogTemporaryFolder, TracesAreWholeWithoutATemporaryFolder) {
  // Eight groups waiting for one another in 64 KiB DZ blocks, twice, and a VLSD group whose
  // values are read out of order from a DT block.
  const std::vector<std::pair<std::string, LoggerSpec>> inputs = {
      {"after.mf4", Logger("1", 8, 40000, fixture::Storage::DzBlocks, false)},
      {"values.mf4", Logger("2", 1, 3000, fixture::Storage::Dt, true)},
      {"again.mf4", Logger("3", 8, 40000, fixture::Storage::DzBlocks, false)},
  };
  const fs::path reference = scratch_dir("temporary_folder_reference");
  std::vector<std::string> names;
  for (const auto& [name, spec] : inputs) {
    ASSERT_TRUE(fixture::WriteImage(fixture::BuildLoggerImage(spec), (reference / name).string()));
    names.push_back(name);
  }
  const RunResult whole = run_vandrel(names, reference);
  ASSERT_EQ(whole.code, 0) << whole.err;

  const fs::path scratch = scratch_dir("temporary_folder");
  for (const std::string& folder : {(scratch / "missing").string(), ReadOnlyFolder(scratch)}) {
    SCOPED_TRACE(folder);
    const fs::path dir = scratch_dir("temporary_folder_run");
    for (const std::string& name : names) fs::copy_file(reference / name, dir / name);
    std::vector<std::string> args = names;
    args.push_back("--verbosity=3");
    const RunResult run = run_vandrel(args, dir, {"TMPDIR=" + folder});
    EXPECT_EQ(run.code, 0) << run.err;
    for (const std::string& name : names) {
      const std::string trace = fs::path(name).stem().string() + "_CAN.trc";
      EXPECT_EQ(read_file(dir / trace), read_file(reference / trace)) << trace;
    }
    // The inputs whose groups wait for one another say so, each once, as a warning: nothing
    // failed.
    const std::vector<std::string> lines = log_messages(run.err);
    EXPECT_EQ(lines.size(), 2u) << run.err;
    for (const std::string& line : lines) {
      EXPECT_NE(line.find(" W The temporary folder could not be used for "), std::string::npos)
          << line;
      EXPECT_NE(line.find("a temporary file in " + folder + " failed: "), std::string::npos)
          << line;
    }
  }
}

// The output disk of a run: the files in the output folder, and the files the process holds
// open there or in the temporary folder on that disk (if any) without a name, may take
// `capacity` bytes together. A trace write that does not fit fails with ENOSPC, as on a full disk.
struct SharedDisk {
  std::string folder;
  std::string temporary_folder;  // empty when $TMPDIR is not on the disk
  uint64_t capacity;
  uint64_t unnamed_peak;  // most bytes of unnamed files seen at a trace write
};
SharedDisk g_disk;
const fsys_ops* g_posix_ops;
fsys_ops g_disk_ops;

uint64_t UnnamedBytes() {
  uint64_t bytes = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(fd.path(), error).string();
    struct stat st;
    const bool on_disk =
        target.rfind(g_disk.folder + "/", 0) == 0 ||
        (!g_disk.temporary_folder.empty() && target.rfind(g_disk.temporary_folder + "/", 0) == 0);
    if (!error && on_disk && target.find(" (deleted)") != std::string::npos &&
        stat(fd.path().c_str(), &st) == 0)
      bytes += (uint64_t)st.st_size;
  }
  return bytes;
}

uint64_t NamedBytes() {
  uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(g_disk.folder))
    if (entry.is_regular_file()) bytes += entry.file_size();
  return bytes;
}

struct DiskStream {
  strm base;
  strm* file;
};

int64_t DiskWrite(strm* s, const void* data, uint64_t n) {
  const uint64_t unnamed = UnnamedBytes();
  g_disk.unnamed_peak = std::max(g_disk.unnamed_peak, unnamed);
  if (NamedBytes() + unnamed + n > g_disk.capacity) {
    errno = ENOSPC;
    return -1;
  }
  return strm_write(((DiskStream*)s)->file, data, n);
}

int64_t DiskTell(strm* s) { return strm_tell(((DiskStream*)s)->file); }

int DiskClose(strm* s) {
  const int closed = strm_close(((DiskStream*)s)->file);
  delete (DiskStream*)s;
  return closed;
}

const strm_ops kDiskStreamOps = {nullptr, DiskWrite, DiskTell, nullptr, DiskClose};

strm* DiskOpenReplacement(fsys* fs, const char* path, int64_t len, sstr* temp,
                          fsys_stat_info* created) {
  strm* file = g_posix_ops->open_replacement(fs, path, len, temp, created);
  return file ? &(new DiskStream{{&kDiskStreamOps}, file})->base : nullptr;
}

// Closes the stream, the wrapper with it, whatever the outcome, as placing does.
int DiskPlaceReplacement(fsys* fs, strm* s, fsys_hold hold, const char* temp, int64_t temp_len,
                         const char* path, int64_t len, fsys_stat_info* placed) {
  strm* file = ((DiskStream*)s)->file;
  delete (DiskStream*)s;
  return g_posix_ops->place_replacement(fs, file, hold, temp, temp_len, path, len, placed);
}

fsys_hold DiskHoldForSync(fsys* fs, strm* s) {
  return g_posix_ops->hold_for_sync(fs, ((DiskStream*)s)->file);
}

struct LogLine {
  int level;
  std::string text;
};

void CollectLine(msglog_message* m, void* lines) {
  ((std::vector<LogLine>*)lines)->push_back({m->level, std::string(m->text, m->pos - m->text)});
}

struct DiskRun {
  int code;
  std::vector<LogLine> lines;
};

// Converts in_dir/in.mf4 into out_dir on a disk of `capacity` bytes, with $TMPDIR unusable, or
// naming `temporary_folder` on that disk.
DiskRun ConvertOnDisk(const fs::path& in_dir, const fs::path& out_dir, uint64_t capacity,
                      const std::string& temporary_folder = "") {
  fsys* input_fs = fsys_posix_new((in_dir.string() + "/").c_str(), in_dir.string().size() + 1);
  fsys* output_fs = fsys_posix_new((out_dir.string() + "/").c_str(), out_dir.string().size() + 1);
  EXPECT_TRUE(input_fs && output_fs);
  g_posix_ops = output_fs->ops;
  g_disk_ops = *output_fs->ops;
  g_disk_ops.open_replacement = DiskOpenReplacement;
  g_disk_ops.place_replacement = DiskPlaceReplacement;
  g_disk_ops.hold_for_sync = DiskHoldForSync;
  output_fs->ops = &g_disk_ops;
  g_disk = {out_dir.string(), temporary_folder, capacity, 0};

  DiskRun run;
  const int saved_level = msglog_output_level;
  msglog_set_output_level(1);
  msglog_set_output(MSGLOG_PART_MESSAGE, &run.lines, CollectLine);
  const char* saved_tmpdir = getenv("TMPDIR");
  const std::string tmpdir = saved_tmpdir ? saved_tmpdir : "";
  setenv("TMPDIR",
         temporary_folder.empty() ? (in_dir / "missing").c_str() : temporary_folder.c_str(), 1);

  app_options options{};
  options.buffer_size = APP_DEFAULT_BUFFER;
  trc_writer* writer = trc_writer_new(output_fs, 2);
  conv_driver* driver = conv_driver_new(input_fs, output_fs, false, &options, (record_sink*)writer);
  EXPECT_TRUE(writer && driver);
  sstr_vec inputs{};
  sstr input{};
  EXPECT_TRUE(sstr_assign(&input, "in.mf4", 6) && sstr_vec_push(&inputs, &input));
  run.code = conv_driver_run(driver, &inputs);
  sstr_vec_free(&inputs);
  conv_driver_free(driver);
  trc_writer_free(writer);

  if (saved_tmpdir)
    setenv("TMPDIR", tmpdir.c_str(), 1);
  else
    unsetenv("TMPDIR");
  msglog_set_output(0xFFFF, nullptr, msglog_output_stderr);
  msglog_set_output_level(saved_level);
  fsys_free(input_fs);
  fsys_free(output_fs);
  return run;
}

bool HasLine(const std::vector<LogLine>& lines, int level, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const LogLine& l) { return l.level == level && l.text == text; });
}

// Eight groups stored one after another in DZ blocks wait in the temporary file for the last one,
// which goes to the output root, or to a temporary folder on the output's disk. Where the disk
// holds the trace but not both, the temporary file gives way and the input is read again without
// it; where it cannot hold the trace, the line names what took the disk.
TEST(BusLogTemporaryFolder, TemporaryFileGivesWayToTheTraceOnAFullDisk) {
  const fs::path in_dir = scratch_dir("shared_disk_in");
  ASSERT_TRUE(fixture::WriteImage(
      fixture::BuildLoggerImage(Logger("1", 8, 40000, fixture::Storage::DzBlocks, false)),
      (in_dir / "in.mf4").string()));
  const fs::path measured = scratch_dir("shared_disk_measured");
  const DiskRun unlimited = ConvertOnDisk(in_dir, measured, UINT64_MAX);
  ASSERT_EQ(unlimited.code, 0);
  const std::string trace = read_file(measured / "in_CAN.trc");
  const uint64_t spilled = g_disk.unnamed_peak;
  ASSERT_GT(spilled, 0u);

  const std::string on_disk = scratch_dir("shared_disk_tmp").string();
  struct Case {
    const char* name;
    uint64_t capacity;
    std::string temporary_folder;
    int code;
    bool given_way;
  };
  const Case cases[] = {
      {"room for both", trace.size() + spilled, "", 0, false},
      {"room for the trace alone", trace.size() + spilled / 2, "", 0, true},
      {"room for neither", trace.size() / 2, "", 8, true},
      {"$TMPDIR on the disk, room for both", trace.size() + spilled, on_disk, 0, false},
      {"$TMPDIR on the disk, room for the trace alone", trace.size() + spilled / 2, on_disk, 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out_dir = scratch_dir("shared_disk_out");
    const DiskRun run = ConvertOnDisk(in_dir, out_dir, c.capacity, c.temporary_folder);
    EXPECT_EQ(run.code, c.code);
    if (c.code == 0) {
      EXPECT_TRUE(read_file(out_dir / "in_CAN.trc") == trace);
      EXPECT_EQ(std::distance(fs::directory_iterator(out_dir), {}), 1);
    } else {
      EXPECT_TRUE(fs::is_empty(out_dir));
    }
    const std::string size = std::to_string(spilled);
    EXPECT_EQ(HasLine(run.lines, 5,
                      "The temporary file of in.mf4 took " + size + " bytes of the full disk of " +
                          out_dir.string() + "/: converting again without it"),
              c.given_way);
    EXPECT_EQ(HasLine(run.lines, 5,
                      "The CAN file of in.mf4 does not fit on the disk of " + out_dir.string() +
                          "/ even without the temporary file, which took " + size + " bytes there"),
              c.code != 0);
  }
}

// Locks that an unlinked file's maker takes, in turn: the test's stand-in ends the process by the
// signal while the file still has its name.
int g_signal_in_window;
int SignalInWindow(int, int) { return raise(g_signal_in_window); }

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A temporary file that needs a name has it only while signals wait: a handled signal leaves
// nothing. One that a kill left behind is removed by the next file made in its folder, unless
// another process holds it; other names stay.
TEST(BusLogTemporaryFolderDeathTest, NamedTemporaryFilesLeaveNothingBehind) {
  struct Case {
    int signal;
    std::vector<std::string> left;
  };
  const Case cases[] = {{SIGTERM, {}}, {SIGINT, {}}, {SIGKILL, {"leftover"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    const fs::path dir = scratch_dir("named_temporary");
    EXPECT_EXIT(
        {
          unfinished_install_handlers();
          g_signal_in_window = c.signal;
          unfinished_lock = SignalInWindow;
          unfinished_create_unlinked(dir.c_str(), "vandrel-");
          _exit(0);
        },
        ::testing::KilledBySignal(c.signal), "");
    const std::vector<std::string> left = NamesIn(dir);
    ASSERT_EQ(left.size(), c.left.size());
    if (left.empty()) continue;
    ASSERT_EQ(left[0].rfind("vandrel-", 0), 0u);

    // Beside the leftover: one a live run holds, names of another pattern, a link and a folder.
    write_file(dir / "vandrel-Held01", "");
    const int held = open((dir / "vandrel-Held01").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    for (const char* other : {"vandrel-abc", "vandrel-abcdefg", "vandrel-ab.def", "x.part"})
      write_file(dir / other, "");
    fs::create_symlink("x.part", dir / "vandrel-Link01");
    fs::create_directory(dir / "vandrel-Dir001");
    const int fd = unfinished_create_unlinked(dir.c_str(), "vandrel-");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "kept", 4), 4);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    close(fd);
    close(held);
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"vandrel-Dir001", "vandrel-Held01",
                                                      "vandrel-Link01", "vandrel-ab.def",
                                                      "vandrel-abc", "vandrel-abcdefg", "x.part"}));
  }
}

// A logger's three data groups of every kind of frame: CAN on four buses, remote and FD
// frames in DZ blocks, group after group; frame bytes in signal data under an HL, shuffled,
// and in a VLSD group, values of the even frames first; LIN, error and CAN frames in a DT
// block. Frame i of group g is at time i * 8 + g.
LoggerSpec MixedLogger(size_t frames) {
  constexpr size_t kGroups = 8;
  const auto group = [&](fixture::LogFrameKind kind, size_t g, uint8_t buses, bool fd) {
    fixture::LogGroup group;
    group.kind = kind;
    for (size_t i = 0; i < frames; ++i) {
      LogFrame f;
      f.time = (double)(i * kGroups + g) / 1000.0;
      f.bus = (uint8_t)(1 + i % buses);
      f.id =
          kind == fixture::LogFrameKind::Lin ? (uint32_t)(i % 60) : (uint32_t)(0x100 + i % 0x600);
      f.edl = fd;
      f.dlc = (uint8_t)(fd ? 9 + i % 7 : i % 9);
      const size_t bytes = kind == fixture::LogFrameKind::CanData ? (fd ? 64 : f.dlc) : 0;
      for (size_t k = 0; k < bytes; ++k) f.data.push_back((uint8_t)(i * 3 + k));
      f.error_type = (uint8_t)(i % 5);
      f.received = (uint8_t)(i % 9);
      group.frames.push_back(f);
    }
    return group;
  };
  using fixture::LogFrameKind;
  fixture::LogDataGroup records;
  records.record_id_size = 1;
  records.storage = fixture::Storage::DzBlocks;
  records.records_by_time = false;
  records.groups = {group(LogFrameKind::CanData, 0, 4, false),
                    group(LogFrameKind::CanRemote, 1, 2, false),
                    group(LogFrameKind::CanData, 2, 2, true)};
  fixture::LogDataGroup values;
  values.record_id_size = 1;
  values.storage = fixture::Storage::HlOverDl;
  values.groups = {group(LogFrameKind::CanData, 3, 2, false),
                   group(LogFrameKind::CanData, 4, 2, true)};
  values.groups[0].payload = fixture::Payload::SignalData;
  values.groups[0].values_shuffled = true;
  values.groups[0].signal_storage = fixture::Storage::HlOverDl;
  values.groups[1].payload = fixture::Payload::VlsdGroup;
  values.groups[1].values_apart = true;
  fixture::LogDataGroup plain;
  plain.record_id_size = 1;
  plain.groups = {group(LogFrameKind::Lin, 5, 1, false), group(LogFrameKind::CanError, 6, 1, false),
                  group(LogFrameKind::CanData, 7, 3, false)};
  LoggerSpec spec;
  spec.data_groups = {records, values, plain};
  return spec;
}

// Each frame the reader gives, as a line of its fields.
std::vector<std::string> FrameLines(const std::vector<uint8_t>& image) {
  std::vector<std::string> lines;
  const buslog_read::FrameRead read = buslog_read::ReadFrames(image, [&](const BusFrame& frame) {
    char line[96];
    snprintf(line, sizeof line, "%.9f %u %x %d %d %d %d ", frame.time, frame.channel, frame.id,
             (int)frame.type, frame.can.dlc, frame.can.edl, frame.can.rtr);
    lines.emplace_back(line);
    lines.back().append(sstr_cstr(&frame.data), (size_t)sstr_len(&frame.data));
  });
  EXPECT_TRUE(read.complete);
  return lines;
}

// Where no temporary file can be made at all (no spare folder either), the frames of every kind
// and storage are those read with a temporary folder.
TEST(BusLogTemporaryFolder, FramesAreWholeWhereNoTemporaryFileCanBeMade) {
  constexpr size_t kFrames = 6000;
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(MixedLogger(kFrames));
  const std::vector<std::string> expected = FrameLines(image);
  ASSERT_EQ(expected.size(), 8 * kFrames);
  const char* folder = getenv("TMPDIR");
  const std::string saved = folder != nullptr ? folder : "";
  setenv("TMPDIR", "/nonexistent-vandrel-folder", 1);
  const std::vector<std::string> got = FrameLines(image);
  if (folder != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_TRUE(got == expected) << got.size() << " frames of " << expected.size();
}

}  // namespace
