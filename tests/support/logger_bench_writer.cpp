#include "support/logger_bench_writer.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "support/logger_image_map.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_data_writer.h"
#include "support/mdf4_writer.h"

namespace fixture {
namespace {

// The output file: blocks appended at 8-byte aligned positions.
class BlockFile {
 public:
  explicit BlockFile(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {}

  void PutRaw(const uint8_t* bytes, size_t size) {
    out_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    position_ += size;
    for (; position_ % 8 != 0; ++position_) out_.put('\0');
  }

  int64_t Put(const std::string& id, const std::vector<int64_t>& links, const uint8_t* body,
              size_t size) {
    const auto at = static_cast<int64_t>(position_);
    BlockData header;
    header.Text(id, 4).Zeros(4).U64(24 + 8 * links.size() + size).U64(links.size());
    for (int64_t link : links) header.I64(link);
    out_.write(reinterpret_cast<const char*>(header.Bytes().data()),
               static_cast<std::streamsize>(header.Bytes().size()));
    position_ += header.Bytes().size();
    PutRaw(body, size);
    return at;
  }

  int64_t Put(const std::string& id, const std::vector<int64_t>& links,
              const std::vector<uint8_t>& body) {
    return Put(id, links, body.data(), body.size());
  }

  // Writes the bytes again over the start of the file.
  void Rewrite(const std::vector<uint8_t>& head) {
    out_.seekp(0);
    out_.write(reinterpret_cast<const char*>(head.data()),
               static_cast<std::streamsize>(head.size()));
  }

  bool Good() const { return static_cast<bool>(out_); }

 private:
  std::ofstream out_;
  uint64_t position_ = 0;
};

// One stream of records or signal data cut into blocks of equal size as it grows.
class BlockChain {
 public:
  // `columns`: the transposed blocks' rows.
  BlockChain(std::string type, StreamedBlocks kind, size_t block_bytes, uint32_t columns)
      : type_(std::move(type)), kind_(kind), block_bytes_(block_bytes), columns_(columns) {}

  // Bytes appended so far.
  uint64_t Size() const { return flushed_ + pending_.size(); }

  void Append(BlockFile& file, const uint8_t* bytes, size_t size) {
    while (size > 0) {
      const size_t now = std::min(size, block_bytes_ - pending_.size());
      pending_.insert(pending_.end(), bytes, bytes + now);
      bytes += now;
      size -= now;
      if (pending_.size() == block_bytes_) Flush(file);
    }
  }

  // The list over the blocks (under an HL when compressed), 0 when nothing was appended.
  int64_t Finish(BlockFile& file) {
    Flush(file);
    if (blocks_.empty()) return 0;
    std::vector<int64_t> links = {0};
    links.insert(links.end(), blocks_.begin(), blocks_.end());
    const int64_t dl = file.Put("##DL", links, DlBody(list_, blocks_.size()));
    if (kind_ == StreamedBlocks::Plain) return dl;
    return file.Put("##HL", {dl}, HlBody(0, ZipType()));
  }

 private:
  uint8_t ZipType() const { return kind_ == StreamedBlocks::Transposed ? 1 : 0; }

  void Flush(BlockFile& file) {
    if (pending_.empty()) return;
    blocks_.push_back(
        kind_ == StreamedBlocks::Plain
            ? file.Put("##" + type_, {}, pending_)
            : file.Put("##DZ", {},
                       DzBody(DzOf(pending_, type_, ZipType(), ZipType() == 1 ? columns_ : 0))));
    list_.offsets.push_back(flushed_);
    flushed_ += pending_.size();
    pending_.clear();
  }

