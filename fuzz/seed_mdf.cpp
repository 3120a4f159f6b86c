/*
 * Builds MDF seed images byte by byte with the fixture writers: each function adds blocks to a
 * writer, keeps the positions the writer returns, wires blocks together through links, and returns
 * the writer's image. A block that links to another is mostly added after it. Where that cannot
 * work (the HD's links, the MDF 3 dependencies) the link is patched in later with SetLink.
 * Mdf4Conversions pairs the conversions of EveryConversion with channels and record bytes laid out
 * to match them. LoggerWithConversions patches conversions into a ready logger file, and
 * Mdf3Conversions writes a whole MDF 3 group with its records and side blocks.
 */
#include "seed_mdf.h"

#include <string.h>

#include <iterator>
#include <string>

#include "support/mdf3_writer.h"
#include "support/mdf4_writer.h"

namespace seeds {

namespace {

using fixture::CcFields;
using fixture::CcLinks;
using fixture::Mdf4Writer;

// Adds a conversion block that has only a type, its values, optional references and optional
// masks, and returns the block's position. The vectors are taken by value and moved into the
// fields, so callers can pass braced lists.
int64_t Cc(Mdf4Writer& w, uint8_t type, std::vector<double> values,
           std::vector<int64_t> references = {}, std::vector<uint64_t> masks = {}) {
  CcFields fields;
  fields.type = type;
  fields.values = std::move(values);
  fields.masks = std::move(masks);
  CcLinks links;
  links.references = std::move(references);
  return w.AddCc(links, fields);
}

// A channel's conversion and the value it converts: a 16-bit unsigned number, an 8-byte float
// or an 8-byte string.
enum class Value { Number, Float, Text };
// conversion is the position of a conversion block returned by the writer. value decides how
// Mdf4Conversions sizes the channel and writes its record bytes, and defaults to a 16-bit number.
struct Converted {
  int64_t conversion;
  Value value = Value::Number;
};

// Builds every conversion block before any channel exists and returns them in the order the
// channels take them: codes 0 to 8 and 11 over numbers, codes 6 and 8 again over floats, and 9 and
// 10 over strings. low_bits and high_bits are not listed themselves; they are reached only through
// the references of the code-11 entry, which pairs them with the masks 0x0F and 0xF0.
std::vector<Converted> EveryConversion(Mdf4Writer& w) {
  // A linear conversion with its inverse, a name, a unit, a comment and a range.
  CcFields scaled;
  scaled.type = 1;
  scaled.values = {10, 0.5};
  scaled.flags = 0x03;  // precision and range valid
  scaled.precision = 2;
  scaled.range_min = 10;
  scaled.range_max = 1000;
  CcLinks scaled_links;
  scaled_links.name = w.AddTx("scaled");
  scaled_links.unit = w.AddTx("km/h");
  scaled_links.comment = w.AddMd("<CCcomment><TX>speed from counts</TX></CCcomment>");
  // The inverse is a block of its own, reachable only through this link, so it has to exist before
  // the block that points to it is added.
  scaled_links.inverse = Cc(w, 1, {-20, 2});
  const int64_t linear = w.AddCc(scaled_links, scaled);

  const int64_t other = w.AddTx("other");
  const int64_t low_bits = Cc(w, 7, {1, 2}, {w.AddTx("one"), w.AddTx("two"), other});
  const int64_t high_bits = Cc(w, 8, {16, 47, 48, 255}, {w.AddTx("few"), w.AddTx("many"), 0});
  // Slot 0 of both blocks is filled after creation because Cc only sets references. The position
  // of other is shared by low_bits, the code-7 entry and the float code-8 entry.
  w.SetLink(low_bits, 0, w.AddTx("low"));
  w.SetLink(high_bits, 0, w.AddTx("high"));
  const int64_t abc = w.AddTx("abc");
  const int64_t xyz = w.AddTx("xyz");
  // Ten entries convert 16-bit numbers, two convert floats and two convert strings;
  // Mdf4Conversions derives its record layout from that split.
  return {
      {Cc(w, 0, {})},
      {linear},
      {Cc(w, 2, {0, 1, 0, 0, 0, 1})},
      {Cc(w, 3, {}, {w.AddTx("X * 2 + sin(X) / 3")})},
      {Cc(w, 4, {0, 0, 10, 100, 1000, 200})},
      {Cc(w, 5, {1, 10, 2, 20, 15, 150})},
      {Cc(w, 6, {0, 9, 1, 10, 99, 2, -1})},
      // The second text is a conversion of its own, the last entry the default.
      {Cc(w, 7, {1, 2}, {w.AddTx("one"), Cc(w, 1, {0, 3}), other})},
      {Cc(w, 8, {0, 9, 10, 99}, {w.AddTx("low"), w.AddTx("high"), 0})},
      {Cc(w, 11, {}, {low_bits, high_bits}, {0x0F, 0xF0})},
      {Cc(w, 6, {0, 9.5, 1, 9.5, 99, 2, -1}), Value::Float},
      {Cc(w, 8, {0, 9.5, 9.5, 99}, {w.AddTx("low"), w.AddTx("high"), other}), Value::Float},
      {Cc(w, 9, {1, 2, -1}, {abc, xyz}), Value::Text},
      {Cc(w, 10, {}, {abc, w.AddTx("ABC"), xyz, w.AddTx("XYZ"), 0}), Value::Text},
  };
}

// Pads the text with NUL bytes to exactly width, or cuts a longer one. The texts written here are
// at most 8 bytes, so "nothing" (7 bytes) gains one NUL.
std::string Padded(const std::string& text, size_t width) {
  std::string padded = text;
  padded.resize(width, '\0');
  return padded;
}

}  // namespace

// Kept as one string so that the xml corpus in seeds.cpp and this file's HD comment share it.
// Filled elements sit next to empty or attribute-less ones (<const/>, <UNIT-REF/>, <UNITS/>, an
// empty <name>).
std::string ListedComment() {
  return "<HDcomment><TX>t</TX><constants><const name=\"PI\">3.14</const><const/></constants>"
         "<ho:UNIT-SPEC xmlns:ho=\"http://example.org/ho\">"
         "<PHYSICAL-DIMENSIONS><PHYSICAL-DIMENSION ID=\"len\"><SHORT_NAME>length</SHORT_NAME>"
         "<DESC xml:lang=\"en\">metre</DESC><DESC>Meter</DESC><LENGTH-EXP>1</LENGTH-EXP>"
         "</PHYSICAL-DIMENSION></PHYSICAL-DIMENSIONS>"
         "<UNITGROUPS><UNITGROUP><SHORT_NAME>metric</SHORT_NAME><UNIT-REFS>"
         "<UNIT-REF ID-REF=\"km\"/><UNIT-REF/><UNIT-REF ID-REF=\"m\"/></UNIT-REFS>"
         "</UNITGROUP></UNITGROUPS><UNITS><UNIT ID=\"km\"><SHORT_NAME>km</SHORT_NAME>"
         "<DISPLAY-NAME>km</DISPLAY-NAME><PHYSICAL-DIMENSION-REF ID=\"len\"/>"
         "<DESC xml:lang=\"de\">Kilometer</DESC></UNIT><UNIT ID=\"m\"/></UNITS><UNITS/>"
         "</ho:UNIT-SPEC><names><name>speed</name><display>Speed</display><description>v"
         "</description><vendor>fuzz</vendor><name>velocity</name><name></name></names>"
         "</HDcomment>";
}

Bytes Mdf4Conversions() {
  Mdf4Writer w("Fixture");
  // The HD is added first so later blocks can be linked into it with SetLink. Its slot 0 is filled
  // only at the end, once the data group exists.
  const int64_t hd = w.AddHd({0, 0, 0, 0, 0, 0});
  w.SetLink(hd, 5, w.AddMd(ListedComment()));
  w.SetLink(hd, 1,
            w.AddFh(0, w.AddMd("<FHcomment><TX>seed</TX><tool_id>fuzz</tool_id></FHcomment>")));

  const std::vector<Converted> channels = EveryConversion(w);
  // Values in channel order after the 8-byte master.
  const auto bytes_of = [](Value value) { return value == Value::Number ? 2u : 8u; };
  // Worked layout: the ten 2-byte numbers after the master take offsets 8 to 26, the two floats 28
  // and 36, and the two strings 44 and 52, so record_bytes ends at 60.
  std::vector<uint32_t> offsets;
  uint32_t record_bytes = 8;
  for (const Converted& channel : channels) {
    offsets.push_back(record_bytes);
    record_bytes += bytes_of(channel.value);
  }
  int64_t next = 0;
  // Channels are added last to first so each can name the one added before it as next. After the
  // loop, next holds the position of value0, and the master is given that position.
  for (size_t i = channels.size(); i-- > 0;) {
    fixture::CnLinks links;
    links.next = next;
    links.name = w.AddTx("value" + std::to_string(i));
    links.conversion = channels[i].conversion;
    fixture::CnFields fields;
    fields.byte_offset = offsets[i];
    fields.bit_count = 8 * bytes_of(channels[i].value);
    if (channels[i].value == Value::Float) fields.data_type = 4;
    if (channels[i].value == Value::Text) fields.data_type = 7;  // UTF-8
    next = w.AddCn(links, fields);
  }
  const int64_t master = w.AddTimeChannel(next);

  fixture::CgFields group;
  // cycle_count matches the four records written below, and data_bytes takes the 60 bytes worked
  // out above; both must agree with the record bytes.
  group.cycle_count = 4;
  group.data_bytes = record_bytes;
  const int64_t cg = w.AddCg(0, master, w.AddTx("values"), 0, 0, group);

  const uint16_t numbers[] = {1, 2, 0x1F, 500};
  const char* const texts[] = {"abc", "xyz", "ABC", "nothing"};
  fixture::BlockData records;
  // Each record holds the master time 0.25 * r, then one value per channel in offset order; floats
  // get the number plus 0.5 (1.5, 2.5, 31.5, 500.5). The text index starts at r and advances for
  // each text channel, so record 0 holds "abc" then "xyz", and record 3 holds "nothing" then
  // "abc".
  for (size_t r = 0; r < 4; ++r) {
    records.F64(0.25 * static_cast<double>(r));
    size_t text = r;
    for (const Converted& channel : channels) {
      if (channel.value == Value::Number) records.U16(numbers[r]);
      if (channel.value == Value::Float) records.F64(numbers[r] + 0.5);
      if (channel.value == Value::Text) {
        const std::string padded = Padded(texts[text++ % 4], 8);
        records.Raw(Bytes(padded.begin(), padded.end()));
      }
    }
  }
  // The data group links the group and one DT block of all four records. Setting it into the HD
  // last closes the chain from the header.
  const int64_t dg = w.AddDg(0, cg, w.AddDt(records.Bytes()), 0, 0);
  w.SetLink(hd, 0, dg);
  return w.Image();
}

// Starts from the fixture's logger file with three frames and patches it. Index i of
// field_conversions goes to index i of file.compositions, so the order of the list has to follow
// the compositions.
Bytes LoggerWithConversions() {
  fixture::LoggerOptions options;
  options.frames = {{0.0, 1, 0x123, false, 4, {1, 2, 3, 4}},
                    {0.5, 2, 0x1ABCDEF0, true, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
                    {1.0, 1, 0x7FF, false, 0, {}}};
  fixture::LoggerFile file = fixture::BuildLoggerFile(options);
  Mdf4Writer& w = file.writer;
  constexpr size_t kConversionLink = 4;
  // Each conversion keeps the values it is given, so the frames convert as they are stored.
  const int64_t field_conversions[] = {
      Cc(w, 6, {1, 1, 1, 2, 2, 2, 0}),                        // bus channel
      Cc(w, 2, {0, 1, 0, 0, 0, 1}),                           // identifier
      Cc(w, 7, {0, 1}, {w.AddTx("Std"), w.AddTx("Ext"), 0}),  // IDE, read raw
      Cc(w, 5, {0, 0, 4, 4, 8, 8}),                           // DLC
      Cc(w, 4, {0, 0, 64, 64}),                               // data length
  };
  for (size_t i = 0; i < std::size(field_conversions); ++i)
    w.SetLink(file.compositions[i], kConversionLink, field_conversions[i]);
  // The bus channel as a signed number.
  constexpr int64_t kDataTypeOffset = 24 + 8 * 8 + 2;
  // The offset counts a 24-byte block header and eight 8-byte links, 24 + 64 = 88, then two bytes
  // into the fields, giving 90. The byte is patched in place rather than rebuilt.
  w.PatchU8(file.compositions[0] + kDataTypeOffset, 2);
  // A linear conversion with 0 and 1, which also leaves the values as they are stored.
  w.SetLink(file.channels[0], kConversionLink, Cc(w, 1, {0, 1}));
  return w.Image();
}

// link narrows the writer's 64-bit positions to the 32-bit link fields this writer takes.
Bytes Mdf3Conversions(bool big_endian) {
  fixture::Mdf3Writer w(big_endian);
  const auto link = [](int64_t position) { return static_cast<uint32_t>(position); };
  const int64_t hd = w.AddHd(0, 0, 0, 1);
  w.SetLink(hd, 1, link(w.AddTx("conversions")));
  w.SetLink(hd, 2, link(w.AddPr("program")));

  const auto f = [&w] { return w.Fields(); };
  // Packs a list of doubles as the data of one conversion block.
  const auto parameters = [&f](std::initializer_list<double> values) {
    auto fields = f();
    for (double v : values) fields.F64(v);
    return fields.Bytes();
  };
  const int64_t default_text = w.AddTx("default");
  const int64_t shared_text = w.AddTx("in range");
  // Text ranges: the default text first, then two ranges that share one text block.
  auto text_ranges = f();
  text_ranges.F64(0).F64(0).U32(link(default_text));
  text_ranges.F64(0).F64(9).U32(link(shared_text));
  text_ranges.F64(10).F64(99).U32(link(shared_text));
  std::string formula = "X * 2 + 1";
  // The formula is padded with NULs to 256 bytes, the same number its entry gives as count.
  formula.resize(256, '\0');
  // Code, value count, data.
  struct Conversion {
    uint16_t code;
    uint16_t count;
    Bytes data;
  };
  // Thirteen conversions; the last three carry no data and a count of 0.
  const Conversion conversions[] = {
      {0, 2, parameters({10, 0.5})},
      {1, 2, parameters({0, 0, 100, 1000})},
      {2, 2, parameters({1, 10, 2, 20})},
      {6, 6, parameters({-1, 0, 0, -1, 0, 0})},
      {7, 7, parameters({0, 0, 1, 2, 1, 0, 0})},
      {8, 7, parameters({1, 0.1, 0, 0, 0, 1, 0})},
      {9, 6, parameters({0, 1, 0, 0, 0, 1})},
      {10, 256, Bytes(formula.begin(), formula.end())},
      {11, 2, f().F64(1).Text("one", 32).F64(2).Text("two", 32).Bytes()},
      {12, 3, text_ranges.Bytes()},
      {132, 0, {}},
      {133, 0, {}},
      {65535, 0, {}},
  };

  // Both are raw "CE" blocks with hand-packed fields and no links. They become the extensions of
  // value0 and value1 below.
  const int64_t module =
      w.AddBlock("CE", {}, f().U16(2).U16(3).U32(0x100).Text("module", 80).Text("ecu", 32).Bytes());
  const int64_t can = w.AddBlock(
      "CE", {}, f().U16(19).U32(0x123).U32(1).Text("message", 36).Text("sender", 36).Bytes());

  // Channel records: the master, one 16-bit value per conversion, a signed, a float and a
  // string value.
  const uint16_t kCount = static_cast<uint16_t>(std::size(conversions));
  const uint16_t value_bits = 64 + 16 * kCount;
  std::vector<fixture::Mdf3Cn> channels;
  fixture::Mdf3Cn time;
  time.channel_type = 1;
  time.short_name = "Time";
  time.bits = 64;
  time.signal_type = 3;
  channels.push_back(time);
  // The channel at index i + 1 holds conversion i in 16 bits at bit 64 + 16 * i, right after the
  // 64-bit time.
  for (uint16_t i = 0; i < kCount; ++i) {
    const Conversion& c = conversions[i];
    fixture::Mdf3Cn cn;
    cn.short_name = "value" + std::to_string(i);
    cn.start_offset = static_cast<uint16_t>(64 + 16 * i);
    cn.bits = 16;
    cn.conversion = link(w.AddCc(c.code, c.count, c.data, "unit", i == 0, 0, 100));
    channels.push_back(cn);
  }
  // channels[0] is the time, so the extensions, comment and names go to value0 and value1. The
  // signed channel below reuses value0's conversion block.
  channels[1].extension = link(module);
  channels[2].extension = link(can);
  channels[1].comment = link(w.AddTx("channel comment"));
  channels[1].long_name = link(w.AddTx("a long channel name"));
  channels[1].display_name = link(w.AddTx("display"));
  fixture::Mdf3Cn signed_value;
  signed_value.short_name = "signed";
  signed_value.start_offset = value_bits;
  signed_value.bits = 16;
  signed_value.signal_type = 1;
  signed_value.conversion = channels[1].conversion;
  fixture::Mdf3Cn float_value;
  float_value.short_name = "float";
  float_value.start_offset = value_bits + 16;
  float_value.bits = 32;
  float_value.signal_type = 2;
  fixture::Mdf3Cn text_value;
  text_value.short_name = "text";
  text_value.start_offset = value_bits + 48;
  text_value.bits = 64;
  text_value.signal_type = 7;
  channels.push_back(signed_value);
  channels.push_back(float_value);
  channels.push_back(text_value);
  // kCount is 13, so value_bits = 64 + 208 = 272. The signed value sits at bit 272, the float at
  // 288 and the text at 320, and record_size = (272 + 112) / 8 = 48 bytes.
  const uint16_t record_size = (value_bits + 112) / 8;

  // Channels are written last to first, so each links the one after it; the dependencies
  // name the group's first channels once their positions are known.
  std::vector<int64_t> positions(channels.size());
  uint32_t next = 0;
  // The same last-to-first chaining as in MDF 4. positions[0] ends up as the time channel, which
  // the group links to as its first channel.
  for (size_t i = channels.size(); i-- > 0;) {
    positions[i] = w.AddCn(next, channels[i]);
    next = link(positions[i]);
  }

  // Records of four samples; each sample reduction holds mean, minimum and maximum records.
  auto records = f();
  const char* const texts[] = {"abc", "xyz", "", "longtext"};
  // Per record: 8 bytes of time, 26 of values, then 2, 4 and 8 bytes, 48 in all. Value i of record
  // r is r * 37 + i; for example, value5 of record 2 is 79.
  for (uint16_t r = 0; r < 4; ++r) {
    records.F64(0.1 * r);
    for (uint16_t i = 0; i < kCount; ++i) records.U16(static_cast<uint16_t>(r * 37 + i));
    const float single = 1.5f * r;
    uint32_t single_bits;
    // memcpy moves the bits of 1.5f * r into a uint32_t unchanged, so the record holds the float's
    // own bit pattern.
    memcpy(&single_bits, &single, sizeof single_bits);
    records.I16(static_cast<int16_t>(-100 * r)).U32(single_bits).Text(texts[r], 8);
  }
  const Bytes record_bytes = records.Bytes();
  const int64_t data = w.AddRaw(record_bytes);
  // The reduction data is the first three records, 3 * 48 = 144 bytes, in one raw block that both
  // sample reductions link.
  const Bytes reduced(record_bytes.begin(), record_bytes.begin() + 3 * record_size);
  const int64_t sr_data = w.AddRaw(reduced);
  // sr_last is added first so that sr_first can link to it. The group gets sr_first, so the chain
  // runs from 0.2 to 0.4.
  const int64_t sr_last = w.AddSr(0, link(sr_data), 1, 0.4);
  const int64_t sr_first = w.AddSr(link(sr_last), link(sr_data), 1, 0.2);

  // The channel count is 17 (time, 13 values, signed, float, text), with records of 48 bytes and 4
  // records.
  const int64_t cg = w.AddCg(0, link(positions[0]), link(w.AddTx("group")), 0,
                             static_cast<uint16_t>(channels.size()), record_size, 4, sr_first);
  const int64_t tr = w.AddTr(link(w.AddTx("trigger")), 2, {0.1, 0.05, 0.05, 0.3, 0, 0.1});
  const int64_t dg = w.AddDg(0, link(cg), link(tr), link(data), 1, 0);
  w.SetLink(hd, 0, link(dg));

  // Dependencies on the group's first channels: a plain one and a matrix of 1 x 2.
  const auto on = [&](fixture::Mdf3Fields fields, int64_t channel) {
    // Appends one dg, cg and channel link triple. Dependencies therefore need dg and cg to exist,
    // which is why they are written last.
    return fields.U32(link(dg)).U32(link(cg)).U32(link(channel));
  };
  const int64_t plain = w.AddBlock("CD", {}, on(f().U16(1).U16(1), positions[1]).Bytes());
  // Two triples, for value0 and value1, then 1 and 2 as the matrix dimensions.
  auto matrix = on(on(f().U16(258).U16(2), positions[1]), positions[2]);
  const int64_t matrix_block = w.AddBlock("CD", {}, matrix.U16(1).U16(2).Bytes());
  // Slot 3 of positions[3] and positions[4], that is value2 and value3, is pointed at the two
  // dependency blocks.
  w.SetLink(positions[3], 3, link(plain));
  w.SetLink(positions[4], 3, link(matrix_block));
  return w.Image();
}

}  // namespace seeds
