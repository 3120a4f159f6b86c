// The conversion driver through the built converter: folder walk and output
// placement, extension filter, missing inputs and the result flags of
// containers. Until measurements can be read every MDF input ends with
// "Could not open MDF" and result 8.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>

#include "app/driver.h"
#include "app/trc_writer.h"
#include "cli_run.h"
#include "runtime/fsys_memory.h"
#include "runtime/msglog.h"
#include "runtime/unfinished.h"
#include "support/container_writer.h"
#include "support/logger_file_writer.h"
#include "support/logger_image_map.h"
#include "support/mdf4_aux_writer.h"
#include "support/msglog_capture.h"

namespace {

using namespace cli_test;

// A line whose "{root}" stands for the output root of the run, known only once the run's folder is
// made: traces are named from it.
std::string with_root(std::string line, const fs::path& root) {
  const size_t at = line.find("{root}");
  if (at != std::string::npos) line.replace(at, 6, root.string() + "/");
  return line;
}

int count_lines_ending(const std::string& err, const std::string& text) {
  int n = 0;
  for (const std::string& line : log_messages(err))
    if (line.size() >= text.size() &&
        line.compare(line.size() - text.size(), text.size(), text) == 0)
      ++n;
  return n;
}

// logs/ holds two inputs the driver takes and several it must skip.
fs::path make_logs(const std::string& name) {
  fs::path dir = scratch_dir(name);
  write_file(dir / "logs" / "a" / "b.mf4", "not an mdf");
  write_file(dir / "logs" / "c.MFE", "not an mdf");
  write_file(dir / "logs" / "d.mf4.bak", "skip");
  write_file(dir / "logs" / "e.txt", "skip");
  write_file(dir / "logs" / "mf4", "skip: no extension");
  write_file(dir / "logs" / "only_skipped" / "x.txt", "skip");
  return dir;
}

TEST(Driver, WalksFoldersAndFiltersExtensions) {
  fs::path dir = make_logs("walk");
  RunResult r = run_vandrel({"--verbosity=4", "logs"}, dir);
  EXPECT_EQ(r.code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(count_lines_ending(r.err, "Could not open MDF"), 2) << r.err;
  EXPECT_TRUE(has_line_ending(r.err, "Error during conversion of logs/a/b.mf4")) << r.err;
  EXPECT_TRUE(has_line_ending(r.err, "Error during conversion of logs/c.MFE")) << r.err;
  EXPECT_EQ(r.err.find(".bak"), std::string::npos);
  EXPECT_EQ(r.err.find("e.txt"), std::string::npos);
  EXPECT_EQ(r.err.find("logs/mf4"), std::string::npos);
  // Output folders are made for every MDF input, even when it then fails, and only for those.
  EXPECT_TRUE(fs::is_directory(dir / "logs_out" / "a"));
  EXPECT_FALSE(fs::exists(dir / "logs_out" / "only_skipped"));
  EXPECT_FALSE(fs::exists(dir / "logs_out" / "a" / "b_CAN.trc"));
}

TEST(Driver, OutputPlacement) {
  struct Case {
    std::vector<std::string> args;
    std::string made;  // output folder the walk creates, relative to the test folder
  };
  const Case cases[] = {
      {{"logs"}, "logs_out/a"},
      {{"-O", "out", "logs"}, "out/logs_out/a"},
      {{"-X", "-O", "out", "logs"}, "out/logs/a"},
      {{"-X", "-O", "out", "logs/a"}, "out/a"},
      {{"-O", "out", "logs/a"}, "out/a_out"},
  };
  for (const Case& c : cases) {
    fs::path dir = make_logs("placement");
    fs::create_directories(dir / "out");
    RunResult r = run_vandrel(c.args, dir);
    EXPECT_EQ(r.code, 8) << c.made;
    EXPECT_TRUE(fs::is_directory(dir / c.made)) << c.made;
    if (c.made.rfind("logs_out", 0) != 0) {
      EXPECT_FALSE(fs::exists(dir / "logs_out")) << c.made;
    }
  }
}

TEST(Driver, SkippedOnlyFoldersAndOtherFilesGiveZero) {
  fs::path dir = make_logs("skipped");
  for (auto args : {std::vector<std::string>{"logs/only_skipped"},
                    {"logs/e.txt"},
                    {"logs/d.mf4.bak"},
                    {"logs/mf4"}}) {
    args.insert(args.begin(), "--verbosity=3");
    RunResult r = run_vandrel(args, dir);
    EXPECT_EQ(r.code, 0) << args[1];
    EXPECT_EQ(r.err, "") << args[1];
  }
  EXPECT_FALSE(fs::exists(dir / "logs" / "only_skipped_out"));
}

TEST(Driver, MissingInputsAreReportedAndTheRestConverted) {
  fs::path dir = make_logs("missing");
  RunResult r = run_vandrel({"--verbosity=3", "gone.mf4", "logs", "gone_folder"}, dir);
  EXPECT_EQ(r.code, 1 | 8);
  EXPECT_TRUE(has_line_ending(r.err, "Could not find input file/folder gone.mf4")) << r.err;
  EXPECT_TRUE(has_line_ending(r.err, "Could not find input file/folder gone_folder")) << r.err;
  EXPECT_EQ(count_lines_ending(r.err, "Could not open MDF"), 2);
}

TEST(Driver, SymbolicLinkLoopsAreNotFollowed) {
  fs::path dir = make_logs("loop");
  fs::create_directory_symlink("..", dir / "logs" / "a" / "up");
  fs::create_directory_symlink(dir / "logs", dir / "logs" / "self");
  RunResult r = run_vandrel({"--verbosity=4", "logs"}, dir);
  EXPECT_EQ(r.code, 8);
  EXPECT_EQ(count_lines_ending(r.err, "Could not open MDF"), 2) << r.err;
}

// A logger file with `count` frames of one kind (CAN data frames unless said).
std::string logger_file_bytes(int count = 300,
                              fixture::LogFrameKind kind = fixture::LogFrameKind::CanData) {
  fixture::LoggerRecipe recipe;
  std::vector<fixture::LogFrame> frames;
  for (int i = 0; i < count; ++i) {
    fixture::LogFrame f;
    f.time = i * 0.00125;
    f.id = 0x100 + (uint32_t)i;
    f.dlc = 8;
    f.data.assign(8, (uint8_t)i);
    frames.push_back(f);
  }
  recipe.data_groups.push_back({0, {{kind, frames}}, fixture::Storage::Dt});
  std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  return std::string(image.begin(), image.end());
}

// The default read window and every explicit buffer size, none included,
// give the same trace.
TEST(Driver, EveryInputBufferGivesTheSameTrace) {
  const std::string image = logger_file_bytes();
  std::vector<uint8_t> bytes(image.begin(), image.end());
  std::vector<uint8_t> packed = testsupport::make_compressed_container(bytes);
  struct Input {
    const char* name;
    std::string bytes;
  };
  const Input inputs[] = {{"log.mf4", image},
                          {"log.mfc", std::string(packed.begin(), packed.end())}};
  std::string reference;
  for (const Input& in : inputs) {
    for (const char* buffer : {"0", "-1", "16", "1000000"}) {
      fs::path dir = scratch_dir("buffers");
      write_file(dir / in.name, in.bytes);
      RunResult r = run_vandrel({"-b", buffer, in.name}, dir);
      EXPECT_EQ(r.code, 0) << in.name << " -b " << buffer << ": " << r.err;
      std::string trace = read_file(dir / "log_CAN.trc");
      if (reference.empty()) reference = trace;
      EXPECT_EQ(trace, reference) << in.name << " -b " << buffer;
    }
  }
  EXPECT_NE(reference.find("\n    300 "), std::string::npos);

  fs::path dir = scratch_dir("buffers");
  write_file(dir / "empty.mf4", "");
  RunResult r = run_vandrel({"--verbosity=5", "empty.mf4"}, dir);
  EXPECT_EQ(r.code, 8);
  EXPECT_TRUE(has_line_ending(r.err, "Could not open MDF")) << r.err;
}

// An input is skipped only when it is a file already converted in this run to
// the same trace. Other names of one file (links, a linked folder) give traces
// of their own; two different files that map to one trace still fail the
// second.
TEST(Driver, AnInputIsSkippedOnlyWhenItsTraceWasTaken) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    int skipped;                      // "already converted" warnings
    std::vector<std::string> traces;  // relative to the test folder
  };
  const Case cases[] = {
      {"same path twice", {"x.mf4", "x.mf4"}, 0, 1, {"x_CAN.trc"}},
      {"one folder spelled two ways",
       {"./x.mf4", "sub/../z.mf4"},
       0,
       0,
       {"x_CAN.trc", "z_CAN.trc"}},
      {"two spellings of one path", {"./x.mf4", "sub/../x.mf4", "x.mf4"}, 0, 2, {"x_CAN.trc"}},
      {"same path twice, removed after the first", {"-d", "x.mf4", "x.mf4"}, 0, 1, {"x_CAN.trc"}},
      {"a file, a symbolic and a hard link to it",
       {"x.mf4", "symlink.mf4", "link.mf4"},
       0,
       0,
       {"x_CAN.trc", "symlink_CAN.trc", "link_CAN.trc"}},
      {"a hard link with the same trace name", {"x.mf4", "x.mfm"}, 0, 1, {"x_CAN.trc"}},
      {"a folder and a link to it",
       {"in", "in_link"},
       0,
       0,
       {"in_out/y_CAN.trc", "in_link_out/y_CAN.trc"}},
      {"a failed input twice", {"bad.mf4", "bad.mf4"}, 8, 1, {}},
      {"two files, one trace name", {"x.mf4", "x.MFE"}, 8, 0, {"x_CAN.trc"}},
  };
  const std::string image = logger_file_bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = scratch_dir("repeated");
    write_file(dir / "x.mf4", image);
    write_file(dir / "x.MFE", image);
    write_file(dir / "z.mf4", image);
    write_file(dir / "in" / "y.mf4", image);
    write_file(dir / "bad.mf4", "not an mdf");
    fs::create_directory(dir / "sub");
    fs::create_hard_link(dir / "x.mf4", dir / "link.mf4");
    fs::create_hard_link(dir / "x.mf4", dir / "x.mfm");
    fs::create_symlink("x.mf4", dir / "symlink.mf4");
    fs::create_directory_symlink("in", dir / "in_link");
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--verbosity=4");
    RunResult r = run_vandrel(args, dir);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(count_lines_ending(r.err, "already converted in this run"), c.skipped) << r.err;
    for (const std::string& trace : c.traces)
      EXPECT_NE(read_file(dir / trace).find("\n    300 "), std::string::npos) << trace;
  }
}

