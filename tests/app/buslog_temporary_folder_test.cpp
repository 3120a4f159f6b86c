// The temporary folder is a convenience: where $TMPDIR is missing or read-only, records that
// would wait there wait in the output root or in memory, every trace is
// whole and the converter succeeds, with at most one warning per input saying so. In the output
// root the temporary file gives way to the trace where the disk cannot hold both, and a name it
// needs there is never left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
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
#include "support/failing_spill_io.h"
#include "support/logger_file_writer.h"
#include "support/refused_calls.h"
#include "support/test_inputs.h"

namespace {

using namespace cli_test;
using fixture::LogFrame;
using fixture::LoggerRecipe;

// `groups` CAN groups of `frames` frames each over the same second, stored as `storage` one
// group after another; with `values`, each frame's bytes are values of a VLSD group, those of
// the even frames first.
LoggerRecipe Logger(const std::string& split, size_t groups, size_t frames,
                    fixture::Storage storage, bool values) {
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
  LoggerRecipe recipe;
  recipe.split = split;
  recipe.data_groups = {dg};
  return recipe;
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
  const std::vector<std::pair<std::string, LoggerRecipe>> inputs = {
      {"after.mf4", Logger("1", 8, 40000, fixture::Storage::DzBlocks, false)},
      {"values.mf4", Logger("2", 1, 3000, fixture::Storage::Dt, true)},
      {"again.mf4", Logger("3", 8, 40000, fixture::Storage::DzBlocks, false)},
  };
  const fs::path reference = scratch_dir("temporary_folder_reference");
  std::vector<std::string> names;
  for (const auto& [name, recipe] : inputs) {
    ASSERT_TRUE(
        fixture::WriteImage(fixture::BuildLoggerImage(recipe), (reference / name).string()));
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

// Makes every later unlink, by this process and the programs it runs, fail as on a FUSE file
// system that refuses deletion, and every open of a file without a name as there too.
void RefuseUnnamedFilesAndUnlinks() {
  fixture::RefuseUnnamedFiles();
  fixture::RefuseUnlinks();
}

// Names starting with "vandrel-" that were made in the folder since the watch began.
std::vector<std::string> NamesMade(int watch) {
  std::vector<std::string> names;
  alignas(struct inotify_event) char events[64 << 10];
  ssize_t n;
  while ((n = read(watch, events, sizeof events)) > 0)
    for (ssize_t at = 0; at < n;) {
      const struct inotify_event* event = (const struct inotify_event*)(events + at);
      if (event->len > 0 && strncmp(event->name, "vandrel-", 8) == 0) names.push_back(event->name);
      at += (ssize_t)(sizeof(struct inotify_event) + event->len);
    }
  return names;
}

// Where no file without a name can be made, the temporary file has a name for a moment in the
// folder that takes it: $TMPDIR, else the output root, which without -O is the input's folder.
// The user's files there, those whose names look like the temporary file's too, stay whole.
TEST(BusLogTemporaryFolder, UsersFilesStayWhereTheTemporaryFileNeedsAName) {
  const fs::path reference = scratch_dir("users_files_reference");
  ASSERT_TRUE(fixture::WriteImage(
      fixture::BuildLoggerImage(Logger("1", 4, 40000, fixture::Storage::DzBlocks, false)),
      (reference / "in.mf4").string()));
  const RunResult whole = run_vandrel({"in.mf4"}, reference);
  ASSERT_EQ(whole.code, 0) << whole.err;
  const std::string trace = read_file(reference / "in_CAN.trc");

  const std::vector<std::pair<std::string, std::string>> users = {
      {"vandrel-report", "bus load, week 12\n"},
      {"vandrel-config", "bitrate=500000\n"},
      {"vandrel-2024Q1", "Q1"},
  };
  struct Case {
    const char* name;
    const char* temporary_folder;  // $TMPDIR, below the run's folder
    std::vector<std::string> args;
    const char* users_folder;  // below the run's folder
    const char* trace_folder;
  };
  const Case cases[] = {
      {"$TMPDIR", "tmp", {"in.mf4"}, "tmp", "."},
      {"the output root", "missing", {"in.mf4", "-O", "out"}, "out", "out"},
      {"the input's folder", "missing", {"in.mf4"}, ".", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch_dir("users_files");
    fs::copy_file(reference / "in.mf4", dir / "in.mf4");
    const fs::path users_folder = fs::weakly_canonical(dir / c.users_folder);
    for (const auto& [name, content] : users) write_file(users_folder / name, content);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, users_folder.c_str(), IN_CREATE), 0);

    const RunResult run =
        run_vandrel(c.args, dir, {"TMPDIR=" + (dir / c.temporary_folder).string()},
                    fixture::RefuseUnnamedFiles);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(read_file(dir / c.trace_folder / "in_CAN.trc") == trace);
    // The temporary file had a name there, and nothing of the user's was taken for it.
    const std::vector<std::string> made = NamesMade(watch);
    close(watch);
    EXPECT_FALSE(made.empty());
    std::vector<std::string> kept, expected;
    for (const auto& entry : fs::directory_iterator(users_folder))
      if (entry.path().filename().string().rfind("vandrel-", 0) == 0)
        kept.push_back(entry.path().filename());
    for (const auto& [name, content] : users) {
      EXPECT_EQ(read_file(users_folder / name), content) << name;
      expected.push_back(name);
    }
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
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

// Bytes of the files without a name on the disk that the process holds, the trace's (`trace`, an
// inode) left out.
uint64_t UnnamedBytes(ino_t trace) {
  uint64_t bytes = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(fd.path(), error).string();
    struct stat st;
    const bool on_disk =
        target.rfind(g_disk.folder + "/", 0) == 0 ||
        (!g_disk.temporary_folder.empty() && target.rfind(g_disk.temporary_folder + "/", 0) == 0);
    if (!error && on_disk && target.find(" (deleted)") != std::string::npos &&
        stat(fd.path().c_str(), &st) == 0 && st.st_ino != trace)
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

// The trace's bytes count where it has no name yet as where it has one.
int64_t DiskWrite(strm* s, const void* data, uint64_t n) {
  struct stat trace;
  if (fstat(strm_output_file_fd(((DiskStream*)s)->file), &trace) != 0) return -1;
  const uint64_t unnamed = UnnamedBytes(trace.st_ino);
  g_disk.unnamed_peak = std::max(g_disk.unnamed_peak, unnamed);
  const uint64_t trace_unnamed = trace.st_nlink == 0 ? (uint64_t)trace.st_size : 0;
  if (NamedBytes() + unnamed + trace_unnamed + n > g_disk.capacity) {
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
                         const char* path, int64_t len, fsys_placed* placed) {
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
// naming `temporary_folder` on that disk; with -d when `delete_converted`.
DiskRun ConvertOnDisk(const fs::path& in_dir, const fs::path& out_dir, uint64_t capacity,
                      const std::string& temporary_folder = "", bool delete_converted = false) {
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
  options.delete_converted = delete_converted;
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

// The levels of the lines of this text, in their order.
std::vector<int> LevelsOf(const std::vector<LogLine>& lines, const std::string& text) {
  std::vector<int> levels;
  for (const LogLine& l : lines)
    if (l.text == text) levels.push_back(l.level);
  return levels;
}

// Eight groups stored one after another in DZ blocks wait in the temporary file for the last one,
// which goes to the output root, or to a temporary folder on the output's disk. Where the disk
// holds the trace but not both, the temporary file gives way and the input is read again without
// it: the first pass's failed write and the line that explains it are then warnings, and -d
// deletes the input. Where the disk cannot hold the trace, they are errors, and the line names
// what took the disk.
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
  const uint64_t both = trace.size() + spilled;
  const uint64_t trace_alone = trace.size() + spilled / 2;
  const uint64_t neither = trace.size() / 2;
  using Levels = std::vector<int>;
  struct Case {
    const char* name;
    uint64_t capacity;
    std::string temporary_folder;
    bool delete_converted;
    int code;
    Levels write_failed;  // of "Could not write CAN data: ..."
    Levels gave_way;      // of the line that the temporary file gave way
  };
  const Case cases[] = {
      {"room for both", both, "", false, 0, {}, {}},
      {"room for the trace alone", trace_alone, "", false, 0, {4}, {4}},
      {"room for the trace alone, -d", trace_alone, "", true, 0, {4}, {4}},
      {"room for neither", neither, "", false, 8, {5, 5}, {5}},
      {"room for neither, -d", neither, "", true, 8, {5, 5}, {5}},
      {"$TMPDIR on the disk, room for both", both, on_disk, false, 0, {}, {}},
      {"$TMPDIR on the disk, room for the trace alone", trace_alone, on_disk, false, 0, {4}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path case_in = scratch_dir("shared_disk_case_in");
    fs::copy_file(in_dir / "in.mf4", case_in / "in.mf4");
    const fs::path out_dir = scratch_dir("shared_disk_out");
    const DiskRun run =
        ConvertOnDisk(case_in, out_dir, c.capacity, c.temporary_folder, c.delete_converted);
    EXPECT_EQ(run.code, c.code);
    if (c.code == 0) {
      EXPECT_TRUE(read_file(out_dir / "in_CAN.trc") == trace);
      EXPECT_EQ(std::distance(fs::directory_iterator(out_dir), {}), 1);
    } else {
      EXPECT_TRUE(fs::is_empty(out_dir));
    }
    EXPECT_EQ(fs::exists(case_in / "in.mf4"), c.code != 0 || !c.delete_converted);
    // A conversion that worked has no line at error level.
    if (c.code == 0) {
      for (const LogLine& line : run.lines) EXPECT_LT(line.level, 5) << line.text;
    }
    const std::string size = std::to_string(spilled);
    EXPECT_EQ(LevelsOf(run.lines, "Could not write CAN data: " + (out_dir / "in_CAN.trc").string() +
                                      ": No space left on device"),
              c.write_failed);
    EXPECT_EQ(LevelsOf(run.lines, "The temporary file of in.mf4 took " + size +
                                      " bytes of the full disk of " + out_dir.string() +
                                      "/: converting again without it"),
              c.gave_way);
    EXPECT_EQ(
        LevelsOf(run.lines,
                 "The CAN file of in.mf4 does not fit on the disk of " + out_dir.string() +
                     "/ even without the temporary file, which took " + size + " bytes there"),
        c.code != 0 ? Levels{5} : Levels{});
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

// A temporary file that needs a name has it only while signals wait and before anything is
// written: a handled signal leaves nothing, a kill at most an empty file. A later file made in
// that folder removes nothing, neither what the kill left nor the user's files of that name
// pattern, nor a held file, a link or a folder.
TEST(BusLogTemporaryFolderDeathTest, NamedTemporaryFilesLeaveNothingBehind) {
  struct Case {
    int signal;
    size_t left;
  };
  const Case cases[] = {{SIGTERM, 0}, {SIGINT, 0}, {SIGKILL, 1}};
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
    ASSERT_EQ(left.size(), c.left);
    if (left.empty()) continue;
    ASSERT_EQ(left[0].rfind("vandrel-", 0), 0u);
    EXPECT_EQ(fs::file_size(dir / left[0]), 0u);

    // Beside it: the user's files, one a live run holds, names of another pattern, a link and a
    // folder.
    const std::vector<std::pair<std::string, std::string>> users = {
        {"vandrel-report", "bus load, week 12\n"},
        {"vandrel-config", "bitrate=500000\n"},
        {"vandrel-2024Q1", "Q1"},
    };
    for (const auto& [name, content] : users) write_file(dir / name, content);
    write_file(dir / "vandrel-Held01", "");
    const int held = open((dir / "vandrel-Held01").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    for (const char* other : {"vandrel-abc", "vandrel-abcdefg", "vandrel-ab.def", "x.part"})
      write_file(dir / other, "");
    fs::create_symlink("x.part", dir / "vandrel-Link01");
    fs::create_directory(dir / "vandrel-Dir001");
    const std::vector<std::string> before = NamesIn(dir);
    const int fd = unfinished_create_unlinked(dir.c_str(), "vandrel-");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "kept", 4), 4);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    close(fd);
    close(held);
    EXPECT_EQ(NamesIn(dir), before);
    for (const auto& [name, content] : users) EXPECT_EQ(read_file(dir / name), content) << name;
  }
}

// Where the temporary file keeps the name it needs (a FUSE file system refusing deletion, in
// $TMPDIR and in the output root alike), no file is used that would keep the records after the
// run: memory holds them, the trace is whole, and each file left behind is empty, named by one
// warning.
TEST(BusLogTemporaryFolder, AFileThatKeepsItsNameIsNotUsed) {
  const fs::path reference = scratch_dir("name_stays_reference");
  ASSERT_TRUE(fixture::WriteImage(
      fixture::BuildLoggerImage(Logger("1", 4, 40000, fixture::Storage::DzBlocks, false)),
      (reference / "in.mf4").string()));
  const RunResult whole = run_vandrel({"in.mf4"}, reference);
  ASSERT_EQ(whole.code, 0) << whole.err;

  const fs::path dir = scratch_dir("name_stays");
  fs::copy_file(reference / "in.mf4", dir / "in.mf4");
  fs::create_directory(dir / "tmp");
  const RunResult run =
      run_vandrel({"in.mf4", "--verbosity=3"}, dir, {"TMPDIR=" + (dir / "tmp").string()},
                  RefuseUnnamedFilesAndUnlinks);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(read_file(dir / "in_CAN.trc") == read_file(reference / "in_CAN.trc"));
  std::vector<fs::path> left;
  for (const fs::path& folder : {dir / "tmp", dir})
    for (const std::string& name : NamesIn(folder))
      if (name.rfind("vandrel-", 0) == 0) left.push_back(folder / name);
  EXPECT_EQ(left.size(), 2u) << run.err;
  const std::vector<std::string> lines = log_messages(run.err);
  for (const fs::path& file : left) {
    EXPECT_EQ(fs::file_size(file), 0u) << file;
    const std::string told =
        " W Could not remove the name of the temporary file " + file.string() + ", which stays";
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [&](const std::string& line) { return line.find(told) != std::string::npos; }),
              1)
        << file << "\n"
        << run.err;
  }
}

// Converts `folder`/in.mf4, whose groups wait for one another, in place with $TMPDIR unusable,
// where `folder` is on FUSE or stands in for it, and the converter's process runs `in_child`
// first: no temporary file is made in that folder, where a removed open file lives on under a
// hidden name and, deletion refused, keeps the records after the run. Memory holds them instead:
// the trace is whole and nothing else is left beside the input. Returns what the run printed.
RunResult ExpectNothingLeftOnFuse(const fs::path& dir, const fs::path& folder,
                                  std::vector<std::string> env, void (*in_child)()) {
  // Each caller's own: the two callers may run side by side.
  const fs::path reference = scratch_dir(dir.filename().string() + "_reference");
  EXPECT_TRUE(fixture::WriteImage(
      fixture::BuildLoggerImage(Logger("1", 4, 40000, fixture::Storage::DzBlocks, false)),
      (reference / "in.mf4").string()));
  const RunResult whole = run_vandrel({"in.mf4"}, reference);
  EXPECT_EQ(whole.code, 0) << whole.err;

  fs::copy_file(reference / "in.mf4", folder / "in.mf4");
  env.push_back("TMPDIR=" + (dir / "missing").string());
  const RunResult run = run_vandrel({(folder / "in.mf4").string()}, dir, env, in_child);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(read_file(folder / "in_CAN.trc") == read_file(reference / "in_CAN.trc"));
  EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"in.mf4", "in_CAN.trc"}));
  return run;
}

// Runs a command line; true when it succeeded.
bool Succeeds(const std::string& command) { return system(command.c_str()) == 0; }

// Unmounts a FUSE file system with the tool of either FUSE version, or as root; `lazily` once it
// is no longer used.
bool Unmount(const std::string& mount, bool lazily) {
  const std::string options = lazily ? " -uz " : " -u ";
  return Succeeds("(fusermount" + options + mount + " || fusermount3" + options + mount +
                  " || umount" + (lazily ? " -l " : " ") + mount + ") 2>/dev/null");
}

TEST(BusLogTemporaryFolder, NothingIsLeftOnFuse) {
  // What a run that was cut short left mounted goes first.
  const std::string mount = (fs::path(VANDREL_TEST_TMPDIR) / "cli_fuse" / "mount").string();
  Unmount(mount, true);
  const fs::path dir = scratch_dir("fuse");
  fs::create_directories(dir / "mount");
  fs::create_directories(dir / "back");
  if (!Succeeds("bindfs --delete-deny " + (dir / "back").string() + " " + mount + " 2>/dev/null"))
    GTEST_SKIP() << "no FUSE file system can be mounted here (bindfs, /dev/fuse)";
  ExpectNothingLeftOnFuse(dir, mount, {}, nullptr);
  EXPECT_TRUE(Unmount(mount, false));
}

// Where no FUSE file system can be mounted, a preloaded stand-in makes a folder tell FUSE's type
// and rename a removed name as FUSE does; files without a name are refused everywhere, as FUSE
// refuses them.
TEST(BusLogTemporaryFolder, NothingIsLeftOnAStandInForFuse) {
  const fs::path dir = scratch_dir("fuse_stand_in");
  fs::create_directories(dir / "out");
  // The sanitizers' runtime, where the converter has it, need not come first then.
  const char* asan = getenv("ASAN_OPTIONS");
  const RunResult run = ExpectNothingLeftOnFuse(
      dir, dir / "out",
      {"LD_PRELOAD=" VANDREL_FUSE_STAND_IN, "VANDREL_FUSE_STAND_IN=" + (dir / "out").string(),
       "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
      fixture::RefuseUnnamedFiles);
  // A stand-in that did not load would prove nothing.
  EXPECT_EQ(run.err.find("cannot be preloaded"), std::string::npos) << run.err;
}

// A logger's three data groups of every kind of frame: CAN on four buses, remote and FD
// frames in DZ blocks, group after group; frame bytes in signal data under an HL, shuffled,
// and in a VLSD group, values of the even frames first; LIN, error and CAN frames in a DT
// block. Frame i of group g is at time i * 8 + g.
LoggerRecipe MixedLogger(size_t frames) {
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
  LoggerRecipe recipe;
  recipe.data_groups = {records, values, plain};
  return recipe;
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

using fixture::WithoutTemporaryFolder;

// Where no temporary file can be made at all, the frames of every kind and storage are those read
// with a temporary folder.
TEST(BusLogTemporaryFolder, FramesAreWholeWhereNoTemporaryFileCanBeMade) {
  constexpr size_t kFrames = 6000;
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(MixedLogger(kFrames));
  const std::vector<std::string> expected = FrameLines(image);
  ASSERT_EQ(expected.size(), 8 * kFrames);
  std::vector<std::string> got;
  WithoutTemporaryFolder([&] { got = FrameLines(image); });
  EXPECT_TRUE(got == expected) << got.size() << " frames of " << expected.size();
}

// The frames a reader gives: how many, and a digest of their fields.
struct FrameDigest {
  uint64_t frames = 0;
  uint64_t digest = 1469598103934665603u;
  bool complete = false;
  bool operator==(const FrameDigest& other) const {
    return frames == other.frames && digest == other.digest && complete == other.complete;
  }
};

FrameDigest DigestFrames(const std::vector<uint8_t>& image) {
  FrameDigest got;
  const auto mix = [&](const void* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      got.digest = (got.digest ^ static_cast<const uint8_t*>(bytes)[i]) * 1099511628211u;
    }
  };
  const buslog_read::FrameRead read = buslog_read::ReadFrames(image, [&](const BusFrame& frame) {
    ++got.frames;
    mix(&frame.time, sizeof frame.time);
    mix(&frame.id, sizeof frame.id);
    mix(sstr_cstr(&frame.data), (size_t)sstr_len(&frame.data));
  });
  got.complete = read.complete;
  return got;
}

// Two CAN FD groups in DZ blocks of 4 MiB, the records of one all waiting while the other's are
// read, their bytes random but repeating every 27 KB. The file's deflate found the repeats, and
// where no temporary file can be made memory holds what waits within its cap: the frames are
// those read with a temporary folder, all of them.
TEST(BusLogTemporaryFolder, RecordsThatDeflatePackedWaitWholeInMemory) {
  std::ifstream in(
      std::string(VANDREL_SOURCE_DIR) + "/tests/fixtures/frames-repeating-every-27-kb.mf4",
      std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());
  const FrameDigest expected = DigestFrames(image);
  EXPECT_TRUE(expected.complete);
  EXPECT_EQ(expected.frames, 1300000u);
  FrameDigest got;
  WithoutTemporaryFolder([&] { got = DigestFrames(image); });
  EXPECT_TRUE(got == expected) << got.frames << " frames of " << expected.frames;
}

// Writes of the temporary file that fail, on a failing or a full disk, also where bytes written
// before are rewritten: their bytes go on to the next home, and the frames are those read without
// a failure.
TEST(BusLogTemporaryFolder, FramesAreWholeWhereWritesOfTheTemporaryFileFail) {
  const std::vector<uint8_t> image =
      fixture::BuildLoggerImage(Logger("1", 2, 60000, fixture::Storage::DzBlocks, false));
  const std::vector<std::string> expected = FrameLines(image);
  ASSERT_EQ(expected.size(), 120000u);
  struct Case {
    uint64_t failing_writes;  // each this many-th write fails
    int error;
  };
  for (const Case& c : {Case{2, EIO}, Case{3, EIO}, Case{7, ENOSPC}}) {
    SCOPED_TRACE("failing writes " + std::to_string(c.failing_writes) + ", " + strerror(c.error));
    fixture::FailingSpillIo failing(fixture::FailingSpillIo::Call::Write, c.failing_writes, true,
                                    c.error);
    const std::vector<std::string> got = FrameLines(image);
    EXPECT_GT(failing.Failures(), 0u);
    EXPECT_TRUE(got == expected) << got.size() << " frames of " << expected.size();
  }
}

}  // namespace
