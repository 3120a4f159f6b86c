/*
 * Builds MDF 4 file images in memory. BlockData serializes fields little-endian, and Mdf4Writer
 * appends 8-byte aligned blocks behind a 64-byte identification block, returning each block's
 * position. Since a block may link only to positions known when it is written, callers either
 * append targets first or write 0 and patch the link later with SetLink. BuildLoggerFile uses both
 * orders to assemble a CAN bus logging file, with header, file history, a composed frame channel,
 * a time channel, a channel group and the data records. The XML and record helpers supply that
 * file's comment and data contents.
 */
#include "support/mdf4_writer.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace fixture {

// Each BlockData method returns *this so fields can be chained in file order.
BlockData& BlockData::U8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

BlockData& BlockData::U16(uint16_t v) {
  for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

BlockData& BlockData::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

BlockData& BlockData::U64(uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

// The double's bit pattern is copied unchanged and then written little-endian like any other
// 64-bit value.
BlockData& BlockData::F64(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return U64(bits);
}

BlockData& BlockData::Zeros(size_t n) {
  bytes_.insert(bytes_.end(), n, 0);
  return *this;
}

BlockData& BlockData::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Exactly `width` bytes: shorter text is zero-padded and longer text is cut.
BlockData& BlockData::Text(const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    bytes_.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  }
  return *this;
}

Mdf4Writer::Mdf4Writer(const std::string& program_id, uint16_t version, const std::string& file_id,
                       uint16_t unfinalized_flags) {
  // E.g. version 410 gives "4.10" and 401 gives "4.01"; the padding "0" keeps two digits after the
  // point.
  const std::string version_text = std::to_string(version / 100) + "." +
                                   (version % 100 < 10 ? "0" : "") + std::to_string(version % 100);
  BlockData id;
  id.Text(file_id, 8).Text(version_text, 8).Text(program_id, 8);
  // 24 text bytes, 4 two-byte fields, 28 zeros and 2 more fields make the 64-byte identification
  // block that all block positions follow.
  id.U16(0).U16(0).U16(version).U16(0).Zeros(28).U16(unfinalized_flags).U16(0);
  image_ = id.Bytes();
}

void Mdf4Writer::Align() {
  while (image_.size() % 8 != 0) image_.push_back(0);
}

int64_t Mdf4Writer::AddBlock(const std::string& id, const std::vector<int64_t>& links,
                             const std::vector<uint8_t>& data) {
  // The default length and link count match the data, e.g. 2 links and 8 data bytes give 24 + 16 +
  // 8 = 48.
  return AddBlockWithLength(id, links, data, 24 + 8 * links.size() + data.size(), links.size());
}

int64_t Mdf4Writer::AddBlockWithLength(const std::string& id, const std::vector<int64_t>& links,
                                       const std::vector<uint8_t>& data, uint64_t length,
                                       uint64_t link_count) {
  // Aligning before taking the position keeps every returned block position a multiple of 8.
  Align();
  const auto position = static_cast<int64_t>(image_.size());
  BlockData block;
  block.Text(id, 4).Zeros(4).U64(length).U64(link_count);
  // All links are written even when link_count says fewer, so a header can disagree with the links
  // that follow.
  for (int64_t link : links) block.I64(link);
  block.Raw(data);
  image_.insert(image_.end(), block.Bytes().begin(), block.Bytes().end());
  return position;
}

int64_t Mdf4Writer::AddTx(const std::string& text) {
  // Width size + 1 appends one terminating zero.
  return AddBlock("##TX", {}, BlockData().Text(text, text.size() + 1).Bytes());
}

int64_t Mdf4Writer::AddMd(const std::string& xml) {
  return AddBlock("##MD", {}, BlockData().Text(xml, xml.size() + 1).Bytes());
}

int64_t Mdf4Writer::AddHd(const std::vector<int64_t>& links, const HdFields& f) {
  BlockData data;
  // 8 + 2 + 2 + 1 + 1 + 1 + 1 reserved + 8 + 8 give a 32-byte data section; the caller supplies
  // the links, possibly zeros to be patched.
  data.U64(f.start_ns).I16(f.tz_min).I16(f.dst_min).U8(f.time_flags).U8(f.time_class);
  data.U8(f.flags).U8(0).F64(f.start_angle).F64(f.start_distance);
  return AddBlock("##HD", links, data.Bytes());
}

int64_t Mdf4Writer::AddFh(int64_t next, int64_t comment, uint64_t time_ns) {
  BlockData data;
  // The time-zone and daylight-saving offsets and the flags are always zero here, followed by 3
  // reserved bytes: 16 bytes in all.
  data.U64(time_ns).I16(0).I16(0).U8(0).Zeros(3);
  return AddBlock("##FH", {next, comment}, data.Bytes());
}

int64_t Mdf4Writer::AddDg(int64_t next, int64_t first_cg, int64_t data_link, int64_t comment,
                          uint8_t record_id_size) {
  return AddBlock("##DG", {next, first_cg, data_link, comment},
                  BlockData().U8(record_id_size).Zeros(7).Bytes());
}

int64_t Mdf4Writer::AddCg(int64_t next, int64_t first_cn, int64_t name, int64_t source,
                          int64_t comment, const CgFields& f, bool seventh_link) {
  // The fifth link is always 0; the optional seventh link is a further 0 for readers that expect
  // seven links.
  std::vector<int64_t> links = {next, first_cn, name, source, 0, comment};
  if (seventh_link) links.push_back(0);
  BlockData data;
  // Record id, cycle count, flags, path separator, 4 reserved bytes, then data and invalidation
  // byte counts: 32 bytes.
  data.U64(f.record_id).U64(f.cycle_count).U16(f.flags).U16(f.path_separator).Zeros(4);
  data.U32(f.data_bytes).U32(f.invalid_bytes);
  return AddBlock("##CG", links, data.Bytes());
}

int64_t Mdf4Writer::AddCn(const CnLinks& l, const CnFields& f) {
  std::vector<int64_t> links = {l.next,       l.composition, l.name, l.source,
                                l.conversion, l.data,        l.unit, l.comment};
  links.insert(links.end(), l.attachments.begin(), l.attachments.end());
  // The x-axis links follow the attachment links, but only the attachment count is stored in the
  // data.
  links.insert(links.end(), l.x_axis.begin(), l.x_axis.end());
  BlockData data;
  data.U8(f.type).U8(f.sync_type).U8(f.data_type).U8(f.bit_offset);
  data.U32(f.byte_offset).U32(f.bit_count).U32(f.flags).U32(f.invalid_bit);
  // The attachment count is taken from the attachment links, so it always matches them.
  data.U8(f.precision).U8(0).U16(static_cast<uint16_t>(l.attachments.size()));
  data.F64(f.range_min).F64(f.range_max).F64(f.limit_min).F64(f.limit_max);
  data.F64(f.ext_limit_min).F64(f.ext_limit_max);
  return AddBlock("##CN", links, data.Bytes());
}

int64_t Mdf4Writer::AddTimeChannel(int64_t next) {
  CnLinks links;
  links.next = next;
  links.name = AddTx("Timestamp");
  links.unit = AddTx("s");
  CnFields fields;
  // Data type 4 with 64 bits at byte offset 0 places the timestamp in the first 8 bytes of each
  // record.
  fields.type = 2;
  fields.sync_type = 1;
  fields.data_type = 4;
  fields.bit_count = 64;
  return AddCn(links, fields);
}

int64_t Mdf4Writer::AddFrameChannel(const std::string& name, int64_t composition,
                                    uint32_t bit_count) {
  CnLinks links;
  links.composition = composition;
  links.name = AddTx(name);
  CnFields fields;
  fields.data_type = 10;
  // The frame occupies the record from byte 8 on, after the 8-byte timestamp; `composition` links
  // it to its first member channel.
  fields.byte_offset = 8;
  fields.bit_count = bit_count;
  return AddCn(links, fields);
}

int64_t Mdf4Writer::AddCc(const CcLinks& l, const CcFields& f) {
  std::vector<int64_t> links = {l.name, l.unit, l.comment, l.inverse};
  links.insert(links.end(), l.references.begin(), l.references.end());
  // Masks take the place of values when any are given; the count written matches the list written.
  const size_t value_count = f.masks.empty() ? f.values.size() : f.masks.size();
  BlockData data;
  data.U8(f.type).U8(f.precision).U16(f.flags);
  // The reference count comes from the reference links, so it always matches them.
  data.U16(static_cast<uint16_t>(l.references.size())).U16(static_cast<uint16_t>(value_count));
  data.F64(f.range_min).F64(f.range_max);
  if (f.masks.empty()) {
    for (double v : f.values) data.F64(v);
  } else {
    for (uint64_t m : f.masks) data.U64(m);
  }
  return AddBlock("##CC", links, data.Bytes());
}

int64_t Mdf4Writer::AddSi(int64_t name, int64_t path, int64_t comment, uint8_t source_type,
                          uint8_t bus_type, uint8_t flags) {
  // Three links (name, path, comment) and 3 code bytes plus 5 reserved bytes.
  return AddBlock("##SI", {name, path, comment},
                  BlockData().U8(source_type).U8(bus_type).U8(flags).Zeros(5).Bytes());
}

int64_t Mdf4Writer::AddDt(const std::vector<uint8_t>& records) {
  return AddBlock("##DT", {}, records);
}

void Mdf4Writer::SetLink(int64_t block_pos, size_t index, int64_t target) {
  // Same addressing as AddBlock's layout: link `index` starts at block position + 24 + 8 x index.
  PatchU64(block_pos + 24 + 8 * static_cast<int64_t>(index), static_cast<uint64_t>(target));
}

void Mdf4Writer::PatchU64(int64_t offset, uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    // at() throws for offsets past the image end; bytes before the failing one stay overwritten.
    image_.at(static_cast<size_t>(offset) + i) = static_cast<uint8_t>(value >> (8 * i));
  }
}

