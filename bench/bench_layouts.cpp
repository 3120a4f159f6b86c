#include "bench/bench_layouts.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <tuple>

#include "app/trc_writer.h"
#include "support/hostile_logger_writer.h"
#include "support/logger_bench_writer.h"
#include "support/logger_file_writer.h"

namespace {

// Three classic frames, then one CAN FD frame with 64 bytes; 10 kHz.
fixture::LogFrame FrameAt(uint64_t i) {
  fixture::LogFrame f;
  f.time = (double)i * 1e-4;
  f.bus = (uint8_t)(1 + (i & 1));
  f.id = (uint32_t)(0x100 + (i * 7) % 0x600);
  f.ide = (i % 16) == 5;
  if (f.ide) f.id |= 0x18000000u;
  f.edl = (i % 4) == 3;
  f.brs = f.edl;
  f.dlc = f.edl ? 15 : 8;
  f.data.resize(f.edl ? 64 : 8);
  for (size_t k = 0; k < f.data.size(); ++k) f.data[k] = (uint8_t)((i >> (k % 4 * 8)) + k);
  return f;
}

// FrameAt, with every eighth frame (a classic one) a LIN frame instead.
fixture::LogFrame BusFrameAt(uint64_t i) {
  if (i % 8 != 6) return FrameAt(i);
  fixture::LogFrame f;
  f.time = (double)i * 1e-4;
  f.bus = 1;
  f.id = (uint32_t)(i % 64);
  f.dir = (i & 8) != 0;
  f.data.resize(8);
  for (size_t k = 0; k < f.data.size(); ++k) f.data[k] = (uint8_t)(i + k);
  f.received = 8;
  return f;
}

using fixture::LogFrameKind;
using fixture::Payload;
using fixture::StreamedGroup;

// Classic and CAN FD groups, a LIN group when `lin` is set; group 1 takes the EDL frames.
bool WriteStreamed(const std::string& path, uint64_t frames, Payload payload,
                   fixture::StreamedBlocks blocks, bool lin) {
  fixture::StreamedLoggerLayout logger;
  logger.groups = {StreamedGroup{LogFrameKind::CanData, false, payload},
                   StreamedGroup{LogFrameKind::CanData, true, payload}};
  if (lin) logger.groups.push_back(StreamedGroup{LogFrameKind::Lin, false, Payload::Record});
  logger.blocks = blocks;
  return fixture::WriteStreamedLoggerFile(path, logger, frames,
                                          [lin](uint64_t i, fixture::LogFrame& frame) -> size_t {
                                            frame = lin ? BusFrameAt(i) : FrameAt(i);
                                            if (lin && i % 8 == 6) return 2;
                                            return frame.edl ? 1 : 0;
                                          });
}

// The many-group layouts: frame i is in group i % groups (every fourth group holds CAN FD
// frames), frames 2k and 2k + 1 at the same time. Records lie in DT or DZ blocks under a DL with
// two-byte record ids, whatever the number of groups.
struct GroupedLayout {
  uint64_t groups;  // a multiple of 4
  bool stored;      // group after group instead of interleaved by time
  fixture::StreamedBlocks blocks = fixture::StreamedBlocks::Plain;
  // Frame i is FrameAt(i), whose bytes vary from frame to frame; else each group is one message
  // of its own identifier whose first two data bytes count its frames, as a logger records
  // them (its records deflate about as well as such a logger's do).
  bool messages = false;
};

fixture::LogFrame GroupedFrameAt(const GroupedLayout& layout, uint64_t i) {
  fixture::LogFrame f = FrameAt(i);
  if (layout.messages) {
    const uint64_t group = i % layout.groups, count = i / layout.groups;
    f.id = (uint32_t)(0x100 + group);
    f.ide = false;
    for (size_t k = 0; k < f.data.size(); ++k) f.data[k] = (uint8_t)(group + k);
    f.data[0] = (uint8_t)count;
    f.data[1] = (uint8_t)(count >> 8);
  }
  f.time = (double)(i & ~UINT64_C(1)) * 1e-4;
  return f;
}

// The frame that record `position` of the file holds. Interleaved, the two frames of each time
// are written the later group first, so only a merge that breaks ties by group puts them back.
// Either way group g holds frames g, g + groups, ... in this order.
uint64_t FrameOfRecord(const GroupedLayout& layout, uint64_t frames, uint64_t position) {
  if (!layout.stored) {
    const uint64_t swapped = position ^ 1;
    return swapped < frames ? swapped : position;
  }
  // The first frames % groups groups hold one more frame than the others.
  const uint64_t fewer = frames / layout.groups, more_groups = frames % layout.groups;
  uint64_t group, k;
  if (position < more_groups * (fewer + 1)) {
    group = position / (fewer + 1);
    k = position % (fewer + 1);
  } else {
    position -= more_groups * (fewer + 1);
    group = more_groups + position / fewer;
    k = position % fewer;
  }
  return group + k * layout.groups;
}

// A file may hold the layout's frames from `first` on (a multiple of its groups): frame i of the
// file is frame first + i of the layout, in group i % groups.
bool WriteGrouped(const std::string& path, const GroupedLayout& layout, uint64_t frames,
                  uint64_t first = 0) {
  fixture::StreamedLoggerLayout logger;
  logger.record_id_size = 2;
  logger.blocks = layout.blocks;
  for (uint64_t g = 0; g < layout.groups; ++g) {
    logger.groups.push_back(StreamedGroup{LogFrameKind::CanData, g % 4 == 3, Payload::Record});
  }
  return fixture::WriteStreamedLoggerFile(
      path, logger, frames, [&](uint64_t position, fixture::LogFrame& frame) -> size_t {
        const uint64_t i = FrameOfRecord(layout, frames, position);
        frame = GroupedFrameAt(layout, first + i);
        return (size_t)(i % layout.groups);
      });
}

// The frame as the converter must hand it on: the data bytes as the record's field holds
// them (cut or zero-padded to it), then cut or padded to the length the DLC gives.
BusFrame BusFrameOf(const fixture::LogFrame& f, size_t field_bytes, double start) {
  static const uint8_t kFdLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
  BusFrame b;
  b.time = f.time + start;
  b.type = BusFrameType::CanDataFrame;
  b.channel = f.bus;
  b.id = (f.id & 0x1FFFFFFFu) | (f.ide ? 0x80000000u : 0u);
  b.can.ide = f.ide;
  b.can.dir = f.dir;
  b.can.edl = f.edl;
  b.can.brs = f.brs;
  b.can.esi = f.esi;
  b.can.dlc = f.dlc & 15;
  std::vector<uint8_t> field = f.data;
  field.resize(field_bytes, 0);
  field.resize(f.edl ? kFdLengths[b.can.dlc] : std::min<size_t>(b.can.dlc, 8), 0);
  sstr_assign(&b.data, (const char*)field.data(), (int64_t)field.size());
  return b;
}

// Writes <dir>/<base>_CAN.trc through the converter's trace writer (format 2.1, its default)
// from the frames `next` gives in the order the trace lists them, while it gives one.
bool WriteTrace(const std::string& dir, const std::string& base,
                const std::function<bool(fixture::LogFrame&, size_t& field_bytes)>& next) {
  const double start = (double)fixture::LoggerRecipe{}.start_ns * 1e-9;
  const std::string root = dir + "/";
  fsys* fs = fsys_posix_new(root.c_str(), (int64_t)root.size());
  trc_writer* writer = fs ? trc_writer_new(fs, 2) : nullptr;
  record_sink* sink = (record_sink*)writer;
  InputFileInfo info{};
  sstr_assign(&info.output_base, base.data(), (int64_t)base.size());
  bool ok = sink && sink->ops->new_file(sink, &info);
  fixture::LogFrame f;
  size_t field_bytes = 0;
  while (ok && next(f, field_bytes)) {
    const BusFrame frame = BusFrameOf(f, field_bytes, start);
    ok = sink->ops->handle_record(sink, &frame);
  }
  ok = sink && sink->ops->end_file(sink, &info, true) && ok;
  sstr_drop(&info.output_base);
  trc_writer_free(writer);
  fsys_free(fs);
  return ok;
}

// The groups' frames merged by time, ties going to the lower group as in the converter's merge.
// Group g's frames are the file's frames g, g + groups, ...: the merge holds the next frame of
// each group.
bool WriteMergedReference(const std::string& dir, const std::string& base,
                          const GroupedLayout& layout, uint64_t frames, uint64_t first = 0) {
  const double start = (double)fixture::LoggerRecipe{}.start_ns * 1e-9;
  using Next = std::tuple<double, uint64_t, uint64_t>;  // time, group, frame of the file
  std::priority_queue<Next, std::vector<Next>, std::greater<Next>> next;
  auto offer = [&](uint64_t i) {
    if (i < frames)
      next.emplace(GroupedFrameAt(layout, first + i).time + start, i % layout.groups, i);
  };
  for (uint64_t g = 0; g < layout.groups; ++g) offer(g);
  return WriteTrace(dir, base, [&](fixture::LogFrame& f, size_t& field_bytes) {
    if (next.empty()) return false;
    const uint64_t i = std::get<2>(next.top());
    next.pop();
    f = GroupedFrameAt(layout, first + i);
    field_bytes = f.edl ? 64 : 8;
    offer(i + layout.groups);
    return true;
  });
}

// The many-small-files inputs: groups4's layout.
const GroupedLayout kSmallInputLayout = {4, false};

BenchLayout Grouped(const char* name, const char* description, const char* family,
                    GroupedLayout layout, double time_bound) {
  return {name,
          description,
          family,
          [layout](const std::string& p, uint64_t n) { return WriteGrouped(p, layout, n); },
          [layout](const std::string& dir, const std::string& base, uint64_t n) {
            return WriteMergedReference(dir, base, layout, n);
          },
          time_bound};
}

// The layouts of one large block or scattered values: every frame in one group (or one group
// per kind in each data group), times rising with the frame, so the trace lists the frames in
// file order.
struct ApartLayout {
  fixture::StreamedLoggerLayout logger;
  std::function<fixture::LogFrame(uint64_t)> frame_at;
};

// Frames of FrameAt's kind: `fd` takes its CAN FD frames, else its classic ones; 10 kHz.
fixture::LogFrame KindFrameAt(uint64_t i, bool fd) {
  fixture::LogFrame f = FrameAt(fd ? 4 * i + 3 : i / 3 * 4 + i % 3);
  f.time = (double)i * 1e-4;
  return f;
}

// One group of `fd` frames whose data bytes lie in `payload`.
fixture::StreamedLoggerLayout OneGroup(bool fd, Payload payload, uint8_t record_id_size = 1) {
  fixture::StreamedLoggerLayout logger;
  logger.groups = {StreamedGroup{LogFrameKind::CanData, fd, payload}};
  logger.record_id_size = record_id_size;
  return logger;
}

BenchLayout Apart(const char* name, const char* description, uint64_t frames, ApartLayout layout) {
  auto frame_at = layout.frame_at;
  return {name,
          description,
          "apart",
          [layout](const std::string& p, uint64_t n) {
            return fixture::WriteStreamedLoggerFile(
                p, layout.logger, n, [&](uint64_t i, fixture::LogFrame& f) -> size_t {
                  f = layout.frame_at(i);
                  return layout.logger.groups.size() == 1 || !f.edl ? 0 : 1;
                });
          },
          [frame_at](const std::string& dir, const std::string& base, uint64_t n) {
            uint64_t i = 0;
            return WriteTrace(dir, base, [&](fixture::LogFrame& f, size_t& field_bytes) {
              if (i == n) return false;
              f = frame_at(i++);
              field_bytes = f.data.size();
              return true;
            });
          },
          0,
          frames};
}

ApartLayout VlsdApartDz() {
  ApartLayout layout{OneGroup(true, Payload::VlsdGroup),
                     [](uint64_t i) { return KindFrameAt(i, true); }};
  layout.logger.blocks = fixture::StreamedBlocks::Deflate;
  layout.logger.block_bytes = 64u << 20;
  layout.logger.value_order = fixture::ValueOrder::Apart;
  return layout;
}

ApartLayout TransposedDz() {
  ApartLayout layout{OneGroup(false, Payload::Record, 0),
                     [](uint64_t i) { return KindFrameAt(i, false); }};
  layout.logger.blocks = fixture::StreamedBlocks::Transposed;
  layout.logger.block_bytes = 64u << 20;
  return layout;
}

ApartLayout VlsdShuffledDz() {
  ApartLayout layout = VlsdApartDz();
  layout.logger.block_bytes = 4u << 20;
  layout.logger.value_order = fixture::ValueOrder::Shuffled;
  return layout;
}

ApartLayout SignalDataApartDz() {
  ApartLayout layout{OneGroup(false, Payload::SignalData),
                     [](uint64_t i) { return KindFrameAt(i, false); }};
  layout.logger.signal_blocks = fixture::StreamedBlocks::Deflate;
  layout.logger.signal_block_bytes = 64u << 20;
  layout.logger.value_order = fixture::ValueOrder::Apart;
  return layout;
}

ApartLayout DataGroupsDz() {
  ApartLayout layout{{}, FrameAt};
  layout.logger.groups = {StreamedGroup{LogFrameKind::CanData, false, Payload::Record},
                          StreamedGroup{LogFrameKind::CanData, true, Payload::Record}};
  layout.logger.blocks = fixture::StreamedBlocks::Deflate;
  layout.logger.block_bytes = 32u << 20;
  layout.logger.data_groups = 21;
  return layout;
}

}  // namespace

