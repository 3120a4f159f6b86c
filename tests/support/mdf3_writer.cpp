/*
 * Assembles MDF 3 images in memory: Mdf3Fields packs integers, doubles and fixed-width texts in
 * the chosen byte order, and Mdf3Writer appends blocks behind a 64-byte identification block,
 * returning each block's offset for later blocks to store as 32-bit links. A link can only name a
 * block already written, so children are written first and links that point forward are patched
 * afterwards with SetLink. BuildMdf3Sample produces a small two-group file this way.
 */
#include "support/mdf3_writer.h"

#include <cstring>

namespace fixture {

Mdf3Fields& Mdf3Fields::U8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

// Writes the low width bytes of v: 0x1234 with width 2 becomes 12 34 big endian and 34 12 little
// endian; higher bytes are dropped.
Mdf3Fields& Mdf3Fields::Number(uint64_t v, int width) {
  for (int i = 0; i < width; ++i) {
    const int shift = big_endian_ ? 8 * (width - 1 - i) : 8 * i;
    bytes_.push_back(static_cast<uint8_t>(v >> shift));
  }
  return *this;
}

Mdf3Fields& Mdf3Fields::F64(double v) {
  uint64_t bits = 0;
  // The double's bit pattern goes through Number, so it follows the file's byte order like the
  // integers.
  std::memcpy(&bits, &v, 8);
  return Number(bits, 8);
}

// Cut or zero-padded to exactly width bytes; a text as long as the field gets no terminating zero.
Mdf3Fields& Mdf3Fields::Text(const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    bytes_.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  }
  return *this;
}

Mdf3Fields& Mdf3Fields::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

Mdf3Writer::Mdf3Writer(bool big_endian, uint16_t version, const std::string& program_id)
    : big_endian_(big_endian) {
  const std::string version_text =
      std::to_string(version / 100) + "." + std::to_string(version % 100);
  Mdf3Fields id(big_endian);
  id.Text("MDF     ", 8).Text(version_text, 8).Text(program_id, 8);
  // 24 bytes of texts, four 16-bit fields, 28 zero bytes and two more 16-bit fields make 64 bytes,
  // so the first block lands at 64.
  id.U16(big_endian ? 1 : 0).U16(0).U16(version).U16(0).Text("", 28).U16(0).U16(0);
  image_ = id.Bytes();
}

int64_t Mdf3Writer::AddBlock(const std::string& id, const std::vector<uint32_t>& links,
                             const std::vector<uint8_t>& body, int size) {
  const int64_t position = Size();
  Mdf3Fields block(big_endian_);
  const size_t natural = 4 + 4 * links.size() + body.size();
  // A negative size writes the real length, 4 + 4 per link + body; a given size is written as is,
  // whatever was appended.
  block.Text(id, 2).U16(static_cast<uint16_t>(size >= 0 ? size : static_cast<int>(natural)));
  for (const uint32_t link : links) block.U32(link);
  block.Raw(body);
  image_.insert(image_.end(), block.Bytes().begin(), block.Bytes().end());
  return position;
}

int64_t Mdf3Writer::AddTx(const std::string& text) {
  // The text gets one terminating zero byte, while AddPr writes its data with none.
  return AddBlock("TX", {}, Fields().Text(text, text.size() + 1).Bytes());
}

int64_t Mdf3Writer::AddPr(const std::string& data) {
  return AddBlock("PR", {}, Fields().Text(data, data.size()).Bytes());
}

int64_t Mdf3Writer::AddHd(uint32_t first_dg, uint32_t comment, uint32_t program, uint16_t nof_dg,
                          const std::string& author, uint64_t ns, int16_t utc_offset,
                          uint16_t time_quality, int size) {
  auto body = Fields();
  body.U16(nof_dg).Text("24:12:2020", 10).Text("13:14:15", 8).Text(author, 32);
  body.Text("organization", 32).Text("project", 32).Text("subject", 32);
  body.U64(ns).I16(utc_offset).U16(time_quality).Text("timer", 32);
  std::vector<uint8_t> bytes = body.Bytes();
  // The full body is 192 bytes; it is cut or zero-padded to size minus 16 for header and three
  // links, so size 164 stops after the subject field and a size below 16 leaves no body.
  bytes.resize(size >= 16 ? static_cast<size_t>(size - 16) : 0);
  return AddBlock("HD", {first_dg, comment, program}, bytes, size);
}

int64_t Mdf3Writer::AddDg(uint32_t next, uint32_t first_cg, uint32_t trigger, uint32_t data,
                          uint16_t nof_cg, uint16_t record_id_size) {
  return AddBlock("DG", {next, first_cg, trigger, data},
                  Fields().U16(nof_cg).U16(record_id_size).U32(0).Bytes());
}

int64_t Mdf3Writer::AddCg(uint32_t next, uint32_t first_cn, uint32_t comment, uint16_t record_id,
                          uint16_t nof_cn, uint16_t record_size, uint32_t nof_records, int64_t sr) {
  auto body = Fields();
  body.U16(record_id).U16(nof_cn).U16(record_size).U32(nof_records);
  // The extra 32-bit value follows the record count only when sr is not negative, making the body
  // 14 bytes instead of 10.
  if (sr >= 0) body.U32(static_cast<uint32_t>(sr));
  return AddBlock("CG", {next, first_cn, comment}, body.Bytes());
}

