/*
 * Drives MdfReader over MDF images built in memory: hand-made identification and header blocks,
 * logger files made by the support writers, and extra blocks appended to an image. A reader is
 * built from a shared streambuf or a file name and checks the identification block as it is
 * constructed. It then reads in steps: ReadHeader, ReadEverythingButData, and then ReadData,
 * ReadVlsdData, ReadSrData or ExportAttachmentData. A failing step returns false and leaves one
 * error line, which MdfLogCapture collects. The tests fix which file ids and versions count as
 * MDF, how an "UnFinMF" file is repaired or reported according to its flags, and that a second
 * read repeats neither repairs nor log lines.
 */
#include "mdf/mdfreader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "at4block.h"
#include "cn4block.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdflogstream.h"
#include "sr4block.h"
#include "support/mdf3_writer.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_writer.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"

using fixture::MemoryStreambuf;

namespace {

// Writes the value in little-endian order, low byte first, as MDF stores numbers.
void Put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Writes the value in little-endian order, byte i holding bits 8i to 8i+7.
void Put64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Identification block, field by field, followed by a header block without links.
std::vector<uint8_t> MdfImage(const std::string& file_id, uint16_t version,
                              uint16_t standard_flags = 0, uint16_t custom_flags = 0) {
  // The identification block takes 64 bytes: the file id at 0, the version text at 8, the program
  // id at 16, the version number at 28, and the standard and custom flags at 60 and 62. The
  // 104-byte HD block follows at offset 64. Its length is at +8, its link count of 6 at +16, and
  // its start time at +72, which is after the 24-byte block header and six 8-byte links.
  std::vector<uint8_t> bytes(64 + 104, 0);
  std::copy(file_id.begin(), file_id.end(), bytes.begin());
  // The version text is built as 420 gives "4.20" and 330 gives "3.30".
  const std::string text = std::to_string(version / 100) + "." + std::to_string(version % 100);
  std::copy(text.begin(), text.end(), bytes.begin() + 8);
  std::copy_n("VL", 2, bytes.begin() + 16);
  Put16(bytes, 28, version);
  Put16(bytes, 60, standard_flags);
  Put16(bytes, 62, custom_flags);
  std::copy_n("##HD", 4, bytes.begin() + 64);
  Put64(bytes, 64 + 8, 104);
  Put64(bytes, 64 + 16, 6);
  Put64(bytes, 64 + 72, 1700000000123456789ULL);
  return bytes;
}

// The reader shares ownership of the buffer, so a temporary image outlives the call.
std::shared_ptr<std::streambuf> Buffer(std::vector<uint8_t> bytes) {
  return std::make_shared<MemoryStreambuf>(std::move(bytes));
}

TEST(MdfReader, IdentificationTable) {
  struct Case {
    std::string file_id;
    uint16_t version;
    bool is_mdf;
    bool mdf4_file;
  };
  // Only the first three letters of the id matter, without regard to case, or the whole "UnFinMF"
  // id. Versions from 400 up open as MDF 4 and lower ones as MDF 3.
  const Case cases[] = {
      {"MDF     ", 420, true, true},   {"mdf     ", 411, true, true},
      {"MDFX    ", 410, true, true},   {"UnFinMF ", 420, true, true},
      {"unfinmf ", 420, true, true},   {"UnFinM  ", 420, false, false},
      {"XDF     ", 420, false, false}, {"MDF     ", 400, true, true},
      {"MDF     ", 399, true, false},  {"MDF     ", 330, true, false},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case lets the log check see only that case's lines.
    fixture::MdfLogCapture log;
    MemoryStreambuf buffer(MdfImage(c.file_id, c.version));
    EXPECT_EQ(mdf::IsMdfFile(buffer), c.is_mdf) << c.file_id << c.version;
    mdf::MdfReader reader(Buffer(MdfImage(c.file_id, c.version)));
    EXPECT_EQ(reader.File() != nullptr, c.is_mdf) << c.file_id << c.version;
    if (!c.is_mdf) {
      EXPECT_TRUE(log.Has("This is not and MDF file. File: "));
    }
    if (reader.File() != nullptr) {
      EXPECT_EQ(reader.File()->IsMdf4(), c.mdf4_file);
      EXPECT_EQ(reader.File()->MainVersion(), c.mdf4_file ? 4 : 3);
      EXPECT_EQ(reader.File()->ProgramId(), "VL");
    }
  }
}

// Images shorter than the 64-byte identification block are rejected. The reader then has no file,
// so the later full read fails too.
TEST(MdfReader, ShortFilesAreNoMdfFiles) {
  for (const size_t size : {0, 3, 63}) {
    auto bytes = MdfImage("MDF     ", 420);
    bytes.resize(size);
    MemoryStreambuf buffer(bytes);
    EXPECT_FALSE(mdf::IsMdfFile(buffer)) << size;
    fixture::MdfLogCapture log;
    mdf::MdfReader reader(Buffer(bytes));
    EXPECT_EQ(reader.File(), nullptr) << size;
    EXPECT_TRUE(log.Has("The identification block couldn't be read.")) << size;
    EXPECT_FALSE(reader.ReadEverythingButData()) << size;
  }
}

// The header is read only by the full step, not by construction. Its links are all zero, so there
// is no data group and nothing is logged.
TEST(MdfReader, ReadsTheHeaderFromACallersBuffer) {
  fixture::MdfLogCapture log;
  auto buffer = Buffer(MdfImage("MDF     ", 411));
  mdf::MdfReader reader(buffer);
  ASSERT_NE(reader.File(), nullptr);
  EXPECT_TRUE(reader.IsOpen());
  EXPECT_EQ(reader.Header(), nullptr);
  EXPECT_TRUE(reader.ReadEverythingButData());
  ASSERT_NE(reader.Header(), nullptr);
  EXPECT_EQ(reader.Header()->StartTime(), 1700000000123456789ULL);
  EXPECT_EQ(reader.DataGroup(0), nullptr);
  EXPECT_TRUE(reader.IsFinalized());
  EXPECT_TRUE(log.lines.empty());
}

TEST(MdfReader, BrokenHeaderGivesFalseAndALogLine) {
  auto bytes = MdfImage("MDF     ", 420);
  // Offset 64 + 24 is the header's first link, to the first data group; 1 << 20 points far past
  // the 168-byte image.
  Put64(bytes, 64 + 24, 1 << 20);  // first data group far outside the file
  fixture::MdfLogCapture log;
  mdf::MdfReader reader(Buffer(bytes));
  // ReadHeader succeeds because it does not follow the link; only the full read fails, with one
  // error line.
  EXPECT_TRUE(reader.ReadHeader());
  EXPECT_FALSE(reader.ReadEverythingButData());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].function, "ReadEverythingButData");
  EXPECT_EQ(log.lines[0].severity, mdf::MdfLogSeverity::Error);
  EXPECT_EQ(log.lines[0].text.rfind(
                "Failed to read the file information blocks. Error: Link outside the file", 0),
            0u);
}