const std::vector<BenchLayout>& BenchLayouts() {
  static const std::vector<BenchLayout> layouts = {
      {"dt", "classic + FD groups, records in DT blocks under a DL", "",
       [](const std::string& p, uint64_t n) {
         return fixture::WriteLargeLoggerFile(p, n, FrameAt, false);
       },
       nullptr, 0},
      {"dz", "classic + FD groups, records in DZ blocks under a DL", "",
       [](const std::string& p, uint64_t n) {
         return fixture::WriteLargeLoggerFile(p, n, FrameAt, true);
       },
       nullptr, 0},
      {"sd", "frame bytes as VLSD in SD blocks under a DL, records in DT blocks under a DL", "",
       [](const std::string& p, uint64_t n) {
         return WriteStreamed(p, n, Payload::SignalData, fixture::StreamedBlocks::Plain, false);
       },
       nullptr, 0},
      {"sd-hl", "frame bytes as VLSD, records and signal data in DZ blocks under an HL", "",
       [](const std::string& p, uint64_t n) {
         return WriteStreamed(p, n, Payload::SignalData, fixture::StreamedBlocks::Deflate, false);
       },
       nullptr, 0},
      {"lin", "classic, FD and LIN groups (1 in 8 frames LIN), DT blocks under a DL", "",
       [](const std::string& p, uint64_t n) {
         return WriteStreamed(p, n, Payload::Record, fixture::StreamedBlocks::Plain, true);
       },
       nullptr, 0},
      Grouped("groups4",
              "one data group, 4 CAN groups (1 in 4 CAN FD), records interleaved by time, "
              "two frames per time written the later group first, DT blocks under a DL",
              "groups", {4, false}, 0),
      Grouped("groups60", "groups4's frames over 60 CAN groups", "groups", {60, false}, 1.5),
      Grouped("groups500", "groups4's frames over 500 CAN groups", "groups", {500, false}, 1.5),
      Grouped("groups2000", "groups4's frames over 2,000 CAN groups", "groups", {2000, false}, 1.5),
      Grouped("stored60", "groups60's records stored group after group", "groups", {60, true}, 3),
      Grouped("dz200",
              "one data group, 200 CAN groups (1 in 4 CAN FD), each one message whose first two "
              "bytes count its frames, records interleaved by time in DZ blocks of 4 MiB under a "
              "DL under an HL",
              "stored-dz", {200, false, fixture::StreamedBlocks::Deflate, true}, 0),
      Grouped("stored200-dz", "dz200's records stored group after group", "stored-dz",
              {200, true, fixture::StreamedBlocks::Deflate, true}, 1.5),
      Grouped("stored200-dzt",
              "dz200's records stored group after group in transposed DZ blocks of 4 MiB (rows "
              "of a classic CAN record)",
              "stored-dz", {200, true, fixture::StreamedBlocks::Transposed, true}, 1.5),
      Apart("vlsd-apart-dz",
            "one CAN FD group whose data bytes are in a VLSD group, values of the even frames "
            "first, then the odd ones, all records in one DZ block under an HL",
            300000, VlsdApartDz()),
      Apart("dzt-26m", "one classic CAN group without record ids in one transposed DZ block",
            1100000, TransposedDz()),
      Apart("vlsd-shuffled-dz",
            "vlsd-apart-dz's group with its values shuffled, records in DZ blocks of 4 MiB", 400000,
            VlsdShuffledDz()),
      Apart("sd-apart-dz",
            "one classic CAN group whose data bytes are in signal data, values of the even "
            "frames first, then the odd ones; records in DT blocks, signal data in one DZ block",
            2100000, SignalDataApartDz()),
      Apart("dgs21-dz",
            "classic + FD groups in 21 data groups one after another in time, each with its "
            "records in one DZ block of about 30 MB",
            16506000, DataGroupsDz()),
  };
  return layouts;
}