std::string container_header(uint8_t flag_a, uint8_t flag_b, uint8_t kind, uint32_t device) {
  std::string h = "Generic File";
  h += (char)flag_a;
  h += (char)flag_b;
  h += (char)kind;
  h += (char)1;
  for (int shift = 24; shift >= 0; shift -= 8) h += (char)(device >> shift);
  return h;
}

TEST(Driver, ContainerFailuresSetTheirFlags) {
  struct Case {
    std::string name;
    std::string bytes;
    bool passwords;
    int code;
    std::string line;  // besides "Error during conversion of"
  };
  const std::string payload(64, '\x5a');
  const Case cases[] = {
      {"unknown", container_header(0, 0, 0x33, 1) + payload, false, 8, ""},
      {"bad_flags",
       container_header(1, 0, 0x22, 1) + std::string("\0\0\0\x04\0\0\x10\0", 8) + payload, false, 4,
       "Could not decompress file"},
      {"no_password", container_header(0, 0, 0x11, 0xABCD) + payload, false, 2,
       "No password found for device 0000ABCD"},
      {"bad_cipher", container_header(0, 0, 0x11, 0xABCD) + payload, true, 2,
       "Could not decrypt file"},
      {"nested_bomb",
       [] {
         testsupport::Bytes b = testsupport::make_nested_compressed_bomb();
         return std::string(b.begin(), b.end());
       }(),
       false, 4, "Decompressed data exceeds the limit for this file"},
      // 84 bytes asking for 4,000,000,000 key derivation rounds: refused at once.
      {"greedy_kdf",
       container_header(0, 0, 0x11, 0xABCD) + std::string(12, 'v') +
           std::string("\xEE\x6B\x28\x00", 4) + std::string(48, 'w'),
       true, 2, "Key derivation asks for 4000000000 iterations, more than the 1000000 allowed"},
  };
  for (const Case& c : cases) {
    for (const char* buffer : {"-1", "0", "16"}) {
      fs::path dir = scratch_dir("containers");
      write_file(dir / (c.name + ".mf4"), c.bytes);
      if (c.passwords) write_file(dir / "passwords.json", "{\n  \"default\": \"secret\"\n}\n");
      RunResult r = run_vandrel({"-d", "-b", buffer, c.name + ".mf4"}, dir);
      EXPECT_EQ(r.code, c.code) << c.name << " " << buffer;
      EXPECT_TRUE(has_line_ending(r.err, "Error during conversion of " + c.name + ".mf4"))
          << c.name << ": " << r.err;
      if (!c.line.empty()) {
        EXPECT_TRUE(has_line_ending(r.err, c.line)) << c.name << ": " << r.err;
      }
      EXPECT_EQ(r.err.find("Could not open MDF"), std::string::npos) << c.name;
      EXPECT_TRUE(fs::exists(dir / (c.name + ".mf4"))) << "a failed input was deleted";
    }
  }
}

// A trace name that already exists as a link is replaced by the trace, never
// written through: the input it points to stays whole, and a link to
// /dev/null does not swallow the frames (so -d may then remove the input,
// whose trace is on disk).
TEST(Driver, TraceNamesThatAreLinksNeverCostTheInput) {
  struct Case {
    const char* name;
    const char* target;
    std::vector<std::string> args;
    bool input_stays;
  };
  const Case cases[] = {
      {"a link to the input", "x.mf4", {"x.mf4"}, true},
      {"a link to /dev/null, -d", "/dev/null", {"-d", "x.mf4"}, false},
  };
  const std::string image = logger_file_bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = scratch_dir("trace_link");
    write_file(dir / "x.mf4", image);
    fs::create_symlink(c.target, dir / "x_CAN.trc");
    RunResult r = run_vandrel(c.args, dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::is_symlink(dir / "x_CAN.trc"));
    EXPECT_NE(read_file(dir / "x_CAN.trc").find("\n    300 "), std::string::npos);
    EXPECT_EQ(fs::exists(dir / "x.mf4"), c.input_stays);
    if (c.input_stays) {
      EXPECT_EQ(read_file(dir / "x.mf4"), image);
    }
  }
}

// Creates `levels` nested folders of 200-character names below dir, walking
// with descriptors so that no path grows beyond the limit, and a file at the
// bottom; returns the first folder's name.
std::string make_deep_folders(const fs::path& dir, int levels, const std::string& file) {
  const std::string name(200, 'd');
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    mkdirat(fd, name.c_str(), 0700);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  EXPECT_GE(fd, 0);
  int out = openat(fd, file.c_str(), O_WRONLY | O_CREAT, 0600);
  EXPECT_GE(out, 0);
  close(out);
  close(fd);
  return name;
}

// A branch of the tree deeper than the path limit cannot be walked: the run
// says so, naming the path, fails, and still converts the rest.
TEST(Driver, FolderBeyondThePathLimitIsReportedNotSkipped) {
  fs::path dir = scratch_dir("deep");
  write_file(dir / "logs" / "a.mf4", logger_file_bytes());
  const std::string deep = make_deep_folders(dir / "logs", 25, "x.mf4");
  RunResult r = run_vandrel({"--verbosity=5", "logs"}, dir);
  EXPECT_EQ(r.code, 8);
  bool named = false;
  for (const std::string& line : log_messages(r.err))
    named |= line.find("Could not") != std::string::npos &&
             line.find("logs/" + deep + "/" + deep) != std::string::npos;
  EXPECT_TRUE(named) << r.err;
  EXPECT_NE(read_file(dir / "logs_out" / "a_CAN.trc").find("\n    300 "), std::string::npos);
  fs::remove_all(dir);
}

// Names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool has_frames(const fs::path& trace, int count) {
  return read_file(trace).find("\n" + std::string(7 - std::to_string(count).size(), ' ') +
                               std::to_string(count) + " ") != std::string::npos;
}

