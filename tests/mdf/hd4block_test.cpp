/*
 * Checks how the header block reads, indexes, writes and repairs a whole file tree. ReadTree does
 * what the file object does, in the order the steps need: the header at byte 64, then its
 * measurement info, then everything but the data. It turns any exception into its message, so a
 * case can assert an empty string or search the text. Images come from the fixture writers, mostly
 * a logger file that a case then changes one link at a time, and MemoryStreambuf counts the bytes
 * read so tests can bound the work done.
 */
#include "hd4block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mdf/iattachment.h"
#include "mdf/ievent.h"
#include "mdf/imetadata.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "mdf/metaproperty.h"
#include "support/hostile_logger_writer.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf4_writer.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"
#include "support/peak_memory.h"

namespace {

using fixture::CgFields;
using fixture::CnFields;
using fixture::CnLinks;
using fixture::Mdf4Writer;
using mdf::detail::Hd4Block;
using mdf::detail::SetStreamPosition;

// Reads the whole structure the way the file object does; returns the error text, if any.
std::string ReadTree(fixture::MemoryStreambuf& buffer, Hd4Block& hd) {
  try {
    // Each step builds on the one before: the header must be read before its measurement info, and
    // that before the rest of the tree.
    SetStreamPosition(buffer, 64);
    hd.Read(buffer);
    hd.ReadMeasurementInfo(buffer);
    hd.ReadEverythingButData(buffer);
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

// Wraps the image in a fresh buffer; callers that check BytesRead build their own buffer and use
// the overload above.
std::string ReadTree(const std::vector<uint8_t>& image, Hd4Block& hd) {
  fixture::MemoryStreambuf buffer(image);
  return ReadTree(buffer, hd);
}

std::vector<std::string> Names(const std::vector<mdf::IChannel*>& channels) {
  std::vector<std::string> names;
  for (const auto* channel : channels) names.push_back(channel->Name());
  return names;
}

TEST(Hd4Block, ReadsTheLoggerFileTree) {
  fixture::LoggerOptions options;
  options.frames = {{0.5, 1, 0x123, false, 2, {0xAA, 0xBB}}, {0.75, 2, 0x1ABCDEF, true, 8, {}}};
  auto file = fixture::BuildLoggerFile(options);
  Hd4Block hd;
  ASSERT_EQ(ReadTree(file.writer.Image(), hd), "");

  EXPECT_EQ(hd.StartTime(), 1700000000000000000ULL);
  ASSERT_EQ(hd.FileHistories().size(), 1u);
  const mdf::IMetaData* history = hd.FileHistories()[0]->MetaData();
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->ElementText("tool_id"), VANDREL_LOGGER_ID);

  const mdf::IMetaData* comment = hd.MetaData();
  ASSERT_NE(comment, nullptr);
  const auto properties = comment->CommonProperties();
  ASSERT_EQ(properties.size(), 1u);
  std::vector<std::string> children;
  for (const auto& child : properties[0].Properties()) {
    children.push_back(child.Name() + "=" + child.Value<std::string>());
  }
  // The header comment holds one common property, and these name=value pairs are its three
  // children.
  EXPECT_EQ(children, (std::vector<std::string>{"serial number=12345678", "session=3", "split=7"}));

  ASSERT_EQ(hd.DataGroups().size(), 1u);
  const auto groups = hd.DataGroups()[0]->ChannelGroups();
  ASSERT_EQ(groups.size(), 1u);
  const mdf::IChannelGroup& group = *groups[0];
  EXPECT_EQ(group.NofSamples(), 2u);
  EXPECT_EQ(group.Name(), "CAN_DataFrame");
  EXPECT_EQ(group.Flags(), mdf::ChannelGroupFlag::BusEvent);
  ASSERT_NE(group.SourceInformation(), nullptr);
  EXPECT_EQ(group.SourceInformation()->Bus(), mdf::BusType::Can);
  EXPECT_EQ(Names(group.Channels()),
            (std::vector<std::string>{"Timestamp", "CAN_DataFrame", "CAN_DataFrame.BusChannel",
                                      "CAN_DataFrame.ID", "CAN_DataFrame.IDE", "CAN_DataFrame.DLC",
                                      "CAN_DataFrame.DataLength", "CAN_DataFrame.DataBytes"}));
  const mdf::IChannel* time = group.Channels()[0];
  EXPECT_EQ(time->Type(), mdf::ChannelType::Master);
  EXPECT_EQ(time->Unit(), "s");
  // The ID channel's x axis is the master Timestamp channel.
  EXPECT_EQ(group.GetXAxisChannel(*group.Channels()[3]), time);
  const mdf::IChannel* ide = group.Channels()[4];
  EXPECT_EQ(ide->ByteOffset(), 12u);
  EXPECT_EQ(ide->BitOffset(), 7u);
  EXPECT_EQ(ide->BitCount(), 1u);

  // Position 0 names no block; a composition member's position finds the very channel object of
  // the group, and 64 finds the header itself.
  EXPECT_EQ(hd.Find(0), nullptr);
  EXPECT_EQ(hd.Find(file.compositions[1]),
            dynamic_cast<const mdf::detail::MdfBlock*>(group.Channels()[3]));
  EXPECT_EQ(hd.Find(64), &hd);
}

// Data links resolve to the VLSD group that carries a channel's values or to a length channel.
TEST(Hd4Block, ResolvesDataLinks) {
  Mdf4Writer w("VL");
  const int64_t hd = w.AddHd({0, 0, 0, 0, 0, 0});
  CgFields vlsd_fields;
  // Record id 2 is what a VLSD channel of the owner group must report.
  vlsd_fields.record_id = 2;
  vlsd_fields.flags = mdf::ChannelGroupFlag::VlsdChannel;
  const int64_t vlsd_group = w.AddCg(0, 0, 0, 0, 0, vlsd_fields);

  // Built from the end of the chain so each channel can link the next: length, bytes, fixed, text.
  CnLinks length_links;
  length_links.name = w.AddTx("length");
  const int64_t length = w.AddCn(length_links, {});
  CnLinks bytes_links;
  bytes_links.name = w.AddTx("bytes");
  bytes_links.next = length;
  bytes_links.data = length;
  CnFields bytes_fields;
  bytes_fields.type = 5;
  // With type 5 and a data link to a channel, bytes takes that channel as its LengthChannel.
  const int64_t bytes = w.AddCn(bytes_links, bytes_fields);
  CnLinks fixed_links;
  fixed_links.name = w.AddTx("fixed");
  fixed_links.next = bytes;
  fixed_links.data = vlsd_group;
  const int64_t fixed = w.AddCn(fixed_links, {});
  CnLinks text_links;
  text_links.name = w.AddTx("text");
  text_links.next = fixed;
  text_links.data = vlsd_group;
  CnFields text_fields;
  text_fields.type = 1;
  // text has type 1, the kind the check's message calls a VLSD channel; fixed keeps type 0 with
  // the same data link and so gets no record id.
  const int64_t text = w.AddCn(text_links, text_fields);
  CgFields owner_fields;
  owner_fields.record_id = 1;
  const int64_t owner = w.AddCg(vlsd_group, text, 0, 0, 0, owner_fields);
  // Link 0 of the header names the first data group.
  w.SetLink(hd, 0, w.AddDg(0, owner, 0, 0, 1));

  Hd4Block header;
  ASSERT_EQ(ReadTree(w.Image(), header), "");
  const auto channels = header.DataGroups()[0]->ChannelGroups()[0]->Channels();
  ASSERT_EQ(Names(channels), (std::vector<std::string>{"text", "fixed", "bytes", "length"}));
  EXPECT_EQ(channels[0]->VlsdRecordId(), 2u);
  EXPECT_EQ(channels[1]->VlsdRecordId(), 0u) << "only VLSD channels take the group's id";
  const auto* mlsd = dynamic_cast<const mdf::detail::Cn4Block*>(channels[2]);
  EXPECT_EQ(mlsd->LengthChannel(), dynamic_cast<const mdf::detail::Cn4Block*>(channels[3]));
}

// A header that counts the searches of its tree.
class SearchCountingHeader : public Hd4Block {
 public:
  // Counts each Find call on the header so the linked and unlinked reads can be compared; the
  // counter is mutable because Find is const.
  mdf::detail::MdfBlock* Find(int64_t position) const override {
    ++searches;
    return Hd4Block::Find(position);
  }
  mutable size_t searches = 0;
};

// Every link resolves through one index of the tree: tens of thousands of channel data links,
// hierarchy elements and event references, each naming a block far along the tree or none,
// cost about what reading the same blocks with empty links costs.
TEST(Hd4Block, ManyLinksResolveInLinearTime) {
  // Three chains of 20,000 blocks each: channels, hierarchies and events.
  constexpr int kMany = 20000;
  const auto build = [](bool linked) {
    auto file = fixture::BuildLoggerFile();
    Mdf4Writer& w = file.writer;
    const int64_t stray = w.AddTx("no block of the tree");
    // Unlinked builds write 0 where the linked ones write a position, so both images have the same
    // blocks and sizes and differ only in link values.
    const auto link = [linked](int64_t position) { return linked ? position : 0; };
    // Built from the end of each chain: every block links the one built before it.
    int64_t channel = 0;
    int64_t hierarchy = 0;
    int64_t event = 0;
    for (int i = 0; i < kMany; ++i) {
      CnLinks links;
      links.next = channel;
      links.data = link(channel);  // the next channel of the chain holds this one's lengths
      CnFields fields;
      fields.type = 5;
      channel = w.AddCn(links, fields);
      fixture::ChFields ch_fields;
      ch_fields.next = hierarchy;
      // One element naming the data group, the channel group and a TX block outside the tree; the
      // last must resolve to no channel.
      ch_fields.elements = {{link(file.dg), link(file.cg), link(stray)}};
      const auto ch = fixture::ChBlock(ch_fields);
      hierarchy = w.AddBlock(ch.id, ch.links, ch.data);
      fixture::EvFields ev_fields;
      ev_fields.next = event;
      // Each event's parent is the event built before it, which is the next one along the chain.
      ev_fields.parent = link(event);
      ev_fields.scopes = {link(stray)};
      ev_fields.attachments = {link(stray)};
      const auto ev = fixture::EvBlock(ev_fields);
      event = w.AddBlock(ev.id, ev.links, ev.data);
    }
    // Hooks the chains on: the extra channels behind the logger's last channel, hierarchies at
    // header link 2, events at link 4.
    w.SetLink(file.channels.back(), 0, channel);
    w.SetLink(file.hd, 2, hierarchy);
    w.SetLink(file.hd, 4, event);
    return w.Image();
  };
  // Returns the bytes read.
  const auto read = [](const std::vector<uint8_t>& image, SearchCountingHeader& hd) {
    fixture::MemoryStreambuf buffer(image);
    EXPECT_EQ(ReadTree(buffer, hd), "");
    // BytesRead counts everything reading the tree took from the buffer.
    return buffer.BytesRead();
  };
  SearchCountingHeader unlinked;
  const uint64_t unlinked_bytes = read(build(false), unlinked);
  SearchCountingHeader hd;
  const uint64_t linked_bytes = read(build(true), hd);
  // A link reads at most the id of the block it names, never the block again, and no link
  // searches the tree of 60,000 blocks.
  constexpr uint64_t kLinks = 7 * kMany;  // per round: a data link, 3 elements, 3 references
  // With 140,000 links, each may add at most 4 bytes of reading, 560,000 in all, for the id of the
  // block it names.
  EXPECT_LE(linked_bytes, unlinked_bytes + 4 * kLinks);
  // Equal counts mean no link was resolved by a Find search.
  EXPECT_EQ(hd.searches, unlinked.searches);

  const auto channels = hd.DataGroups()[0]->ChannelGroups()[0]->Channels();
  ASSERT_GE(channels.size(), static_cast<size_t>(kMany));
  const auto* first_extra =
      dynamic_cast<const mdf::detail::Cn4Block*>(channels[channels.size() - kMany]);
  ASSERT_NE(first_extra, nullptr);
  // The first extra channel was built last; its data link names the channel built before it, which
  // follows it in the chain.
  EXPECT_EQ(first_extra->LengthChannel(), channels[channels.size() - kMany + 1]);
  const auto hierarchies = hd.ChannelHierarchies();
  ASSERT_EQ(hierarchies.size(), static_cast<size_t>(kMany));
  ASSERT_EQ(hierarchies.back()->ElementLinks().size(), 1u);
  EXPECT_EQ(hierarchies.back()->ElementLinks()[0].channel_group,
            hd.DataGroups()[0]->ChannelGroups()[0]);
  EXPECT_EQ(hierarchies.back()->ElementLinks()[0].channel, nullptr);
  const auto events = hd.Events();
  ASSERT_EQ(events.size(), static_cast<size_t>(kMany));
  EXPECT_EQ(events[0]->ParentEvent(), events[1]);
  // Unresolvable scope and attachment links stay as null entries rather than being dropped.
  EXPECT_EQ(events[0]->Scopes(), std::vector<const void*>{nullptr});
  EXPECT_EQ(events[0]->Attachments(), std::vector<const mdf::IAttachment*>{nullptr});
}

TEST(Hd4Block, WritesAndReadsBackItsFields) {
  fixture::MemoryStreambuf buffer(std::vector<uint8_t>(64, 0));
  Hd4Block hd;
  hd.StartTime(uint64_t{1234567890123456789});
  hd.StartAngle(1.5);
  hd.Author("tester");
  hd.RecorderFileIndex(-42);
  hd.Description("a drive");
  auto* dg = hd.CreateDataGroup();
  dg->CreateChannelGroup()->CreateChannel("speed");
  // Write returns 104 bytes, a 24-byte header, six 8-byte links and 32 data bytes, placed at 64
  // behind the 64 zero bytes already in the buffer.
  EXPECT_EQ(hd.Write(buffer), 104u);
  EXPECT_EQ(hd.FilePosition(), 64);
  EXPECT_EQ(hd.Links().size(), 6u);

  Hd4Block read;
  SetStreamPosition(buffer, 64);
  EXPECT_EQ(read.Read(buffer), 104u);
  read.ReadMeasurementInfo(buffer);
  read.ReadEverythingButData(buffer);
  EXPECT_EQ(read.StartTime(), 1234567890123456789u);
  EXPECT_EQ(read.StartAngle(), std::optional<double>(1.5));
  // StartDistance was never set, so it reads back empty while StartAngle comes back set.
  EXPECT_FALSE(read.StartDistance().has_value());
  EXPECT_EQ(read.Author(), "tester");
  EXPECT_EQ(read.RecorderFileIndex(), -42);
  EXPECT_EQ(read.Description(), "a drive");
  ASSERT_EQ(read.DataGroups().size(), 1u);
  EXPECT_EQ(Names(read.DataGroups()[0]->ChannelGroups()[0]->Channels()),
            (std::vector<std::string>{"speed"}));
  ASSERT_NE(read.LastDataGroup(), nullptr);
}

// The description is the comment's summary: the text of a plain comment, the TX element of an
// XML one, cut after 40 characters; reading it never logs an error.
TEST(Hd4Block, DescriptionIsTheCommentSummary) {
  // 45 characters, five beyond the limit, so the summary is the first 40 plus " ...".
  const std::string long_text(45, 'd');
  const std::string cut = long_text.substr(0, 40) + " ...";
  struct Case {
    const char* what;
    bool xml;
    std::string comment, description;
  } const cases[] = {
      {"plain text", false, "  a plain note ", "a plain note"},
      {"long plain text", false, long_text, cut},
      {"XML", true, "<HDcomment><TX>an XML note</TX></HDcomment>", "an XML note"},
      {"long XML", true, "<HDcomment><TX>" + long_text + "</TX></HDcomment>", cut},
      {"XML without TX", true, "<HDcomment><common_properties/></HDcomment>", ""},
  };
  for (const auto& c : cases) {
    auto file = fixture::BuildLoggerFile();
    // The comment is a TX block or an MD block, hung on header link 5.
    const int64_t comment = c.xml ? file.writer.AddMd(c.comment) : file.writer.AddTx(c.comment);
    file.writer.SetLink(file.hd, 5, comment);
    Hd4Block hd;
    ASSERT_EQ(ReadTree(file.writer.Image(), hd), "") << c.what;
    // Capturing starts after the tree is read, so only what Description logs is checked.
    fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
    EXPECT_EQ(hd.Description(), c.description) << c.what;
    EXPECT_TRUE(log.lines.empty()) << c.what;
  }

  Hd4Block written;
  // A description set directly is cut the same way; a header without one gives an empty string.
  written.Description(long_text);
  EXPECT_EQ(written.Description(), cut);
  Hd4Block empty;
  EXPECT_EQ(empty.Description(), "");
}

// Blocks at one position (a comment shared by a hierarchy and an attachment) are searched
// in the order data groups, file histories, hierarchies, attachments, events.
TEST(Hd4Block, FindSearchesHierarchiesBeforeAttachments) {
  auto file = fixture::BuildLoggerFile();
  Mdf4Writer& w = file.writer;
  const int64_t note = w.AddTx("shared note");
  fixture::AtFields at_fields;
  at_fields.flags = 1;
  at_fields.comment = note;
  const auto at = fixture::AtBlock(at_fields);
  // Attachment at header link 3, hierarchy at link 2, both commented by the same TX block.
  w.SetLink(file.hd, 3, w.AddBlock(at.id, at.links, at.data));
  fixture::ChFields ch_fields;
  ch_fields.comment = note;
  const auto ch = fixture::ChBlock(ch_fields);
  w.SetLink(file.hd, 2, w.AddBlock(ch.id, ch.links, ch.data));

  Hd4Block hd;
  ASSERT_EQ(ReadTree(w.Image(), hd), "");
  ASSERT_EQ(hd.ChannelHierarchies().size(), 1u);
  const auto* hierarchy = dynamic_cast<const mdf::detail::MdfBlock*>(hd.ChannelHierarchies()[0]);
  ASSERT_NE(hierarchy->Comment(), nullptr);
  // Find must return the hierarchy's comment, though the attachment holds the same note.
  EXPECT_EQ(hd.Find(note), hierarchy->Comment());
}

// An attachment whose file is missing is reported after everything else is written: the
// measurement data reaches the file.
TEST(Hd4Block, LostAttachmentDoesNotCostTheDataGroups) {
  fixture::MemoryStreambuf buffer(std::vector<uint8_t>(64, 0));
  Hd4Block hd;
  // The named file does not exist, so Write throws for it.
  hd.CreateAttachment()->FileName(std::string(VANDREL_TEST_TMPDIR) + "/no_such_attachment.bin");
  hd.CreateChannelHierarchy()->Name("tree");
  hd.CreateEvent()->Name("start");
  hd.CreateDataGroup()->CreateChannelGroup()->CreateChannel("speed");
  // Write throws, but only after the hierarchy, event and data group are on disk, as the read
  // below shows.
  EXPECT_THROW(hd.Write(buffer), std::runtime_error);

  Hd4Block read;
  ASSERT_EQ(ReadTree(buffer.Bytes(), read), "");
  // The lost attachment leaves no block behind in the file.
  EXPECT_TRUE(read.Attachments().empty());
  ASSERT_EQ(read.ChannelHierarchies().size(), 1u);
  ASSERT_EQ(read.Events().size(), 1u);
  ASSERT_EQ(read.DataGroups().size(), 1u);
  EXPECT_EQ(Names(read.DataGroups()[0]->ChannelGroups()[0]->Channels()),
            (std::vector<std::string>{"speed"}));
}

TEST(Hd4Block, TimeSourceAndFlagRows) {
  struct Case {
    uint8_t time_class, flags;
    const char *source, *flags_text;
  } const cases[] = {{16, 3, "NTP/PTP", "0x03"},
                     {3, 0, "<none>", "0x00"},
                     {0, 0x80, "PC Time", "0x80"},
                     {10, 1, "External", "0x01"}};
  for (const auto& c : cases) {
    Mdf4Writer w("VL");
    fixture::HdFields fields;
    fields.time_class = c.time_class;
    fields.flags = c.flags;
    w.AddHd({0, 0, 0, 0, 0, 0}, fields);
    Hd4Block hd;
    ASSERT_EQ(ReadTree(w.Image(), hd), "");
    mdf::PropertyList rows;
    hd.ListProperties(rows);
    std::string source = "<none>", flags;
    for (const auto& row : rows) {
      if (row.label == "Time Source") source = row.value;
      if (row.label == "Flags") flags = row.value;
    }
    EXPECT_EQ(source, c.source);
    // Flags show as two hex digits with a 0x prefix.
    EXPECT_EQ(flags, c.flags_text);
  }
}

// Attachments and events hang off the header; a channel's attachment link names one of them.
TEST(Hd4Block, ReadsAttachmentsAndEvents) {
  auto file = fixture::BuildLoggerFile();
  Mdf4Writer& w = file.writer;
  fixture::AtFields at_fields;
  at_fields.flags = 1;
  at_fields.embedded = {1, 2, 3};
  at_fields.original_size = 3;
  at_fields.file_name = w.AddTx("notes.txt");
  const auto at = fixture::AtBlock(at_fields);
  const int64_t attachment = w.AddBlock(at.id, at.links, at.data);
  w.SetLink(file.hd, 3, attachment);
  const auto ev = fixture::EvBlock({});
  const int64_t second = w.AddBlock(ev.id, ev.links, ev.data);
  // second is written before first so first's next link, link 0, can name it.
  const int64_t first = w.AddBlock(ev.id, ev.links, ev.data);
  w.SetLink(first, 0, second);
  w.SetLink(file.hd, 4, first);
  CnLinks links;
  links.name = w.AddTx("with attachment");
  links.attachments = {attachment};
  const int64_t channel = w.AddCn(links, {});
  // The new channel goes behind channels[1], so it comes out last among the group's channels.
  w.SetLink(file.channels[1], 0, channel);

  Hd4Block hd;
  ASSERT_EQ(ReadTree(w.Image(), hd), "");
  ASSERT_EQ(hd.Attachments().size(), 1u);
  EXPECT_EQ(hd.Attachments()[0]->FileName(), "notes.txt");
  ASSERT_EQ(hd.Events().size(), 2u);
  EXPECT_EQ(hd.Events()[1]->FilePosition(), second);
  EXPECT_EQ(hd.Find(second), dynamic_cast<mdf::detail::MdfBlock*>(hd.Events()[1]));
  const auto channels = hd.DataGroups()[0]->ChannelGroups()[0]->Channels();
  const mdf::IChannel* with_attachment = channels.back();
  ASSERT_EQ(with_attachment->AttachmentReferences().size(), 1u);
  // The channel's reference is the header's own attachment object.
  EXPECT_EQ(with_attachment->AttachmentReferences()[0], hd.Attachments()[0]);
}

// Every broken variant of the logger file ends in one logged error of the reading step,
// quickly, never in a loop.
TEST(Hd4Block, HostileTreesFailWithALoggedError) {
  struct Case {
    const char* what;
    void (*breaks)(fixture::LoggerFile& file);
  } const cases[] = {
      {"data groups loop", [](auto& f) { f.writer.SetLink(f.dg, 0, f.dg); }},
      {"channel groups loop", [](auto& f) { f.writer.SetLink(f.cg, 0, f.cg); }},
      {"channels loop", [](auto& f) { f.writer.SetLink(f.channels[1], 0, f.channels[0]); }},
      {"members loop", [](auto& f) { f.writer.SetLink(f.compositions[2], 0, f.compositions[0]); }},
      {"file histories loop", [](auto& f) { f.writer.SetLink(f.fh, 0, f.fh); }},
      {"data group outside the file", [](auto& f) { f.writer.SetLink(f.hd, 0, 1LL << 40); }},
      {"data group link names a channel group", [](auto& f) { f.writer.SetLink(f.hd, 0, f.cg); }},
      {"channel group link names a DT block", [](auto& f) { f.writer.SetLink(f.dg, 1, f.dt); }},
      {"channel link names the header", [](auto& f) { f.writer.SetLink(f.cg, 1, f.hd); }},
      {"huge link count", [](auto& f) { f.writer.PatchU64(f.cg + 16, 1ULL << 61); }},
      {"file cut inside a channel", [](auto& f) { f.writer.Truncate(f.channels[0] + 40); }},
  };
  for (const auto& c : cases) {
    auto file = fixture::BuildLoggerFile();
    c.breaks(file);
    fixture::MdfLogCapture log;
    const auto buffer = std::make_shared<fixture::MemoryStreambuf>(file.writer.Image());
    const uint64_t peak_before = fixture::PeakResidentBytes();
    {
      mdf::MdfReader reader(buffer);
      // ReadEverythingButData reports the failure by returning false; the error text goes to the
      // log.
      EXPECT_FALSE(reader.ReadEverythingButData()) << c.what;
    }
    EXPECT_EQ(log.Texts(mdf::MdfLogSeverity::Error).size(), 1u) << c.what;
    // No loop followed round (each block read once at most), nothing sized by the claims.
    EXPECT_LE(buffer->BytesRead(), buffer->Bytes().size()) << c.what;
    // The 16 MiB bound on growth of the peak resident size rules out any allocation sized by a
    // claimed count.
    EXPECT_LT(fixture::PeakResidentBytes() - peak_before, 16u << 20) << c.what;
  }
}

// Every group is held with its channels: a file of many groups over one channel chain would
// hold far more than its size. It is refused after reading what its size pays for; groups of
// their own are read however many, past what two-byte record ids tell apart.
TEST(Hd4Block, ManyGroupsCostWhatTheFileHolds) {
  struct Case {
    const char* what;
    size_t groups;
    bool one_chain;
    const char* error;  // empty: read whole
    // Each block is read once; a shared chain once per group until the budget stops it.
    uint64_t max_bytes_read_per_file_byte;
  } const cases[] = {
      {"one chain, 65,536 groups", 65536, true, "far more memory than the file's size", 4},
      {"one chain, 10,000 groups", 10000, true, "far more memory than the file's size", 4},
      {"65,536 groups, each its own", 65536, false, "", 1},
  };
  for (const auto& c : cases) {
    // one_chain makes every group point at one shared channel chain.
    const std::vector<uint8_t> image = fixture::ManyGroupsImage(c.groups, 4, c.one_chain);
    fixture::MemoryStreambuf buffer(image);
    Hd4Block hd;
    const std::string error = ReadTree(buffer, hd);
    if (*c.error == '\0') {
      EXPECT_EQ(error, "") << c.what;
      ASSERT_EQ(hd.DataGroups().size(), 1u) << c.what;
      // All 65,536 groups end up in the one data group.
      EXPECT_EQ(hd.DataGroups()[0]->ChannelGroups().size(), c.groups) << c.what;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    EXPECT_LE(buffer.BytesRead(), c.max_bytes_read_per_file_byte * image.size()) << c.what;
  }
}

// A logger that lost power: the last DT block runs to the end of the file and only its
// whole records count.
TEST(Hd4Block, RepairsAnUnfinalizedFile) {
  fixture::LoggerOptions options;
  options.unfinalized = true;
  options.frames = {
      {0.1, 1, 1, false, 0, {}}, {0.2, 1, 2, false, 0, {}}, {0.3, 1, 3, false, 0, {}}};
  options.dt_tail = fixture::CanRecord({0.4, 1, 4, false, 0, {}});
  // Five bytes short of a whole record, so the tail must not count as a sample.
  options.dt_tail.resize(fixture::kCanRecordBytes - 5);
  auto file = fixture::BuildLoggerFile(options);
  fixture::MemoryStreambuf buffer(file.writer.Image());
  Hd4Block hd;
  ASSERT_EQ(ReadTree(file.writer.Image(), hd), "");
  // The unfinalized file holds no sample count yet.
  ASSERT_EQ(hd.DataGroups()[0]->ChannelGroups()[0]->NofSamples(), 0u);
  // The DT blocks are finalized before the samples are counted into the channel groups; the three
  // whole records count, the partial fourth does not.
  EXPECT_TRUE(hd.FinalizeDtBlocks(buffer));
  EXPECT_TRUE(hd.FinalizeCgAndVlsdBlocks(buffer, true, true));
  EXPECT_EQ(hd.DataGroups()[0]->ChannelGroups()[0]->NofSamples(), 3u);

  Hd4Block empty;
  EXPECT_TRUE(empty.FinalizeDtBlocks(buffer)) << "no data group";
}

}  // namespace
