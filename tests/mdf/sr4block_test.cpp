#include "sr4block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cg4block.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_data_writer.h"
#include "support/mdf4_writer.h"
#include "support/memory_streambuf.h"
#include "support/peak_memory.h"

using mdf::ReducedValue;
using mdf::detail::Cg4Block;
using mdf::detail::Sr4Block;

namespace {

std::vector<uint8_t> U32Record(uint32_t value, uint8_t invalid) {
  std::vector<uint8_t> bytes(5, 0);
  std::memcpy(bytes.data(), &value, 4);
  bytes[4] = invalid;
  return bytes;
}

// A channel group with `data_bytes` (4) data bytes and 1 invalidation byte per record, one
// unsigned 32-bit channel at byte 0, and a sample-reduction chain at link 4 whose data block is
// `data`.
struct ReductionFile {
  ReductionFile(const std::string& data_id, const std::vector<uint8_t>& data, uint64_t samples,
                uint8_t data_type = 0, uint64_t data_length = 0, uint32_t data_bytes = 4) {
    fixture::Mdf4Writer writer("test");
    fixture::CnFields cn;
    cn.data_type = data_type;
    cn.bit_count = 32;
    const int64_t channel = writer.AddCn({}, cn);
    rd = data_length == 0 ? writer.AddBlock(data_id, {}, data)
                          : writer.AddBlockWithLength(data_id, {}, data, data_length, 0);
    fixture::SrFields fields;
    fields.data = rd;
    fields.samples = samples;
    fields.interval = 0.25;
    const auto sr_block = fixture::SrBlock(fields);
    sr = writer.AddBlock(sr_block.id, sr_block.links, sr_block.data);
    fixture::CgFields cg_fields;
    cg_fields.data_bytes = data_bytes;
    cg_fields.invalid_bytes = 1;
    cg = writer.AddCg(0, channel, 0, 0, 0, cg_fields);
    writer.SetLink(cg, 4, sr);
    file = std::make_unique<fixture::MemoryStreambuf>(writer.Image());
    file->pubseekpos(cg);
    group.Read(*file);
    group.ReadCnList(*file);
    group.ReadSrList(*file);
  }
  Sr4Block& Reduction() { return *group.Sr4List().at(0); }
  const mdf::IChannel& Channel() { return *group.Channels().at(0); }