// Corner cases of names, links, leftovers and earlier traces, each as a user
// meets it: the run's result, its line, and what is left in the folder.
TEST(Driver, NamesLinksLeftoversAndEarlierTraces) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> setup;
    std::vector<std::string> args;
    int code;
    std::string line;  // a line ending with this, when not empty
    std::function<void(const fs::path&)> check;
  };
  const std::string image = logger_file_bytes();
  const std::string long_name(245, 'a');
  const Case cases[] = {
      {"a trace name of 253 bytes",
       [&](const fs::path& d) { write_file(d / (long_name + ".mf4"), image); },
       {long_name + ".mf4"},
       0,
       "",
       [&](const fs::path& d) {
         EXPECT_TRUE(has_frames(d / (long_name + "_CAN.trc"), 300));
         EXPECT_EQ(names_in(d).size(), 2u);
       }},
      {"a trace name of 256 bytes, -d",
       [&](const fs::path& d) { write_file(d / (long_name + "bbb.mf4"), image); },
       {"-d", long_name + "bbb.mf4"},
       8,
       "Could not open output file for CAN: {root}" + long_name + "bbb_CAN.trc: File name too long",
       [&](const fs::path& d) {
         EXPECT_EQ(names_in(d), std::vector<std::string>{long_name + "bbb.mf4"});
       }},
      {"two inputs of one trace, seen again through a linked folder with -X -d",
       [&](const fs::path& d) {
         write_file(d / "d" / "a" / "x.MFE", image);
         write_file(d / "d" / "a" / "x.mf4", logger_file_bytes(299));
         fs::create_directory_symlink("a", d / "d" / "b");
       },
       {"--verbosity=4", "-X", "-d", "d"},
       8,
       "Output file for CAN already written in this run: {root}d/a/x_CAN.trc",
       [&](const fs::path& d) {
         EXPECT_TRUE(has_frames(d / "d" / "a" / "x_CAN.trc", 300));
         EXPECT_EQ(names_in(d / "d" / "a"), (std::vector<std::string>{"x.mf4", "x_CAN.trc"}));
       }},
      {"an input without CAN frames, and a trace of an earlier run",
       [&](const fs::path& d) {
         write_file(d / "x.mf4", logger_file_bytes(20, fixture::LogFrameKind::Lin));
         write_file(d / "x_CAN.trc", "earlier trace");
       },
       {"x.mf4"},
       0,
       "",
       [&](const fs::path& d) { EXPECT_EQ(names_in(d), std::vector<std::string>{"x.mf4"}); }},
      {"-d into an output folder that cannot be read",
       [&](const fs::path& d) {
         write_file(d / "x.mf4", image);
         fs::create_directory(d / "out");
         fs::permissions(d / "out", fs::perms(0733));
       },
       {"-d", "-O", "out", "x.mf4"},
       0,
       "",
       [&](const fs::path& d) {
         fs::permissions(d / "out", fs::perms(0755));
         EXPECT_TRUE(has_frames(d / "out" / "x_CAN.trc", 300));
         EXPECT_EQ(names_in(d), std::vector<std::string>{"out"});
       }},
      {"a symbolic-link loop in an input folder",
       [&](const fs::path& d) {
         write_file(d / "logs" / "x.mf4", image);
         fs::create_symlink("loop2", d / "logs" / "loop1.mf4");
         fs::create_symlink("loop1.mf4", d / "logs" / "loop2");
       },
       {"logs"},
       0,
       "",
       [&](const fs::path& d) {
         EXPECT_EQ(names_in(d / "logs_out"), std::vector<std::string>{"x_CAN.trc"});
       }},
      {"a dangling link named like the temporary file",
       [&](const fs::path& d) {
         write_file(d / "x.mf4", image);
         fs::create_symlink("nowhere", d / "x_CAN.trc.part");
       },
       {"x.mf4"},
       0,
       "",
       [&](const fs::path& d) {
         EXPECT_TRUE(has_frames(d / "x_CAN.trc", 300));
         EXPECT_TRUE(fs::is_symlink(d / "x_CAN.trc.part"));
         EXPECT_EQ(names_in(d), (std::vector<std::string>{"x.mf4", "x_CAN.trc", "x_CAN.trc.part"}));
       }},
      {"a temporary file left by a killed run, or the user's",
       [&](const fs::path& d) {
         write_file(d / "x.mf4", image);
         write_file(d / "x_CAN.trc.part", "cut by a kill");
       },
       {"x.mf4"},
       0,
       "",
       [&](const fs::path& d) {
         EXPECT_TRUE(has_frames(d / "x_CAN.trc", 300));
         EXPECT_EQ(read_file(d / "x_CAN.trc.part"), "cut by a kill");
         EXPECT_EQ(names_in(d), (std::vector<std::string>{"x.mf4", "x_CAN.trc", "x_CAN.trc.part"}));
       }},
      {"a write-protected trace of an earlier run, -d",
       [&](const fs::path& d) {
         write_file(d / "x.mf4", image);
         write_file(d / "x_CAN.trc", "earlier trace");
         fs::permissions(d / "x_CAN.trc", fs::perms(0444));
       },
       {"-d", "x.mf4"},
       8,
       "Could not open output file for CAN: {root}x_CAN.trc: Permission denied",
       [&](const fs::path& d) {
         EXPECT_EQ(read_file(d / "x_CAN.trc"), "earlier trace");
         EXPECT_EQ(names_in(d), (std::vector<std::string>{"x.mf4", "x_CAN.trc"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = scratch_dir("corners");
    c.setup(dir);
    RunResult r = run_vandrel(c.args, dir);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (!c.line.empty()) {
      EXPECT_TRUE(has_line_ending(r.err, with_root(c.line, dir))) << r.err;
    }
    c.check(dir);
  }
}

// Runs the driver (with -d unless told otherwise) over an in-memory file system
// through a sink that forwards to a trace writer and lets a test act around
// each file.
struct HookedRun {
  record_sink base;
  trc_writer* writer;
  fsys* fs;
  int version = 2;  // of the trace format
  bool delete_converted = true;
  std::function<void(const InputFileInfo*)> before_new_file;
  std::function<void(const InputFileInfo*)> after_end_file;
  std::function<void(const BusFrame*)> before_record;
};

bool hooked_record(record_sink* s, const BusFrame* f) {
  HookedRun* h = (HookedRun*)s;
  if (h->before_record) h->before_record(f);
  record_sink* w = (record_sink*)h->writer;
  return w->ops->handle_record(w, f);
}

bool hooked_new_file(record_sink* s, const InputFileInfo* info) {
  HookedRun* h = (HookedRun*)s;
  if (h->before_new_file) h->before_new_file(info);
  record_sink* w = (record_sink*)h->writer;
  return w->ops->new_file(w, info);
}

bool hooked_end_file(record_sink* s, const InputFileInfo* info, bool whole) {
  HookedRun* h = (HookedRun*)s;
  record_sink* w = (record_sink*)h->writer;
  bool ended = w->ops->end_file(w, info, whole);
  if (h->after_end_file) h->after_end_file(info);
  return ended;
}

bool hooked_kept(record_sink* s, sink_output* out) {
  record_sink* w = (record_sink*)((HookedRun*)s)->writer;
  return w->ops->output_kept(w, out);
}

uint64_t hooked_left_out(record_sink* s) {
  record_sink* w = (record_sink*)((HookedRun*)s)->writer;
  return w->ops->frames_left_out(w);
}

bool hooked_holds_can_fd(record_sink* s) {
  record_sink* w = (record_sink*)((HookedRun*)s)->writer;
  return w->ops->holds_can_fd(w);
}

const record_sink_ops hooked_ops = {hooked_record, hooked_new_file, hooked_end_file,
                                    hooked_kept,   hooked_left_out, hooked_holds_can_fd};

int run_hooked(HookedRun* run, const char* input) {
  app_options options{};
  options.delete_converted = run->delete_converted;
  options.buffer_size = APP_DEFAULT_BUFFER;
  run->base.ops = &hooked_ops;
  run->writer = trc_writer_new(run->fs, run->version);
  conv_driver* driver = conv_driver_new(run->fs, run->fs, true, &options, &run->base);
  EXPECT_TRUE(run->writer && driver);
  sstr_vec inputs{};
  sstr path{};
  EXPECT_TRUE(sstr_assign(&path, input, (int64_t)strlen(input)) && sstr_vec_push(&inputs, &path));
  int result = conv_driver_run(driver, &inputs);
  sstr_vec_free(&inputs);
  conv_driver_free(driver);
  trc_writer_free(run->writer);
  return result;
}

bool exists(fsys* fs, const std::string& path) {
  fsys_stat_info info{};
  return fsys_stat(fs, path.c_str(), (int64_t)path.size(), &info) && info.type == FSYS_REGULAR;
}

bool put(fsys* fs, const std::string& path, const std::string& bytes) {
  return fsys_memory_put(fs, path.c_str(), (int64_t)path.size(), bytes.data(), bytes.size());
}

std::string input_name(int i) {
  char name[32];
  snprintf(name, sizeof name, "logs/f%03d.mf4", i);
  return name;
}

std::string trace_name(int i) {
  char name[32];
  snprintf(name, sizeof name, "logs_out/f%03d_CAN.trc", i);
  return name;
}

// With -d an input goes only in a batch, after one sync of the traces of the
// batch: none before its 256th input is converted, then that batch; the rest
// at the end of the run.
TEST(Driver, DeletedInputsWaitForOneSyncOfTheirBatch) {
  const std::string image = logger_file_bytes(3);
  fsys* fs = fsys_memory_new("/m/", 3);
  ASSERT_TRUE(fs);
  const int kInputs = CONV_FLUSH_INPUTS + 44;
  for (int i = 0; i < kInputs; ++i) ASSERT_TRUE(put(fs, input_name(i), image));
  HookedRun run{};
  run.fs = fs;
  std::vector<std::pair<bool, int64_t>> seen;  // first input there, syncs made
  run.before_new_file = [&](const InputFileInfo*) {
    seen.emplace_back(exists(fs, input_name(0)), fsys_memory_syncs(fs));
  };
  EXPECT_EQ(run_hooked(&run, "logs"), CONV_OK);
  ASSERT_EQ((int)seen.size(), kInputs);
  for (int i = 0; i < kInputs; ++i) {
    bool first_batch_held = i < CONV_FLUSH_INPUTS;
    EXPECT_EQ(seen[i].first, first_batch_held) << i;
    EXPECT_EQ(seen[i].second, first_batch_held ? 0 : 1) << i;
  }
  EXPECT_EQ(fsys_memory_syncs(fs), 2);
  for (int i = 0; i < kInputs; ++i) {
    EXPECT_FALSE(exists(fs, input_name(i))) << i;
    EXPECT_TRUE(exists(fs, trace_name(i))) << i;
  }
  fsys_free(fs);
}

// Rewrites the file in place with as many bytes, as another process would.
void overwrite(fsys* fs, const std::string& path) {
  strm* s = fsys_open(fs, path.c_str(), (int64_t)path.size(), FSYS_OPEN_READ | FSYS_OPEN_WRITE);
  ASSERT_TRUE(s);
  EXPECT_EQ(strm_write(s, "x", 1), 1);
  strm_close(s);
}

// A held input whose trace is no longer the file written under its name, as
// it was then, or whose batch's sync failed, or which itself changed after its
// conversion, or which cannot be removed, stays, with a line, and the run
// fails; the others still go. An input another run deleted meanwhile is told
// as removed, and no line says that an input stays: another run may still
// delete it. An input whose close fails stays too, and its buffer is freed.
TEST(Driver, HeldInputsStayWhenTheirTraceOrThemselvesChanged) {
  struct Case {
    const char* name;
    std::function<void(fsys*, const InputFileInfo*)> after_end_file;
    unsigned deny;  // on logs/
    bool fail_sync;
    std::string line;
    std::vector<int> kept;  // inputs that stay
  };
  auto after_input = [](int i, std::function<void(fsys*)> act) {
    return [i, act](fsys* fs, const InputFileInfo* info) {
      if (std::string(sstr_cstr(&info->input_path)) == input_name(i)) act(fs);
    };
  };
  const Case cases[] = {
      {"the batch's one sync fails, and a sync through another trace would not",
       nullptr,
       0,
       true,
       "Could not sync CAN file /m/logs_out/f003_CAN.trc (Input/output error), keeping input file "
       "logs/f003.mf4",
       {0, 1, 2, 3}},
      {"trace cut after its rename",
       after_input(1,
                   [](fsys* fs) {
                     strm* s = fsys_open(fs, trace_name(1).c_str(), (int64_t)trace_name(1).size(),
                                         FSYS_OPEN_WRITE);
                     ASSERT_TRUE(s);
                     strm_close(s);
                   }),
       0,
       false,
       "CAN file /m/logs_out/f001_CAN.trc was changed, removed or replaced, not deleting input "
       "file "
       "logs/f001.mf4",
       {1}},
      {"trace overwritten in place, its size kept",
       after_input(3, [](fsys* fs) { overwrite(fs, trace_name(3)); }),
       0,
       false,
       "CAN file /m/logs_out/f003_CAN.trc was changed, removed or replaced, not deleting input "
       "file "
       "logs/f003.mf4",
       {3}},
      {"trace replaced after its rename",
       [](fsys* fs, const InputFileInfo* info) {
         if (std::string(sstr_cstr(&info->input_path)) != input_name(1)) return;
         ASSERT_TRUE(fsys_remove(fs, trace_name(1).c_str(), (int64_t)trace_name(1).size()));
         ASSERT_TRUE(put(fs, trace_name(1), "another file"));
       },
       0,
       false,
       "CAN file /m/logs_out/f001_CAN.trc was changed, removed or replaced, not deleting input "
       "file "
       "logs/f001.mf4",
       {1}},
      {"trace removed after its rename",
       [](fsys* fs, const InputFileInfo* info) {
         if (std::string(sstr_cstr(&info->input_path)) != input_name(1)) return;
         ASSERT_TRUE(fsys_remove(fs, trace_name(1).c_str(), (int64_t)trace_name(1).size()));
       },
       0,
       false,
       "CAN file /m/logs_out/f001_CAN.trc was changed, removed or replaced, not deleting input "
       "file "
       "logs/f001.mf4",
       {1}},
      {"trace replaced and input deleted by another run on the same inputs, while it waits",
       [](fsys* fs, const InputFileInfo* info) {
         if (std::string(sstr_cstr(&info->input_path)) != input_name(2)) return;
         ASSERT_TRUE(fsys_remove(fs, trace_name(1).c_str(), (int64_t)trace_name(1).size()));
         ASSERT_TRUE(put(fs, trace_name(1), "the other run's trace"));
         ASSERT_TRUE(fsys_remove(fs, input_name(1).c_str(), (int64_t)input_name(1).size()));
       },
       0,
       false,
       "Input file removed after its conversion: logs/f001.mf4",
       {}},
      {"input deleted by another run into another folder, while it waits",
       after_input(2,
                   [](fsys* fs) {
                     ASSERT_TRUE(
                         fsys_remove(fs, input_name(1).c_str(), (int64_t)input_name(1).size()));
                   }),
       0,
       false,
       "Input file removed after its conversion: logs/f001.mf4",
       {}},
      {"input rewritten while it waits",
       [](fsys* fs, const InputFileInfo* info) {
         if (std::string(sstr_cstr(&info->input_path)) != input_name(2)) return;
         ASSERT_TRUE(put(fs, input_name(1), logger_file_bytes(3)));
       },
       0,
       false,
       "Input file changed while it was converted: logs/f001.mf4",
       {1}},
      {"input whose close fails after its conversion (a network disk)",
       after_input(1,
                   [](fsys* fs) {
                     ASSERT_TRUE(fsys_memory_fail_closes_of(fs, input_name(1).c_str(),
                                                            (int64_t)input_name(1).size()));
                   }),
       0,
       false,
       "Could not close input file after conversion: logs/f001.mf4: Input/output error",
       {1}},
      {"inputs that cannot be removed",
       nullptr,
       FSYS_MEMORY_DENY_REMOVE,
       false,
       "Could not remove input file after conversion: logs/f002.mf4: Permission denied",
       {0, 1, 2, 3}},
  };
  const std::string image = logger_file_bytes(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::MsglogCapture log(1);
    fsys* fs = fsys_memory_new("/m/", 3);
    ASSERT_TRUE(fs);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(put(fs, input_name(i), image));
    if (c.deny) {
      ASSERT_TRUE(fsys_memory_restrict(fs, "logs", 4, c.deny));
    }
    if (c.fail_sync) {
      ASSERT_TRUE(fsys_memory_fail_next_sync(fs));
    }
    HookedRun run{};
    run.fs = fs;
    if (c.after_end_file)
      run.after_end_file = [&](const InputFileInfo* i) { c.after_end_file(fs, i); };
    EXPECT_EQ(run_hooked(&run, "logs"), CONV_FAILED);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), c.line), log.lines.end());
    for (int i = 0; i < 4; ++i) {
      bool kept = std::find(c.kept.begin(), c.kept.end(), i) != c.kept.end();
      EXPECT_EQ(exists(fs, input_name(i)), kept) << i;
    }
    fsys_free(fs);
  }
}

// With -d, a trace whose close reports a lost write after every write went
// through, or one that no hold can be taken on for the batch's sync, keeps
// its input, with a line that names what failed; an earlier trace of that
// name keeps it, and no temporary file is left. The other input goes.
TEST(Driver, TracesThatCannotBeClosedOrHeldKeepTheirInputs) {
  struct Case {
    const char* name;
    bool (*fail)(fsys*);
    std::string line;
    std::string trace;  // what has the first trace's name afterwards
  };
  const Case cases[] = {
      {"the close reports a lost write", fsys_memory_fail_next_close,
       "Could not close CAN file: /m/logs_out/f000_CAN.trc: Input/output error", "earlier"},
      {"no hold for the sync (out of descriptors)", fsys_memory_fail_next_hold,
       "Could not hold CAN file /m/logs_out/f000_CAN.trc for its sync (Too many open files), "
       "keeping input file logs/f000.mf4",
       ""},
  };
  const std::string image = logger_file_bytes(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::MsglogCapture log(5);
    fsys* fs = fsys_memory_new("/m/", 3);
    ASSERT_TRUE(fs);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(put(fs, input_name(i), image));
    ASSERT_TRUE(put(fs, trace_name(0), "earlier"));
    ASSERT_TRUE(c.fail(fs));
    HookedRun run{};
    run.fs = fs;
    EXPECT_EQ(run_hooked(&run, "logs"), CONV_FAILED);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), c.line), log.lines.end());
    EXPECT_TRUE(exists(fs, input_name(0)));
    EXPECT_FALSE(exists(fs, input_name(1)));
    strm* trace =
        fsys_open(fs, trace_name(0).c_str(), (int64_t)trace_name(0).size(), FSYS_OPEN_READ);
    std::string text(64, '\0');
    text.resize(trace ? (size_t)std::max<int64_t>(0, strm_read(trace, text.data(), text.size()))
                      : 0);
    strm_close(trace);
    if (c.trace.empty()) {
      EXPECT_EQ(text.rfind(";$FILEVERSION=2.1", 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.trace);
    }
    fsys_listing listing{};
    ASSERT_TRUE(fsys_list(fs, "logs_out", 8, &listing));
    EXPECT_EQ(listing.count, 2);  // the two traces, no temporary file
    fsys_listing_free(&listing);
    fsys_free(fs);
  }
}

