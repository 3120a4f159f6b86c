// Reading the records of a data group across DT, DL, DZ and HL blocks, with record ids,
// VLSD groups and signal data, partial reads, and damaged data.
#include "readcache.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dl4block.h"
#include "mdf/isampleobserver.h"
#include "record_fixture.h"
#include "support/mdf4_data_writer.h"
#include "support/mdf4_writer.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"
#include "support/peak_memory.h"

namespace {

using fixture::CgFields;
using fixture::Mdf4Writer;
using mdf::detail::Dg4Block;
using mdf::detail::ReadCache;
using mdf::detail::SampleRangeFilter;
using records_fixture::Bytes;
using records_fixture::Concat;
using records_fixture::LoadDataGroup;
using records_fixture::Record;
using records_fixture::VlsdRecord;

// One record handed to the observer: its sample index within its group, its record id and its
// bytes. Equality compares all three, so comparing vectors of Samples checks the delivery order as
// well as the content.
struct Sample {
  uint64_t sample;
  uint64_t record_id;
  Bytes bytes;
  bool operator==(const Sample& other) const {
    return sample == other.sample && record_id == other.record_id && bytes == other.bytes;
  }
};

// Prints the byte count rather than the bytes, so a failed expectation shows which sample differs
// without dumping the payload.
std::ostream& operator<<(std::ostream& out, const Sample& s) {
  out << "{" << s.sample << ", id " << s.record_id << ", " << s.bytes.size() << " bytes}";
  return out;
}

// Collects every sample the data group delivers for the record ids it was given. The callback
// always returns true and appends a copy of the record bytes.
class Recorder : public mdf::ISampleObserver {
 public:
  Recorder(mdf::IDataGroup& data_group, std::set<uint64_t> record_ids)
      : ISampleObserver(data_group) {
    record_ids_ = std::move(record_ids);
    DoOnSample([this](uint64_t sample, uint64_t record_id, const Bytes& record) {
      samples.push_back({sample, record_id, record});
      return true;
    });
  }
  std::vector<Sample> samples;
};

// A file with one data group whose channel groups have no channels; `data` appends the data
// tree to the writer and returns its position.
struct GroupFile {
  // AddCg takes the link to the next group, so the groups are written back to front. Each call
  // returns the position that the one before it links to, and `next` ends at the first group,
  // which the DG then names.
  GroupFile(uint8_t id_size, const std::vector<CgFields>& groups,
            const std::function<int64_t(Mdf4Writer&)>& data)
      : writer("VL") {
    int64_t next = 0;
    for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
      next = writer.AddCg(next, 0, 0, 0, 0, *group);
    }
    // The data last, so a test can cut the file inside it.
    dg = writer.AddDg(0, next, 0, 0, id_size);
    // Link 2 of the DG is its data link. The data tree is written after the DG, so it lies at the
    // end of the image.
    writer.SetLink(dg, 2, data(writer));
  }
  // A new stream over the current image, so a Truncate or PatchU64 made before Load is seen. The
  // stream is kept in `buffer` because the tests later read data through it.
  std::unique_ptr<Dg4Block> Load() {
    buffer = std::make_unique<fixture::MemoryStreambuf>(writer.Image());
    return LoadDataGroup(*buffer, dg);
  }
  Mdf4Writer writer;
  int64_t dg = 0;
  std::unique_ptr<fixture::MemoryStreambuf> buffer;
};

// `samples` becomes the group's cycle count. Reading stops delivering a group's records once this
// count is reached.
CgFields Group(uint64_t record_id, uint64_t samples, uint32_t data_bytes,
               uint32_t invalid_bytes = 0, uint16_t flags = 0) {
  CgFields fields;
  fields.record_id = record_id;
  fields.cycle_count = samples;
  fields.data_bytes = data_bytes;
  fields.invalid_bytes = invalid_bytes;
  fields.flags = flags;
  return fields;
}

// A DZ block wrapping `data` as a DT. A zip_type of 1 with `columns` stores it transposed.
int64_t AddDz(Mdf4Writer& w, const Bytes& data, uint8_t zip_type = 0, uint32_t columns = 0) {
  return w.AddBlock("##DZ", {}, fixture::DzBody(fixture::DzOf(data, "DT", zip_type, columns)));
}

// The first link is the next-DL link, left at 0. The block links follow it, and the body declares
// blocks.size() entries.
int64_t AddDl(Mdf4Writer& w, const std::vector<int64_t>& blocks) {
  std::vector<int64_t> links{0};
  links.insert(links.end(), blocks.begin(), blocks.end());
  return w.AddBlock("##DL", links, fixture::DlBody({}, blocks.size()));
}

