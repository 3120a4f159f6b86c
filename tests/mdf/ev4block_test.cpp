/*
 * Exercises EV blocks from writing to resolving. Events are written with links to other events,
 * channel groups, channels and attachments, read back from the bytes, and have their links turned
 * into objects by FindReferencedBlocks against a BlockIndex of the blocks they may point to. Links
 * to blocks written later stay 0 until UpdateReferenceLinks rewrites them. After resolution,
 * DropEventCycles cuts parent and range references that close a loop; the tests check which
 * survive and that a long ring needs few reference looks. Further tests check listed texts for
 * default and out-of-range codes, and that data-section counts never reach past a block's links.
 */
#include "ev4block.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "at4block.h"
#include "block_fixture.h"
#include "blockindex.h"
#include "cg4block.h"
#include "cn4block.h"
#include "dg4block.h"
#include "mdf/mdflogstream.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"
#include "tx4block.h"

using block_fixture::HeaderStandIn;
using block_fixture::ReadAt;
using block_fixture::RowCount;
using block_fixture::RowValue;
using mdf::EventCause;
using mdf::EventRangeType;
using mdf::EventSyncType;
using mdf::EventType;
using mdf::detail::At4Block;
using mdf::detail::BlockIndex;
using mdf::detail::DropEventCycles;
using mdf::detail::Ev4Block;
using mdf::detail::MdfBlock;

