#include "ev4block.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "at4block.h"
#include "support/mdf4_aux_writer.h"
#include "support/memory_streambuf.h"
#include "tx4block.h"

using mdf::EventCause;
using mdf::EventRangeType;
using mdf::EventSyncType;
using mdf::EventType;
using mdf::detail::At4Block;
using mdf::detail::Ev4Block;
using mdf::detail::MdfBlock;

namespace {

// Stands in for the header: finds any of the blocks it was given by position.
class BlockIndex : public MdfBlock {
 public:
  uint64_t Read(std::streambuf&) override { return 0; }
  MdfBlock* Find(int64_t position) const override {
    if (position <= 0) return nullptr;
    for (const MdfBlock* block : blocks) {
      if (MdfBlock* found = block->Find(position)) return found;
    }
    return nullptr;
  }
  std::vector<const MdfBlock*> blocks;
};

std::string RowValue(const mdf::PropertyList& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.label == label) return row.value;
  }
  return "<none>";
}

size_t RowCount(const mdf::PropertyList& rows, const std::string& label) {
  size_t count = 0;
  for (const auto& row : rows) count += row.label == label ? 1 : 0;
  return count;
}

template <typename T>
std::unique_ptr<T> ReadAt(std::streambuf& file, int64_t position) {
  auto block = std::make_unique<T>();
  file.pubseekpos(position);
  block->Read(file);
  return block;
}

TEST(Ev4Block, WrittenEventsReadBackWithTheirReferences) {
  fixture::MemoryStreambuf file(fixture::AuxImage());
  mdf::detail::Tx4Block scope_a(std::string("scope a"));
  mdf::detail::Tx4Block scope_b(std::string("scope b"));
  scope_a.Write(file);
  scope_b.Write(file);
  At4Block attachment;  // stands for an attachment already in the file
  {
    std::vector<uint8_t> image = file.Bytes();
    fixture::AtFields fields;
    const int64_t at = fixture::AppendAuxBlock(image, fixture::AtBlock(fields));
    file = fixture::MemoryStreambuf(image);
    file.pubseekpos(at);
    attachment.Read(file);
  }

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
  event.AddScope(&scope_a);
  event.AddScope(&scope_b);
  event.AddScope(nullptr);  // ignored
  event.AddAttachment(&attachment);
  EXPECT_EQ(event.Write(file), 128u);
  EXPECT_EQ(event.Links().size(), 9u);
  EXPECT_EQ(event.Flags() & 0x02, 0x02);

  fixture::MemoryStreambuf image(file.Bytes());
  auto read_begin = ReadAt<Ev4Block>(image, begin.FilePosition());
  auto read = ReadAt<Ev4Block>(image, event.FilePosition());
  auto read_a = ReadAt<mdf::detail::Tx4Block>(image, scope_a.FilePosition());
  auto read_b = ReadAt<mdf::detail::Tx4Block>(image, scope_b.FilePosition());
  auto read_at = ReadAt<At4Block>(image, attachment.FilePosition());
  BlockIndex header;
  header.blocks = {read_begin.get(), read.get(), read_a.get(), read_b.get(), read_at.get()};
  read_begin->FindReferencedBlocks(header);
  read->FindReferencedBlocks(header);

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
  EXPECT_EQ(read->Scopes(), (std::vector<const void*>{read_a.get(), read_b.get()}));
  ASSERT_EQ(read->Attachments().size(), 1u);
  EXPECT_EQ(read->Attachments()[0], static_cast<const mdf::IAttachment*>(read_at.get()));
  EXPECT_EQ(read_begin->ParentEvent(), nullptr);
  EXPECT_EQ(read_begin->GroupName(), "");
}