// `to` is clamped to the size, so Slice(x, n, x.size()) and larger ends are fine; `from` must not
// pass the size.
Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(to, bytes.size())));
}

// Groups 1 (2 data bytes) and 2 (3 data bytes, 1 invalidation byte), five records; only
// group 2 is observed.
TEST(ReadCache, RecordsCrossEveryKindOfBlockBoundary) {
  // With 1-byte ids, group 1 records take 1+2=3 bytes and group 2 records take 1+3+1=5, so the
  // stream is 3+5+3+5+3=19 bytes.
  const Bytes r1a = Record(1, 1, {0x11, 0x12});
  const Bytes r2a = Record(1, 2, {0x21, 0x22, 0x23, 0x01});
  const Bytes r1b = Record(1, 1, {0x13, 0x14});
  const Bytes r2b = Record(1, 2, {0x24, 0x25, 0x26, 0x00});
  const Bytes r1c = Record(1, 1, {0x15, 0x16});
  const Bytes stream = Concat({r1a, r2a, r1b, r2b, r1c});
  // 3+2=5: the split falls after r2a's id and first data byte, inside a record the observer wants.
  const size_t inside_r2a = r1a.size() + 2;
  // 3+5+1=9: just after r1b's id byte, so the second block is entered partway through a record
  // that is only skipped.
  const size_t inside_r1b = r1a.size() + r2a.size() + 1;

  struct Layout {
    const char* name;
    std::function<int64_t(Mdf4Writer&)> data;
  } const layouts[] = {
      {"one DT", [&](Mdf4Writer& w) { return w.AddDt(stream); }},
      {"DL of two DTs split inside an observed record",
       [&](Mdf4Writer& w) {
         return AddDl(w, {w.AddDt(Slice(stream, 0, inside_r2a)),
                          w.AddDt(Slice(stream, inside_r2a, stream.size()))});
       }},
      {"DL of DT and DZ entered while skipping",
       [&](Mdf4Writer& w) {
         return AddDl(w, {w.AddDt(Slice(stream, 0, inside_r1b)),
                          AddDz(w, Slice(stream, inside_r1b, stream.size()))});
       }},
      {"one transposed DZ", [&](Mdf4Writer& w) { return AddDz(w, stream, 1, 3); }},
      {"DL with an empty DT between",
       [&](Mdf4Writer& w) {
         return AddDl(w, {w.AddDt(Slice(stream, 0, inside_r2a)), w.AddDt({}),
                          w.AddDt(Slice(stream, inside_r2a, stream.size()))});
       }},
      {"HL over a DL of DZs",
       [&](Mdf4Writer& w) {
         const int64_t dl = AddDl(w, {AddDz(w, Slice(stream, 0, inside_r1b)),
                                      AddDz(w, Slice(stream, inside_r1b, stream.size()), 1, 2)});
         return w.AddBlock("##HL", {dl}, fixture::HlBody(1, 0));
       }},
  };
  for (const auto& layout : layouts) {
    // Group 1 has 3 samples of 2 bytes; group 2 has 2 samples of 3 data bytes and 1 invalidation
    // byte, which is delivered with the record.
    GroupFile file(1, {Group(1, 3, 2), Group(2, 2, 3, 1)}, layout.data);
    auto dg = file.Load();
    Recorder observer(*dg, {2});
    fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
    EXPECT_TRUE(dg->ReadData(*file.buffer)) << layout.name;
    EXPECT_EQ(observer.samples, (std::vector<Sample>{{0, 2, {0x21, 0x22, 0x23, 0x01}},
                                                     {1, 2, {0x24, 0x25, 0x26, 0x00}}}))
        << layout.name;
    // Group 1 has no observer, yet its sample index still advances over all 3 of its records.
    EXPECT_EQ(dg->Cg4List()[0]->SampleIndex(), 3u) << layout.name << ": skipped records count";
    // Block boundaries inside records must not be reported as errors in any layout.
    EXPECT_TRUE(log.Texts().empty()) << layout.name;
  }
}

