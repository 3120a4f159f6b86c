#include "ch4block.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cg4block.h"
#include "cn4block.h"
#include "dg4block.h"
#include "support/mdf4_aux_writer.h"
#include "support/memory_streambuf.h"
#include "tx4block.h"

using mdf::ChannelReference;
using mdf::detail::Ch4Block;
using mdf::detail::MdfBlock;

namespace {

class BlockIndex : public MdfBlock {
 public:
  BlockIndex() { block_id_ = "##HD"; }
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

std::unique_ptr<Ch4Block> ReadAt(std::streambuf& file, int64_t position) {
  auto block = std::make_unique<Ch4Block>();
  file.pubseekpos(position);
  block->Read(file);
  return block;
}

// A tree written by the library reads back with its names, types, elements and children.
TEST(Ch4Block, WrittenTreeReadsBackAndResolves) {
  fixture::MemoryStreambuf file(fixture::AuxImage());
  BlockIndex header;
  mdf::detail::Dg4Block dg;
  dg.InitFromParent(&header);
  dg.Write(file);
  mdf::detail::Cg4Block cg;
  cg.InitFromParent(&dg);
  cg.Write(file);
  mdf::detail::Cn4Block cn;
  cn.InitFromParent(&cg);
  cn.Name("speed");
  cn.Write(file);

  Ch4Block root;
  root.Name("root");
  root.Type(9);
  root.Description("<CHcomment><TX>vehicle</TX></CHcomment>");
  root.AddElementLink({&dg, &cg, &cn});
  root.AddElementLink({&dg, &cg, nullptr});
  auto* child = root.CreateChannelHierarchy();
  child->Name("child");
  child->Description("plain");
  EXPECT_EQ(root.Write(file), 112u);
  EXPECT_EQ(root.Links().size(), 10u);

  fixture::MemoryStreambuf image(file.Bytes());
  auto read = ReadAt(image, root.FilePosition());
  header.blocks = {&dg, &cg, &cn};
  read->FindReferencedBlocks(header);
  EXPECT_EQ(read->Name(), "root");
  EXPECT_EQ(read->Type(), 9);
  EXPECT_EQ(read->Description(), "vehicle");
  ASSERT_EQ(read->ElementLinks().size(), 2u);
  EXPECT_EQ(read->ElementLinks()[0].data_group, static_cast<mdf::IDataGroup*>(&dg));
  EXPECT_EQ(read->ElementLinks()[0].channel_group, static_cast<mdf::IChannelGroup*>(&cg));
  EXPECT_EQ(read->ElementLinks()[0].channel, static_cast<mdf::IChannel*>(&cn));
  EXPECT_EQ(read->ElementLinks()[1].channel, nullptr);
  ASSERT_EQ(read->ChannelHierarchies().size(), 1u);
  EXPECT_EQ(read->ChannelHierarchies()[0]->Name(), "child");
  EXPECT_EQ(read->ChannelHierarchies()[0]->Description(), "plain");
  EXPECT_NE(read->Find(child->FilePosition()), nullptr);

  mdf::PropertyList rows;
  read->ListProperties(rows);
  size_t references = 0;
  for (const auto& row : rows) references += row.label.rfind("Reference ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(references, 6u);

  // Writing again only adds new children, linked behind the old ones.
  auto* late = root.CreateChannelHierarchy();
  root.Write(file);
  EXPECT_GT(late->FilePosition(), 0);
  fixture::MemoryStreambuf again(file.Bytes());
  EXPECT_EQ(ReadAt(again, root.FilePosition())->ChannelHierarchies().size(), 2u);
}

TEST(Ch4Block, ElementsWrittenBeforeTheirBlocksArePatchedAfterwards) {
  fixture::MemoryStreambuf file(fixture::AuxImage());
  BlockIndex header;
  mdf::detail::Dg4Block dg;
  dg.InitFromParent(&header);
  Ch4Block root;
  root.AddElementLink({&dg, nullptr, nullptr});
  root.Write(file);
  EXPECT_EQ(root.Link(4), 0);
  dg.Write(file);
  root.UpdateReferenceLinks(file);
  fixture::MemoryStreambuf image(file.Bytes());
  EXPECT_EQ(ReadAt(image, root.FilePosition())->Link(4), dg.FilePosition());
}

TEST(Ch4Block, HostileTreesStopOrStayBounded) {
  // Child chains that lead back into the tree.
  for (const bool to_self : {true, false}) {
    std::vector<uint8_t> image = fixture::AuxImage();
    const int64_t root = fixture::AppendAuxBlock(image, fixture::ChBlock({}));
    const int64_t child = fixture::AppendAuxBlock(image, fixture::ChBlock({}));
    fixture::SetAuxLink(image, root, 1, to_self ? root : child);
    if (!to_self) fixture::SetAuxLink(image, child, 1, root);
    fixture::MemoryStreambuf file(image);
    file.pubseekpos(root);
    Ch4Block block;
    EXPECT_THROW(block.Read(file), std::runtime_error) << to_self;
  }
  // An element count far beyond the links: only elements with links are made.
  std::vector<uint8_t> image = fixture::AuxImage();
  const int64_t text = fixture::AppendTx(image, "x");
  fixture::ChFields fields;
  fields.elements = {{text, 0, 0}};
  fields.element_count = 0xFFFFFFFF;
  const int64_t ch = fixture::AppendAuxBlock(image, fixture::ChBlock(fields));
  fixture::MemoryStreambuf file(image);
  const auto start = std::chrono::steady_clock::now();
  auto block = ReadAt(file, ch);
  BlockIndex header;
  auto text_block = std::make_unique<mdf::detail::Tx4Block>();
  file.pubseekpos(text);
  text_block->Read(file);
  header.blocks = {text_block.get()};
  block->FindReferencedBlocks(header);
  ASSERT_EQ(block->ElementLinks().size(), 1u);
  EXPECT_EQ(block->ElementLinks()[0].data_group, nullptr);  // a text is no data group
  mdf::PropertyList rows;
  block->ListProperties(rows);
  EXPECT_LT(rows.size(), 40u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
