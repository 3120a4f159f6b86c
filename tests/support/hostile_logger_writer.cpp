#include "support/hostile_logger_writer.h"

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <random>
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

// Bytes of a record stream, repeated.
struct Repeated {
  std::vector<uint8_t> bytes;
  uint64_t count;
};

// A DZ block body whose data is the parts one after the other, each repeated as often as it
// says. Deflate packs a run of zeros about 1000:1, a run of a record with a nonzero byte about
// 400:1.
std::vector<uint8_t> RunsDzBody(const std::vector<Repeated>& parts) {
  z_stream z{};
  if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit failed");
  DzFields fields;
  std::vector<uint8_t> chunk, out(1 << 16);
  for (size_t r = 0; r < parts.size(); ++r) {
    const std::vector<uint8_t>& record = parts[r].bytes;
    const uint64_t per_chunk = std::max<uint64_t>(1, (64u << 10) / record.size());
    chunk.clear();
    for (uint64_t i = 0; i < per_chunk; ++i)
      chunk.insert(chunk.end(), record.begin(), record.end());
    fields.uncompressed_length += record.size() * parts[r].count;
    int status = Z_OK;
    for (uint64_t left = parts[r].count;
         left > 0 || (r + 1 == parts.size() && status != Z_STREAM_END);) {
      const uint64_t now = std::min(left, per_chunk);
      left -= now;
      z.next_in = chunk.data();
      z.avail_in = static_cast<uInt>(now * record.size());
      const int flush = left == 0 && r + 1 == parts.size() ? Z_FINISH : Z_NO_FLUSH;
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
  LoggerRecipe recipe;
  recipe.data_groups.push_back(CanDataGroup(groups, {ZeroFrame()}, 1));
  std::vector<uint8_t> image = BuildLoggerImage(recipe);
  const std::vector<ImageMap> maps = MapDataGroups(image);
  const ImageMap& map = maps.front();
  const auto records = RecordsOf(DataBytesOf(image, LinkOf(image, map.dg, 2)), groups);
  image.resize(DataStart(image, maps));
  const uint64_t run = run_of(records[0].size());

  std::vector<int64_t> parked;
  for (size_t g = 0; g < groups; ++g) {
    parked.push_back(AppendAuxBlock(image, {"##DZ", {}, RunsDzBody({{records[g], run}})}));
    SetCycleCount(image, map.groups[g].cg, run);
  }
  SetAuxLink(image, map.dg, 2, AppendDataList(image, parked, records[0].size() * run));
  return image;
}

// A logger image of CAN groups whose data bytes lie in VLSD channel groups of their own, each
// frame's value behind its record in one DT block, taken apart so that the values of every group
// can be laid into the first VLSD group.
struct SharedValues {
  std::vector<uint8_t> image;  // the metadata, each group's VLSD channel naming the one group
  ImageMap map;
  int64_t vlsd_cg = 0;
  uint64_t vlsd_id = 0;
  std::vector<std::vector<uint8_t>> records;  // the groups' records in stream order, with ids
  std::vector<std::vector<uint8_t>> values;   // the value of each record
  std::vector<uint32_t> offset_at;            // where each record holds its value's offset
};

SharedValues ShareValues(const LoggerRecipe& recipe) {
  SharedValues shared;
  shared.image = BuildLoggerImage(recipe);
  const std::vector<ImageMap> maps = MapDataGroups(shared.image);
  shared.map = maps.front();
  // The records are the only data (the VLSD channels name channel groups), behind all metadata.
  const int64_t data_start = LinkOf(shared.image, shared.map.dg, 2);
  const size_t groups = recipe.data_groups.front().groups.size();
  const uint8_t id_size = shared.map.record_id_size;
  if (id_size != 2 || shared.map.groups.size() != 2 * groups) {
    throw std::logic_error("logger image of another shape");
  }
  const std::vector<uint8_t> stream = DataBytesOf(shared.image, data_start);
  for (uint64_t at = 0; at < stream.size();) {
    const uint64_t id = stream[at] | uint64_t{stream[at + 1]} << 8;
    if (id >= 1 && id <= groups) {
      const GroupMap& group = shared.map.groups[id - 1];
      shared.records.emplace_back(stream.begin() + at,
                                  stream.begin() + at + id_size + group.record_bytes);
      shared.offset_at.push_back(id_size + group.signal_offset);
      at += id_size + group.record_bytes;
    } else {
      const uint32_t length = U32At(stream, at + id_size);
      const auto value = stream.begin() + at + id_size + 4;
      shared.values.emplace_back(value, value + length);
      at += id_size + 4 + length;
    }
  }
  if (shared.values.size() != shared.records.size()) throw std::logic_error("values amiss");
  shared.vlsd_cg = shared.map.groups[groups].cg;
  shared.vlsd_id = shared.map.groups[groups].record_id;
  for (size_t g = 0; g < groups; ++g) {
    SetAuxLink(shared.image, shared.map.groups[g].signal_channel, 5, shared.vlsd_cg);
  }
  SetAuxLink(shared.image, shared.vlsd_cg, 0, 0);  // the other VLSD groups are left out
  shared.image.resize(static_cast<size_t>(data_start));
  return shared;
}

// The VLSD group's record of a value.
std::vector<uint8_t> ValueRecord(const SharedValues& shared, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> record = {static_cast<uint8_t>(shared.vlsd_id),
                                 static_cast<uint8_t>(shared.vlsd_id >> 8)};
  const std::vector<uint8_t> entry = SdEntries({value});
  record.insert(record.end(), entry.begin(), entry.end());
  return record;
}

// Links the records, `top` the data block, and declares the VLSD group's values.
void FinishSharedValues(SharedValues& shared, int64_t top, uint64_t values, uint64_t value_bytes) {
  SetAuxLink(shared.image, shared.map.dg, 2, top);
  SetCycleCount(shared.image, shared.vlsd_cg, values);
  PutU64At(shared.image, BodyOf(shared.image, shared.vlsd_cg) + 24, value_bytes);
}

// `groups` CAN groups of `frames` frames each (at distinct times), data bytes in VLSD groups.
LoggerRecipe VlsdGroupsRecipe(size_t groups, size_t frames, uint8_t data_bytes) {
  LogDataGroup dg = CanDataGroup(groups, {}, 2, Payload::VlsdGroup);
  for (size_t g = 0; g < groups; ++g) {
    for (size_t i = 0; i < frames; ++i) {
      LogFrame f = CanFrameAt(static_cast<double>(i * groups + g) * 1e-3,
                              static_cast<uint32_t>(0x100 + (i * groups + g) % 0x700));
      f.dlc = data_bytes;
      f.data.resize(data_bytes);
      dg.groups[g].frames.push_back(f);
    }
  }
  LoggerRecipe recipe;
  recipe.data_groups.push_back(dg);
  return recipe;
}

}  // namespace

std::vector<uint8_t> SharedBombImage(size_t data_groups, size_t groups, size_t blocks,
                                     uint64_t run) {
  LoggerRecipe recipe;
  for (size_t d = 0; d < data_groups; ++d) {
    recipe.data_groups.push_back(CanDataGroup(groups, {ZeroFrame()}, 1));
  }
  std::vector<uint8_t> image = BuildLoggerImage(recipe);
  const std::vector<ImageMap> maps = MapDataGroups(image);
  // Every data group is laid out alike: the first one's records give the blocks' data.
  const auto records = RecordsOf(DataBytesOf(image, LinkOf(image, maps.front().dg, 2)), groups);
  image.resize(DataStart(image, maps));

  std::vector<Repeated> runs;
  for (const std::vector<uint8_t>& record : records) runs.push_back({record, run});
  const std::vector<uint8_t> body = RunsDzBody(runs);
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
  LoggerRecipe recipe;
  recipe.data_groups.push_back(CanDataGroup(1, frames, 0));
  std::vector<uint8_t> image = BuildLoggerImage(recipe);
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
  LoggerRecipe recipe;
  recipe.data_groups.push_back(CanDataGroup(1, all, 0, Payload::SignalData));
  std::vector<uint8_t> image = BuildLoggerImage(recipe);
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

std::vector<uint8_t> SharedValuesImage(size_t groups, size_t frames, bool shuffled, Storage storage,
                                       size_t block_bytes) {
  SharedValues shared = ShareValues(VlsdGroupsRecipe(groups, frames, 8));
  const size_t count = shared.records.size();
  std::vector<size_t> order;  // records by the place of their values
  for (size_t k = 0; k < count; k += 2) order.push_back(k);
  for (size_t k = 1; k < count; k += 2) order.push_back(k);
  if (shuffled) {
    std::mt19937 random(29);
    std::shuffle(order.begin(), order.end(), random);
  }
  uint64_t offset = 0;
  for (const size_t k : order) {
    PutU64At(shared.records[k], shared.offset_at[k], offset);
    offset += 4 + shared.values[k].size();
  }
  // Each record is followed by the next value in their order, as a logger writes them.
  std::vector<uint8_t> stream;
  for (size_t k = 0; k < count; ++k) {
    const std::vector<uint8_t> value = ValueRecord(shared, shared.values[order[k]]);
    stream.insert(stream.end(), shared.records[k].begin(), shared.records[k].end());
    stream.insert(stream.end(), value.begin(), value.end());
  }
  std::vector<uint8_t>& image = shared.image;
  int64_t top = 0;
  if (storage == Storage::Dz) {
    top = AppendAuxBlock(image, {"##DZ", {}, DzBody(DzOf(stream))});
  } else if (storage == Storage::DzBlocks || storage == Storage::HlOverDl) {
    std::vector<int64_t> blocks;
    for (size_t at = 0; at < stream.size(); at += block_bytes) {
      const std::vector<uint8_t> part(stream.begin() + at,
                                      stream.begin() + std::min(stream.size(), at + block_bytes));
      blocks.push_back(AppendAuxBlock(image, {"##DZ", {}, DzBody(DzOf(part))}));
    }
    top = AppendDataList(image, blocks, block_bytes);
    if (storage == Storage::HlOverDl) {
      top = AppendAuxBlock(image, {"##HL", {top}, HlBody(0, 0)});
    }
  } else {
    throw std::logic_error("storage not made here");
  }
  FinishSharedValues(shared, top, count, offset);
  return image;
}

std::vector<uint8_t> SharedValuesBombImage(size_t groups, uint64_t values, bool values_first) {
  // One group laid out by the logger writer; the others are copies of its channel group block,
  // sharing its channels, so the metadata stays small.
  LoggerRecipe recipe = VlsdGroupsRecipe(1, 2, 0);
  recipe.data_groups[0].record_id_size = 2;
  SharedValues shared = ShareValues(recipe);
  std::vector<uint8_t>& image = shared.image;
  const int64_t first = shared.map.groups[0].cg;
  AuxBlock copy = BlockAt(image, first);
  std::vector<int64_t> cgs(groups, first);
  int64_t next = shared.vlsd_cg;
  for (size_t g = groups; g-- > 1;) {
    copy.links[0] = next;
    PutU64At(copy.data, 0, shared.vlsd_id + g);  // record ids behind the VLSD group's
    next = cgs[g] = AppendAuxBlock(image, copy);
  }
  SetAuxLink(image, first, 0, next);
  // The records lie by time: every group's first, then every group's second.
  std::vector<uint8_t> records;
  for (size_t k = 0; k < 2 * groups; ++k) {
    std::vector<uint8_t> record = shared.records[k / groups];
    const uint64_t id = k % groups == 0 ? 1 : shared.vlsd_id + k % groups;
    record[0] = static_cast<uint8_t>(id);
    record[1] = static_cast<uint8_t>(id >> 8);
    PutU64At(record, shared.offset_at[0], k < groups ? 4 * (values - 1) : 0);
    records.insert(records.end(), record.begin(), record.end());
  }
  const Repeated empty_values = {ValueRecord(shared, {}), values};
  const std::vector<uint8_t> body = values_first ? RunsDzBody({empty_values, {records, 1}})
                                                 : RunsDzBody({{records, 1}, empty_values});
  FinishSharedValues(shared, AppendAuxBlock(image, {"##DZ", {}, body}), values, 4 * values);
  return image;
}

}  // namespace fixture