TEST(ReadCache, RecordIdSizes) {
  for (const uint8_t id_size : {1, 2, 8}) {
    // An id with only its top byte set can be read right only by decoding all id_size bytes: 0xF0,
    // 0xF000 or 0xF0 in byte 7.
    const uint64_t high = id_size == 1 ? 0xF0 : id_size == 2 ? 0xF000 : 0xF000000000000000ULL;
    const Bytes stream =
        Concat({Record(id_size, 5, {1}), Record(id_size, high, {2, 3}), Record(id_size, 5, {4})});
    GroupFile file(id_size, {Group(5, 2, 1), Group(high, 1, 2)},
                   [&](Mdf4Writer& w) { return w.AddDt(stream); });
    auto dg = file.Load();
    Recorder observer(*dg, {5});
    EXPECT_TRUE(dg->ReadData(*file.buffer));
    // The unary plus prints the id size as a number rather than a character.
    EXPECT_EQ(observer.samples, (std::vector<Sample>{{0, 5, {1}}, {1, 5, {4}}})) << +id_size;
  }
  // Without record ids every record belongs to the only group.
  GroupFile file(0, {Group(0, 2, 2)}, [](Mdf4Writer& w) { return w.AddDt({1, 2, 3, 4}); });
  auto dg = file.Load();
  Recorder observer(*dg, {0});
  EXPECT_TRUE(dg->ReadData(*file.buffer));
  EXPECT_EQ(observer.samples, (std::vector<Sample>{{0, 0, {1, 2}}, {1, 0, {3, 4}}}));
}

TEST(ReadCache, VlsdGroupRecordsArriveWithoutIdAndLength) {
  // VLSD records carry a 4-byte length before the value. The observer gets only the value, and the
  // empty value arrives as a sample with no bytes.
  const Bytes stream = Concat({Record(1, 1, {9, 0, 0, 0}), VlsdRecord(1, 2, {'a', 'b', 'c'}),
                               VlsdRecord(1, 2, {}), Record(1, 1, {9, 0, 0, 0})});
  GroupFile file(1, {Group(1, 2, 4), Group(2, 2, 0, 0, mdf::ChannelGroupFlag::VlsdChannel)},
                 [&](Mdf4Writer& w) { return w.AddDt(stream); });
  auto dg = file.Load();
  Recorder observer(*dg, {1, 2});
  EXPECT_TRUE(dg->ReadData(*file.buffer));
  // Sample indices count per group: the second VLSD record is sample 1 of group 2 even though it
  // comes third in the stream.
  EXPECT_EQ(observer.samples,
            (std::vector<Sample>{
                {0, 1, {9, 0, 0, 0}}, {0, 2, {'a', 'b', 'c'}}, {1, 2, {}}, {1, 1, {9, 0, 0, 0}}}));
}

TEST(ReadCache, RecordsBeyondTheSampleCountAreNotDelivered) {
  // Five 1-byte records but a cycle count of 3: records 4 and 5 are not delivered, and the sample
  // index stays at 3.
  GroupFile file(0, {Group(0, 3, 1)}, [](Mdf4Writer& w) { return w.AddDt({1, 2, 3, 4, 5}); });
  auto dg = file.Load();
  Recorder observer(*dg, {0});
  EXPECT_TRUE(dg->ReadData(*file.buffer));
  EXPECT_EQ(observer.samples.size(), 3u);
  EXPECT_EQ(dg->Cg4List()[0]->SampleIndex(), 3u);
}

// Records read from a position: ids and records up to the byte count; records past a group's
// sample count are consumed unseen, and an id that names no group ends the read.
TEST(ReadCache, RecordsReadFromAPosition) {
  // Sizes 3, 7, 3, 3, 3, 3 give 22 bytes. Group 1 allows 2 samples, so its third record is
  // consumed unseen, and id 7 then ends the read before the last record.
  const Bytes stream =
      Concat({Record(1, 1, {9, 0}), VlsdRecord(1, 2, {'a', 'b'}), Record(1, 1, {8, 0}),
              Record(1, 1, {7, 0}), Record(1, 7, {6, 0}), Record(1, 1, {5, 0})});
  int64_t dt = 0;
  GroupFile file(1, {Group(1, 2, 2), Group(2, 1, 0, 0, mdf::ChannelGroupFlag::VlsdChannel)},
                 [&](Mdf4Writer& w) { return dt = w.AddDt(stream); });
  auto dg = file.Load();
  Recorder observer(*dg, {1, 2});
  // ReadRecords is called directly rather than through ReadData, so the observer map is built here
  // first.
  dg->BuildObserverMap();

  // The DT header takes 24 bytes (id, reserved, length, link count), so the records start at dt +
  // 24.
  mdf::detail::SetStreamPosition(*file.buffer, dt + 24);
  dg->ReadRecords(*file.buffer, stream.size());
  EXPECT_EQ(observer.samples,
            (std::vector<Sample>{{0, 1, {9, 0}}, {0, 2, {'a', 'b'}}, {1, 1, {8, 0}}}));

  // A count ends the read after the record that reaches it; every pass starts at sample 0.
  observer.samples.clear();
  mdf::detail::SetStreamPosition(*file.buffer, dt + 24);
  // The first record is 3 bytes, so a count of 3 is reached right after it.
  dg->ReadRecords(*file.buffer, 3);
  EXPECT_EQ(observer.samples, (std::vector<Sample>{{0, 1, {9, 0}}}));
}

