#include "support/logger_bench_writer.h"

#include <algorithm>
#include <fstream>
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

// Groups whose records are laid out alike: same kind, field width and payload.
bool SameShape(const StreamedGroup& a, const StreamedGroup& b) {
  return a.kind == b.kind && a.fd == b.fd && a.payload == b.payload;
}

// One data group of the groups, each with one frame of its shape (an FD group's frame has EDL
// set, which gives its field 64 bytes).
LoggerSpec ShapeLogger(const std::vector<StreamedGroup>& groups, uint8_t record_id_size) {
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
  LoggerSpec out;
  out.data_groups.push_back(dg);
  return out;
}

}  // namespace

bool WriteStreamedLoggerFile(const std::string& path, const StreamedLoggerLayout& logger,
                             uint64_t frames, const StreamedFrameSource& frame_at) {
  const size_t group_count = logger.groups.size();
  const uint8_t id_size = logger.record_id_size;
  if (group_count == 0 || (id_size != 1 && id_size != 2) || group_count >= (1u << 8 * id_size) ||
      logger.slice_frames == 0 || logger.block_bytes == 0) {
    return false;
  }
  // Each slice of frames is laid out by BuildLoggerImage with one group per shape, whose
  // records are then copied in the source's order under the ids of their own groups.
  std::vector<StreamedGroup> shapes;
  std::vector<size_t> shape_of(group_count);
  for (size_t g = 0; g < group_count; ++g) {
    const StreamedGroup& group = logger.groups[g];
    if (group.payload == Payload::VlsdGroup) return false;
    auto shape = std::find_if(shapes.begin(), shapes.end(),
                              [&](const StreamedGroup& s) { return SameShape(s, group); });
    shape_of[g] = static_cast<size_t>(shape - shapes.begin());
    if (shape == shapes.end()) shapes.push_back(group);
  }

  std::vector<uint8_t> head = BuildLoggerImage(ShapeLogger(logger.groups, id_size));
  const ImageMap map = MapDataGroups(head).front();
  if (map.groups.size() != group_count) return false;
  // The shapes' data blocks come last; the streamed blocks take their place.
  head.resize(static_cast<size_t>(DataStart(head, {map})));

  BlockFile file(path);
  file.PutRaw(head.data(), head.size());
  const auto columns = static_cast<uint32_t>(id_size + map.groups[0].record_bytes);
  BlockChain records("DT", logger.blocks, logger.block_bytes, columns);
  std::vector<BlockChain> signal_data(group_count,
                                      BlockChain("SD", logger.blocks, logger.block_bytes, columns));
  std::vector<uint64_t> counts(group_count, 0);

  LoggerSpec slice = ShapeLogger(shapes, 1);
  std::vector<LogGroup>& slice_shapes = slice.data_groups[0].groups;
  std::vector<size_t> slice_groups;                             // group of each record of the slice
  std::vector<std::vector<uint8_t>> slice_signal(group_count);  // each group's new entries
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
      ++counts[g];
    }
    const std::vector<uint8_t> image = BuildLoggerImage(slice);
    const ImageMap slice_map = MapDataGroups(image).front();
    // The slice's records lie shape after shape; a cursor walks each shape's records.
    const auto dt = DataOf(image, LinkOf(image, slice_map.dg, 2));
    std::vector<uint64_t> cursor(shapes.size());
    std::vector<std::pair<uint64_t, uint64_t>> shape_signal(shapes.size());
    for (size_t s = 0, at = dt.first; s < shapes.size(); ++s) {
      const GroupMap& got = slice_map.groups[s];
      cursor[s] = at + 1;
      at += slice_shapes[s].frames.size() * (1 + got.record_bytes);
      if (got.signal_channel != 0) {
        shape_signal[s] = DataOf(image, LinkOf(image, got.signal_channel, 5));
      }
    }

    bytes.clear();
    for (const size_t g : slice_groups) {
      const size_t s = shape_of[g];
      const GroupMap& got = slice_map.groups[s];
      if (got.record_bytes != map.groups[g].record_bytes) return false;
      for (uint8_t k = 0; k < id_size; ++k) bytes.push_back(static_cast<uint8_t>((g + 1) >> 8 * k));
      const uint64_t record = bytes.size();
      bytes.insert(bytes.end(), image.begin() + cursor[s],
                   image.begin() + cursor[s] + got.record_bytes);
      cursor[s] += 1 + got.record_bytes;
      if (got.signal_channel == 0) continue;
      // The frame's entry moves behind the group's earlier entries.
      const uint64_t offset = record + got.signal_offset;
      const uint64_t entry = shape_signal[s].first + U64At(bytes, offset);
      std::vector<uint8_t>& signal = slice_signal[g];
      PutU64At(bytes, offset, signal_data[g].Size() + signal.size());
      signal.insert(signal.end(), image.begin() + entry,
                    image.begin() + entry + 4 + U32At(image, entry));
    }
    for (size_t g = 0; g < group_count; ++g) {
      if (slice_signal[g].empty()) continue;
      signal_data[g].Append(file, slice_signal[g].data(), slice_signal[g].size());
      slice_signal[g].clear();
    }
    records.Append(file, bytes.data(), bytes.size());
  }

  PutU64At(head, map.dg + 24 + 8 * 2, static_cast<uint64_t>(records.Finish(file)));
  for (size_t g = 0; g < group_count; ++g) {
    const GroupMap& group = map.groups[g];
    PutU64At(head, BodyOf(head, group.cg) + 8, counts[g]);
    if (group.signal_channel != 0) {
      PutU64At(head, group.signal_channel + 24 + 8 * 5,
               static_cast<uint64_t>(signal_data[g].Finish(file)));
    }
  }
  file.Rewrite(head);
  return file.Good();
}

}  // namespace fixture