namespace {

// A data group with one channel group and one channel, none of them written yet.
struct Scopes {
  HeaderStandIn root;
  mdf::detail::Dg4Block dg;
  mdf::detail::Cg4Block cg;
  mdf::detail::Cn4Block cn;
  // The constructor wires root to dg to cg to cn, so each block has its parent before it is
  // written.
  Scopes() {
    dg.InitFromParent(&root);
    cg.InitFromParent(&dg);
    cn.InitFromParent(&cg);
    cn.Name("speed");
  }
};

// Builds the index FindReferencedBlocks searches; each test adds just the blocks its links may
// point to.
BlockIndex IndexOf(std::initializer_list<MdfBlock*> blocks) {
  BlockIndex index;
  for (MdfBlock* block : blocks) index.Add(block);
  return index;
}

TEST(Ev4Block, WrittenEventsReadBackWithTheirReferences) {
  fixture::MemoryStreambuf file(fixture::AuxImage());
  Scopes scopes;
  scopes.dg.Write(file);
  scopes.cg.Write(file);
  scopes.cn.Write(file);
  At4Block attachment;  // stands for an attachment already in the file
  {
    // The attachment is appended to a copy of the bytes, the stream is replaced by that copy, and
    // the block is read at its position, so it carries a file position as a read block would.
    std::vector<uint8_t> image = file.Bytes();
    fixture::AtFields fields;
    const int64_t at = fixture::AppendAuxBlock(image, fixture::AtBlock(fields));
    file = fixture::MemoryStreambuf(image);
    file.pubseekpos(at);
    attachment.Read(file);
  }

  // begin is written first, so its position is known when event fills in its parent and range
  // links.
  Ev4Block begin;
  begin.Name("range begin");
  begin.RangeType(EventRangeType::Begin);
  begin.Write(file);
  Ev4Block event;
  event.Name("marker");
  event.GroupName("group");
  event.Type(EventType::Trigger);
  event.SyncType(EventSyncType::Index);
  event.RangeType(EventRangeType::End);
  event.Cause(EventCause::User);
  event.CreatorIndex(4);
  event.SyncBaseValue(-1234);
  event.SyncFactor(0.5);
  event.ParentEvent(&begin);
  event.RangeEvent(&begin);
  // Scopes are given through their interfaces and stored as their blocks.
  event.AddScope(static_cast<const mdf::IChannelGroup*>(&scopes.cg));
  event.AddScope(static_cast<const mdf::IChannel*>(&scopes.cn));
  event.AddScope(static_cast<const mdf::IChannel*>(nullptr));  // ignored
  event.AddAttachment(&attachment);
  // The 128 bytes are the 24-byte header, nine 8-byte links and a 32-byte data section. Scope
  // links sit at 5 and 6 in the order added; the null scope adds none.
  EXPECT_EQ(event.Write(file), 128u);
  EXPECT_EQ(event.Links().size(), 9u);
  EXPECT_EQ(event.Flags() & 0x02, 0x02);
  EXPECT_EQ(event.Link(5), scopes.cg.FilePosition());
  EXPECT_EQ(event.Link(6), scopes.cn.FilePosition());

  // Fresh blocks are read from the written bytes, but the index holds the in-memory cg and cn, so
  // scopes resolve to those objects by position.
  fixture::MemoryStreambuf image(file.Bytes());
  auto read_begin = ReadAt<Ev4Block>(image, begin.FilePosition());
  auto read = ReadAt<Ev4Block>(image, event.FilePosition());
  auto read_at = ReadAt<At4Block>(image, attachment.FilePosition());
  const BlockIndex index =
      IndexOf({read_begin.get(), read.get(), &scopes.cg, &scopes.cn, read_at.get()});
  read_begin->FindReferencedBlocks(index);
  read->FindReferencedBlocks(index);

  EXPECT_EQ(read->Name(), "marker");
  EXPECT_EQ(read->GroupName(), "group");
  EXPECT_EQ(read->Type(), EventType::Trigger);
  EXPECT_EQ(read->SyncType(), EventSyncType::Index);
  EXPECT_EQ(read->RangeType(), EventRangeType::End);
  EXPECT_EQ(read->Cause(), EventCause::User);
  EXPECT_EQ(read->CreatorIndex(), 4);
  EXPECT_EQ(read->SyncBaseValue(), -1234);
  EXPECT_EQ(read->SyncFactor(), 0.5);
  EXPECT_EQ(read->ParentEvent(), read_begin.get());
  EXPECT_EQ(read->RangeEvent(), read_begin.get());
  EXPECT_EQ(read->Scopes(), (std::vector<const void*>{static_cast<const MdfBlock*>(&scopes.cg),
                                                      static_cast<const MdfBlock*>(&scopes.cn)}));
  ASSERT_EQ(read->Attachments().size(), 1u);
  EXPECT_EQ(read->Attachments()[0], static_cast<const mdf::IAttachment*>(read_at.get()));
  // An event given only a name and range type resolves no parent and keeps an empty group name.
  EXPECT_EQ(read_begin->ParentEvent(), nullptr);
  EXPECT_EQ(read_begin->GroupName(), "");
}

TEST(Ev4Block, ReferencesWrittenBeforeTheirBlocksArePatchedAfterwards) {
  fixture::MemoryStreambuf file(fixture::AuxImage());
  Scopes scopes;  // written later
  Ev4Block parent;
  Ev4Block event;
  event.ParentEvent(&parent);
  event.AddScope(static_cast<const mdf::IChannel*>(&scopes.cn));
  // Written while its parent and scope have no position, so link 1 (parent) and link 5 (first
  // scope) are 0. Once those blocks are written, UpdateReferenceLinks rewrites the links in the
  // file, as the fresh read shows.
  event.Write(file);
  EXPECT_EQ(event.Link(1), 0);
  EXPECT_EQ(event.Link(5), 0);
  parent.Write(file);
  scopes.dg.Write(file);
  scopes.cg.Write(file);
  scopes.cn.Write(file);
  event.UpdateReferenceLinks(file);

  fixture::MemoryStreambuf image(file.Bytes());
  auto read = ReadAt<Ev4Block>(image, event.FilePosition());
  EXPECT_EQ(read->Link(1), parent.FilePosition());
  EXPECT_EQ(read->Link(5), scopes.cn.FilePosition());
}

// A new event lists Marker, Time Calculated, Point and Other, with a sync factor of 1. Codes
// outside the known ranges list as Unknown, while sync type 0 lists as empty text.
TEST(Ev4Block, NewEventListsItsDefaultsAndCodeTexts) {
  Ev4Block event;
  mdf::PropertyList rows;
  event.ListProperties(rows);
  EXPECT_EQ(RowValue(rows, "Event Type"), "Marker");
  EXPECT_EQ(RowValue(rows, "Sync Type"), "Time Calculated");
  EXPECT_EQ(RowValue(rows, "Range Type"), "Point");
  EXPECT_EQ(RowValue(rows, "Cause"), "Other");
  EXPECT_EQ(RowValue(rows, "Flags"), "");
  EXPECT_EQ(RowValue(rows, "Nof Scopes"), "0");
  EXPECT_EQ(RowValue(rows, "Sync Factor"), "1");

  event.Type(static_cast<EventType>(7));
  event.SyncType(static_cast<EventSyncType>(0));
  event.RangeType(static_cast<EventRangeType>(3));
  event.Cause(static_cast<EventCause>(5));
  event.SyncBaseValue(-5);
  rows.clear();
  event.ListProperties(rows);
  EXPECT_EQ(RowValue(rows, "Event Type"), "Unknown");
  EXPECT_EQ(RowValue(rows, "Sync Type"), "");
  EXPECT_EQ(RowValue(rows, "Range Type"), "Unknown");
  EXPECT_EQ(RowValue(rows, "Cause"), "Unknown");
  EXPECT_EQ(RowValue(rows, "Sync Base Value"), "-5");
}

// Parent and range references that would close a cycle are dropped with one warning each;
// every other reference stays, and nothing fails.
TEST(Ev4Block, ReferenceCyclesAreDroppedWithAWarning) {
  constexpr int kNone = -1;
  struct References {
    int first_parent, first_range, second_parent, second_range;  // event index, or kNone
    bool operator==(const References& other) const {
      return first_parent == other.first_parent && first_range == other.first_range &&
             second_parent == other.second_parent && second_range == other.second_range;
    }
  };
  struct Case {
    const char* name;
    References file, resolved;
    size_t warnings;
  };
  // When each event is the other's parent, the first keeps its parent and the second loses it. A
  // parent link one way with a range link back counts as a loop too. Two links to the same event,
  // or a chain from second to first, keep every reference.
  const Case cases[] = {
      {"self parent", {0, kNone, kNone, kNone}, {kNone, kNone, kNone, kNone}, 1},
      {"self range", {kNone, 0, kNone, kNone}, {kNone, kNone, kNone, kNone}, 1},
      {"parents of each other", {1, kNone, 0, kNone}, {1, kNone, kNone, kNone}, 1},
      {"ranges of each other", {kNone, 1, kNone, 0}, {kNone, 1, kNone, kNone}, 1},
      {"parent and range", {1, kNone, kNone, 0}, {1, kNone, kNone, kNone}, 1},
      {"both on itself", {0, 0, kNone, kNone}, {kNone, kNone, kNone, kNone}, 2},
      {"two references to one event", {1, 1, kNone, kNone}, {1, 1, kNone, kNone}, 0},
      {"a chain", {kNone, kNone, 0, 0}, {kNone, kNone, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = fixture::AuxImage();
    const int64_t first = fixture::AppendAuxBlock(image, fixture::EvBlock({}));
    const int64_t second = fixture::AppendAuxBlock(image, fixture::EvBlock({}));
    const int64_t positions[] = {first, second};
    // kNone writes link 0; any other index writes that event's position.
    const auto target = [&positions](int index) { return index < 0 ? 0 : positions[index]; };
    fixture::SetAuxLink(image, first, 1, target(c.file.first_parent));
    fixture::SetAuxLink(image, first, 2, target(c.file.first_range));
    fixture::SetAuxLink(image, second, 1, target(c.file.second_parent));
    fixture::SetAuxLink(image, second, 2, target(c.file.second_range));
    fixture::MemoryStreambuf file(image);
    std::vector<std::unique_ptr<Ev4Block>> events;
    events.push_back(ReadAt<Ev4Block>(file, first));
    events.push_back(ReadAt<Ev4Block>(file, second));
    const BlockIndex index = IndexOf({events[0].get(), events[1].get()});
    for (const auto& event : events) event->FindReferencedBlocks(index);

    {
      fixture::MdfLogCapture log;
      DropEventCycles(events);
      EXPECT_EQ(log.Texts(mdf::MdfLogSeverity::Warning).size(), c.warnings);
    }

    const auto index_of = [&events](const mdf::IEvent* event) {
      for (size_t i = 0; i < events.size(); ++i) {
        if (event == events[i].get()) return static_cast<int>(i);
      }
      // An event outside the list maps to -2, which no case expects, so a stray pointer fails the
      // comparison.
      return event == nullptr ? kNone : -2;
    };
    const References resolved{index_of(events[0]->ParentEvent()), index_of(events[0]->RangeEvent()),
                              index_of(events[1]->ParentEvent()),
                              index_of(events[1]->RangeEvent())};
    EXPECT_TRUE(resolved == c.resolved)
        << resolved.first_parent << " " << resolved.first_range << " " << resolved.second_parent
        << " " << resolved.second_range;
  }
}

// An event that counts how often its parent and range references are looked at.
class LookCountingEvent : public Ev4Block {
 public:
  using Ev4Block::ParentEvent;
  using Ev4Block::RangeEvent;
  // Each getter call adds one to the counter before returning the stored reference. The using
  // declarations keep the same-named setters visible beside these overrides.
  const mdf::IEvent* ParentEvent() const override {
    ++looks;
    return Ev4Block::ParentEvent();
  }
  const mdf::IEvent* RangeEvent() const override {
    ++looks;
    return Ev4Block::RangeEvent();
  }
  // Shared by all instances, so it counts looks across the whole ring; the test resets it before
  // measuring.
  static inline size_t looks = 0;
};

// A long chain of parents closed into one ring costs one pass: one reference is dropped.
TEST(Ev4Block, LongEventRingIsCutOnceQuickly) {
  constexpr size_t kEvents = 20000;
  std::vector<uint8_t> image = fixture::AuxImage();
  std::vector<int64_t> positions;
  // Each of the 20000 events takes the previous one as parent; the first then takes the last,
  // closing a single ring.
  for (size_t i = 0; i < kEvents; ++i) {
    fixture::EvFields fields;
    fields.parent = positions.empty() ? 0 : positions.back();
    positions.push_back(fixture::AppendAuxBlock(image, fixture::EvBlock(fields)));
  }
  fixture::SetAuxLink(image, positions.front(), 1, positions.back());
  fixture::MemoryStreambuf file(image);
  std::vector<std::unique_ptr<Ev4Block>> events;
  BlockIndex index;
  for (const int64_t position : positions) {
    events.push_back(ReadAt<LookCountingEvent>(file, position));
    index.Add(events.back().get());
  }

  for (const auto& event : events) event->FindReferencedBlocks(index);
  {
    fixture::MdfLogCapture log;
    LookCountingEvent::looks = 0;
    DropEventCycles(events);
    // Each reference looked at once; walking the ancestors of every event looks kEvents^2 / 2
    // times.
    EXPECT_LE(LookCountingEvent::looks, 2 * kEvents);
    // One log line: the ring is cut at a single point, so kEvents - 1 = 19999 parents remain.
    EXPECT_EQ(log.lines.size(), 1u);
  }
  size_t parents = 0;
  for (const auto& event : events) parents += event->ParentEvent() != nullptr ? 1 : 0;
  EXPECT_EQ(parents, kEvents - 1);
}

// Counts in the data section never reach past the block's links, and links of the wrong
// kind resolve to null.
TEST(Ev4Block, HostileCountsAndLinksStayInsideTheBlock) {
  std::vector<uint8_t> image = fixture::AuxImage();
  const int64_t text = fixture::AppendTx(image, "not an event");
  // Every link of this event points at a TX block, while its counts claim 4G scopes and 65535
  // attachments.
  fixture::EvFields fields;
  fields.parent = text;
  fields.range = text;
  fields.scopes = {text};
  fields.attachments = {text};
  fields.scope_count = 0xFFFFFFFF;
  fields.attachment_count = 0xFFFF;
  const int64_t ev = fixture::AppendAuxBlock(image, fixture::EvBlock(fields));
  fixture::EvFields short_fields;
  short_fields.scopes = {text};
  short_fields.scope_count = 3;  // two scope links missing
  short_fields.attachment_count = 1;
  const int64_t short_ev = fixture::AppendAuxBlock(image, fixture::EvBlock(short_fields));
  fixture::MemoryStreambuf file(image);
  auto text_block = ReadAt<mdf::detail::Tx4Block>(file, text);
  const BlockIndex header = IndexOf({text_block.get()});

  // BytesRead is taken around the read so it can be bounded by the distance to the next block.
  const uint64_t read_before = file.BytesRead();
  auto event = ReadAt<Ev4Block>(file, ev);
  // The block's own bytes, whatever its counts claim.
  EXPECT_LE(file.BytesRead() - read_before, static_cast<uint64_t>(short_ev - ev));
  // Parent and range point at a TX block, not an event, so both resolve to null. The scope count
  // takes every link after the fixed ones, the attachment link included, so Scopes holds the text
  // block twice and no attachment remains.
  event->FindReferencedBlocks(header);
  EXPECT_EQ(event->ParentEvent(), nullptr);
  EXPECT_EQ(event->RangeEvent(), nullptr);
  EXPECT_EQ(event->Scopes(), (std::vector<const void*>{text_block.get(), text_block.get()}));
  EXPECT_TRUE(event->Attachments().empty());
  mdf::PropertyList rows;
  event->ListProperties(rows);
  // Despite the count of 4G, the listing stays within a handful of scope rows.
  EXPECT_LE(RowCount(rows, "Scope CG/CN"), 7u);

  auto short_event = ReadAt<Ev4Block>(file, short_ev);
  short_event->FindReferencedBlocks(header);
  // Only the one link present becomes a scope. The listing still shows three scope rows and one
  // attachment row as declared, and ends with Sync Factor, so the rows after them are kept.
  EXPECT_EQ(short_event->Scopes().size(), 1u);
  EXPECT_TRUE(short_event->Attachments().empty());
  rows.clear();
  short_event->ListProperties(rows);
  EXPECT_EQ(RowCount(rows, "Scope CG/CN"), 3u);
  EXPECT_EQ(RowCount(rows, "Attachment AT"), 1u);
  EXPECT_EQ(rows.back().label, "Sync Factor");
}

}  // namespace
