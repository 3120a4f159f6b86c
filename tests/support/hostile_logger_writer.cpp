#include "support/hostile_logger_writer.h"

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include "support/logger_file_writer.h"
#include "support/logger_image_map.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_data_writer.h"
#include "support/mdf4_writer.h"

namespace fixture {
namespace {

// A frame whose record is zeros: time 0, bus 0, identifier 0, no data bytes.
LogFrame ZeroFrame() {
  LogFrame f;
  f.bus = 0;
  return f;
}

LogFrame CanFrameAt(double time, uint32_t id) {
  LogFrame f;
  f.time = time;
  f.id = id;
  f.dlc = 8;
  for (uint8_t k = 0; k < 8; ++k) f.data.push_back(static_cast<uint8_t>(id + k));
  return f;
}

// A data group of CAN groups, each holding the frames given; record ids when there are several.
LogDataGroup CanDataGroup(size_t groups, const std::vector<LogFrame>& frames,
                          uint8_t record_id_size, Payload payload = Payload::Record) {
  LogDataGroup dg;
  dg.record_id_size = groups > 1 ? record_id_size : 0;
  for (size_t g = 0; g < groups; ++g) {
    LogGroup group;
    group.frames = frames;
    group.payload = payload;
    dg.groups.push_back(group);
  }
  return dg;
}

std::vector<uint8_t> DataBytesOf(const std::vector<uint8_t>& image, int64_t block) {
  const auto data = DataOf(image, block);
  return std::vector<uint8_t>(image.begin() + data.first, image.begin() + data.first + data.second);
}

// A block of the image read back into its parts, to be appended again as a copy.
AuxBlock BlockAt(const std::vector<uint8_t>& image, int64_t block) {
  AuxBlock out;
  out.id.assign(image.begin() + block, image.begin() + block + 4);
  for (uint64_t i = 0; i < U64At(image, block + 16); ++i)
    out.links.push_back(LinkOf(image, block, i));
  out.data = DataBytesOf(image, block);
  return out;
}

// A DZ block body whose data is each record repeated `run` times, one record after the other.
// Deflate packs a run of zeros about 1000:1, a run of a record with a nonzero byte about 400:1.
std::vector<uint8_t> RunsDzBody(const std::vector<std::vector<uint8_t>>& records, uint64_t run) {
  z_stream z{};
  if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit failed");
  DzFields fields;
  std::vector<uint8_t> chunk, out(1 << 16);
  for (size_t r = 0; r < records.size(); ++r) {
    const std::vector<uint8_t>& record = records[r];
    const uint64_t per_chunk = std::max<uint64_t>(1, (64u << 10) / record.size());
    chunk.clear();
    for (uint64_t i = 0; i < per_chunk; ++i)
      chunk.insert(chunk.end(), record.begin(), record.end());
    fields.uncompressed_length += record.size() * run;
    int status = Z_OK;
    for (uint64_t left = run; left > 0 || (r + 1 == records.size() && status != Z_STREAM_END);) {
      const uint64_t now = std::min(left, per_chunk);
      left -= now;
      z.next_in = chunk.data();
      z.avail_in = static_cast<uInt>(now * record.size());
      const int flush = left == 0 && r + 1 == records.size() ? Z_FINISH : Z_NO_FLUSH;
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = deflate(&z, flush);
        fields.compressed.insert(fields.compressed.end(), out.data(),
                                 out.data() + (out.size() - z.avail_out));
      } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
  }
  deflateEnd(&z);
  fields.compressed_length = fields.compressed.size();
  return DzBody(fields);
}

// Cuts the records of a DT block, laid out one per group, into the groups' records.
std::vector<std::vector<uint8_t>> RecordsOf(const std::vector<uint8_t>& bytes, size_t groups) {
  std::vector<std::vector<uint8_t>> records;
  const size_t record_bytes = bytes.size() / groups;
  for (size_t g = 0; g < groups; ++g) {
    records.emplace_back(bytes.begin() + g * record_bytes, bytes.begin() + (g + 1) * record_bytes);
  }
  return records;
}

// A DL over the blocks, each holding `block_bytes` bytes of data.
int64_t AppendDataList(std::vector<uint8_t>& image, const std::vector<int64_t>& blocks,
                       uint64_t block_bytes) {
  ListFields list;
  for (size_t b = 0; b < blocks.size(); ++b) list.offsets.push_back(b * block_bytes);
  std::vector<int64_t> links = {0};
  links.insert(links.end(), blocks.begin(), blocks.end());
  return AppendAuxBlock(image, {"##DL", links, DlBody(list, blocks.size())});
}

void SetCycleCount(std::vector<uint8_t>& image, int64_t cg, uint64_t count) {
  PutU64At(image, BodyOf(image, cg) + 8, count);
}

// Groups whose records lie group after group, each group's records in a DZ block of its own:
// as many as `run_of` gives for their size.
std::vector<uint8_t> ParkedImage(size_t groups,
                                 const std::function<uint64_t(uint64_t record_bytes)>& run_of) {
  LoggerSpec spec;
  spec.data_groups.push_back(CanDataGroup(groups, {ZeroFrame()}, 1));
  std::vector<uint8_t> image = BuildLoggerImage(spec);
  const std::vector<ImageMap> maps = MapDataGroups(image);
  const ImageMap& map = maps.front();
  const auto records = RecordsOf(DataBytesOf(image, LinkOf(image, map.dg, 2)), groups);
  image.resize(DataStart(image, maps));
  const uint64_t run = run_of(records[0].size());

  std::vector<int64_t> parked;
  for (size_t g = 0; g < groups; ++g) {
    parked.push_back(AppendAuxBlock(image, {"##DZ", {}, RunsDzBody({records[g]}, run)}));
    SetCycleCount(image, map.groups[g].cg, run);
  }
  SetAuxLink(image, map.dg, 2, AppendDataList(image, parked, records[0].size() * run));
  return image;
}

}  // namespace

std::vector<uint8_t> SharedBombImage(size_t data_groups, size_t groups, size_t blocks,
                                     uint64_t run) {
  LoggerSpec spec;
  for (size_t d = 0; d < data_groups; ++d) {
    spec.data_groups.push_back(CanDataGroup(groups, {ZeroFrame()}, 1));
  }
  std::vector<uint8_t> image = BuildLoggerImage(spec);
  const std::vector<ImageMap> maps = MapDataGroups(image);
  // Every data group is laid out alike: the first one's records give the blocks' data.
  const auto records = RecordsOf(DataBytesOf(image, LinkOf(image, maps.front().dg, 2)), groups);
  image.resize(DataStart(image, maps));

  const std::vector<uint8_t> body = RunsDzBody(records, run);
  std::vector<int64_t> bombs;
  for (size_t b = 0; b < blocks; ++b) bombs.push_back(AppendAuxBlock(image, {"##DZ", {}, body}));
  const uint64_t block_bytes = records.size() * records.front().size() * run;
  for (const ImageMap& map : maps) {
    SetAuxLink(image, map.dg, 2, AppendDataList(image, bombs, block_bytes));
    for (const GroupMap& g : map.groups) SetCycleCount(image, g.cg, blocks * run);
  }
  return image;
}

std::vector<uint8_t> ParkedGroupsImage(size_t groups, uint64_t run) {
  return ParkedImage(groups, [run](uint64_t) { return run; });
}

std::vector<uint8_t> LargeBlockImage(uint64_t inflated_bytes) {
  return ParkedImage(
      1, [inflated_bytes](uint64_t record_bytes) { return inflated_bytes / record_bytes; });
}

std::vector<uint8_t> ManyGroupsImage(size_t groups, uint8_t record_id_size, bool one_chain) {
  // The smallest CAN group: the time and the identifier, the record 12 bytes.
  LoggerFile file = BuildLoggerFile();
  Mdf4Writer& w = file.writer;
  CnLinks id_links;
  id_links.name = w.AddTx("CAN_DataFrame.ID");
  CnFields id_fields;
  id_fields.byte_offset = 8;
  id_fields.bit_count = 29;
  const auto chain = [&] { return w.AddTimeChannel(w.AddCn(id_links, id_fields)); };
  const int64_t shared = chain();
  const int64_t name = w.AddTx("CAN_DataFrame");
  const int64_t source = LinkOf(w.Image(), file.cg, 3);

  // Added from the last group on, each naming the one added before as its successor; the
  // later group's record comes earlier in time.
  BlockData records;
  int64_t next = 0;
  for (size_t g = groups; g-- > 0;) {
    CgFields cg;
    cg.record_id = g + 1;
    cg.cycle_count = 1;
    cg.flags = 0x2;
    cg.data_bytes = 12;
    next = w.AddCg(next, one_chain ? shared : chain(), name, source, 0, cg);
  }
  for (size_t g = 0; g < groups; ++g) {
    if (record_id_size == 4) {
      records.U32(static_cast<uint32_t>(g + 1));
    } else {
      records.U16(static_cast<uint16_t>(g + 1));
    }
    records.F64(static_cast<double>(groups - g) * 1e-3);
    records.U32(static_cast<uint32_t>(0x100 + g % 0x700));
  }
  w.SetLink(file.dg, 1, next);
  w.SetLink(file.dg, 2, w.AddDt(records.Bytes()));
  w.PatchU8(file.dg + 24 + 8 * 4, record_id_size == 4 ? 4 : 2);  // bytes of each record id
  return w.Image();
}

std::vector<uint8_t> SharedDataBlockImage(size_t data_groups, size_t records) {
  std::vector<LogFrame> frames;
  for (size_t k = 0; k < records; ++k) {
    frames.push_back(CanFrameAt(static_cast<double>(k) * 1e-3, 0x100 + k % 0x400));
  }
  LoggerSpec spec;
  spec.data_groups.push_back(CanDataGroup(1, frames, 0));
  std::vector<uint8_t> image = BuildLoggerImage(spec);
  const ImageMap map = MapDataGroups(image).front();

  // Copies of the data group, each over a copy of the channel group, all naming the one DT.
  AuxBlock dg = BlockAt(image, map.dg);
  const AuxBlock cg = BlockAt(image, map.groups[0].cg);
  int64_t previous = map.dg;
  for (size_t d = 1; d < data_groups; ++d) {
    dg.links[1] = AppendAuxBlock(image, cg);
    const int64_t at = AppendAuxBlock(image, dg);
    SetAuxLink(image, previous, 0, at);
    previous = at;
  }
  return image;
}

std::vector<uint8_t> ScatteredSignalDataImage(size_t frames) {
  std::vector<LogFrame> all;
  for (size_t k = 0; k < frames; ++k) {
    LogFrame f = CanFrameAt(static_cast<double>(k) * 1e-3, 0x200 + k % 0x100);
    f.edl = true;
    f.dlc = 15;
    for (uint8_t b = 8; b < 64; ++b) f.data.push_back(static_cast<uint8_t>(f.id + b));
    all.push_back(f);
  }
  LoggerSpec spec;
  spec.data_groups.push_back(CanDataGroup(1, all, 0, Payload::SignalData));
  std::vector<uint8_t> image = BuildLoggerImage(spec);
  const std::vector<ImageMap> maps = MapDataGroups(image);
  const ImageMap& map = maps.front();
  const GroupMap& group = map.groups[0];
  const std::vector<uint8_t> entries = DataBytesOf(image, LinkOf(image, group.signal_channel, 5));
  std::vector<uint8_t> records = DataBytesOf(image, LinkOf(image, map.dg, 2));
  image.resize(DataStart(image, maps));

  // The entries lie in frame order; each is a 4-byte length and the bytes.
  std::vector<uint64_t> starts;
  for (uint64_t at = 0; at < entries.size(); at += 4 + U32At(entries, at)) starts.push_back(at);
  if (starts.size() != frames) throw std::logic_error("signal data of another shape");
  std::vector<size_t> order;
  for (size_t k = 0; k < frames; k += 2) order.push_back(k);
  for (size_t k = frames % 2 == 0 ? frames - 1 : frames - 2; k < frames; k -= 2) order.push_back(k);
  std::vector<uint8_t> stored;
  for (const size_t k : order) {
    PutU64At(records, k * group.record_bytes + group.signal_offset, stored.size());
    const uint64_t entry = starts[k];
    stored.insert(stored.end(), entries.begin() + entry,
                  entries.begin() + entry + 4 + U32At(entries, entry));
  }

  // Stored the way loggers store it: halves in DZ blocks under a DL under an HL.
  const size_t half = stored.size() / 2;
  const std::vector<int64_t> blocks = {
      AppendAuxBlock(image,
                     {"##DZ", {}, DzBody(DzOf({stored.begin(), stored.begin() + half}, "SD"))}),
      AppendAuxBlock(image,
                     {"##DZ", {}, DzBody(DzOf({stored.begin() + half, stored.end()}, "SD"))})};
  const int64_t hl =
      AppendAuxBlock(image, {"##HL", {AppendDataList(image, blocks, half)}, HlBody(0, 0)});
  SetAuxLink(image, group.signal_channel, 5, hl);
  SetAuxLink(image, map.dg, 2, AppendAuxBlock(image, {"##DT", {}, records}));
  return image;
}

}  // namespace fixture