// Damaged data ends the read with false and the error logged; whole records before the damage
// are delivered, and nothing is sized by the damaged numbers.
TEST(ReadCache, DamagedDataEndsTheReadAndReportsIt) {
  // `delivered` counts samples handed out before the failure. An empty `error` checks only that
  // exactly one line was logged.
  struct Case {
    const char* name;
    uint8_t id_size;
    std::vector<CgFields> groups;
    std::function<int64_t(Mdf4Writer&)> data;
    size_t delivered;
    std::string error;
  } const cases[] = {
      {"unknown record id",
       1,
       {Group(1, 5, 1), Group(2, 5, 1)},
       [](Mdf4Writer& w) {
         // The record with id 7 comes after one good record, so one sample is delivered before the
         // read stops.
         return w.AddDt(Concat({Record(1, 1, {1}), Record(1, 7, {2})}));
       },
       1,
       "Parse of record failed. Error: No channel group found."},
      {"data ends inside a record",
       0,
       {Group(0, 3, 2)},
       [](Mdf4Writer& w) {
         // Five bytes of 2-byte records: two whole records, then one byte that cannot finish a
         // third.
         return w.AddDt({1, 2, 3, 4, 5});
       },
       2,
       "Parse of record failed. Error: End of file detected."},
      {"VLSD length beyond the data",
       1,
       {Group(1, 5, 1), Group(2, 5, 0, 0, mdf::ChannelGroupFlag::VlsdChannel)},
       [](Mdf4Writer& w) {
         // The length field holds the largest 32-bit value but only one value byte follows.
         // Reading must fail without allocating that size.
         return w.AddDt(Concat({Record(1, 1, {1}), Record(1, 2, {0xFF, 0xFF, 0xFF, 0xFF, 1})}));
       },
       1,
       "Parse of record failed. Error: End of file detected."},
      {"record without bytes",
       0,
       {Group(0, 1000000000, 0)},
       [](Mdf4Writer& w) {
         // Zero-byte records with no id could never advance the read through a billion samples, so
         // the read fails before delivering anything.
         return w.AddDt({1, 2, 3});
       },
       0,
       "Parse of record failed. Error: Record without bytes."},
      {"DZ that does not inflate",
       0,
       {Group(0, 4, 2)},
       [](Mdf4Writer& w) {
         const int64_t dt = w.AddDt({1, 2});
         auto dz = fixture::DzOf({3, 4, 5, 6});
         // Flipping a byte halfway through the compressed stream stops the DZ from inflating. The
         // DT's single 2-byte record before it is still delivered.
         dz.compressed[dz.compressed.size() / 2] ^= 0x55;
         return AddDl(w, {dt, w.AddBlock("##DZ", {}, fixture::DzBody(dz))});
       },
       1,
       ""},
  };
  for (const auto& c : cases) {
    GroupFile file(c.id_size, c.groups, c.data);
    auto dg = file.Load();
    // Ids 0, 1 and 2 cover every group of every case, so each delivered record is counted.
    Recorder observer(*dg, {0, 1, 2});
    fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
    EXPECT_FALSE(dg->ReadData(*file.buffer)) << c.name;
    EXPECT_EQ(observer.samples.size(), c.delivered) << c.name;
    // ASSERT stops this case before indexing an empty log.
    ASSERT_EQ(log.Texts().size(), 1u) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(log.Texts()[0], c.error) << c.name;
    }
  }
}