  int64_t rd = 0, sr = 0, cg = 0;
  std::unique_ptr<fixture::MemoryStreambuf> file;
  Cg4Block group;
};

TEST(Sr4Block, ReductionRecordsDecodePerLayout) {
  // Reduction records: sample 0 (mean 10, min 5, max 20), sample 1 (mean 11, min 6, max 21).
  std::vector<uint8_t> rd;
  for (const uint32_t value : {10u, 5u, 20u, 11u, 6u, 21u}) {
    const auto record = U32Record(value, 0);
    rd.insert(rd.end(), record.begin(), record.end());
  }
  // Split layout of the same values: all value bytes first, then the invalidation bytes.
  std::vector<uint8_t> split;
  for (const uint32_t value : {10u, 5u, 20u, 11u, 6u, 21u}) {
    const auto record = U32Record(value, 0);
    split.insert(split.end(), record.begin(), record.begin() + 4);
  }
  split.insert(split.end(), 6, 0);
  for (const auto& [id, data] :
       {std::pair<const char*, std::vector<uint8_t>>{"##RD", rd}, {"##RV", split}}) {
    SCOPED_TRACE(id);
    ReductionFile f(id, data, 2);
    Sr4Block& sr = f.Reduction();
    EXPECT_EQ(sr.ChannelGroup(), static_cast<mdf::IChannelGroup*>(&f.group));
    EXPECT_EQ(sr.RecordSize(), 5u);
    sr.ReadData(*f.file);
    EXPECT_EQ(sr.ReductionData().size(), data.size());
    ReducedValue<uint64_t> value;
    sr.GetReducedValue(f.Channel(), 1, 0, value);
    EXPECT_EQ(value.MeanValue, 11u);
    EXPECT_EQ(value.MinValue, 6u);
    EXPECT_EQ(value.MaxValue, 21u);
    EXPECT_TRUE(value.MeanValid && value.MinValid && value.MaxValid);
    ReducedValue<std::string> text;
    sr.GetReducedValue(f.Channel(), 0, 0, text);
    EXPECT_EQ(text.MeanValue + "/" + text.MinValue + "/" + text.MaxValue, "10/5/20");
    sr.GetPhysicalValue(f.Channel(), 0, 0, text);
    EXPECT_EQ(text.MaxValue, "20");
    // Past the data: nothing copied, the zero record decodes.
    ReducedValue<uint64_t> past;
    sr.GetReducedValue(f.Channel(), ~0ULL / 2, 0, past);
    EXPECT_EQ(past.MeanValue + past.MinValue + past.MaxValue, 0u);

    sr.ClearData();
    ReducedValue<uint64_t> untouched;
    untouched.MeanValue = 77;
    sr.GetReducedValue(f.Channel(), 0, 0, untouched);
    EXPECT_EQ(untouched.MeanValue, 77u);
  }
}

TEST(Sr4Block, WithoutDataTextFormsAreZeroOrEmpty) {
  const struct {
    uint8_t data_type;
    const char* mean;
  } cases[] = {{0, "0"}, {4, "0.000000"}, {6, ""}};
  for (const auto& c : cases) {
    ReductionFile f("##RD", U32Record(1, 0), 1, c.data_type);
    ReducedValue<std::string> text;
    f.Reduction().GetReducedValue(f.Channel(), 0, 0, text);
    EXPECT_EQ(text.MeanValue, c.mean);
    EXPECT_FALSE(text.MeanValid || text.MinValid || text.MaxValid);
  }
}

TEST(Sr4Block, ListsItsFields) {
  ReductionFile f("##RD", {}, 3);
  mdf::PropertyList rows;
  f.Reduction().ListProperties(rows);
  // The last row of a label: the base rows have a "Length" of their own.
  auto value = [&rows](const std::string& label) {
    std::string found = "<none>";
    for (const auto& row : rows) {
      if (row.label == label) found = row.value;
    }
    return found;
  };
  EXPECT_EQ(value("Samples"), "3");
  EXPECT_EQ(value("Length"), "0.25");
  EXPECT_EQ(value("Sync Type"), "Timer");
  EXPECT_EQ(value("Flags"), "");
  EXPECT_EQ(mdf::detail::SrSyncTypeText(0), "");
  EXPECT_EQ(mdf::detail::SrSyncTypeText(5), "Unknown");
}

// Data the file cannot hold fails the load instead of leaving an empty buffer as success.
TEST(Sr4Block, ReductionDataBeyondTheFileFailsTheLoad) {
  ReductionFile f("##RD", std::vector<uint8_t>(30, 1), 2, 0, 1ULL << 40);
  EXPECT_ANY_THROW(f.Reduction().ReadData(*f.file));
  EXPECT_TRUE(f.Reduction().ReductionData().empty());

  // A compressed block claiming 2 GiB that holds three bytes costs no more than it holds.
  ReductionFile bomb("##DZ", fixture::DzBody(fixture::DzBomb(2 << 20)), 2);
  const uint64_t peak_before = fixture::PeakResidentBytes();
  EXPECT_THROW(bomb.Reduction().ReadData(*bomb.file), std::runtime_error);
  EXPECT_LT(fixture::PeakResidentBytes() - peak_before, 100u << 20);
  EXPECT_TRUE(bomb.Reduction().ReductionData().empty());
}

// A group declaring 1.5 GiB records over 30 bytes of reduction data: no record can lie in the
// data, so nothing is decoded and no record-sized buffer is made.
TEST(Sr4Block, RecordsWiderThanTheDataAreNotDecoded) {
  ReductionFile f("##RD", std::vector<uint8_t>(30, 1), 2, 0, 0, 0x60000000u);
  f.Reduction().ReadData(*f.file);
  ASSERT_EQ(f.Reduction().ReductionData().size(), 30u);
  const uint64_t peak_before = fixture::PeakResidentBytes();
  ReducedValue<double> value;
  value.MeanValid = value.MinValid = value.MaxValid = true;
  f.Reduction().GetReducedValue(f.Channel(), 0, 0, value);
  EXPECT_FALSE(value.MeanValid || value.MinValid || value.MaxValid);
  EXPECT_LT(fixture::PeakResidentBytes() - peak_before, 100u << 20);
}

TEST(Sr4Block, ReductionChainsThatLoopStop) {
  fixture::Mdf4Writer writer("test");
  fixture::SrFields fields;
  const auto block = fixture::SrBlock(fields);
  const int64_t first = writer.AddBlock(block.id, block.links, block.data);
  const int64_t second = writer.AddBlock(block.id, block.links, block.data);
  writer.SetLink(first, 0, second);
  writer.SetLink(second, 0, first);
  const int64_t cg = writer.AddCg(0, 0, 0, 0, 0, {});
  writer.SetLink(cg, 4, first);
  fixture::MemoryStreambuf file(writer.Image());
  file.pubseekpos(cg);
  Cg4Block group;
  group.Read(file);
  EXPECT_THROW(group.ReadSrList(file), std::runtime_error);
}

}  // namespace