void Mdf4Writer::PatchU8(int64_t offset, uint8_t value) {
  image_.at(static_cast<size_t>(offset)) = value;
}

bool Mdf4Writer::WriteFile(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image_.data()),
            static_cast<std::streamsize>(image_.size()));
  // False when the file could not be opened or the write failed, because the stream's state covers
  // both.
  return static_cast<bool>(out);
}

std::string LoggerHeaderComment(const std::string& serial, const std::string& session,
                                const std::string& split) {
  // The values go into the XML verbatim, so they must not contain markup characters such as < or
  // &.
  return "<HDcomment><TX>logger file</TX><common_properties>"
         "<tree name=\"Device Information\">"
         "<e name=\"serial number\" type=\"string\">" +
         serial +
         "</e>"
         "<e name=\"session\" type=\"integer\">" +
         session +
         "</e>"
         "<e name=\"split\" type=\"integer\">" +
         split +
         "</e>"
         "</tree></common_properties></HDcomment>";
}

std::string FileHistoryComment(const std::string& tool_id, const std::string& tool_vendor) {
  std::string xml = "<FHcomment><TX>created</TX><tool_id>" + tool_id + "</tool_id>";
  // The vendor element is left out for an empty vendor; the tool version is always 1.0.
  if (!tool_vendor.empty()) xml += "<tool_vendor>" + tool_vendor + "</tool_vendor>";
  xml += "<tool_version>1.0</tool_version></FHcomment>";
  return xml;
}