TEST(MdfReader, UnsupportedRepairsAreReportedOnce) {
  fixture::MdfLogCapture log;
  // Standard flags of 0x12 ask for two repairs that are unsupported, so each is logged once over
  // two reads, and the file counts as neither finalized nor repaired.
  mdf::MdfReader reader(Buffer(MdfImage("UnFinMF ", 420, 0x12)));
  EXPECT_TRUE(reader.ReadEverythingButData());
  EXPECT_TRUE(reader.ReadEverythingButData());
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].text.rfind("Finalizing DL block is not supported.", 0), 0u);
  EXPECT_EQ(log.lines[1].text.rfind("Finalizing SR block is not supported.", 0), 0u);
  EXPECT_FALSE(reader.File()->FinalizeSucceeded());
  EXPECT_FALSE(reader.IsFinalized());

  fixture::MdfLogCapture custom_only;
  // With only custom flags set, the standard flags need no repair, and the only log line is a
  // debug line.
  mdf::MdfReader custom(Buffer(MdfImage("UnFinMF ", 420, 0, 0x08)));
  EXPECT_TRUE(custom.ReadEverythingButData());
  ASSERT_EQ(custom_only.lines.size(), 1u);
  EXPECT_EQ(custom_only.lines[0].severity, mdf::MdfLogSeverity::Debug);
  EXPECT_EQ(custom_only.lines[0].text.rfind("The files standard flags are OK.", 0), 0u);
}