// Blocks that claim gigabytes but hold a few bytes (or none that inflate), read as records
// of a few bytes or of gigabytes: the read fails at once, and memory grows only by what the
// blocks really hold.
TEST(ReadCache, BlocksClaimingMoreThanTheyHoldCostWhatTheyHold) {
  constexpr uint64_t kCompressed = 2 << 20;  // claims 2 GiB
  const auto bomb = [](uint8_t zip_type, bool garbage) {
    return [=](Mdf4Writer& w) {
      return w.AddBlock("##DZ", {},
                        fixture::DzBody(fixture::DzBomb(kCompressed, zip_type, garbage)));
    };
  };
  const std::string inflate_error = "Failed to inflate the compressed data block at";
  const std::string end_error = "End of file detected.";
  struct Case {
    const char* name;
    uint32_t record_bytes;
    std::function<int64_t(Mdf4Writer&)> data;
    // A reference to inflate_error or end_error above, which outlive the cases.
    const std::string& error;
  } const cases[] = {
      {"three bytes of deflate", 8, bomb(0, false), inflate_error},
      {"three bytes of transposed deflate", 8, bomb(1, false), inflate_error},
      {"zeros only", 8, bomb(0, true), inflate_error},
      {"record of 1.5 GiB", 0x60000000, bomb(0, false), inflate_error},
      {"plain block and record of 1.5 GiB", 0x60000000,
       [](Mdf4Writer& w) {
         const int64_t dt = w.AddDt({1, 2, 3, 4});
         // The DT length field at offset 8 now claims 2^40 bytes, but only 4 data bytes are held.
         w.PatchU64(dt + 8, uint64_t{1} << 40);
         return dt;
       },
       end_error},
  };
  for (const auto& c : cases) {
    GroupFile file(0, {Group(0, 1000, c.record_bytes)}, c.data);
    auto dg = file.Load();
    Recorder observer(*dg, {0});
    fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
    // Taken just before the read, so only the read's own memory, byte and call costs are measured.
    const uint64_t peak_before = fixture::PeakResidentBytes();
    const uint64_t bytes_before = file.buffer->BytesRead();
    const uint64_t reads_before = file.buffer->Reads();
    EXPECT_FALSE(dg->ReadData(*file.buffer)) << c.name;
    // Peak resident memory may grow by less than 100 MiB (100 << 20).
    EXPECT_LT(fixture::PeakResidentBytes() - peak_before, 100u << 20) << c.name;
    // The block is tried once for the read, not once per record (1000 records).
    EXPECT_LE(file.buffer->BytesRead() - bytes_before, file.buffer->Bytes().size()) << c.name;
    // Fewer than 100 stream reads, far below one read per record for 1000 records.
    EXPECT_LT(file.buffer->Reads() - reads_before, 100u) << c.name;
    EXPECT_TRUE(observer.samples.empty()) << c.name;
    ASSERT_EQ(log.Texts().size(), 1u) << c.name;
    EXPECT_NE(log.Texts()[0].find(c.error), std::string::npos) << c.name << ": " << log.Texts()[0];
  }
}

TEST(ReadCache, TruncatedFileDeliversTheWholeRecordsAndFails) {
  GroupFile file(0, {Group(0, 4, 2)}, [](Mdf4Writer& w) {
    return w.AddDt({1, 2, 3, 4, 5, 6, 7, 8});
  });
  // Cutting 3 bytes leaves 5 of the 8 data bytes: two whole 2-byte records out of the 4 declared.
  file.writer.Truncate(file.writer.Image().size() - 3);  // the DT block lies last
  auto dg = file.Load();
  Recorder observer(*dg, {0});
  fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
  EXPECT_FALSE(dg->ReadData(*file.buffer));
  EXPECT_EQ(observer.samples, (std::vector<Sample>{{0, 0, {1, 2}}, {1, 0, {3, 4}}}));
}

