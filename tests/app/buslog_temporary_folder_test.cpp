// The temporary folder is a convenience: where $TMPDIR is missing or read-only, records that
// would wait there are read again from the input, every trace is whole and the converter
// succeeds, with at most one line per input saying so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "buslog_read.h"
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