TEST(MdfReader, FileNames) {
  fixture::MdfLogCapture log;
  // A missing file gives a reader without a file but with a short name, the stem of the path.
  mdf::MdfReader missing("/no/such/run7.mf4");
  EXPECT_EQ(missing.File(), nullptr);
  EXPECT_FALSE(missing.ReadEverythingButData());
  EXPECT_TRUE(log.Has("The file doesn't exist. Filename: /no/such/run7.mf4"));
  EXPECT_TRUE(log.Has("No instance created. File: /no/such/run7.mf4"));
  EXPECT_EQ(missing.ShortName(), "run7");

  std::filesystem::create_directories(VANDREL_TEST_TMPDIR);
  const std::string path = std::string(VANDREL_TEST_TMPDIR) + "/reader_run8.mf4";
  const auto bytes = MdfImage("MDF     ", 420);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_TRUE(mdf::IsMdfFile(path));
  mdf::MdfReader reader(path);
  ASSERT_NE(reader.File(), nullptr);
  EXPECT_EQ(reader.File()->Name(), "reader_run8");
  reader.Close();
  EXPECT_FALSE(reader.IsOpen());
  // A step opens the closed file and closes it again.
  EXPECT_TRUE(reader.ReadHeader());
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_NE(reader.Header(), nullptr);
}

TEST(MdfReader, ExportsAnEmbeddedAttachment) {
  auto image = MdfImage("MDF     ", 420);
  const std::vector<uint8_t> content{'h', 'e', 'l', 'l', 'o'};
  fixture::AtFields fields;
  fields.flags = 1;
  fields.original_size = content.size();
  fields.embedded = content;
  // AppendAuxBlock returns the file offset of the new attachment block, which is then read from a
  // separate buffer at that offset.
  const int64_t at = fixture::AppendAuxBlock(image, fixture::AtBlock(fields));

  mdf::MdfReader reader(Buffer(image));
  ASSERT_NE(reader.File(), nullptr);
  MemoryStreambuf file(image);
  mdf::detail::At4Block attachment;
  mdf::detail::SetStreamPosition(file, at);
  attachment.Read(file);

  MemoryStreambuf dest;
  EXPECT_TRUE(reader.ExportAttachmentData(attachment, dest));
  EXPECT_EQ(dest.Bytes(), content);

  // A truncated file fails with a logged error.
  image.resize(static_cast<size_t>(at) + 60);
  mdf::MdfReader truncated(Buffer(image));
  // The capture starts after construction, so only the export's line is counted.
  fixture::MdfLogCapture log;
  MemoryStreambuf none;
  EXPECT_FALSE(truncated.ExportAttachmentData(attachment, none));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].function, "ExportAttachmentData");
  EXPECT_EQ(log.lines[0].text.rfind("Failed to read the file information blocks. Error: ", 0), 0u);
}

