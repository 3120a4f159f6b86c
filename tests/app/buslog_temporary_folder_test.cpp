// The temporary folder is a convenience: where $TMPDIR is missing or read-only, records that
// would wait there are read again from the input, every trace is whole and the converter
// succeeds, with at most one line per input saying so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_run.h"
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
    const RunResult run = run_vandrel(names, dir, {"TMPDIR=" + folder});
    EXPECT_EQ(run.code, 0) << run.err;
    for (const std::string& name : names) {
      const std::string trace = fs::path(name).stem().string() + "_CAN.trc";
      EXPECT_EQ(read_file(dir / trace), read_file(reference / trace)) << trace;
    }
    // The inputs whose groups wait for one another say so, each once.
    const std::vector<std::string> lines = log_messages(run.err);
    EXPECT_EQ(lines.size(), 2u) << run.err;
    for (const std::string& line : lines) {
      EXPECT_NE(line.find("a temporary file in " + folder + " failed: "), std::string::npos)
          << line;
    }
  }
}

}  // namespace