// An input rewritten in place while it is converted, its modification time
// then set back, is still seen as changed: -d keeps it and the run fails.
TEST(Driver, RewriteWithTheTimeSetBackIsSeen) {
  fs::path dir = scratch_dir("time_set_back");
  const std::string image = logger_file_bytes();
  write_file(dir / "x.mf4", image);
  const std::string root = dir.string() + "/";
  fsys* posix = fsys_posix_new(root.c_str(), (int64_t)root.size());
  ASSERT_TRUE(posix);
  HookedRun run{};
  run.fs = posix;
  run.after_end_file = [&](const InputFileInfo*) {
    struct stat before;
    ASSERT_EQ(stat((dir / "x.mf4").c_str(), &before), 0);
    write_file(dir / "x.mf4", image);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "x.mf4").c_str(), times, 0), 0);
  };
  fixture::MsglogCapture log(1);
  EXPECT_EQ(run_hooked(&run, "x.mf4"), CONV_FAILED);
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                      "Input file changed while it was converted: x.mf4"),
            log.lines.end());
  EXPECT_TRUE(fs::exists(dir / "x.mf4"));
  fsys_free(posix);
}

// The input file system of a batch over a real folder: removals run as on
// disk, and then the test's action on the removed path.
std::function<void(const std::string&)> g_after_remove;
const fsys_ops* g_posix_ops;
fsys_ops g_watched_ops;

