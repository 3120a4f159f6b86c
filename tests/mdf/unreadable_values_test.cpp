// Values that cannot be read: every such value fails the data read with one log line per
// channel naming the channel and the cause, is never handed out as a value, and leaves the
// values that were read available.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cn4block.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "record_fixture.h"
#include "support/mdf4_data_writer.h"
#include "support/mdf4_writer.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"

namespace {

using records_fixture::Bytes;
using records_fixture::Concat;
using records_fixture::Record;
using records_fixture::VlsdRecord;

// The Data value of each sample, 4, 2 and 3 bytes long.
const Bytes kValues[] = {{0x11, 0x22, 0x33, 0x44}, {0x55, 0x66}, {0x77, 0x88, 0x99}};
// The ID value of each sample, stored at record byte 0.
const uint32_t kIds[] = {0x100, 0x200, 0x300};
// The offsets match 4-byte length prefixes: 0, 0 + 4 + 4 = 8, and 8 + 4 + 2 = 14, leaving 21 bytes
// of signal data in all.
constexpr uint64_t kOffsets[] = {0, 8, 14};  // of the entries in the signal data

// Changes to the file of three samples: an "ID" number at byte 0 and a VLSD byte channel
// "Data" whose 8-byte offset follows it.
struct Damage {
  bool vlsd_group = false;  // Data values as records of a VLSD channel group, not SD entries
  // Written into the VLSD group. A value below 3 makes the group count fewer records than the data
  // stream holds.
  uint64_t vlsd_cycle_count = 3;
  uint32_t first_entry_length = 0;  // forced length of the first SD entry when not 0
  // Only sample 1's offset can be damaged; 1000 lies past the 21 bytes of signal data.
  uint64_t offset_of_sample_1 = kOffsets[1];
  std::string data_link = "values";  // "values", "none", "DT", "TX", or "own CG"
  // Data type 10, whose samples the checks read back as raw bytes.
  uint8_t data_data_type = 10;
  // In the MDF 4 numbering the cases use, 2 is a signed integer and 4 a float.
  uint8_t id_data_type = 0;
  uint32_t id_byte_offset = 0;
  uint32_t id_bit_count = 32;
  bool id_algebraic = false;
};

Bytes U32Le(uint32_t value) { return records_fixture::U32(value); }

Bytes U64Le(uint64_t value) {
  Bytes bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

// Builds one data group whose group has record id 1 and 12-byte records: the 4-byte ID at byte 0
// and the 8-byte Data offset at byte 4. The file holds three records, and the damage decides the
// signal data, the Data link and the ID layout.
std::vector<uint8_t> BuildFile(const Damage& damage) {
  fixture::Mdf4Writer w("VL");
  const int64_t hd = w.AddHd({0, 0, 0, 0, 0, 0});

  fixture::CnLinks data_links;
  data_links.name = w.AddTx("Data");
  fixture::CnFields data_fields;
  // Channel type 1 is a VLSD channel: its 64 bits hold an offset into the signal data, not the
  // value.
  data_fields.type = 1;
  data_fields.data_type = damage.data_data_type;
  data_fields.byte_offset = 4;
  data_fields.bit_count = 64;
  const int64_t data_cn = w.AddCn(data_links, data_fields);

  fixture::CnLinks id_links;
  id_links.name = w.AddTx("ID");
  id_links.next = data_cn;
  if (damage.id_algebraic) {
    fixture::CcLinks cc_links;
    cc_links.references = {w.AddTx("X * 2")};
    fixture::CcFields cc;
    // Conversion type 3 with the formula text "X * 2", an algebraic conversion.
    cc.type = 3;
    id_links.conversion = w.AddCc(cc_links, cc);
  }
  fixture::CnFields id_fields;
  id_fields.data_type = damage.id_data_type;
  id_fields.byte_offset = damage.id_byte_offset;
  id_fields.bit_count = damage.id_bit_count;
  const int64_t id_cn = w.AddCn(id_links, id_fields);

  fixture::CgFields vlsd_fields;
  vlsd_fields.record_id = 2;
  vlsd_fields.cycle_count = damage.vlsd_cycle_count;
  vlsd_fields.flags = mdf::ChannelGroupFlag::VlsdChannel;
  // The VLSD group, record id 2, exists only when asked for. Otherwise cg2 is 0 and cg1 links no
  // next group.
  const int64_t cg2 = damage.vlsd_group ? w.AddCg(0, 0, 0, 0, 0, vlsd_fields) : 0;
  fixture::CgFields fields;
  fields.record_id = 1;
  fields.cycle_count = 3;
  fields.data_bytes = 12;
  // 12 bytes: 4 for ID and 8 for the Data offset.
  const int64_t cg1 = w.AddCg(cg2, id_cn, 0, 0, 0, fields);

  Bytes stream;
  std::vector<Bytes> entries(std::begin(kValues), std::end(kValues));
  for (size_t k = 0; k < 3; ++k) {
    const uint64_t offset = k == 1 ? damage.offset_of_sample_1 : kOffsets[k];
    // In VLSD group mode each value is written as its own record ahead of its sample's record, in
    // the same DT stream.
    if (damage.vlsd_group) stream = Concat({stream, VlsdRecord(1, 2, kValues[k])});
    stream = Concat({stream, Record(1, 1, Concat({U32Le(kIds[k]), U64Le(offset)}))});
  }
  const int64_t dt = w.AddDt(stream);
  Bytes sd = fixture::SdEntries(entries);
  // Overwrites the 4-byte length of the first SD entry; 0xFFFFFFF0 claims far more than the 21
  // bytes present.
  if (damage.first_entry_length != 0) {
    const Bytes length = U32Le(damage.first_entry_length);
    std::copy(length.begin(), length.end(), sd.begin());
  }
  // In VLSD group mode the Data link names cg2 instead of an SD block.
  const int64_t values = damage.vlsd_group ? cg2 : w.AddBlock("##SD", {}, sd);
  const int64_t dg = w.AddDg(0, cg1, dt, 0, 1);
  w.SetLink(hd, 0, dg);

  int64_t link = values;
  if (damage.data_link == "none") link = 0;
  if (damage.data_link == "DT") link = dt;
  if (damage.data_link == "TX") link = data_links.name;
  if (damage.data_link == "own CG") link = cg1;
  // Link 5 is the channel's data link. The damage can point it at nothing, the DT block, the name
  // TX block or the channel's own group.
  w.SetLink(data_cn, 5, link);
  return w.Image();
}

// The file opened, its observers made and its one data group read.
struct ReadFile {
  explicit ReadFile(const Damage& damage)
      : buffer(std::make_shared<fixture::MemoryStreambuf>(BuildFile(damage))), reader(buffer) {
    // If the header read fails or no data group exists, data_group stays null and the tests'
    // ASSERT stops the case.
    if (!reader.ReadEverythingButData() || reader.DataGroup(0) == nullptr) return;
    data_group = reader.DataGroup(0);
    // The observers exist before ReadData runs, and the checks read samples from them afterwards.
    mdf::MakeDataGroupChannelObservers(*data_group, observers);
    read = reader.ReadData(*data_group);
  }
  // Finds an observer by channel name with a linear search, or returns null.
  const mdf::IChannelObserver* Observer(const std::string& name) const {
    for (const auto& observer : observers) {
      if (observer && observer->Name() == name) return observer.get();
    }
    return nullptr;
  }

  std::shared_ptr<std::streambuf> buffer;
  mdf::MdfReader reader;
  mdf::IDataGroup* data_group = nullptr;
  mdf::ObserverList observers;
  bool read = false;
};

// For each of the three samples, those in unread must report unread and make GetRawValue return
// false. The rest must give kIds or kValues for that sample.
void ExpectReadValues(const ReadFile& file, const std::string& name,
                      const std::set<uint64_t>& unread, const std::string& what) {
  const mdf::IChannelObserver* observer = file.Observer(name);
  ASSERT_NE(observer, nullptr) << what;
  for (uint64_t sample = 0; sample < 3; ++sample) {
    const bool read = unread.count(sample) == 0;
    EXPECT_EQ(observer->IsSampleRead(sample), read) << what << ": " << name << " " << sample;
    // ID is read as a number, Data as raw bytes.
    if (name == "ID") {
      uint64_t id = 0;
      EXPECT_EQ(observer->GetRawValue(sample, id), read) << what << ": sample " << sample;
      if (read) {
        EXPECT_EQ(id, kIds[sample]) << what << ": sample " << sample;
      }
    } else {
      Bytes bytes;
      EXPECT_EQ(observer->GetRawValue(sample, bytes), read) << what << ": sample " << sample;
      if (read) {
        EXPECT_EQ(bytes, kValues[sample]) << what << ": sample " << sample;
      }
    }
  }
}

// Each case damages one thing. channel names the channel that suffers, and the two whole-file
// cases expect a successful read and no error lines.
TEST(UnreadableValues, FailTheReadOncePerChannelAndKeepWhatWasRead) {
  struct Case {
    const char* what;
    std::function<void(Damage&)> damage;
    const char* channel;        // the channel whose values suffer, "" for none
    std::set<uint64_t> unread;  // its samples that cannot be read
    const char* cause;          // part of the logged cause
  } const cases[] = {
      {"whole file", [](Damage&) {}, "", {}, ""},
      {"whole file, values in a VLSD group", [](Damage& d) { d.vlsd_group = true; }, "", {}, ""},
      {"first SD entry length 0xFFFFFFF0",
       [](Damage& d) { d.first_entry_length = 0xFFFFFFF0; },
       "Data",
       {0},
       "runs past the end of the signal data"},
      {"VLSD offset beyond the signal data",
       [](Damage& d) { d.offset_of_sample_1 = 1000; },
       "Data",
       {1},
       "outside the signal data"},
      {"signal data link at a DT block",
       [](Damage& d) { d.data_link = "DT"; },
       "Data",
       {0, 1, 2},
       "names a DT block"},
      {"signal data link at a TX block",
       [](Damage& d) { d.data_link = "TX"; },
       "Data",
       {0, 1, 2},
       "names no signal data block"},
      {"no signal data link",
       [](Damage& d) { d.data_link = "none"; },
       "Data",
       {0, 1, 2},
       "signal data is empty or could not be loaded"},
      {"signal data link at the channel's own group",
       [](Damage& d) { d.data_link = "own CG"; },
       "Data",
       {0, 1, 2},
       "names no VLSD channel group"},
      {"VLSD group counting 1 of its 3 records",
       [](Damage& d) {
         d.vlsd_group = true;
         // The stream holds three value records but the group counts 1, so only sample 0 gets its
         // value.
         d.vlsd_cycle_count = 1;
       },
       "Data",
       {1, 2},
       "delivered 1 of 3 values"},
      {"VLSD group counting none of its records",
       [](Damage& d) {
         d.vlsd_group = true;
         d.vlsd_cycle_count = 0;
       },
       "Data",
       {0, 1, 2},
       "delivered 0 of 3 values"},
      {"ID at byte offset 1000 of a 12-byte record",
       [](Damage& d) { d.id_byte_offset = 1000; },
       "ID",
       {0, 1, 2},
       "lies outside the record"},
      {"ID at byte offset 2^29, which wraps in 32 bits",
       [](Damage& d) {
         d.id_data_type = 2;
         // 2^29 bytes is 2^32 bits, which wraps to 0 in 32 bits, yet the channel must still be
         // rejected.
         d.id_byte_offset = 1u << 29;
       },
       "ID",
       {0, 1, 2},
       "lies outside the record"},
      {"ID as a float of 4 bits",
       [](Damage& d) {
         d.id_data_type = 4;
         // A 4-bit float has no decodable form; nor do the 24-bit float and the 72-bit integer in
         // the next cases.
         d.id_bit_count = 4;
       },
       "ID",
       {0, 1, 2},
       "a float of 4 bits cannot be decoded"},
      {"ID as a float of 24 bits",
       [](Damage& d) {
         d.id_data_type = 4;
         d.id_bit_count = 24;
       },
       "ID",
       {0, 1, 2},
       "a float of 24 bits cannot be decoded"},
      {"ID as a signed integer of 72 bits",
       [](Damage& d) {
         d.id_data_type = 2;
         d.id_bit_count = 72;
       },
       "ID",
       {0, 1, 2},
       "an integer of 72 bits cannot be decoded"},
  };
  for (const auto& c : cases) {
    Damage damage;
    c.damage(damage);
    // Captures only Error lines, and only for this case.
    fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
    const ReadFile file(damage);
    ASSERT_NE(file.data_group, nullptr) << c.what;
    const std::string channel = c.channel;
    // The read succeeds exactly when no channel suffers.
    EXPECT_EQ(file.read, channel.empty()) << c.what;
    if (channel.empty()) {
      EXPECT_TRUE(log.lines.empty()) << c.what << ": " << log.lines.front().text;
    } else {
      // Every logged line names the damaged channel, and the cause appears exactly once.
      EXPECT_EQ(log.Count("channel " + channel + " "), log.lines.size()) << c.what;
      EXPECT_EQ(log.Count(c.cause), 1u) << c.what;
      // The signal data load and the values say it once each, never once per sample.
      EXPECT_LE(log.lines.size(), 2u) << c.what;
    }
    // Only the damaged channel's listed samples fail; the other channel delivers all three.
    ExpectReadValues(file, "ID", channel == "ID" ? c.unread : std::set<uint64_t>{}, c.what);
    ExpectReadValues(file, "Data", channel == "Data" ? c.unread : std::set<uint64_t>{}, c.what);
  }
}

// The algebraic conversion on ID still lets every raw value be read and logs no error. It gives no
// physical value, and a partial read of samples 1 to 2 succeeds.
TEST(UnreadableValues, AFormulaConversionReadsTheRawValuesAndGivesNoPhysicalValue) {
  Damage damage;
  damage.id_algebraic = true;
  fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
  ReadFile file(damage);
  ASSERT_NE(file.data_group, nullptr);
  EXPECT_TRUE(file.read);
  ExpectReadValues(file, "ID", {}, "algebraic ID");
  ExpectReadValues(file, "Data", {}, "algebraic ID");
  const mdf::IChannelObserver* id = file.Observer("ID");
  for (uint64_t sample = 0; sample < 3; ++sample) {
    double physical = -1.0;
    // GetPhysicalValue returns false and writes 0.0 over the -1.0.
    EXPECT_FALSE(id->GetPhysicalValue(sample, physical)) << sample;
    EXPECT_EQ(physical, 0.0) << sample;
  }
  EXPECT_TRUE(file.reader.ReadPartialData(*file.data_group, 1, 2));
  EXPECT_TRUE(log.lines.empty()) << log.lines.front().text;
}

TEST(UnreadableValues, ASecondReadReportsAgainAndAFaultDoesNotOutliveItsRead) {
  Damage damage;
  damage.offset_of_sample_1 = 1000;
  fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
  ReadFile file(damage);
  EXPECT_FALSE(file.read);
  EXPECT_FALSE(file.reader.ReadData(*file.data_group)) << "the same fault, the same result";
  // Two: one from the read inside ReadFile and one from the repeat.
  EXPECT_EQ(log.Count("outside the signal data"), 2u) << "once per read";
  EXPECT_TRUE(file.reader.ReadPartialData(*file.data_group, 1, 1)) << "sample 1 is not read";
  EXPECT_FALSE(file.reader.ReadPartialData(*file.data_group, 2, 2));
}

TEST(UnreadableValues, RecordLongerThanTheFileAllocatesNothing) {
  // A 4 GiB record in a data block that claims 1 TiB of a file of a few hundred bytes.
  fixture::Mdf4Writer w("VL");
  const int64_t hd = w.AddHd({0, 0, 0, 0, 0, 0});
  fixture::CnLinks links;
  links.name = w.AddTx("ID");
  fixture::CnFields fields;
  fields.bit_count = 32;
  const int64_t cn = w.AddCn(links, fields);
  fixture::CgFields group;
  group.cycle_count = 3;
  // Records of 0xFFFFFFF0 bytes, about 4 GiB, in a DT block that claims 2^40 bytes but holds 64.
  group.data_bytes = 0xFFFFFFF0;
  const int64_t cg = w.AddCg(0, cn, 0, 0, 0, group);
  const int64_t dt = w.AddBlockWithLength("##DT", {}, Bytes(64, 1), uint64_t{1} << 40, 0);
  w.SetLink(hd, 0, w.AddDg(0, cg, dt, 0, 0));

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
  const auto file = std::make_shared<fixture::MemoryStreambuf>(w.Image());
  mdf::MdfReader reader(file);
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::ObserverList observers;
  mdf::MakeDataGroupChannelObservers(*reader.DataGroup(0), observers);
  EXPECT_FALSE(reader.ReadData(*reader.DataGroup(0)));
  EXPECT_FALSE(log.lines.empty());
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // ru_maxrss counts kilobytes here, so the bound is 100 MiB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "kilobytes";
  // The file read about once, and the end of the file met by a few reads, not by one per
  // byte of the record or per sample.
  EXPECT_LE(file->BytesRead(), 2 * file->Bytes().size());
  // Fewer read calls than the file has bytes.
  EXPECT_LT(file->Reads(), file->Bytes().size());
}

// With MIME sample data (type 11) and a corrupt first entry length, ReadVlsdData fails and calls
// back nothing. Its log line is tagged ReadVlsdData and names the channel. On the undamaged file,
// selecting offset 14 calls back once with that offset.
TEST(UnreadableValues, SelectedVlsdValuesOfCorruptSignalDataFail) {
  Damage damage;
  damage.data_data_type = 11;  // MIME sample
  damage.first_entry_length = 0xFFFFFFF0;
  ReadFile file(damage);
  ASSERT_NE(file.data_group, nullptr);
  const mdf::IChannel& channel = file.Observer("Data")->Channel();
  std::vector<uint64_t> offsets;
  std::function<void(uint64_t, const std::vector<uint8_t>&)> callback =
      [&](uint64_t offset, const std::vector<uint8_t>&) { offsets.push_back(offset); };
  fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
  EXPECT_FALSE(file.reader.ReadVlsdData(*file.data_group, channel, {}, callback));
  EXPECT_TRUE(offsets.empty());
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.front().function, "ReadVlsdData");
  EXPECT_NE(log.lines.front().text.find("Data"), std::string::npos);

  Damage whole;
  whole.data_data_type = 11;
  ReadFile good(whole);
  EXPECT_TRUE(good.reader.ReadVlsdData(*good.data_group, good.Observer("Data")->Channel(),
                                       {kOffsets[2]}, callback));
  EXPECT_EQ(offsets, std::vector<uint64_t>{kOffsets[2]});
}

}  // namespace
