// A logger file that also carries attachments, a hierarchy, an event and a sample reduction
// reads through the reader with every reference resolved.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cg4block.h"
#include "mdf/iattachment.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelhierarchy.h"
#include "mdf/idatagroup.h"
#include "mdf/ievent.h"
#include "mdf/iheader.h"
#include "mdf/mdffile.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_writer.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"

namespace {

// Appends a fixture-built block and returns its position, which other blocks then link to.
int64_t Add(fixture::Mdf4Writer& writer, const fixture::AuxBlock& block) {
  return writer.AddBlock(block.id, block.links, block.data);
}

TEST(AuxBlocks, LoggerFileWithAuxiliaryBlocksReadsWhole) {
  fixture::LoggerOptions options;
  // Two frames give the channel group the two samples checked below.
  options.frames = {{0.1, 1, 0x100, false, 2, {1, 2}}, {0.2, 2, 0x200, false, 1, {3}}};
  auto file = fixture::BuildLoggerFile(options);
  fixture::Mdf4Writer& w = file.writer;

  std::vector<uint8_t> content(3000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 / 5);
  fixture::AtFields plain;
  plain.file_name = w.AddTx("plain.bin");
  plain.flags = 0x05;
  plain.md5 = fixture::Md5Of(content);
  plain.original_size = content.size();
  plain.embedded = content;
  // packed copies plain's MD5 and original size, so both attachments must export to the same
  // bytes.
  fixture::AtFields packed = plain;
  packed.file_name = w.AddTx("packed.bin");
  packed.flags = 0x07;
  packed.embedded = fixture::ZlibStream(content);
  // The second attachment is added first so the first one's next link can point at it; header link
  // 3 then starts the chain.
  const int64_t at2 = Add(w, fixture::AtBlock(packed));
  plain.next = at2;
  const int64_t at1 = Add(w, fixture::AtBlock(plain));
  w.SetLink(file.hd, 3, at1);

  fixture::ChFields ch;
  ch.name = w.AddTx("bus");
  ch.elements = {{file.dg, file.cg, file.channels[0]}};
  // Header link 2 holds the hierarchy, whose single element names the data group, channel group
  // and first channel.
  w.SetLink(file.hd, 2, Add(w, fixture::ChBlock(ch)));

  fixture::EvFields ev;
  ev.name = w.AddTx("start");
  ev.scopes = {file.cg};
  // The event refers to the compressed attachment, which is second in the header's list, hence
  // attachments[1] below.
  ev.attachments = {at2};
  w.SetLink(file.hd, 4, Add(w, fixture::EvBlock(ev)));

  fixture::SrFields sr;
  // Three CAN records of zeros with one sample, linked from the channel group's link 4.
  sr.data = w.AddBlock("##RD", {}, std::vector<uint8_t>(3 * fixture::kCanRecordBytes, 0));
  sr.samples = 1;
  w.SetLink(file.cg, 4, Add(w, fixture::SrBlock(sr)));

  mdf::MdfReader reader(std::make_shared<fixture::MemoryStreambuf>(w.Image()));
  ASSERT_TRUE(reader.ReadEverythingButData());
  const mdf::IHeader* header = reader.File()->Header();
  ASSERT_NE(header, nullptr);
  const auto groups = header->DataGroups();
  ASSERT_EQ(groups.size(), 1u);
  const mdf::IChannelGroup* group = groups[0]->ChannelGroups().at(0);
  EXPECT_EQ(group->NofSamples(), 2u);

  const auto attachments = header->Attachments();
  ASSERT_EQ(attachments.size(), 2u);
  for (const mdf::IAttachment* attachment : attachments) {
    SCOPED_TRACE(attachment->FileName());
    fixture::MemoryStreambuf out;
    // The packed attachment is inflated on export, so both must match the raw content.
    EXPECT_TRUE(reader.ExportAttachmentData(*attachment, out));
    EXPECT_EQ(out.Bytes(), content);
    EXPECT_EQ(attachment->Md5(), mdf::detail::BytesToHexText(fixture::Md5Of(content)));
  }

  const auto hierarchies = header->ChannelHierarchies();
  ASSERT_EQ(hierarchies.size(), 1u);
  EXPECT_EQ(hierarchies[0]->Name(), "bus");
  ASSERT_EQ(hierarchies[0]->ElementLinks().size(), 1u);
  EXPECT_EQ(hierarchies[0]->ElementLinks()[0].data_group, groups[0]);
  EXPECT_EQ(hierarchies[0]->ElementLinks()[0].channel_group, group);
  EXPECT_EQ(hierarchies[0]->ElementLinks()[0].channel, group->Channels().at(0));

  const auto events = header->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), "start");
  ASSERT_EQ(events[0]->Scopes().size(), 1u);
  // Scopes come back as base pointers; the cast exposes the file position to compare with the
  // channel group's.
  EXPECT_EQ(static_cast<const mdf::detail::MdfBlock*>(events[0]->Scopes()[0])->FilePosition(),
            file.cg);
  ASSERT_EQ(events[0]->Attachments().size(), 1u);
  EXPECT_EQ(events[0]->Attachments()[0], attachments[1]);

  const auto* cg4 = dynamic_cast<const mdf::detail::Cg4Block*>(group);
  ASSERT_NE(cg4, nullptr);
  ASSERT_EQ(cg4->Sr4List().size(), 1u);
  EXPECT_EQ(cg4->Sr4List()[0]->NofSamples(), 1u);
  // Reading the samples loads the reduction data first.
  EXPECT_TRUE(reader.ReadData(*groups[0]));
  // The loaded reduction data has the full size of the RD block's three records.
  EXPECT_EQ(cg4->Sr4List()[0]->ReductionData().size(), 3 * fixture::kCanRecordBytes);
}