TEST(Ev4Block, ReferencesWrittenBeforeTheirBlocksArePatchedAfterwards) {
  fixture::MemoryStreambuf file(fixture::AuxImage());
  mdf::detail::Tx4Block scope(std::string("group written later"));
  Ev4Block parent;
  Ev4Block event;
  event.ParentEvent(&parent);
  event.AddScope(&scope);
  event.Write(file);
  EXPECT_EQ(event.Link(1), 0);
  EXPECT_EQ(event.Link(5), 0);
  parent.Write(file);
  scope.Write(file);
  event.UpdateReferenceLinks(file);

  fixture::MemoryStreambuf image(file.Bytes());
  auto read = ReadAt<Ev4Block>(image, event.FilePosition());
  EXPECT_EQ(read->Link(1), parent.FilePosition());
  EXPECT_EQ(read->Link(5), scope.FilePosition());
}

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

// Parent and range references that lead back to the event stop with an error; the events
// resolved before keep their references.
TEST(Ev4Block, ReferenceLoopsStopWithAnError) {
  struct Case {
    const char* name;
    int first_parent, first_range, second_parent, second_range;  // -1 none, 0 first, 1 second
  };
  const Case cases[] = {
      {"self parent", 0, -1, -1, -1},
      {"self range", -1, 0, -1, -1},
      {"parent loop", 1, -1, 0, -1},
      {"range loop", -1, 1, -1, 0},
      {"mixed loop", 1, -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = fixture::AuxImage();
    const int64_t first = fixture::AppendAuxBlock(image, fixture::EvBlock({}));
    const int64_t second = fixture::AppendAuxBlock(image, fixture::EvBlock({}));
    const int64_t positions[] = {first, second};
    const auto target = [&positions](int index) { return index < 0 ? 0 : positions[index]; };
    fixture::SetAuxLink(image, first, 1, target(c.first_parent));
    fixture::SetAuxLink(image, first, 2, target(c.first_range));
    fixture::SetAuxLink(image, second, 1, target(c.second_parent));
    fixture::SetAuxLink(image, second, 2, target(c.second_range));
    fixture::MemoryStreambuf file(image);
    auto a = ReadAt<Ev4Block>(file, first);
    auto b = ReadAt<Ev4Block>(file, second);
    BlockIndex header;
    header.blocks = {a.get(), b.get()};
    const bool self = c.second_parent < 0 && c.second_range < 0;
    if (self) {
      EXPECT_THROW(a->FindReferencedBlocks(header), std::runtime_error);
      EXPECT_EQ(a->ParentEvent(), nullptr);
      EXPECT_EQ(a->RangeEvent(), nullptr);
    } else {
      EXPECT_NO_THROW(a->FindReferencedBlocks(header));
      EXPECT_THROW(b->FindReferencedBlocks(header), std::runtime_error);
    }
  }
}

// Counts in the data section never reach past the block's links, and links of the wrong
// kind resolve to null.
TEST(Ev4Block, HostileCountsAndLinksStayInsideTheBlock) {
  std::vector<uint8_t> image = fixture::AuxImage();
  const int64_t text = fixture::AppendTx(image, "not an event");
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
  BlockIndex header;
  header.blocks = {text_block.get()};

  const auto start = std::chrono::steady_clock::now();
  auto event = ReadAt<Ev4Block>(file, ev);
  event->FindReferencedBlocks(header);
  EXPECT_EQ(event->ParentEvent(), nullptr);
  EXPECT_EQ(event->RangeEvent(), nullptr);
  EXPECT_EQ(event->Scopes(), (std::vector<const void*>{text_block.get(), text_block.get()}));
  EXPECT_TRUE(event->Attachments().empty());
  mdf::PropertyList rows;
  event->ListProperties(rows);
  EXPECT_LE(RowCount(rows, "Scope CG/CN"), 7u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  auto short_event = ReadAt<Ev4Block>(file, short_ev);
  short_event->FindReferencedBlocks(header);
  EXPECT_EQ(short_event->Scopes().size(), 1u);
  EXPECT_TRUE(short_event->Attachments().empty());
  rows.clear();
  short_event->ListProperties(rows);
  EXPECT_EQ(RowCount(rows, "Scope CG/CN"), 3u);
  EXPECT_EQ(RowCount(rows, "Attachment AT"), 1u);
  EXPECT_EQ(rows.back().label, "Sync Factor");
}

}  // namespace