// A logger file whose logger lost power: "UnFinMF", the DT block (now the last block of the file)
// still has its empty length and the channel group its zero cycle count. `cut` bytes are missing
// at the end.
std::vector<uint8_t> UnfinalizedLogger(size_t frames, size_t cut) {
  // Frame i is at 0.5 i seconds, with ID 0x100 + i and the two data bytes 0xAB and i.
  fixture::LoggerOptions options;
  for (size_t i = 0; i < frames; ++i) {
    fixture::CanFrame frame;
    frame.time = 0.5 * static_cast<double>(i);
    frame.id = 0x100 + static_cast<uint32_t>(i);
    frame.dlc = 2;
    frame.data = {0xAB, static_cast<uint8_t>(i)};
    options.frames.push_back(frame);
  }
  auto logger = fixture::BuildLoggerFile(options);
  std::vector<uint8_t> records;
  for (const auto& frame : options.frames) {
    const auto record = fixture::CanRecord(frame);
    records.insert(records.end(), record.begin(), record.end());
  }
  const int64_t dt = logger.writer.AddDt(records);
  // Link 2 of the data group is pointed at the DT block holding the records.
  logger.writer.SetLink(logger.dg, 2, dt);
  auto image = logger.writer.Image();
  std::copy_n("UnFinMF ", 8, image.begin());
  Put16(image, 60, 0x05);  // recount the groups, fix the last DT block
  // A DT length of 24 covers only the block header, as if no record had been counted.
  Put64(image, static_cast<size_t>(dt) + 8, 24);
  // The offset skips the 24-byte block header, six 8-byte links and one more 8-byte field to reach
  // the cycle count named above.
  Put64(image, static_cast<size_t>(logger.cg) + 24 + 6 * 8 + 8, 0);
  // Bytes are cut from the end, which is inside the DT block's records.
  image.resize(image.size() - cut);
  return image;
}

TEST(MdfReader, RepairsAnUnfinalizedLoggerFile) {
  struct Case {
    size_t cut;
    uint64_t samples;
  };
  // Whole records only: a record cut by the power loss is not invented.
  const Case cases[] = {
      {0, 3}, {1, 2}, {fixture::kCanRecordBytes, 2}, {3 * fixture::kCanRecordBytes, 0}};
  // Only whole records are counted: a 1-byte cut leaves 2 of 3 records, one record's cut also
  // leaves 2, and three records' cut leaves 0.
  for (const auto& c : cases) {
    fixture::MdfLogCapture log;
    mdf::MdfReader reader(Buffer(UnfinalizedLogger(3, c.cut)));
    ASSERT_TRUE(reader.ReadEverythingButData()) << c.cut;
    EXPECT_TRUE(reader.File()->FinalizeSucceeded()) << c.cut;
    EXPECT_TRUE(reader.IsFinalized());
    mdf::IDataGroup* group = reader.DataGroup(0);
    ASSERT_NE(group, nullptr);
    // The repair wrote the recovered record count into the channel group.
    EXPECT_EQ(group->ChannelGroups()[0]->NofSamples(), c.samples) << c.cut;

    mdf::ObserverList observers;
    mdf::MakeDataGroupChannelObservers(*group, observers);
    EXPECT_TRUE(reader.ReadData(*group)) << c.cut;
    for (const auto& observer : observers) {
      if (observer && observer->Name() == "CAN_DataFrame.ID") {
        std::vector<uint32_t> ids;
        observer->GetPhysicalValues(ids);
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < c.samples; ++i) expected.push_back(0x100 + i);
        EXPECT_EQ(ids, expected) << c.cut;
      }
    }
    for (const auto& line : log.lines) {
      EXPECT_NE(line.severity, mdf::MdfLogSeverity::Error) << line.text;
    }
    // A second read does not repair again.
    EXPECT_TRUE(reader.ReadEverythingButData());
    EXPECT_EQ(group->ChannelGroups()[0]->NofSamples(), c.samples);
  }
}