// A logger that lost power mid-record: the recount sets the counts to the whole records, once,
// and the unfinished record ends the read quietly.
TEST(ReadCache, UnfinalizedFileYieldsEveryWholeRecord) {
  // Sizes are 3, 8, 3 and 2 bytes. The last record holds one data byte where group 1 needs two.
  const Bytes stream = Concat(
      {Record(1, 1, {1, 1}), VlsdRecord(1, 2, {7, 7, 7}), Record(1, 1, {2, 2}), Record(1, 1, {3})});
  // Cycle counts of 0 leave the counts to the recount.
  GroupFile file(1, {Group(1, 0, 2), Group(2, 0, 0, 0, mdf::ChannelGroupFlag::VlsdChannel)},
                 [&](Mdf4Writer& w) { return w.AddDt(stream); });
  // The writer never closed the DT block: its length still says "empty".
  const int64_t dt = static_cast<int64_t>(file.writer.Image().size() - stream.size() - 24);
  // A length of 24 covers the header alone, as in a block that was never closed.
  file.writer.PatchU64(dt + 8, 24);
  auto dg = file.Load();
  // The DT block is finalized before the groups are recounted from its records.
  ASSERT_TRUE(dg->FinalizeDtBlocks(*file.buffer));
  ASSERT_TRUE(dg->FinalizeCgAndVlsdBlocks(*file.buffer, true, true));
  EXPECT_EQ(dg->Cg4List()[0]->NofSamples(), 2u);
  EXPECT_EQ(dg->Cg4List()[1]->NofSamples(), 1u);
  // The 4-byte length plus the 3 value bytes.
  EXPECT_EQ(dg->Cg4List()[1]->VlsdDataSize(), 7u);
  // A second finalize must leave the counts as the first one set them.
  ASSERT_TRUE(dg->FinalizeCgAndVlsdBlocks(*file.buffer, true, true));
  EXPECT_EQ(dg->Cg4List()[0]->NofSamples(), 2u) << "counted once";

  Recorder observer(*dg, {1});
  fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
  EXPECT_TRUE(dg->ReadData(*file.buffer));
  EXPECT_EQ(observer.samples, (std::vector<Sample>{{0, 1, {1, 1}}, {1, 1, {2, 2}}}));
  EXPECT_TRUE(log.Texts().empty());
}

TEST(ReadCache, UnfinalizedFileStopsAtSpaceNotWrittenYet) {
  // Read as 2-byte records: {1,2}, {3,4}, then zeros, so the count stops at 2 and {5,6} is not
  // counted.
  const Bytes stream = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6};
  GroupFile file(0, {Group(0, 0, 2)}, [&](Mdf4Writer& w) { return w.AddDt(stream); });
  auto dg = file.Load();
  ASSERT_TRUE(dg->FinalizeCgAndVlsdBlocks(*file.buffer, true, true));
  EXPECT_EQ(dg->Cg4List()[0]->NofSamples(), 2u);
}

TEST(ReadCache, PartialReadDeliversTheRangeAndStops) {
  Bytes stream;
  // Ten 1-byte records whose bytes equal their sample indices.
  for (uint8_t i = 0; i < 10; ++i) stream.push_back(i);
  GroupFile file(0, {Group(0, 10, 1)}, [&](Mdf4Writer& w) { return w.AddDt(stream); });
  auto dg = file.Load();
  Recorder observer(*dg, {0});
  // With the arguments 2 and 3, the filter lets samples 1 and 2 through here.
  SampleRangeFilter filter(*dg, 2, 3);
  EXPECT_TRUE(dg->ReadRangeData(*file.buffer, filter));
  EXPECT_EQ(observer.samples, (std::vector<Sample>{{1, 0, {1}}, {2, 0, {2}}}));
  EXPECT_TRUE(filter.IsFinished());
  // The read ends one record past the last wanted sample, not at the end of the data.
  EXPECT_EQ(dg->Cg4List()[0]->SampleIndex(), 4u) << "the read stopped after the range";
}

TEST(ReadCache, SignalDataEntriesByOffset) {
  Mdf4Writer w("VL");
  const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
  // Each entry is a 4-byte length and its value, so the entries lie at offsets 0, 12 and 19. The
  // cut at 6 splits the first entry across the two SD blocks.
  const Bytes entries = fixture::SdEntries({eight, {9, 9, 9}, {5}});
  const int64_t dl = AddDl(w, {w.AddBlock("##SD", {}, Slice(entries, 0, 6)),
                               w.AddBlock("##SD", {}, Slice(entries, 6, entries.size()))});
  fixture::MemoryStreambuf buffer(w.Image());
  mdf::detail::Dl4Block list;
  mdf::detail::SetStreamPosition(buffer, dl);
  list.Read(buffer);

  std::vector<std::pair<uint64_t, Bytes>> values;
  ReadCache cache(&list, buffer);
  // Only the entries at offsets 0 and 12 reach the callback; the one at 19 is skipped.
  cache.SetOffsetFilter({0, 12});
  cache.SetCallback(
      [&](uint64_t offset, const Bytes& bytes) { values.emplace_back(offset, bytes); });
  // ParseSignalData is called until it returns false.
  while (cache.ParseSignalData()) {
  }
  EXPECT_EQ(values, (std::vector<std::pair<uint64_t, Bytes>>{{0, eight}, {12, {9, 9, 9}}}));
  // Skipping entries through the filter does not count as a failure.
  EXPECT_FALSE(cache.Failed());
}

}  // namespace