// Record: Timestamp f64 @0; BusChannel u8 @8; ID 29 bits + IDE bit 31 @9; DLC u8 @13;
// DataLength u8 @14; DataBytes 8 bytes @15.
std::vector<uint8_t> CanRecord(const CanFrame& frame) {
  BlockData record;
  record.F64(frame.time).U8(frame.bus_channel);
  // The identifier keeps its low 29 bits and IDE sets bit 31, so 0x80000123 stands for extended id
  // 0x123.
  record.U32((frame.id & 0x1FFFFFFFu) | (frame.ide ? 0x80000000u : 0u));
  // The length byte records the full data size, while the stored data is cut or zero-padded to
  // exactly 8 bytes; e.g. 3 data bytes store length 3 and 5 zeros, 12 bytes store length 12 and
  // only the first 8.
  record.U8(frame.dlc).U8(static_cast<uint8_t>(frame.data.size()));
  std::vector<uint8_t> bytes = frame.data;
  bytes.resize(8, 0);
  record.Raw(bytes);
  return record.Bytes();
}

LoggerFile BuildLoggerFile(const LoggerOptions& options) {
  // An empty program or tool id falls back to the VANDREL_LOGGER_ID macro.
  const std::string program_id =
      options.program_id.empty() ? VANDREL_LOGGER_ID : options.program_id;
  const std::string tool_id = options.tool_id.empty() ? VANDREL_LOGGER_ID : options.tool_id;
  // An unfinalized file gets its own file id and unfinalized flags in the identification block;
  // every other option builds the same blocks either way.
  LoggerFile file(options.unfinalized ? Mdf4Writer(program_id, options.version, "UnFinMF ", 0x05)
                                      : Mdf4Writer(program_id, options.version));
  Mdf4Writer& w = file.writer;

  // The header starts with six zero links; links 5, 1 and 0 are patched once the comment, file
  // history and data group exist.
  file.hd = w.AddHd({0, 0, 0, 0, 0, 0});
  file.hd_comment = w.AddMd(LoggerHeaderComment(options.serial, options.session, options.split));
  w.SetLink(file.hd, 5, file.hd_comment);
  const int64_t fh_comment = w.AddMd(FileHistoryComment(tool_id, options.tool_vendor));
  file.fh = w.AddFh(0, fh_comment);
  w.SetLink(file.hd, 1, file.fh);

  // Members of CAN_DataFrame: name, byte offset, bit offset, bit count, data type.
  struct Member {
    const char* name;
    uint32_t byte_offset;
    uint8_t bit_offset;
    uint32_t bit_count;
    uint8_t data_type;
  };
  // Offsets relative to the record: IDE is bit 31 of the 32-bit identifier field at byte 9, so it
  // lies at byte 9 + 3 = 12, bit 31 - 24 = 7.
  const Member members[] = {
      {"CAN_DataFrame.BusChannel", 8, 0, 8, 0},  {"CAN_DataFrame.ID", 9, 0, 29, 0},
      {"CAN_DataFrame.IDE", 12, 7, 1, 0},        {"CAN_DataFrame.DLC", 13, 0, 4, 0},
      {"CAN_DataFrame.DataLength", 14, 0, 8, 0}, {"CAN_DataFrame.DataBytes", 15, 0, 64, 10},
  };
  int64_t next = 0;
  // Walking the table backwards lets each channel link to the one written just before it, so the
  // chain runs in table order from BusChannel to DataBytes.
  for (auto it = std::rbegin(members); it != std::rend(members); ++it) {
    CnLinks links;
    links.next = next;
    links.name = w.AddTx(it->name);
    CnFields fields;
    fields.data_type = it->data_type;
    fields.byte_offset = it->byte_offset;
    fields.bit_offset = it->bit_offset;
    fields.bit_count = it->bit_count;
    next = w.AddCn(links, fields);
    // Inserting at the front keeps `compositions` in table order, so front() is the BusChannel
    // member.
    file.compositions.insert(file.compositions.begin(), next);
  }
  // 15 bytes from byte 8 cover bytes 8 to 22 of the record, from BusChannel to the end of
  // DataBytes.
  const int64_t frame_cn = w.AddFrameChannel("CAN_DataFrame", file.compositions.front(), 15 * 8);
  // Written last, so the group's first channel is the time channel and its next link leads to the
  // frame channel.
  const int64_t time_cn = w.AddTimeChannel(frame_cn);
  file.channels = {time_cn, frame_cn};

  const int64_t source = w.AddSi(w.AddTx("CAN1"), w.AddTx("CAN1"), 0, 2, 2, 0);
  CgFields cg;
  // An unfinalized file stores a cycle count of 0 whatever the frame count is.
  cg.cycle_count = options.unfinalized ? 0 : options.frames.size();
  cg.flags = 0x2;  // bus event group
  cg.data_bytes = kCanRecordBytes;
  file.cg = w.AddCg(0, time_cn, w.AddTx("CAN_DataFrame"), source, 0, cg);

  std::vector<uint8_t> records;
  for (const auto& frame : options.frames) {
    const auto record = CanRecord(frame);
    records.insert(records.end(), record.begin(), record.end());
  }
  // Extra bytes are appended after the complete records, so the data section can end in a partial
  // or foreign record.
  records.insert(records.end(), options.dt_tail.begin(), options.dt_tail.end());
  if (options.unfinalized) {
    file.dg = w.AddDg(0, file.cg, 0, 0, 0);
    // Forced length 24 and link count 0 declare a header-only DT although the records follow it in
    // the image; the DG is written first with a 0 data link, patched next.
    file.dt = w.AddBlockWithLength("##DT", {}, records, 24, 0);
    w.SetLink(file.dg, 2, file.dt);
  } else {
    // DT comes before DG here, so the DG's data link is known when the DG is written.
    file.dt = w.AddDt(records);
    file.dg = w.AddDg(0, file.cg, file.dt, 0, 0);
  }
  // The data group is patched into the header last, after both orders have produced its position.
  w.SetLink(file.hd, 0, file.dg);
  return file;
}

}  // namespace fixture