TEST(MdfReader, ReadDataNeedsAGroupOfTheFile) {
  fixture::MdfLogCapture log;
  mdf::MdfReader reader(Buffer(UnfinalizedLogger(1, 0)));
  ASSERT_TRUE(reader.ReadEverythingButData());
  class ForeignGroup : public mdf::IDataGroup {
   public:
    int64_t FilePosition() const override { return 0; }
    std::string BlockType() const override { return "DG"; }
    std::vector<mdf::IChannelGroup*> ChannelGroups() const override { return {}; }
    mdf::IChannelGroup* CreateChannelGroup() override { return nullptr; }
    void ClearData() override {}
    mdf::IChannelGroup* FindParentChannelGroup(const mdf::IChannel&) const override {
      return nullptr;
    }
  } foreign;
  // Lines from the repair read are dropped so only ReadData's error is counted.
  log.lines.clear();
  // The group was not read from this file, so ReadData refuses it with one logged line.
  EXPECT_FALSE(reader.ReadData(foreign));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].function, "ReadData");
  EXPECT_EQ(log.lines[0].text.rfind("Failed to read the file information blocks. Error: ", 0), 0u);
}

TEST(MdfReader, ReadsTheRecordsOfAnMdf3DataGroup) {
  fixture::MdfLogCapture log;
  mdf::MdfReader reader(Buffer(fixture::BuildMdf3Sample().image));
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::IDataGroup* group = reader.DataGroup(0);
  ASSERT_NE(group, nullptr);
  mdf::ObserverList observers;
  mdf::MakeDataGroupChannelObservers(*group, observers);
  ASSERT_TRUE(reader.ReadData(*group));
  // Counting the matches confirms that both channels were found, not just that any found ones
  // matched.
  size_t checked = 0;
  for (const auto& observer : observers) {
    if (observer && (observer->Name() == "Speed" || observer->Name() == "Gear")) {
      EXPECT_EQ(observer->NofSamples(), observer->Name() == "Speed" ? 3u : 2u);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 2u);
  EXPECT_TRUE(log.lines.empty());
}

TEST(MdfReader, VlsdValuesOfAnMdf3FileAreRefusedUnderTheStepsName) {
  mdf::MdfReader reader(Buffer(fixture::BuildMdf3Sample().image));
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::detail::Cn4Block mime;
  mime.Type(mdf::ChannelType::VariableLength);
  mime.DataType(mdf::ChannelDataType::MimeSample);
  std::function<void(uint64_t, const std::vector<uint8_t>&)> callback =
      [](uint64_t, const std::vector<uint8_t>&) {};
  fixture::MdfLogCapture log;
  // The VLSD read of an MDF 3 group fails with one line logged under ReadVlsdData.
  EXPECT_FALSE(reader.ReadVlsdData(*reader.DataGroup(0), mime, {}, callback));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].function, "ReadVlsdData");
}

TEST(MdfReader, LoadsSampleReductionData) {
  for (const bool truncated : {false, true}) {
    auto image = MdfImage("MDF     ", 420);
    // The RD block holds 48 bytes of 7, and the SR block links to it with a sample count of 2.
    const int64_t rd =
        fixture::AppendAuxBlock(image, fixture::RawDataBlock("##RD", std::vector<uint8_t>(48, 7)));
    fixture::SrFields fields;
    fields.data = rd;
    fields.samples = 2;
    const int64_t sr = fixture::AppendAuxBlock(image, fixture::SrBlock(fields));
    // The RD length now claims 4800 data bytes that the image lacks.
    if (truncated) Put64(image, static_cast<size_t>(rd) + 8, 24 + 4800);  // data beyond the file

    MemoryStreambuf file(image);
    mdf::detail::Sr4Block reduction;
    mdf::detail::SetStreamPosition(file, sr);
    reduction.Read(file);
    mdf::MdfReader reader(Buffer(image));
    // The capture starts after the reader is built, so it counts only ReadSrData's line.
    fixture::MdfLogCapture log;
    EXPECT_EQ(reader.ReadSrData(reduction), !truncated);
    EXPECT_EQ(log.lines.size(), truncated ? 1u : 0u);
    if (truncated && !log.lines.empty()) {
      EXPECT_EQ(log.lines[0].function, "ReadSrData");
    }
  }
}

}  // namespace