const std::vector<HostileFile>& HostileFiles() {
  static const std::vector<HostileFile> files = {
      {"bomb-shared", "10 data groups whose data lists share 10 DZ bombs of 91 MB (1000:1)",
       [] { return fixture::SharedBombImage(10, 1, 10, 3790000); }, 0, 2},
      {"bomb-groups", "30 DZ bombs of 10 MB (400:1) under the 40 CAN groups of one data group",
       [] { return fixture::SharedBombImage(1, 40, 30, 10000); }, 0, 2},
      {"parked", "60 CAN groups, each parked in a DZ block of its own (4.35 MB inflated)",
       [] { return fixture::ParkedGroupsImage(60, 174000); }, 0, 2},
      {"groups8000", "8,000 CAN groups sharing one list of two channels, one record each",
       [] { return fixture::ManyGroupsImage(8000); }, 0, 2},
      {"dg5000", "5,000 data groups naming one DT block",
       [] { return fixture::SharedDataBlockImage(5000, 2800); }, 0, 2},
      {"sd-scattered",
       "valid: 2,000 CAN FD frames whose signal-data offsets jump back and forth between two DZ "
       "blocks",
       [] { return fixture::ScatteredSignalDataImage(2000); }, 2000, 2},
      {"zbx1g", "one CAN group whose zero records fill one DZ block declaring 1 GiB",
       [] { return fixture::LargeBlockImage(UINT64_C(1) << 30); }, 0, 3},
      {"gs200k",
       "200,000 CAN groups sharing one list of two channels, one record each, 4-byte record ids",
       [] { return fixture::ManyGroupsImage(200000, 4); }, 0, 3},
      {"vlsd-shared",
       "200 CAN groups whose records point at the last, then the first of one VLSD group's 11 "
       "million empty values, all in one DZ block",
       [] { return fixture::SharedValuesBombImage(200, 11000000, false); }, 0, 10},
      {"vlsd-shared130m",
       "vlsd-shared with 250 CAN groups and 130 million values, the values before the records",
       [] { return fixture::SharedValuesBombImage(250, 130000000, true); }, 0, 30},
  };
  return files;
}

bool WriteSmallInput(const std::string& path, uint64_t index, uint64_t frames) {
  return frames % 4 == 0 && WriteGrouped(path, kSmallInputLayout, frames, index * frames);
}

bool WriteSmallInputReference(const std::string& dir, const std::string& base, uint64_t index,
                              uint64_t frames) {
  return frames % 4 == 0 &&
         WriteMergedReference(dir, base, kSmallInputLayout, frames, index * frames);
}