bool watched_remove(fsys* fs, const char* path, int64_t len, fsys_stat_info* left) {
  bool removed = g_posix_ops->remove(fs, path, len, left);
  if (g_after_remove) g_after_remove(std::string(path, (size_t)len));
  return removed;
}

// What the batch itself removed is no change: another name of the same file,
// or the file a link pointed to. A name swapped for a link to the trace, and a
// rewrite through a name after the batch removed another, are still seen.
TEST(Driver, BatchTellsItsOwnRemovalsFromChanges) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> setup;
    std::function<void(const fs::path&, const std::string&)> after_end_file;  // input path
    std::function<void(const fs::path&, const std::string&)> after_remove;    // removed path
    mode_t umask;
    int code;
    std::string line;               // a line ending with this, or none at all when empty
    std::vector<std::string> left;  // in logs/
  };
  const std::string image = logger_file_bytes(3);
  const Case cases[] = {
      {"one file under two hard-linked names",
       [&](const fs::path& d) {
         write_file(d / "logs" / "a.mf4", image);
         fs::create_hard_link(d / "logs" / "a.mf4", d / "logs" / "b.mf4");
         fs::create_hard_link(d / "logs" / "a.mf4", d / "logs" / "c.mf4");
       },
       nullptr,
       nullptr,
       022,
       0,
       "",
       {}},
      {"a file and a link to it that sorts after it",
       [&](const fs::path& d) {
         write_file(d / "logs" / "a.mf4", image);
         fs::create_symlink("a.mf4", d / "logs" / "b.mf4");
       },
       nullptr,
       nullptr,
       022,
       0,
       "",
       {}},
      {"hard links, the second rewritten with its time set back once the first is removed",
       [&](const fs::path& d) {
         write_file(d / "logs" / "a.mf4", image);
         fs::create_hard_link(d / "logs" / "a.mf4", d / "logs" / "b.mf4");
       },
       nullptr,
       [&](const fs::path& d, const std::string& removed) {
         if (fs::path(removed).filename() != "a.mf4") return;
         struct stat before;
         ASSERT_EQ(stat((d / "logs" / "b.mf4").c_str(), &before), 0);
         write_file(d / "logs" / "b.mf4", image);
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, (d / "logs" / "b.mf4").c_str(), times, 0), 0);
       },
       022,
       CONV_FAILED,
       "Input file changed while it was converted: logs/b.mf4",
       {"b.mf4"}},
      {"a trace moved away and a link to it put under its name",
       [&](const fs::path& d) {
         write_file(d / "logs" / "a.mf4", image);
         write_file(d / "logs" / "b.mf4", image);
       },
       [&](const fs::path& d, const std::string& input) {
         if (input != "logs/a.mf4") return;
         fs::rename(d / "logs_out" / "a_CAN.trc", d / "logs_out" / "moved");
         fs::create_symlink("moved", d / "logs_out" / "a_CAN.trc");
       },
       nullptr,
       022,
       CONV_FAILED,
       "CAN file {root}logs_out/a_CAN.trc was changed, removed or replaced, not deleting input "
       "file "
       "logs/a.mf4",
       {"a.mf4"}},
      {"traces that only their writer may read (umask 0466)",
       [&](const fs::path& d) {
         write_file(d / "logs" / "a.mf4", image);
         write_file(d / "logs" / "b.mf4", image);
       },
       nullptr,
       nullptr,
       0466,
       0,
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = scratch_dir("batch_links");
    c.setup(dir);
    const std::string root = dir.string() + "/";
    fsys* posix = fsys_posix_new(root.c_str(), (int64_t)root.size());
    ASSERT_TRUE(posix);
    g_posix_ops = posix->ops;
    g_watched_ops = *posix->ops;
    g_watched_ops.remove = watched_remove;
    posix->ops = &g_watched_ops;
    g_after_remove = [&](const std::string& removed) {
      if (c.after_remove) c.after_remove(dir, removed);
    };
    HookedRun run{};
    run.fs = posix;
    run.after_end_file = [&](const InputFileInfo* info) {
      if (c.after_end_file) c.after_end_file(dir, sstr_cstr(&info->input_path));
    };
    fixture::MsglogCapture log(5);  // errors only
    mode_t saved = umask(c.umask);
    EXPECT_EQ(run_hooked(&run, "logs"), c.code);
    umask(saved);
    g_after_remove = nullptr;
    if (c.line.empty()) {
      EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    } else {
      EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), with_root(c.line, dir)),
                log.lines.end());
    }
    EXPECT_EQ(names_in(dir / "logs"), c.left);
    for (const auto& e : fs::directory_iterator(dir / "logs_out"))
      EXPECT_TRUE(has_frames(e.path(), 3)) << e.path();
    fsys_free(posix);
  }
}

// A logger's file of `data` CAN data frames, every `fd_every`th of them a CAN FD frame (none for
// 0), `remote` CAN remote frames, and three LIN and three CAN error frames; the logger's
// `split`th file.
std::string fd_logger_bytes(int data, int fd_every, int remote, const char* split = "7") {
  const auto group = [](fixture::LogFrameKind kind, int count, int fd_every) {
    fixture::LogGroup g{kind, {}};
    for (int i = 0; i < count; ++i) {
      fixture::LogFrame f;
      f.time = i * 0.001 + (double)kind * 0.0001;
      f.id = 0x100 + (uint32_t)i;
      f.edl = fd_every > 0 && i % fd_every == 0;
      f.dlc = f.edl ? 9 : 8;
      if (kind == fixture::LogFrameKind::CanData) f.data.assign(f.edl ? 12 : 8, (uint8_t)i);
      g.frames.push_back(f);
    }
    return g;
  };
  using fixture::LogFrameKind;
  fixture::LogDataGroup records;
  records.record_id_size = 1;
  records.groups = {group(LogFrameKind::CanData, data, fd_every),
                    group(LogFrameKind::CanRemote, remote, 0), group(LogFrameKind::Lin, 3, 0),
                    group(LogFrameKind::CanError, 3, 0)};
  fixture::LoggerRecipe recipe;
  recipe.split = split;
  recipe.data_groups = {records};
  std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  return std::string(image.begin(), image.end());
}

