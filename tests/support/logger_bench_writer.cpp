#include "support/logger_bench_writer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "support/mdf4_aux_writer.h"
#include "support/mdf4_data_writer.h"
#include "support/mdf4_writer.h"

namespace fixture {
namespace {

uint64_t U64At(const std::vector<uint8_t>& image, uint64_t at) {
  if (at > image.size() || image.size() - at < 8) throw std::out_of_range("outside the image");
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | image[at + i];
  return value;
}

void PutU64At(std::vector<uint8_t>& bytes, uint64_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Position of the block's data section behind its links.
uint64_t BodyOf(const std::vector<uint8_t>& image, int64_t block) {
  return block + 24 + 8 * U64At(image, block + 16);
}

// The data section of a single DT or SD block.
std::pair<uint64_t, uint64_t> DataOf(const std::vector<uint8_t>& image, int64_t block) {
  const uint64_t body = BodyOf(image, block);
  const uint64_t end = block + U64At(image, block + 8);
  if (end < body || end > image.size()) throw std::out_of_range("block outside the image");
  return {body, end - body};
}

struct GroupMap {
  int64_t cg = 0;
  uint64_t record_id = 0;
  uint32_t record_bytes = 0;
  int64_t signal_channel = 0;  // the VLSD channel, 0 when the data bytes are in the record
  uint32_t signal_offset = 0;  // its byte offset in the record (after the record id)
};

// The one data group of a BuildLoggerImage image: its groups and where their data lives.
struct ImageMap {
  int64_t dg = 0;
  std::vector<GroupMap> groups;
};

// The group's VLSD channel, searched through the channel tree (members of compositions too).
void FindSignalChannel(const std::vector<uint8_t>& image, int64_t first_cn, GroupMap& group) {
  std::vector<int64_t> pending = {first_cn};
  while (!pending.empty()) {
    int64_t cn = pending.back();
    pending.pop_back();
    for (; cn != 0; cn = LinkOf(image, cn, 0)) {
      const uint64_t body = BodyOf(image, cn);
      if (image.at(body) == 1) {
        group.signal_channel = cn;
        group.signal_offset = static_cast<uint32_t>(U64At(image, body + 4));
        return;
      }
      if (LinkOf(image, cn, 1) != 0) pending.push_back(LinkOf(image, cn, 1));
    }
  }
}

ImageMap MapImage(const std::vector<uint8_t>& image) {
  ImageMap map;
  map.dg = LinkOf(image, 64, 0);
  for (int64_t cg = LinkOf(image, map.dg, 1); cg != 0; cg = LinkOf(image, cg, 0)) {
    GroupMap group;
    group.cg = cg;
    const uint64_t body = BodyOf(image, cg);
    group.record_id = U64At(image, body);
    group.record_bytes = static_cast<uint32_t>(U64At(image, body + 24));
    FindSignalChannel(image, LinkOf(image, cg, 1), group);
    map.groups.push_back(group);
  }
  return map;
}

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

// One stream of records or signal data cut into blocks as it grows.
class BlockChain {
 public:
  BlockChain(std::string type, bool compressed, size_t block_bytes)
      : type_(std::move(type)), compressed_(compressed), block_bytes_(block_bytes) {}

  // Bytes appended so far.
  uint64_t Size() const { return flushed_ + pending_.size(); }

  void Append(BlockFile& file, const uint8_t* bytes, size_t size) {
    pending_.insert(pending_.end(), bytes, bytes + size);
    if (pending_.size() >= block_bytes_) Flush(file);
  }

  // The list over the blocks (under an HL when compressed), 0 when nothing was appended.
  int64_t Finish(BlockFile& file) {
    Flush(file);
    if (blocks_.empty()) return 0;
    std::vector<int64_t> links = {0};
    links.insert(links.end(), blocks_.begin(), blocks_.end());
    const int64_t dl = file.Put("##DL", links, DlBody(list_, blocks_.size()));
    return compressed_ ? file.Put("##HL", {dl}, HlBody(0, 0)) : dl;
  }

 private:
  void Flush(BlockFile& file) {
    if (pending_.empty()) return;
    blocks_.push_back(compressed_ ? file.Put("##DZ", {}, DzBody(DzOf(pending_, type_)))
                                  : file.Put("##" + type_, {}, pending_));
    list_.offsets.push_back(flushed_);
    flushed_ += pending_.size();
    pending_.clear();
  }

  std::string type_;
  bool compressed_;
  size_t block_bytes_;
  std::vector<uint8_t> pending_;
  uint64_t flushed_ = 0;
  std::vector<int64_t> blocks_;
  ListFields list_;
};

// The logger's groups in one data group with record ids of one byte (what the record walk
// of WriteStreamedLoggerFile reads), without frames.
LoggerSpec LoggerOf(const StreamedLoggerLayout& logger) {
  LogDataGroup dg;
  dg.record_id_size = 1;
  for (const StreamedGroup& g : logger.groups) {
    LogGroup group;
    group.kind = g.kind;
    group.payload = g.payload;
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
  if (group_count == 0 || group_count > 255 || logger.slice_frames == 0) return false;
  for (const StreamedGroup& g : logger.groups) {
    if (g.payload == Payload::VlsdGroup) return false;
  }

  // The metadata: each group with one frame of its shape (an FD group's field is 64 bytes).
  LoggerSpec shape_logger = LoggerOf(logger);
  for (size_t g = 0; g < group_count; ++g) {
    LogFrame shape;
    shape.edl = logger.groups[g].fd;
    shape_logger.data_groups[0].groups[g].frames.push_back(shape);
  }
  std::vector<uint8_t> head = BuildLoggerImage(shape_logger);
  const ImageMap map = MapImage(head);
  if (map.groups.size() != group_count) return false;
  // The shape's data blocks come last; the streamed blocks take their place.
  int64_t data_start = LinkOf(head, map.dg, 2);
  for (const GroupMap& g : map.groups) {
    if (g.signal_channel != 0) data_start = std::min(data_start, LinkOf(head, g.signal_channel, 5));
  }
  head.resize(static_cast<size_t>(data_start));

  BlockFile file(path);
  file.PutRaw(head.data(), head.size());
  BlockChain records("DT", logger.compressed, logger.block_bytes);
  std::vector<BlockChain> signal_data(group_count,
                                      BlockChain("SD", logger.compressed, logger.block_bytes));
  std::vector<uint64_t> counts(group_count, 0);
  std::vector<uint64_t> signal_base(group_count, 0);

  LoggerSpec slice = LoggerOf(logger);
  std::vector<LogGroup>& slice_groups = slice.data_groups[0].groups;
  for (uint64_t first = 0; first < frames; first += logger.slice_frames) {
    for (LogGroup& g : slice_groups) g.frames.clear();
    const uint64_t end = std::min(frames, first + logger.slice_frames);
    for (uint64_t i = first; i < end; ++i) {
      LogFrame frame;
      const size_t g = frame_at(i, frame);
      if (g >= group_count) return false;
      slice_groups[g].frames.push_back(std::move(frame));
      ++counts[g];
    }
    const std::vector<uint8_t> image = BuildLoggerImage(slice);
    const ImageMap slice_map = MapImage(image);
    for (size_t g = 0; g < group_count; ++g) {
      const GroupMap& got = slice_map.groups[g];
      if (!slice_groups[g].frames.empty() && got.record_bytes != map.groups[g].record_bytes) {
        return false;
      }
      if (got.signal_channel == 0) continue;
      signal_base[g] = signal_data[g].Size();
      const auto sd = DataOf(image, LinkOf(image, got.signal_channel, 5));
      signal_data[g].Append(file, image.data() + sd.first, sd.second);
    }

    // The slice's records, their signal-data offsets moved behind the earlier slices' data.
    const auto dt = DataOf(image, LinkOf(image, slice_map.dg, 2));
    std::vector<uint8_t> bytes(image.begin() + dt.first, image.begin() + dt.first + dt.second);
    for (uint64_t at = 0; at < bytes.size();) {
      const uint64_t id = bytes[at];
      const auto group = std::find_if(slice_map.groups.begin(), slice_map.groups.end(),
                                      [&](const GroupMap& g) { return g.record_id == id; });
      if (group == slice_map.groups.end()) return false;
      const uint64_t record = at + 1;
      if (group->signal_channel != 0) {
        const uint64_t offset = record + group->signal_offset;
        const size_t g = static_cast<size_t>(group - slice_map.groups.begin());
        PutU64At(bytes, offset, U64At(bytes, offset) + signal_base[g]);
      }
      at = record + group->record_bytes;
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