int64_t Mdf3Writer::AddCn(uint32_t next, const Mdf3Cn& cn) {
  auto body = Fields();
  body.U16(cn.channel_type).Text(cn.short_name, 32).Text(cn.description, 128);
  body.U16(cn.start_offset).U16(cn.bits).U16(cn.signal_type).U16(0);
  body.F64(0.0).F64(0.0).F64(0.0);
  body.U32(cn.long_name).U32(cn.display_name).U16(cn.additional_byte_offset);
  std::vector<uint8_t> bytes = body.Bytes();
  // The full body is 204 bytes, 228 with header and five links; a size of 218 drops the long-name,
  // display-name and byte-offset fields.
  bytes.resize(cn.size >= 24 ? cn.size - 24u : 0u);
  return AddBlock("CN", {next, cn.conversion, cn.extension, cn.dependency, cn.comment}, bytes,
                  cn.size);
}

int64_t Mdf3Writer::AddCc(uint16_t code, uint16_t count, const std::vector<uint8_t>& data,
                          const std::string& unit, bool range_valid, double min, double max) {
  auto body = Fields();
  body.U16(range_valid ? 1 : 0).F64(min).F64(max).Text(unit, 20).U16(code).U16(count).Raw(data);
  return AddBlock("CC", {}, body.Bytes());
}

int64_t Mdf3Writer::AddTr(uint32_t comment, uint16_t nof_events, const std::vector<double>& times,
                          int size) {
  auto body = Fields();
  body.U16(nof_events);
  for (const double time : times) body.F64(time);
  return AddBlock("TR", {comment}, body.Bytes(), size);
}

int64_t Mdf3Writer::AddSr(uint32_t next, uint32_t data, uint32_t nof_samples, double interval) {
  return AddBlock("SR", {next, data}, Fields().U32(nof_samples).F64(interval).Bytes());
}

int64_t Mdf3Writer::AddRaw(const std::vector<uint8_t>& bytes) {
  const int64_t position = Size();
  image_.insert(image_.end(), bytes.begin(), bytes.end());
  return position;
}

void Mdf3Writer::Patch(int64_t position, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    const int shift = big_endian_ ? 8 * (width - 1 - i) : 8 * i;
    image_.at(static_cast<size_t>(position + i)) = static_cast<uint8_t>(value >> shift);
  }
}

void Mdf3Writer::SetLink(int64_t block, int index, uint32_t value) {
  // Links start after the 2-byte id and 2-byte size.
  Patch(block + 4 + 4 * index, value, 4);
}

void Mdf3Writer::PatchU16(int64_t position, uint16_t value) { Patch(position, value, 2); }
void Mdf3Writer::PatchU32(int64_t position, uint32_t value) { Patch(position, value, 4); }

Mdf3Sample BuildMdf3Sample(bool big_endian) {
  Mdf3Writer w(big_endian);
  Mdf3Sample s;
  s.hd = w.AddHd(0, 0, 0, 1);  // the header lies at 64, right behind the identification block
  w.SetLink(s.hd, 1, static_cast<uint32_t>(w.AddTx("file comment")));
  w.SetLink(s.hd, 2, static_cast<uint32_t>(w.AddPr("program data")));

  s.cc_speed = w.AddCc(0, 2, w.Fields().F64(10.0).F64(0.5).Bytes(), "km/h");
  s.cc_gear = w.AddCc(11, 2, w.Fields().F64(1).Text("first", 32).F64(2).Text("second", 32).Bytes());
  Mdf3Cn time;
  time.channel_type = 1;
  time.short_name = "Time";
  time.bits = 64;
  time.signal_type = 3;
  Mdf3Cn speed;
  speed.short_name = "Speed";
  speed.start_offset = 64;
  speed.bits = 16;
  speed.conversion = static_cast<uint32_t>(s.cc_speed);
  Mdf3Cn gear;
  gear.short_name = "Gear";
  gear.bits = 8;
  gear.conversion = static_cast<uint32_t>(s.cc_gear);
  // Speed is written before Time because Time's next link must hold Speed's position, so the group
  // reads Time, then Speed.
  s.cn_speed = w.AddCn(0, speed);
  s.cn_time = w.AddCn(static_cast<uint32_t>(s.cn_speed), time);
  s.cn_gear = w.AddCn(0, gear);

  const auto group_comment = static_cast<uint32_t>(w.AddTx("group two"));
  // The second group is written first so the first can link to it; Time's 64 bits plus Speed's 16
  // at bit 64 make the 10-byte record.
  s.cg2 = w.AddCg(0, static_cast<uint32_t>(s.cn_gear), group_comment, 2, 1, 1, 2);
  s.cg1 = w.AddCg(static_cast<uint32_t>(s.cg2), static_cast<uint32_t>(s.cn_time), 0, 1, 2, 10, 3);
  s.tr = w.AddTr(0, 1, {1.5, 0.5, 2.5});

  auto records = w.Fields();
  // Each record starts with its 1-byte id, so a group 1 record takes 11 bytes and a group 2 record
  // 2: 37 bytes for the five.
  const auto g1 = [&](double t, uint16_t v) { records.U8(1).F64(t).U16(v); };
  const auto g2 = [&](uint8_t v) { records.U8(2).U8(v); };
  g1(0.0, 100);
  g2(1);
  g1(0.1, 200);
  g1(0.2, 300);
  g2(2);
  s.data = w.AddRaw(records.Bytes());
  // Written last because it links to the first group, the trigger block and the records; only then
  // can the header's first link be set.
  s.dg = w.AddDg(0, static_cast<uint32_t>(s.cg1), static_cast<uint32_t>(s.tr),
                 static_cast<uint32_t>(s.data), 2, 1);
  w.SetLink(s.hd, 0, static_cast<uint32_t>(s.dg));
  s.image = w.Image();
  return s;
}

}  // namespace fixture