// The frame lines of a trace; -1 when there is none.
int trace_frame_lines(fsys* fs, const std::string& path) {
  strm* trace = fsys_open(fs, path.c_str(), (int64_t)path.size(), FSYS_OPEN_READ);
  if (!trace) return -1;
  std::string text(1 << 16, '\0');
  text.resize((size_t)std::max<int64_t>(0, strm_read(trace, text.data(), text.size())));
  strm_close(trace);
  std::istringstream in(text);
  int lines = 0;
  for (std::string line; std::getline(in, line);) lines += line.rfind(";", 0) != 0;
  return lines;
}

// A 1.1 trace leaves CAN FD frames out; they exist nowhere else. The run says how many, as a
// warning, and -d keeps the input, with an error line, as for any input whose trace does not hold
// all of it. A 2.1 trace holds them all. LIN and CAN error frames are in no trace and count for
// nothing, and the next input's trace starts the count again.
TEST(Driver, ATraceWithoutTheCanFdFramesKeepsItsInput) {
  const std::string mixed = fd_logger_bytes(12, 3, 2);  // 4 of 14 CAN frames CAN FD
  const std::string fd_only = fd_logger_bytes(4, 1, 0);
  const std::string classic = fd_logger_bytes(12, 0, 2);
  const std::string next = fd_logger_bytes(12, 0, 2, "8");
  const std::string left_out =
      "Trace format 1.1 holds no CAN FD frames: 4 of logs/f000.mf4 left out";
  struct Case {
    const char* name;
    const std::string& input;
    int version;
    bool delete_converted;
    int code;
    int frame_lines;  // of the trace, -1 for none
    int line_level;   // of the line that counts the frames left out, 0 for none
    std::string line;
  };
  const Case cases[] = {
      {"1.1, -d", mixed, 1, true, CONV_FAILED, 10, 5, left_out + ", keeping the input file"},
      {"1.1", mixed, 1, false, CONV_OK, 10, 4, left_out},
      {"2.1, -d", mixed, 2, true, CONV_OK, 14, 0, ""},
      {"2.1", mixed, 2, false, CONV_OK, 14, 0, ""},
      {"CAN FD frames alone, 1.1, -d", fd_only, 1, true, CONV_FAILED, -1, 5,
       left_out + ", keeping the input file"},
      {"CAN FD frames alone, 1.1", fd_only, 1, false, CONV_OK, -1, 4, left_out},
      {"CAN FD frames alone, 2.1, -d", fd_only, 2, true, CONV_OK, 4, 0, ""},
      {"no CAN FD frames, 1.1, -d", classic, 1, true, CONV_OK, 14, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::MsglogCapture log(3);
    fsys* fs = fsys_memory_new("/m/", 3);
    ASSERT_TRUE(fs);
    ASSERT_TRUE(put(fs, input_name(0), c.input));
    ASSERT_TRUE(put(fs, input_name(1), next));
    HookedRun run{};
    run.fs = fs;
    run.version = c.version;
    run.delete_converted = c.delete_converted;
    EXPECT_EQ(run_hooked(&run, "logs"), c.code);
    EXPECT_EQ(trace_frame_lines(fs, trace_name(0)), c.frame_lines);
    EXPECT_EQ(exists(fs, input_name(0)), !c.delete_converted || c.code != CONV_OK);
    EXPECT_EQ(trace_frame_lines(fs, trace_name(1)), 14);
    EXPECT_EQ(exists(fs, input_name(1)), !c.delete_converted);
    // The run's lines: the count of frames left out, and for an input that has to stay the
    // closing line after it.
    if (c.line_level) {
      std::vector<std::string> lines{c.line};
      std::vector<int> levels{c.line_level};
      if (c.code != CONV_OK) {
        lines.push_back("Error during conversion of logs/f000.mf4");
        levels.push_back(5);
      }
      EXPECT_EQ(log.lines, lines);
      EXPECT_EQ(log.levels, levels);
    } else {
      EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    }
    fsys_free(fs);
  }
}

// A logger's file of eight CAN groups of `frames` frames each over one second, stored group after
// group in DZ blocks: every group waits for the others, so their records wait in a temporary file.
std::string waiting_groups_bytes(size_t frames) {
  fixture::LogDataGroup records;
  records.record_id_size = 1;
  records.storage = fixture::Storage::DzBlocks;
  records.records_by_time = false;
  records.block_bytes = 64 << 10;
  for (size_t g = 0; g < 8; ++g) {
    fixture::LogGroup group;
    for (size_t i = 0; i < frames; ++i) {
      fixture::LogFrame f;
      f.time = (double)(i * 8 + g) / (double)(frames * 8);
      f.id = (uint32_t)(0x100 + (i * 7 + g) % 0x600);
      f.dlc = 8;
      f.data.assign(8, (uint8_t)i);
      group.frames.push_back(f);
    }
    records.groups.push_back(group);
  }
  fixture::LoggerRecipe recipe;
  recipe.data_groups = {records};
  std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  return std::string(image.begin(), image.end());
}

// A logger's file of 900 CAN groups of 400 frames each, stored group after group in DZ blocks, each
// group with a member no field takes: 900 lines say so, more than the logger's hold has room for.
std::string unmapped_members_bytes(int* frames) {
  constexpr int kGroups = 900, kFrames = 400;
  fixture::LogDataGroup records;
  records.record_id_size = 2;
  records.storage = fixture::Storage::DzBlocks;
  records.records_by_time = false;
  records.block_bytes = 64 << 10;
  for (int g = 0; g < kGroups; ++g) {
    fixture::LogGroup group;
    group.extra_channel = "Extra";
    for (int i = 0; i < kFrames; ++i) {
      fixture::LogFrame f;
      f.time = (double)(i * kGroups + g) / (kGroups * kFrames);
      f.id = (uint32_t)(0x100 + g);
      f.dlc = 8;
      f.data.assign(8, (uint8_t)i);
      group.frames.push_back(f);
    }
    records.groups.push_back(group);
  }
  fixture::LoggerRecipe recipe;
  recipe.data_groups = {records};
  std::vector<uint8_t> image = fixture::BuildLoggerImage(recipe);
  *frames = kGroups * kFrames;
  return std::string(image.begin(), image.end());
}

// A data group of `groups` CAN groups of `frames` frames each, side by side in time.
fixture::LogDataGroup can_groups(int groups, int frames, fixture::Storage storage) {
  fixture::LogDataGroup records;
  records.record_id_size = 1;
  records.storage = storage;
  for (int g = 0; g < groups; ++g) {
    fixture::LogGroup group;
    for (int i = 0; i < frames; ++i) {
      fixture::LogFrame f;
      f.time = i * 0.001 + g * 0.0001;
      f.id = 0x100 + (uint32_t)g;
      f.dlc = 8;
      f.data.assign(8, (uint8_t)(i % 7));
      group.frames.push_back(f);
    }
    records.groups.push_back(group);
  }
  return records;
}

std::vector<uint8_t> logger_image(const std::vector<fixture::LogDataGroup>& data_groups) {
  fixture::LoggerRecipe recipe;
  recipe.data_groups = data_groups;
  return fixture::BuildLoggerImage(recipe);
}

// Inverts the byte `at` bytes into the compressed stream of the image's `index`th DZ block.
void damage_dz(std::vector<uint8_t>& image, size_t index, uint64_t at) {
  const size_t block = fixture::BlocksOf(image, "##DZ").at(index);
  ASSERT_LT(at, fixture::U64At(image, block + 40));
  image[block + 48 + at] ^= 0xFF;
}

// Moves the channel of that name, in the channel group or among the members of its channels,
// beyond the end of its record.
void move_out_of_record(std::vector<uint8_t>& image, int64_t group, const std::string& name) {
  const auto link = [&](uint64_t block, int index) {
    return fixture::U64At(image, block + 24 + 8 * (uint64_t)index);
  };
  std::vector<uint64_t> channels{link((uint64_t)group, 1)};
  while (!channels.empty()) {
    const uint64_t cn = channels.back();
    channels.pop_back();
    if (cn == 0 || std::string((const char*)image.data() + cn, 4) != "##CN") continue;
    if ((const char*)image.data() + link(cn, 2) + 24 == name) {
      const uint64_t byte_offset = fixture::BodyOf(image, (int64_t)cn) + 4;
      for (int i = 0; i < 4; ++i) image.at(byte_offset + i) = (uint8_t)(1000 >> (8 * i));
      return;
    }
    channels.push_back(link(cn, 0));
    channels.push_back(link(cn, 1));
  }
  FAIL() << "no channel " << name;
}

std::string text_of(const std::vector<uint8_t>& image) {
  return std::string(image.begin(), image.end());
}

// A logger's file read twice: two CAN groups in one DZ block that inflates beyond what the
// converter inflates whole, damaged 12 bytes before its stream's end, so that it hands out frames
// before its check fails; two CAN groups in a small DZ block damaged at its start; a CAN group
// whose data bytes lie outside its record; and a CAN group of 5 frames that stay.
std::string retracted_logger_bytes(int* frames) {
  constexpr int kStreamed = 540000;  // per group: 27 MB of records
  std::vector<uint8_t> image = logger_image(
      {can_groups(2, kStreamed, fixture::Storage::Dz), can_groups(2, 1000, fixture::Storage::Dz),
       can_groups(1, 5, fixture::Storage::Dt), can_groups(1, 5, fixture::Storage::Dt)});
  const size_t streamed = fixture::BlocksOf(image, "##DZ").at(0);
  EXPECT_GT(fixture::U64At(image, streamed + 32), uint64_t{24} << 20);  // the converter streams it
  damage_dz(image, 0, fixture::U64At(image, streamed + 40) - 12);
  damage_dz(image, 1, 2);
  move_out_of_record(image, fixture::MapDataGroups(image).at(2).groups.at(0).cg,
                     "CAN_DataFrame.DataBytes");
  *frames = 2 * kStreamed + 2 * 1000 + 5 + 5;
  return text_of(image);
}

// A CAN group whose first DZ block is damaged, beside a group of 20,000 frames in a DT block.
std::string damaged_first_block_bytes() {
  fixture::LogDataGroup damaged = can_groups(1, 2000, fixture::Storage::DzBlocks);
  std::vector<uint8_t> image = logger_image({damaged, can_groups(1, 20000, fixture::Storage::Dt)});
  damage_dz(image, 0, 2);
  return text_of(image);
}

// A line as its level letter and its text, without the time and the ids before them.
std::string level_and_text(const std::string& line) {
  static const std::regex context(R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +\d+ +\d+ )");
  return std::regex_replace(line, context, "");
}

// Frames that the lines count as left out, in all.
int frames_left_out(const std::vector<std::string>& lines) {
  static const std::regex left_out(R"(\((\d+) frames left out\))");
  int count = 0;
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_search(line, match, left_out)) count += std::stoi(match[1].str());
  }
  return count;
}