  std::string type_;
  StreamedBlocks kind_;
  size_t block_bytes_;
  uint32_t columns_;
  std::vector<uint8_t> pending_;
  uint64_t flushed_ = 0;
  std::vector<int64_t> blocks_;
  ListFields list_;
};

// The slice lays a VLSD group's records out as signal data's: the same record, whose offset
// field the writer fills in.
StreamedGroup SliceShape(StreamedGroup group) {
  if (group.payload == Payload::VlsdGroup) group.payload = Payload::SignalData;
  return group;
}

// Groups whose records are laid out alike in a slice: same kind, field width and payload.
bool SameShape(const StreamedGroup& a, const StreamedGroup& b) {
  return a.kind == b.kind && a.fd == b.fd && a.payload == b.payload;
}

// `data_groups` data groups of the groups, each with one frame of its shape (an FD group's
// frame has EDL set, which gives its field 64 bytes).
LoggerRecipe ShapeLogger(const std::vector<StreamedGroup>& groups, uint8_t record_id_size,
                         size_t data_groups = 1) {
  LogDataGroup dg;
  dg.record_id_size = record_id_size;
  dg.records_by_time = false;
  for (const StreamedGroup& g : groups) {
    LogGroup group;
    group.kind = g.kind;
    group.payload = g.payload;
    LogFrame shape;
    shape.edl = g.fd;
    group.frames.push_back(shape);
    dg.groups.push_back(group);
  }
  LoggerRecipe out;
  out.data_groups.assign(data_groups, dg);
  return out;
}

bool HasValues(const StreamedGroup& group) {
  return group.kind == LogFrameKind::CanData && group.payload != Payload::Record;
}

// The values of one group in one data group: the records they belong to and where each lies.
struct ValueStream {
  std::vector<uint64_t> records;  // the file's record of each of the group's frames
  std::vector<uint64_t> order;    // the frames whose values are stored first to last
  std::vector<uint64_t> offsets;  // each frame's value, from the stream's start
  uint64_t bytes = 0;
  size_t next = 0;  // the next frame the records reach
};

// Puts the stream's values in the order asked for and gives each frame the offset of its value.
void PlaceValues(ValueOrder value_order, const std::vector<uint32_t>& sizes, ValueStream& s) {
  const uint64_t n = s.records.size();
  s.order.resize(n);
  for (uint64_t k = 0; k < n; ++k) s.order[k] = k;
  if (value_order == ValueOrder::Apart) {
    const uint64_t evens = (n + 1) / 2;
    for (uint64_t k = 0; k < n; ++k) s.order[k] = k < evens ? 2 * k : 2 * (k - evens) + 1;
  } else if (value_order == ValueOrder::Shuffled) {
    uint64_t state = 0x9E3779B97F4A7C15u;  // splitmix64, the same on every platform
    for (uint64_t k = n; k > 1; --k) {
      uint64_t z = (state += 0x9E3779B97F4A7C15u);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
      std::swap(s.order[k - 1], s.order[(z ^ (z >> 31)) % k]);
    }
  }
  s.offsets.resize(n);
  for (const uint64_t k : s.order) {
    s.offsets[k] = s.bytes;
    s.bytes += sizes[k];
  }
}

void PutValue(std::vector<uint8_t>& bytes, const LogFrame& frame) {
  const auto size = static_cast<uint32_t>(frame.data.size());
  for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(size >> 8 * k));
  bytes.insert(bytes.end(), frame.data.begin(), frame.data.end());
}

void PutRecordId(std::vector<uint8_t>& bytes, uint64_t id, uint8_t id_size) {
  for (uint8_t k = 0; k < id_size; ++k) bytes.push_back(static_cast<uint8_t>(id >> 8 * k));
}

}  // namespace

bool WriteStreamedLoggerFile(const std::string& path, const StreamedLoggerLayout& logger,
                             uint64_t frames, const StreamedFrameSource& frame_at) {
  const size_t group_count = logger.groups.size();
  const size_t dg_count = logger.data_groups;
  const uint8_t id_size = logger.record_id_size;
  const auto vlsd_groups = static_cast<size_t>(
      std::count_if(logger.groups.begin(), logger.groups.end(),
                    [](const StreamedGroup& g) { return g.payload == Payload::VlsdGroup; }));
  const size_t ids = group_count + vlsd_groups;
  if (group_count == 0 || id_size > 2 || (id_size == 0 && ids > 1) ||
      (id_size > 0 && ids >= (1u << 8 * id_size)) || logger.slice_frames == 0 ||
      logger.block_bytes == 0 || dg_count == 0 || dg_count > frames) {
    return false;
  }
  // Each slice of frames is laid out by BuildLoggerImage with one group per shape, whose
  // records are then copied in the source's order under the ids of their own groups.
  std::vector<StreamedGroup> shapes;
  std::vector<size_t> shape_of(group_count);
  for (size_t g = 0; g < group_count; ++g) {
    const StreamedGroup group = SliceShape(logger.groups[g]);
    auto shape = std::find_if(shapes.begin(), shapes.end(),
                              [&](const StreamedGroup& s) { return SameShape(s, group); });
    shape_of[g] = static_cast<size_t>(shape - shapes.begin());
    if (shape == shapes.end()) shapes.push_back(group);
  }

  std::vector<uint8_t> head = BuildLoggerImage(ShapeLogger(logger.groups, id_size, dg_count));
  const std::vector<ImageMap> maps = MapDataGroups(head);
  if (maps.size() != dg_count) return false;
  // The shapes' data blocks come last; the streamed blocks take their place.
  uint64_t data_start = head.size();
  for (const ImageMap& map : maps) {
    if (map.groups.size() < group_count) return false;
    data_start = std::min<uint64_t>(data_start, LinkOf(head, map.dg, 2));
    for (size_t g = 0; g < group_count; ++g) {
      if (logger.groups[g].payload != Payload::SignalData) continue;
      data_start = std::min<uint64_t>(data_start, LinkOf(head, map.groups[g].signal_channel, 5));
    }
  }
  head.resize(static_cast<size_t>(data_start));

  BlockFile file(path);
  file.PutRaw(head.data(), head.size());
  const auto columns = static_cast<uint32_t>(id_size + maps[0].groups[0].record_bytes);
  auto data_group_of = [&](uint64_t i) { return static_cast<size_t>(i * dg_count / frames); };

  // Values: each group's frames are found first, then their signal data is written whole in
  // the order asked for; VLSD records go behind the records they belong to.
  std::vector<ValueStream> values(dg_count * group_count);
  if (std::any_of(logger.groups.begin(), logger.groups.end(), HasValues)) {
    std::vector<std::vector<uint32_t>> sizes(values.size());
    for (uint64_t i = 0; i < frames; ++i) {
      LogFrame frame;
      const size_t g = frame_at(i, frame);
      if (g >= group_count) return false;
      if (!HasValues(logger.groups[g])) continue;
      const size_t s = data_group_of(i) * group_count + g;
      values[s].records.push_back(i);
      sizes[s].push_back(static_cast<uint32_t>(4 + frame.data.size()));
    }
    std::vector<uint8_t> entry;
    for (size_t s = 0; s < values.size(); ++s) {
      PlaceValues(logger.value_order, sizes[s], values[s]);
      const size_t g = s % group_count;
      if (logger.groups[g].payload != Payload::SignalData) continue;
      BlockChain chain("SD", logger.signal_blocks.value_or(logger.blocks),
                       logger.signal_block_bytes.value_or(logger.block_bytes), columns);
      for (const uint64_t k : values[s].order) {
        LogFrame frame;
        frame_at(values[s].records[k], frame);
        entry.clear();
        PutValue(entry, frame);
        chain.Append(file, entry.data(), entry.size());
      }
      PutU64At(head, maps[s / group_count].groups[g].signal_channel + 24 + 8 * 5,
               static_cast<uint64_t>(chain.Finish(file)));
    }
  }

  std::vector<uint64_t> counts(dg_count * group_count, 0);
  std::optional<BlockChain> records;
  size_t records_dg = 0;
  auto finish_records = [&]() {
    if (records) {
      PutU64At(head, maps[records_dg].dg + 24 + 8 * 2,
               static_cast<uint64_t>(records->Finish(file)));
    }
    records.reset();
  };

  LoggerRecipe slice = ShapeLogger(shapes, 1);
  std::vector<LogGroup>& slice_shapes = slice.data_groups[0].groups;
  std::vector<size_t> slice_groups;  // group of each record of the slice
  std::vector<uint8_t> bytes;
  for (uint64_t first = 0; first < frames; first += logger.slice_frames) {
    for (LogGroup& s : slice_shapes) s.frames.clear();
    slice_groups.clear();
    const uint64_t end = std::min(frames, first + logger.slice_frames);
    for (uint64_t i = first; i < end; ++i) {
      LogFrame frame;
      const size_t g = frame_at(i, frame);
      if (g >= group_count) return false;
      slice_shapes[shape_of[g]].frames.push_back(std::move(frame));
      slice_groups.push_back(g);
    }
    const std::vector<uint8_t> image = BuildLoggerImage(slice);
    const ImageMap slice_map = MapDataGroups(image).front();
    // The slice's records lie shape after shape; a cursor walks each shape's records.
    const auto dt = DataOf(image, LinkOf(image, slice_map.dg, 2));
    std::vector<uint64_t> cursor(shapes.size());
    for (size_t s = 0, at = dt.first; s < shapes.size(); ++s) {
      cursor[s] = at + 1;
      at += slice_shapes[s].frames.size() * (1 + slice_map.groups[s].record_bytes);
    }

    for (uint64_t i = first; i < end; ++i) {
      const size_t g = slice_groups[i - first];
      const size_t d = data_group_of(i);
      if (!records || d != records_dg) {
        finish_records();
        records.emplace("DT", logger.blocks, logger.block_bytes, columns);
        records_dg = d;
      }
      const size_t s = shape_of[g];
      const GroupMap& got = slice_map.groups[s];
      const GroupMap& group = maps[d].groups[g];
      if (got.record_bytes != group.record_bytes) return false;
      bytes.clear();
      PutRecordId(bytes, g + 1, id_size);
      const uint64_t record = bytes.size();
      bytes.insert(bytes.end(), image.begin() + cursor[s],
                   image.begin() + cursor[s] + got.record_bytes);
      cursor[s] += 1 + got.record_bytes;
      ++counts[d * group_count + g];
      if (HasValues(logger.groups[g])) {
        ValueStream& stream = values[d * group_count + g];
        if (stream.next == stream.records.size())
          return false;  // the source gave other groups before
        PutU64At(bytes, record + got.signal_offset, stream.offsets[stream.next]);
        if (logger.groups[g].payload == Payload::VlsdGroup) {
          // The VLSD records hold the values in their stored order, one behind each record.
          LogFrame frame;
          frame_at(stream.records[stream.order[stream.next]], frame);
          PutRecordId(bytes, U64At(head, BodyOf(head, LinkOf(head, group.signal_channel, 5))),
                      id_size);
          PutValue(bytes, frame);
        }
        ++stream.next;
      }
      records->Append(file, bytes.data(), bytes.size());
    }
  }
  finish_records();

  for (size_t d = 0; d < dg_count; ++d) {
    for (size_t g = 0; g < group_count; ++g) {
      const GroupMap& group = maps[d].groups[g];
      PutU64At(head, BodyOf(head, group.cg) + 8, counts[d * group_count + g]);
      if (logger.groups[g].payload != Payload::VlsdGroup) continue;
      // A VLSD group's cycle count and the bytes of its values.
      const uint64_t vlsd_body = BodyOf(head, LinkOf(head, group.signal_channel, 5));
      PutU64At(head, vlsd_body + 8, counts[d * group_count + g]);
      PutU64At(head, vlsd_body + 24, values[d * group_count + g].bytes);
    }
  }
  file.Rewrite(head);
  return file.Good();
}

}  // namespace fixture
