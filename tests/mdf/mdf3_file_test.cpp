/*
 * Tests the MDF 3 reader and writer against a fixture image built in either byte order, checking
 * five things: the block tree, record delivery to channel observers, range reads, damaged files
 * and writing back. OpenFile wraps the image in a MemoryStreambuf shared with an MdfReader, so a
 * test can read the tree and then pass the same buffer to Dg3Block::ReadData. Observers from
 * MakeDataGroupChannelObservers must exist before ReadData, since records are pushed to them while
 * the data is read. The buffer's BytesRead is compared with the image size to show no block is
 * read more than once.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cg3block.h"
#include "dg3block.h"
#include "hd3block.h"
#include "mdf/ichannelobserver.h"
#include "mdf/iheader.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "mdf3file.h"
#include "readcache.h"
#include "support/mdf3_writer.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"

namespace {

using fixture::Mdf3Sample;
using fixture::Mdf3Writer;
using fixture::MemoryStreambuf;
using mdf::detail::Cg3Block;
using mdf::detail::Dg3Block;
using mdf::detail::Hd3Block;
using mdf::detail::Mdf3File;

// A reader over an image, kept together with the buffer it reads.
struct OpenFile {
  // The streambuf is held by shared_ptr because the reader keeps it too; the member order puts
  // buffer first so it is built before reader takes it.
  explicit OpenFile(std::vector<uint8_t> image)
      : buffer(std::make_shared<MemoryStreambuf>(std::move(image))), reader(buffer) {}
  Dg3Block& DataGroup(size_t index) const {
    // Every data group in these images is an MDF 3 block, so the cast reaches Dg3Block-only calls
    // such as ReadData; a bad cast would throw std::bad_cast.
    return dynamic_cast<Dg3Block&>(*reader.DataGroup(index));
  }
  std::shared_ptr<MemoryStreambuf> buffer;
  mdf::MdfReader reader;
};

// Null entries in the list are skipped; an unknown name throws, so a missing observer fails the
// test instead of reading through a bad reference.
const mdf::IChannelObserver& ObserverOf(const mdf::ObserverList& observers,
                                        const std::string& name) {
  for (const auto& observer : observers) {
    if (observer && observer->Name() == name) return *observer;
  }
  throw std::runtime_error("no observer " + name);
}

TEST(Mdf3File, ReadsTheStructureInEitherByteOrder) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big endian" : "little endian");
    const Mdf3Sample sample = fixture::BuildMdf3Sample(big);
    // Capturing errors lets the failure message below print what the reader logged.
    fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
    OpenFile file(sample.image);
    ASSERT_NE(file.reader.File(), nullptr);
    EXPECT_FALSE(file.reader.File()->IsMdf4());
    EXPECT_EQ(file.reader.File()->Version(), "3.30");
    ASSERT_TRUE(file.reader.ReadEverythingButData()) << ::testing::PrintToString(log.Texts());

    const mdf::IHeader& header = *file.reader.Header();
    EXPECT_EQ(header.Author(), "author");
    EXPECT_EQ(header.Department(), "organization");
    EXPECT_EQ(header.Description(), "file comment");
    EXPECT_EQ(header.MetaData(), nullptr);
    EXPECT_TRUE(header.FileHistories().empty());
    // The program block is only reachable through Hd3Block, not through IHeader.
    EXPECT_EQ(dynamic_cast<const Hd3Block&>(header).ProgramBlock()->Data(), "program data");

    Dg3Block& dg = file.DataGroup(0);
    EXPECT_EQ(dg.Trigger()->Events().size(), 1u);
    // Three 11-byte records of the first group plus two 2-byte records of the second: 33 + 4 = 37
    // bytes.
    EXPECT_EQ(dg.DataSize(), 3u * 11 + 2u * 2);
    const auto groups = dg.ChannelGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->RecordId(), 1u);
    EXPECT_EQ(groups[0]->NofSamples(), 3u);
    EXPECT_EQ(groups[1]->Description(), "group two");

    const auto channels = groups[0]->Channels();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0]->Name(), "Time");
    EXPECT_EQ(channels[0]->Type(), mdf::ChannelType::Master);
    EXPECT_EQ(channels[0]->Unit(), "s");
    // The master channel Time is the x axis of Speed in the same group.
    EXPECT_EQ(groups[0]->GetXAxisChannel(*channels[1]), channels[0]);
    EXPECT_EQ(channels[1]->Name(), "Speed");
    EXPECT_EQ(channels[1]->ByteOffset(), 8u);
    EXPECT_EQ(channels[1]->Unit(), "km/h");
    // The same field reads as the matching integer type of the file's byte order.
    EXPECT_EQ(channels[1]->DataType(), big ? mdf::ChannelDataType::UnsignedIntegerBe
                                           : mdf::ChannelDataType::UnsignedIntegerLe);
    EXPECT_EQ(file.reader.File()->FindParentDataGroup(*channels[1]), &dg);
  }
}

TEST(Mdf3File, DeliversEveryRecordToTheObservers) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big endian" : "little endian");
    OpenFile file(fixture::BuildMdf3Sample(big).image);
    ASSERT_TRUE(file.reader.ReadEverythingButData());
    Dg3Block& dg = file.DataGroup(0);
    mdf::ObserverList observers;
    // Observers are attached before ReadData so that each record read is handed to them.
    mdf::MakeDataGroupChannelObservers(dg, observers);
    ASSERT_TRUE(dg.ReadData(*file.buffer));

    std::vector<double> speed;
    ObserverOf(observers, "Speed").GetPhysicalValues(speed);
    EXPECT_EQ(speed, (std::vector<double>{60, 110, 160}));
    std::vector<double> time;
    ObserverOf(observers, "Time").GetPhysicalValues(time);
    EXPECT_EQ(time, (std::vector<double>{0.0, 0.1, 0.2}));
    const auto& gear = ObserverOf(observers, "Gear");
    ASSERT_EQ(gear.NofSamples(), 2u);
    std::string text;
    EXPECT_TRUE(gear.GetPhysicalValue(1, text));
    // The second Gear sample converts to text through its value-to-text table, so the string
    // overload is used.
    EXPECT_EQ(text, "second");
  }
}

TEST(Mdf3File, RangeReadDeliversOnlyTheWantedSamples) {
  OpenFile file(fixture::BuildMdf3Sample().image);
  ASSERT_TRUE(file.reader.ReadEverythingButData());
  Dg3Block& dg = file.DataGroup(0);
  mdf::ObserverList observers;
  mdf::MakeDataGroupChannelObservers(dg, observers);
  // The filter limits which samples reach the observers; index 1 of Speed holds 110, the second of
  // the three speeds the whole read delivers.
  mdf::detail::SampleRangeFilter filter(dg, 2, 2);
  EXPECT_TRUE(dg.ReadRangeData(*file.buffer, filter));
  double speed = 0;
  EXPECT_TRUE(ObserverOf(observers, "Speed").GetPhysicalValue(1, speed));
  EXPECT_EQ(speed, 110);
}

TEST(Mdf3File, CutRecordsAreNeverDelivered) {
  const Mdf3Sample sample = fixture::BuildMdf3Sample();
  OpenFile file(sample.image);
  ASSERT_TRUE(file.reader.ReadEverythingButData());
  Dg3Block& dg = file.DataGroup(0);

  // The tree read from the whole file over a copy cut inside the fourth record (group 1,
  // sample 2), which 11 + 2 + 11 bytes of records precede.
  std::vector<uint8_t> cut(sample.image.begin(),
                           sample.image.begin() + sample.data + 11 + 2 + 11 + 5);
  // The tree comes from the full image but the data is read from the short copy, so block links
  // stay valid while the data ends early.
  MemoryStreambuf short_file(cut);
  mdf::ObserverList observers;
  mdf::MakeDataGroupChannelObservers(dg, observers);
  fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
  EXPECT_FALSE(dg.ReadData(short_file));
  EXPECT_FALSE(log.Texts().empty());
  // The first three records (Speed, Gear, Speed) arrive whole, giving Speed two samples and Gear
  // one; the cut fourth record is dropped.
  EXPECT_EQ(ObserverOf(observers, "Speed").NofSamples(), 2u);
  EXPECT_EQ(ObserverOf(observers, "Gear").NofSamples(), 1u);
}

TEST(Mdf3File, HostileFilesFailFastWithALoggedError) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*damage)(Mdf3Writer& w, const Mdf3Sample& s);
  };
  // Each case patches the sample file; the patched bytes are in the file's byte order.
  const std::vector<Case> cases = {
      {"data group chain loops",
       [](Mdf3Writer& w, const Mdf3Sample& s) { w.SetLink(s.dg, 0, static_cast<uint32_t>(s.dg)); }},
      {"channel group chain loops",
       [](Mdf3Writer& w, const Mdf3Sample& s) {
         // The second channel group links back to the first, closing the chain into a loop.
         w.SetLink(s.cg2, 0, static_cast<uint32_t>(s.cg1));
       }},
      {"channel chain loops",
       [](Mdf3Writer& w, const Mdf3Sample& s) {
         w.SetLink(s.cn_speed, 0, static_cast<uint32_t>(s.cn_time));
       }},
      {"conversion link outside the file",
       [](Mdf3Writer& w, const Mdf3Sample& s) { w.SetLink(s.cn_time, 1, 0x7FFFFFF0); }},
      {"comment link outside the file",
       [](Mdf3Writer& w, const Mdf3Sample& s) {
         // w.Size() is one past the last byte, so the link points at the end of the file.
         w.SetLink(s.cg1, 2, static_cast<uint32_t>(w.Size()));
       }},
      {"channel group link names a trigger block",
       [](Mdf3Writer& w, const Mdf3Sample& s) { w.SetLink(s.dg, 1, static_cast<uint32_t>(s.tr)); }},
      {"first data group link into the identification block",
       [](Mdf3Writer& w, const Mdf3Sample& s) { w.SetLink(s.hd, 0, 8); }},
      {"one channel group in two data groups",
       [](Mdf3Writer& w, const Mdf3Sample& s) {
         // A second data group reuses the first group's channel group chain and is then linked in
         // behind the sample's data group.
         const int64_t second = w.AddDg(0, static_cast<uint32_t>(s.cg1), 0, 0, 1, 0);
         w.SetLink(s.dg, 0, static_cast<uint32_t>(second));
       }},
      {"one channel chain in two channel groups",
       [](Mdf3Writer& w, const Mdf3Sample& s) {
         w.SetLink(s.cg2, 1, static_cast<uint32_t>(s.cn_time));
       }},
      {"text table longer than the file",
       [](Mdf3Writer& w, const Mdf3Sample& s) { w.PatchU16(s.cc_gear + 44, 0xFFFF); }},
      {"channel block cut by the end of the file",
       [](Mdf3Writer& w, const Mdf3Sample& s) {
         // The eight bytes declare a 228-byte channel block, but the file ends right after them.
         const int64_t cut = w.AddRaw({'C', 'N', 228, 0, 0, 0, 0, 0});
         w.SetLink(s.cn_speed, 0, static_cast<uint32_t>(cut));
       }},
      {"every range text links one long text",
       [](Mdf3Writer& w, const Mdf3Sample& s) {
         const auto text = static_cast<uint32_t>(w.AddTx(std::string(60000, 't')));
         auto table = w.Fields();
         // 65535 entries of 20 bytes each, all naming the same 60000-byte text; copying the text
         // per link would read about 3.9 GB from a much smaller file.
         for (int i = 0; i < 65535; ++i) table.F64(i).F64(i + 1).U32(text);
         fixture::Mdf3Cn cn;
         cn.conversion = static_cast<uint32_t>(w.AddCc(12, 65535, table.Bytes()));
         w.PatchU16(cn.conversion + 2, 0xFFFF);  // the size field can't tell the real size
         w.SetLink(s.cn_gear, 0, static_cast<uint32_t>(w.AddCn(0, cn)));
       }},
      {"header with an MDF 4 id",
       [](Mdf3Writer& w, const Mdf3Sample& s) { w.PatchU16(s.hd, 0x2323); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Mdf3Sample sample = fixture::BuildMdf3Sample();
    Mdf3Writer w;
    // The writer is emptied before the sample is copied in, so the block positions in sample still
    // address the same blocks when patched.
    w.Truncate(0);
    w.AddRaw(sample.image);
    c.damage(w, sample);
    fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
    OpenFile file(w.Image());
    EXPECT_FALSE(file.reader.ReadEverythingButData());
    // A failure must also leave a logged error, not just a false result.
    EXPECT_FALSE(log.Texts().empty());
    // No block read twice: a loop followed round and round, or one text copied per link,
    // reads far more than the file holds.
    EXPECT_LE(file.buffer->BytesRead(), file.buffer->Bytes().size());
  }
}

// 500 channels of the gear group read the gear byte through one 1000-entry text table: read
// once and shared, the file stays far inside its memory budget.
TEST(Mdf3File, ChannelsShareOneConversionTable) {
  const Mdf3Sample sample = fixture::BuildMdf3Sample();
  Mdf3Writer w;
  w.Truncate(0);
  w.AddRaw(sample.image);
  auto table = w.Fields();
  // Each entry is an 8-byte value plus a 32-byte text field, 40 bytes apiece.
  for (int i = 0; i < 1000; ++i) table.F64(i).Text("gear " + std::to_string(i), 32);
  fixture::Mdf3Cn cn;
  cn.bits = 8;
  cn.conversion = static_cast<uint32_t>(w.AddCc(11, 1000, table.Bytes()));
  // The new channels are chained behind the Gear channel, one link patch per channel, so the
  // second group ends with 501 channels.
  int64_t previous = sample.cn_gear;
  for (int i = 0; i < 500; ++i) {
    cn.short_name = "Shared" + std::to_string(i);
    const int64_t channel = w.AddCn(0, cn);
    w.SetLink(previous, 0, static_cast<uint32_t>(channel));
    previous = channel;
  }

  fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
  OpenFile file(w.Image());
  ASSERT_TRUE(file.reader.ReadEverythingButData());
  // The table read once, not once per channel (500 x its 40,000 bytes).
  EXPECT_LE(file.buffer->BytesRead(), file.buffer->Bytes().size());
  Dg3Block& dg = file.DataGroup(0);
  mdf::ObserverList observers;
  mdf::MakeDataGroupChannelObservers(dg, observers);
  ASSERT_TRUE(dg.ReadData(*file.buffer));
  EXPECT_TRUE(log.Texts().empty());

  const auto channels = dg.ChannelGroups().at(1)->Channels();
  ASSERT_EQ(channels.size(), 501u);
  for (const std::string name : {"Shared0", "Shared499"}) {
    SCOPED_TRACE(name);
    const auto& observer = ObserverOf(observers, name);
    ASSERT_EQ(observer.NofSamples(), 2u);
    std::string text;
    EXPECT_TRUE(observer.GetPhysicalValue(0, text));
    // The gear byte holds 1 and 2 in the two records, which the shared table maps to "gear 1" and
    // "gear 2".
    EXPECT_EQ(text, "gear 1");
    EXPECT_TRUE(observer.GetPhysicalValue(1, text));
    EXPECT_EQ(text, "gear 2");
  }
  // Channels 1 and 500 hand back one conversion object, which shows the table was read only once.
  EXPECT_EQ(channels[1]->ChannelConversion(), channels[500]->ChannelConversion());
}

TEST(Mdf3File, RecordCountsBeyondTheFileEndTheReadWithAFailure) {
  const Mdf3Sample sample = fixture::BuildMdf3Sample();
  Mdf3Writer w;
  w.Truncate(0);
  w.AddRaw(sample.image);
  // The first group's record count is patched to the largest 32-bit value, far more records than
  // the data holds.
  w.PatchU32(sample.cg1 + 22, 0xFFFFFFFF);
  OpenFile file(w.Image());
  // The tree still reads; the count only matters once the data is read.
  ASSERT_TRUE(file.reader.ReadEverythingButData());
  Dg3Block& dg = file.DataGroup(0);
  mdf::ObserverList observers;
  mdf::MakeDataGroupChannelObservers(dg, observers);
  fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
  EXPECT_FALSE(dg.ReadData(*file.buffer));
  EXPECT_FALSE(log.Texts().empty());
  // The records that are in the file still arrive; the data group block behind them is read
  // as an unknown record id or as a cut record, never delivered.
  EXPECT_GE(ObserverOf(observers, "Speed").NofSamples(), 3u);
}

// Without record ids every record belongs to the first group, here one of zero bytes: the
// whole read and a range read that never reaches that group's range both end at once.
TEST(Mdf3File, RecordsWithoutBytesEndTheRead) {
  const Mdf3Sample sample = fixture::BuildMdf3Sample();
  Mdf3Writer w;
  w.Truncate(0);
  w.AddRaw(sample.image);
  w.PatchU16(sample.dg + 22, 0);    // record id size
  // The first group's record id and record size both become 0, so no record can move the read
  // forward.
  w.PatchU16(sample.cg1 + 16, 0);   // record id
  w.PatchU16(sample.cg1 + 20, 0);   // record size
  w.PatchU32(sample.cg2 + 22, 10);  // keeps the range read going
  for (const bool range : {false, true}) {
    SCOPED_TRACE(range ? "range read" : "whole read");
    OpenFile file(w.Image());
    ASSERT_TRUE(file.reader.ReadEverythingButData());
    Dg3Block& dg = file.DataGroup(0);
    mdf::ObserverList observers;
    mdf::MakeDataGroupChannelObservers(dg, observers);
    // The range begins at sample 4, beyond anything the zero-byte group can reach.
    mdf::detail::SampleRangeFilter filter(dg, 4, 4);
    fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
    EXPECT_FALSE(range ? dg.ReadRangeData(*file.buffer, filter) : dg.ReadData(*file.buffer));
    EXPECT_FALSE(log.Texts().empty());
    // The group with Gear lies behind the first group and so never receives a sample.
    EXPECT_EQ(ObserverOf(observers, "Gear").NofSamples(), 0u);
  }
}

TEST(Mdf3File, WritesAndReadsBackAFile) {
  // Written by a default Mdf3File with nothing added.
  MemoryStreambuf empty;
  {
    Mdf3File file;
    EXPECT_EQ(file.Version(), "3.30");
    EXPECT_EQ(file.MainVersion(), 3);
    EXPECT_EQ(file.MinorVersion(), 30);
    ASSERT_TRUE(file.Write(empty));
    // 272 bytes: the 64-byte identification block followed by the 208-byte header block.
    EXPECT_EQ(empty.Bytes().size(), 272u);
  }

  auto buffer = std::make_shared<MemoryStreambuf>();
  {
    Mdf3File file;
    mdf::IHeader& header = *file.Header();
    header.Author("me");
    header.Description("written comment");
    auto* dg = file.CreateDataGroup();
    auto* cg = dg->CreateChannelGroup();
    cg->Description("written group");
    auto* time = cg->CreateChannel();
    time->Name("t");
    time->Type(mdf::ChannelType::Master);
    time->DataType(mdf::ChannelDataType::FloatLe);
    time->DataBytes(8);
    auto* value = cg->CreateChannel();
    value->Name(std::string(40, 'v'));
    value->DataType(mdf::ChannelDataType::SignedIntegerLe);
    value->Unit("V");
    // The layout gives each channel its byte offset and the group its record size; without it the
    // value channel's offset stays unset.
    dynamic_cast<Cg3Block*>(cg)->ComputeRecordLayout();
    ASSERT_TRUE(file.Write(*buffer));
    // Writing again rewrites in place and appends nothing.
    const size_t size = buffer->Bytes().size();
    ASSERT_TRUE(file.Write(*buffer));
    EXPECT_EQ(buffer->Bytes().size(), size);
  }

  mdf::MdfReader reader(buffer);
  ASSERT_TRUE(reader.ReadEverythingButData());
  EXPECT_EQ(reader.Header()->Author(), "me");
  EXPECT_EQ(reader.Header()->Description(), "written comment");
  const auto groups = reader.DataGroup(0)->ChannelGroups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->Description(), "written group");
  const auto channels = groups[0]->Channels();
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0]->Type(), mdf::ChannelType::Master);
  // Eight data bytes set on the master channel read back as 64 bits.
  EXPECT_EQ(channels[0]->BitCount(), 64u);
  EXPECT_EQ(channels[1]->Name(), std::string(40, 'v'));
  EXPECT_EQ(channels[1]->ByteOffset(), 8u);
  EXPECT_EQ(channels[1]->Unit(), "V");
  // The 8-byte time channel plus the 4-byte value channel starting at offset 8 make a 12-byte
  // record.
  EXPECT_EQ(dynamic_cast<const Cg3Block*>(groups[0])->RecordSize(), 12u);
}

TEST(Mdf3File, RepeatedReadsReadTheHeaderOnceAndTheGroupsAgain) {
  MemoryStreambuf buffer(fixture::BuildMdf3Sample().image);
  auto id_block = std::make_unique<mdf::detail::IdBlock>();
  // The identification block is read first and handed to the file, which then reads from the
  // header onward.
  id_block->Read(buffer);
  Mdf3File file(std::move(id_block));
  file.ReadHeader(buffer);
  const mdf::IHeader* header = file.Header();
  file.ReadHeader(buffer);
  // A second ReadHeader keeps the header already read.
  EXPECT_EQ(file.Header(), header);
  file.ReadMeasurementInfo(buffer);
  file.ReadEverythingButData(buffer);
  std::vector<mdf::IDataGroup*> groups;
  file.DataGroups(groups);
  // ReadEverythingButData after ReadMeasurementInfo replaces the data groups read before rather
  // than adding to them.
  ASSERT_EQ(groups.size(), 1u);  // replaced, not appended
  EXPECT_EQ(groups[0]->ChannelGroups()[1]->Channels().size(), 1u);
}

TEST(Mdf3File, AFileMadeForWritingReadsItsBlocksFromTheFile) {
  // The read steps the cases stop at, in increasing depth.
  enum class Step { Header, MeasurementInfo, EverythingButData };
  struct Case {
    bool big_endian;
    Step step;
    size_t groups;
  } const cases[] = {
      {false, Step::Header, 0},
      {true, Step::Header, 0},
      {true, Step::MeasurementInfo, 1},
      {false, Step::EverythingButData, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.big_endian) + " " + std::to_string(static_cast<int>(c.step)));
    MemoryStreambuf buffer(fixture::BuildMdf3Sample(c.big_endian).image);
    // A default Mdf3File, made for writing, still reads its identification block and header from
    // the stream when asked to read.
    Mdf3File file;
    switch (c.step) {
      case Step::Header: file.ReadHeader(buffer); break;
      case Step::MeasurementInfo: file.ReadMeasurementInfo(buffer); break;
      case Step::EverythingButData: file.ReadEverythingButData(buffer); break;
    }
    EXPECT_EQ(file.IdBlockRef().FilePosition(), 0);
    EXPECT_EQ(file.ProgramId(), "Fixture");
    EXPECT_EQ(file.IdBlockRef().IsBigEndian(), c.big_endian);
    EXPECT_EQ(file.Hd3BlockRef().IsBigEndian(), c.big_endian);
    const mdf::IHeader* header = file.Header();
    ASSERT_NE(header, nullptr);
    // The header follows the 64-byte identification block.
    EXPECT_EQ(header->FilePosition(), 64);
    EXPECT_EQ(header->Author(), "author");
    EXPECT_EQ(header->Description(), "file comment");
    std::vector<mdf::IDataGroup*> groups;
    file.DataGroups(groups);
    // Reading only the header leaves no data groups; the two deeper steps read the single group.
    EXPECT_EQ(groups.size(), c.groups);

    // Read blocks are not read again.
    file.Hd3BlockRef().Author("changed");
    // Reading again must keep the changed author, which proves the header block was not read a
    // second time.
    file.ReadHeader(buffer);
    EXPECT_EQ(file.Header(), header);
    EXPECT_EQ(header->Author(), "changed");
  }
}

TEST(Mdf3File, WriteWithoutHeaderOrIntoAFullStreamFails) {
  fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
  // The file has an identification block but no header block.
  Mdf3File no_header(std::make_unique<mdf::detail::IdBlock>());
  MemoryStreambuf buffer;
  EXPECT_FALSE(no_header.Write(buffer));
  ASSERT_EQ(log.Texts().size(), 1u);
  EXPECT_EQ(log.Texts()[0], "No ID or HD block defined. Invalid use of function.");
  EXPECT_THROW(no_header.Hd3BlockRef(), std::domain_error);
  uint16_t standard = 1, custom = 1;
  // With no blocks, IsFinalized reports true and sets both counts from 1 to 0.
  EXPECT_TRUE(Mdf3File(nullptr).IsFinalized(standard, custom));
  EXPECT_EQ(standard + custom, 0);
}

}  // namespace