// Every input whose result is not 0 ends with its closing line, after every other line of it, also
// where that result is known only after the conversion: a trace that leaves frames out, a trace
// that cannot be held for the batch's sync, and a batch whose sync or removals fail, after the
// other inputs, or a give-way whose second pass fails too, whose first pass's lines come before
// the second's. Each line of an input is written once, when it happens: an input read a second
// time, after a block failed its check or through a give-way, tells what each read told once, and
// its lines count as left out the frames missing from the trace; a line waits only while a second
// read may still make it moot, so a kill after it cannot lose it, and a line no second read makes
// moot (the temporary folder failed) comes at once. A give-way whose second pass succeeds writes
// no line at E, however many lines waited beyond the logger's room. With -f version1 a group whose
// channel cannot be read but whose records and EDL can counts exactly the frames the trace would
// have held. A signal that ends the run still brings out the lines that waited, once each: those
// of a first pass that a give-way may make moot, while its second pass runs, and the rest of a
// release at the release's level. Each row runs in a child whose lines go to a file as written,
// the handlers of a real run installed.
TEST(DriverDeathTest, EveryFailedInputEndsWithItsClosingLineAndASignalBringsOutWhatWaited) {
  struct Case {
    const char* name;
    std::vector<std::string> inputs;  // logs/f000.mf4 on
    std::function<void(fsys*, HookedRun*)> setup;
    std::function<bool(int)> ended;
    std::vector<std::string> line_starts;  // every line of the run, at level 4 and above
    int input_frames = 0;    // when not 0: the lines count as left out the frames the trace lacks
    bool any_order = false;  // the lines are compared as a set
  };
  const std::string fd_frames = fd_logger_bytes(12, 4, 2, "7");  // 3 of 14 CAN frames CAN FD
  const std::string classic = fd_logger_bytes(12, 0, 2, "7");
  const std::string next = fd_logger_bytes(12, 0, 2, "8");
  const std::string closing = "E Error during conversion of ";
  const std::string waiting_input = waiting_groups_bytes(40000);
  std::vector<uint8_t> unreadable_channel(waiting_input.begin(), waiting_input.end());
  move_out_of_record(unreadable_channel, fixture::MapDataGroups(unreadable_channel)[0].groups[0].cg,
                     "CAN_DataFrame.DataBytes");
  int retracted_frames = 0;
  const std::string retracted = retracted_logger_bytes(&retracted_frames);
  // The output's disk fills once the trace has 1 MiB, and says so as a disk does: the temporary
  // file, in the output root for want of $TMPDIR, gives way. With `trace_fits`, the trace alone
  // fits on the disk.
  const auto full_disk = [](fsys* fs, HookedRun* run, bool trace_fits = false) {
    ASSERT_TRUE(fsys_memory_fail_writes_after(fs, 1 << 20));
    run->after_end_file = [](const InputFileInfo*) { errno = ENOSPC; };
    if (trace_fits) {
      run->before_new_file = [fs, passes = 0](const InputFileInfo*) mutable {
        if (++passes == 2) fsys_memory_fail_writes_after(fs, INT64_MAX);
      };
    }
  };
  int unmapped_frames = 0;
  const std::string unmapped = unmapped_members_bytes(&unmapped_frames);
  // The line on the temporary folder comes when the folder fails: no second read makes it moot.
  const std::vector<std::string> first_pass = {
      "W The temporary folder could not be used for logs/f000.mf4: ", "E Could not write CAN data",
      "E The temporary file of logs/f000.mf4 took "};
  std::vector<std::string> unmapped_lines{first_pass[0]};
  for (int g = 0; g < 900; ++g)  // each of these lines ends with a line feed of its own
    unmapped_lines.insert(unmapped_lines.end(), {"W Unmapped key: Extra", ""});
  unmapped_lines.insert(unmapped_lines.end(), {"W Could not write CAN data",
                                               "W The temporary file of logs/f000.mf4 took "});
  // 4 of 12 CAN data frames CAN FD; their IDs cannot be read, yet their records and EDL can.
  const std::string mixed = fd_logger_bytes(12, 3, 2, "7");
  std::vector<uint8_t> ids_outside(mixed.begin(), mixed.end());
  move_out_of_record(ids_outside, fixture::MapDataGroups(ids_outside)[0].groups[0].cg,
                     "CAN_DataFrame.ID");
  const std::string records_line = "E Records of channel group CAN_DataFrame could not be read: ";
  const std::string channel_line =
      "E Channel CAN_DataFrame.DataBytes cannot be read: it lies outside its record (";
  const Case cases[] = {
      {"-f version1 -d, three CAN FD frames",
       {fd_frames, next},
       [](fsys*, HookedRun* run) { run->version = 1; },
       ::testing::ExitedWithCode(CONV_FAILED),
       {"E Trace format 1.1 holds no CAN FD frames: 3 of logs/f000.mf4 left out, keeping the "
        "input file",
        closing + input_name(0)}},
      {"-d, no hold for the sync (out of descriptors)",
       {classic, next},
       [](fsys* fs, HookedRun*) { ASSERT_TRUE(fsys_memory_fail_next_hold(fs)); },
       ::testing::ExitedWithCode(CONV_FAILED),
       {"E Could not hold CAN file {root}logs_out/f000_CAN.trc for its sync (Too many open files), "
        "keeping input file logs/f000.mf4",
        closing + input_name(0)}},
      {"-d, the batch's sync fails",
       {classic, next},
       [](fsys* fs, HookedRun*) { ASSERT_TRUE(fsys_memory_fail_next_sync(fs)); },
       ::testing::ExitedWithCode(CONV_FAILED),
       {"E Could not sync CAN file {root}logs_out/f000_CAN.trc (Input/output error), keeping input "
        "file logs/f000.mf4",
        closing + input_name(0),
        "E Could not sync CAN file {root}logs_out/f001_CAN.trc (Input/output error), keeping input "
        "file logs/f001.mf4",
        closing + input_name(1)}},
      {"-d, the inputs' folder is read-only",
       {classic, next},
       [](fsys* fs, HookedRun*) {
         ASSERT_TRUE(fsys_memory_restrict(fs, "logs", 4, FSYS_MEMORY_DENY_REMOVE));
       },
       ::testing::ExitedWithCode(CONV_FAILED),
       {"E Could not remove input file after conversion: logs/f000.mf4: Permission denied",
        closing + input_name(0),
        "E Could not remove input file after conversion: logs/f001.mf4: Permission denied",
        closing + input_name(1)}},
      {"-d, the output folder cannot be made (read-only, full, or not the user's)",
       {classic, next},
       [](fsys* fs, HookedRun*) {
         ASSERT_TRUE(fsys_memory_restrict(fs, "", 0, FSYS_MEMORY_DENY_MAKE));
       },
       ::testing::ExitedWithCode(CONV_FAILED),
       {"E Could not create output folder: {root}logs_out: Permission denied",
        closing + input_name(0),
        "E Could not create output folder: {root}logs_out: Permission denied",
        closing + input_name(1)}},
      {"-d, an input in a folder that may be read but not searched",
       {classic, next},
       [&](fsys* fs, HookedRun*) {
         ASSERT_TRUE(put(fs, "logs/s1/b.mf4", classic));
         ASSERT_TRUE(fsys_memory_restrict(fs, "logs/s1", 7, FSYS_MEMORY_DENY_SEARCH));
       },
       ::testing::ExitedWithCode(CONV_FAILED),
       {"E Could not query logs/s1/b.mf4 for information: Permission denied",
        closing + "logs/s1/b.mf4"}},
      {"-d, an input that cannot be read",
       {classic, next},
       [](fsys* fs, HookedRun*) {
         ASSERT_TRUE(fsys_memory_restrict(fs, "logs/f000.mf4", 13, FSYS_MEMORY_DENY_READ));
       },
       ::testing::ExitedWithCode(CONV_FAILED),
       {"E Could not open input file logs/f000.mf4: Permission denied", closing + input_name(0)}},
      {"-d, a trace's rename fails, then the removal of its temporary file",
       {classic, next},
       [](fsys* fs, HookedRun*) {
         ASSERT_TRUE(fsys_make_dir(fs, "logs_out", 8));
         ASSERT_TRUE(fsys_memory_restrict(fs, "logs_out", 8, FSYS_MEMORY_DENY_REMOVE));
         ASSERT_TRUE(fsys_memory_fail_next_rename(fs));
       },
       ::testing::ExitedWithCode(CONV_FAILED),
       {"E Could not move CAN file into place: {root}logs_out/f000_CAN.trc: Input/output error",
        "E Could not remove CAN file: {root}logs_out/f000_CAN.trc.part: Permission denied",
        "E Error during end file callback", closing + input_name(0)}},
      {"-d, a trace's close fails, then the removal of its temporary file",
       {classic, next},
       [](fsys* fs, HookedRun*) {
         ASSERT_TRUE(fsys_make_dir(fs, "logs_out", 8));
         ASSERT_TRUE(fsys_memory_restrict(fs, "logs_out", 8, FSYS_MEMORY_DENY_REMOVE));
         ASSERT_TRUE(fsys_memory_fail_next_close(fs));
       },
       ::testing::ExitedWithCode(CONV_FAILED),
       {"E Could not close CAN file: {root}logs_out/f000_CAN.trc: Input/output error",
        "E Could not remove CAN file: {root}logs_out/f000_CAN.trc.part: Permission denied",
        "E Error during end file callback", closing + input_name(0)}},
      {"a give-way whose second pass does not fit either",
       {waiting_input},
       full_disk,
       ::testing::ExitedWithCode(CONV_FAILED),
       {first_pass[0], first_pass[1], first_pass[2], "E Could not write CAN data",
        "E The CAN file of logs/f000.mf4 does not fit on the disk of ",
        "E Error during handle record callback", "E Error during end file callback",
        closing + input_name(0)}},
      {"SIGTERM in the second pass of a give-way",
       {waiting_input},
       [&](fsys* fs, HookedRun* run) {
         full_disk(fs, run);
         run->before_new_file = [passes = 0](const InputFileInfo*) mutable {
           if (++passes == 2) raise(SIGTERM);
         };
       },
       ::testing::KilledBySignal(SIGTERM),
       first_pass},
      {"SIGTERM as the first line of a give-way's release is written",
       {waiting_input},
       [&](fsys* fs, HookedRun* run) {
         full_disk(fs, run, true);
         msglog_set_output(MSGLOG_PART_CONTEXT | MSGLOG_PART_MESSAGE, nullptr,
                           [](msglog_message* m, void* arg) {
                             msglog_output_stderr(m, arg);
                             if (std::string(m->text).rfind("Could not write CAN data", 0) == 0)
                               raise(SIGTERM);
                           });
       },
       ::testing::KilledBySignal(SIGTERM),
       {first_pass[0], "W Could not write CAN data",
        "W The temporary file of logs/f000.mf4 took "}},
      {"a give-way whose second pass succeeds, after more lines than the hold has room for",
       {unmapped},
       [&](fsys* fs, HookedRun* run) { full_disk(fs, run, true); },
       ::testing::ExitedWithCode(CONV_OK),
       unmapped_lines,
       unmapped_frames,
       true},
      {"-f version1, the IDs outside their records, their records read: an exact count",
       {text_of(ids_outside)},
       [](fsys*, HookedRun* run) { run->version = 1; },
       ::testing::ExitedWithCode(CONV_FAILED),
       {"E Channel CAN_DataFrame.ID cannot be read: it lies outside its record (8 frames left out)",
        closing + input_name(0)},
       8 + 2},
      {"a kill while the records wait in the output root, after the temporary folder failed",
       {waiting_input},
       [](fsys*, HookedRun* run) {
         run->before_record = [frames = 0](const BusFrame*) mutable {
           if (++frames == 10000) raise(SIGKILL);
         };
       },
       ::testing::KilledBySignal(SIGKILL),
       {first_pass[0]}},
      {"a block that fails its check after it handed out frames: the file read again",
       {retracted},
       [](fsys*, HookedRun*) {},
       ::testing::ExitedWithCode(CONV_FAILED),
       {channel_line + "5 frames left out)", records_line, records_line, records_line, records_line,
        closing + input_name(0)},
       retracted_frames},
      {"a give-way, a channel outside its record",
       {text_of(unreadable_channel)},
       [&](fsys* fs, HookedRun* run) { full_disk(fs, run, true); },
       ::testing::ExitedWithCode(CONV_FAILED),
       {first_pass[0], channel_line + "40000 frames left out)", first_pass[1], first_pass[2],
        closing + input_name(0)},
       8 * 40000},
      {"a kill while a later group is read, after a damaged block's line",
       {damaged_first_block_bytes()},
       [](fsys*, HookedRun* run) {
         run->before_record = [frames = 0](const BusFrame*) mutable {
           if (++frames == 10000) raise(SIGKILL);
         };
       },
       ::testing::KilledBySignal(SIGKILL),
       {records_line}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch_dir("closing_lines");
    const fs::path log_file = dir / "log";
    EXPECT_EXIT(
        {
          const int log_fd = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          if (log_fd < 0 || dup2(log_fd, 2) < 0) _exit(250);
          msglog_set_output(MSGLOG_PART_CONTEXT | MSGLOG_PART_MESSAGE, nullptr,
                            msglog_output_stderr);
          msglog_set_output_level(4);
          if (!unfinished_install_handlers()) _exit(251);
          setenv("TMPDIR", (dir / "missing").c_str(), 1);
          // The spare folder of the temporary file is the output root: a real folder.
          const std::string root = (dir / "disk").string() + "/";
          fs::create_directory(dir / "disk");
          fsys* fs = fsys_memory_new(root.c_str(), (int64_t)root.size());
          if (!fs) _exit(252);
          for (size_t i = 0; i < c.inputs.size(); ++i)
            if (!put(fs, input_name((int)i), c.inputs[i])) _exit(253);
          HookedRun run{};
          run.fs = fs;
          c.setup(fs, &run);
          const int result = run_hooked(&run, "logs");
          // The first trace, for the parent to count its frames.
          strm* trace =
              fsys_open(fs, trace_name(0).c_str(), (int64_t)trace_name(0).size(), FSYS_OPEN_READ);
          std::string text;
          char piece[1 << 16];
          for (int64_t n; trace && (n = strm_read(trace, piece, sizeof piece)) > 0;)
            text.append(piece, (size_t)n);
          strm_close(trace);
          write_file(dir / "trace", text);
          _exit(result);
        },
        c.ended, "");
    std::vector<std::string> lines, line_starts = c.line_starts;
    for (const std::string& line : log_messages(read_file(log_file)))
      lines.push_back(level_and_text(line));
    EXPECT_EQ(lines.size(), line_starts.size()) << read_file(log_file);
    if (c.any_order) {
      std::sort(lines.begin(), lines.end());
      std::sort(line_starts.begin(), line_starts.end());
    }
    for (size_t i = 0; i < std::min(lines.size(), line_starts.size()); ++i)
      EXPECT_EQ(lines[i].rfind(with_root(line_starts[i], dir / "disk"), 0), 0u) << lines[i];
    if (c.input_frames > 0) {
      int trace_frames = 0;
      for (const std::string& line : log_messages(read_file(dir / "trace")))
        trace_frames += line.rfind(";", 0) != 0;
      EXPECT_EQ(frames_left_out(lines), c.input_frames - trace_frames) << read_file(log_file);
    }
  }
}

}  // namespace