// Reduction data the file cannot hold fails the data read, with a logged error.
TEST(AuxBlocks, BrokenSampleReductionFailsTheDataRead) {
  auto file = fixture::BuildLoggerFile();
  fixture::Mdf4Writer& w = file.writer;
  fixture::SrFields sr;
  // The block declares a length of 1 << 40 bytes while only 8 data bytes exist, so the reduction
  // data cannot be read.
  sr.data = w.AddBlockWithLength("##RD", {}, std::vector<uint8_t>(8, 0), 1ULL << 40, 0);
  w.SetLink(file.cg, 4, Add(w, fixture::SrBlock(sr)));
  fixture::MdfLogCapture log;
  {
    mdf::MdfReader reader(std::make_shared<fixture::MemoryStreambuf>(w.Image()));
    ASSERT_TRUE(reader.ReadEverythingButData());
    EXPECT_FALSE(reader.ReadData(*reader.File()->Header()->DataGroups().at(0)));
  }
  const std::vector<std::string> errors = log.Texts();
  ASSERT_FALSE(errors.empty());
  // The first logged error must name the sample reduction.
  EXPECT_NE(errors[0].find("sample reduction"), std::string::npos) << errors[0];
}

// References among events and hierarchies that lead back on themselves are harmless: the
// file opens and its samples read, with a warning and no error.
TEST(AuxBlocks, ReferenceLoopsDoNotCostTheFile) {
  struct Case {
    const char* what;
    // Each case is a capture-free lambda converted to this function pointer; it rewires links
    // after the ordinary event and hierarchy chains are built.
    void (*link)(fixture::LoggerFile& file, int64_t first_ev, int64_t second_ev, int64_t first_ch,
                 int64_t second_ch);
  } const cases[] = {
      {"event is its own parent",
       [](auto& f, int64_t ev, int64_t, int64_t, int64_t) { f.writer.SetLink(ev, 1, ev); }},
      {"event begins its own range",
       [](auto& f, int64_t ev, int64_t, int64_t, int64_t) { f.writer.SetLink(ev, 2, ev); }},
      {"events are each other's parents",
       [](auto& f, int64_t ev1, int64_t ev2, int64_t, int64_t) {
         f.writer.SetLink(ev1, 1, ev2);
         f.writer.SetLink(ev2, 1, ev1);
       }},
      {"hierarchy is its own child",
       [](auto& f, int64_t, int64_t, int64_t ch, int64_t) { f.writer.SetLink(ch, 1, ch); }},
      {"hierarchies share a child",
       [](auto& f, int64_t, int64_t, int64_t ch1, int64_t ch2) {
         // One child block linked from both hierarchies, so it is reached twice.
         const auto child = fixture::ChBlock({});
         const int64_t shared = f.writer.AddBlock(child.id, child.links, child.data);
         f.writer.SetLink(ch1, 1, shared);
         f.writer.SetLink(ch2, 1, shared);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::LoggerOptions options;
    options.frames = {{0.1, 1, 0x100, false, 2, {1, 2}}, {0.2, 2, 0x200, false, 1, {3}}};
    auto file = fixture::BuildLoggerFile(options);
    fixture::Mdf4Writer& w = file.writer;
    // The second blocks are added first so the first ones can link to them through next.
    const int64_t second_ev = Add(w, fixture::EvBlock({}));
    fixture::EvFields first_ev_fields;
    first_ev_fields.next = second_ev;
    const int64_t first_ev = Add(w, fixture::EvBlock(first_ev_fields));
    w.SetLink(file.hd, 4, first_ev);
    const int64_t second_ch = Add(w, fixture::ChBlock({}));
    fixture::ChFields first_ch_fields;
    first_ch_fields.next = second_ch;
    const int64_t first_ch = Add(w, fixture::ChBlock(first_ch_fields));
    w.SetLink(file.hd, 2, first_ch);
    // The loop-making links are applied last, over an otherwise valid file.
    c.link(file, first_ev, second_ev, first_ch, second_ch);

    fixture::MdfLogCapture log;
    {
      mdf::MdfReader reader(std::make_shared<fixture::MemoryStreambuf>(w.Image()));
      EXPECT_TRUE(reader.ReadEverythingButData());
      const mdf::IHeader* header = reader.File()->Header();
      EXPECT_EQ(header->Events().size(), 2u);
      EXPECT_EQ(header->ChannelHierarchies().size(), 2u);
      mdf::IDataGroup* group = header->DataGroups().at(0);
      EXPECT_TRUE(reader.ReadData(*group));
      EXPECT_EQ(group->ChannelGroups().at(0)->NofSamples(), 2u);
    }
    // Each loop case must cost exactly one warning and no error.
    EXPECT_EQ(log.Texts(mdf::MdfLogSeverity::Warning).size(), 1u);
    EXPECT_EQ(log.Texts(mdf::MdfLogSeverity::Error).size(), 0u);
  }
}

}  // namespace
