/*
 * Checks CH blocks: writing and reading back a hierarchy, resolving element links, and reading
 * trees whose links loop or repeat. The usual path writes DG, CG and CN blocks into an aux image,
 * then writes a CH tree that points to them. It copies the bytes into a new MemoryStreambuf and
 * reads the root there. FindReferencedBlocks then turns the element positions into pointers by
 * looking them up in a BlockIndex of the in-memory blocks. Tree reading goes through
 * Ch4Block::ReadTree, which these tests expect to read each block once and to log one warning for
 * the repeats.
 */
#include "ch4block.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
using mdf::ChannelReference;
using mdf::detail::BlockIndex;
using mdf::detail::Ch4Block;
using mdf::detail::MdfBlock;

namespace {

// A tree written by the library reads back with its names, types, elements and children.
TEST(Ch4Block, WrittenTreeReadsBackAndResolves) {
  // The DG, CG and CN are written first so the element links have file positions to point to.
  fixture::MemoryStreambuf file(fixture::AuxImage());
  HeaderStandIn header;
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
  // The type number only has to come back unchanged.
  root.Type(9);
  // Written as XML; reading back yields only the TX text, vehicle.
  root.Description("<CHcomment><TX>vehicle</TX></CHcomment>");
  root.AddElementLink({&dg, &cg, &cn});
  // An element may leave its channel empty; it reads back as null.
  root.AddElementLink({&dg, &cg, nullptr});
  auto* child = root.CreateChannelHierarchy();
  child->Name("child");
  child->Description("plain");
  // The block is 112 bytes with 10 links. The two elements take three links each, matching the six
  // Reference rows counted below.
  EXPECT_EQ(root.Write(file), 112u);
  EXPECT_EQ(root.Links().size(), 10u);

  // Reads from a copy of the bytes written so far.
  fixture::MemoryStreambuf image(file.Bytes());
  auto read = ReadAt<Ch4Block>(image, root.FilePosition());
  BlockIndex index;
  // The index maps file positions to the in-memory blocks, which FindReferencedBlocks needs in
  // order to resolve the elements.
  for (MdfBlock* block : std::initializer_list<MdfBlock*>{&dg, &cg, &cn}) index.Add(block);
  read->FindReferencedBlocks(index);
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
  // The child is found by its file position.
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
  EXPECT_EQ(ReadAt<Ch4Block>(again, root.FilePosition())->ChannelHierarchies().size(), 2u);
}

TEST(Ch4Block, ElementsWrittenBeforeTheirBlocksArePatchedAfterwards) {
  fixture::MemoryStreambuf file(fixture::AuxImage());
  HeaderStandIn header;
  mdf::detail::Dg4Block dg;
  dg.InitFromParent(&header);
  Ch4Block root;
  root.AddElementLink({&dg, nullptr, nullptr});
  root.Write(file);
  // The DG has no position yet, so its element link is written as 0.
  EXPECT_EQ(root.Link(4), 0);
  dg.Write(file);
  // Once the DG is written, this rewrites the element link in the file with the DG's position.
  root.UpdateReferenceLinks(file);
  fixture::MemoryStreambuf image(file.Bytes());
  EXPECT_EQ(ReadAt<Ch4Block>(image, root.FilePosition())->Link(4), dg.FilePosition());
}

// Every CH block is read once: a chain that reaches a block already read, on its own path
// or from another parent, ends there with one warning; the file's tree stays readable.
TEST(Ch4Block, BlocksReachedTwiceEndTheirChain) {
  struct Shape {
    size_t top_level, children_of_first;
  };
  struct Case {
    const char* name;
    // Rewires links in the fresh image; captureless lambdas convert to this function pointer.
    void (*link)(std::vector<uint8_t>& image, const std::vector<int64_t>& blocks);
    Shape shape;
  };
  // Blocks 0 and 1 are top-level (0 -> 1), block 2 is a child of block 0.
  const Case cases[] = {
      {"child is its own parent",
       [](auto& image, const auto& b) { fixture::SetAuxLink(image, b[0], 1, b[0]); },
       {2, 0}},
      {"grandchild is the root",
       [](auto& image, const auto& b) {
         // b0 -> b2 -> b0: b2 is read, then its child chain reaches b0 again and stops, leaving b0
         // with one child.
         fixture::SetAuxLink(image, b[0], 1, b[2]);
         fixture::SetAuxLink(image, b[2], 1, b[0]);
       },
       {2, 1}},
      {"child chain runs into the next top-level block",
       [](auto& image, const auto& b) {
         // b2's next is b1, so b1 is read as b0's second child, and the top-level chain then ends
         // at b1, already read.
         fixture::SetAuxLink(image, b[0], 1, b[2]);
         fixture::SetAuxLink(image, b[2], 0, b[1]);
       },
       {1, 2}},
      {"both top-level blocks share one child",
       [](auto& image, const auto& b) {
         // b1's child chain reaches b2 a second time and ends there, so only the first parent
         // lists it.
         fixture::SetAuxLink(image, b[0], 1, b[2]);
         fixture::SetAuxLink(image, b[1], 1, b[2]);
       },
       {2, 1}},
      {"top-level chain loops",
       [](auto& image, const auto& b) { fixture::SetAuxLink(image, b[1], 0, b[0]); },
       {2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = fixture::AuxImage();
    std::vector<int64_t> blocks;
    for (int i = 0; i < 3; ++i)
      blocks.push_back(fixture::AppendAuxBlock(image, fixture::ChBlock({})));
    // Link 0 chains the top-level blocks, and link 1 names the first child.
    fixture::SetAuxLink(image, blocks[0], 0, blocks[1]);
    c.link(image, blocks);
    fixture::MemoryStreambuf file(image);
    HeaderStandIn header;
    std::vector<std::unique_ptr<Ch4Block>> tree;
    fixture::MdfLogCapture log;
    // Loops must end the reading, not throw.
    EXPECT_NO_THROW(Ch4Block::ReadTree(file, header, blocks[0], tree));
    ASSERT_EQ(tree.size(), c.shape.top_level);
    EXPECT_EQ(tree[0]->ChannelHierarchies().size(), c.shape.children_of_first);
    // Exactly one warning per file, whichever repeat is met.
    EXPECT_EQ(log.Texts(mdf::MdfLogSeverity::Warning).size(), 1u);
  }
}

// Many top-level blocks sharing one long child chain: the chain is read once, and one warning
// counts the other paths.
TEST(Ch4Block, SharedChildChainIsReadOnce) {
  constexpr size_t kParents = 1000;
  constexpr size_t kChildren = 1000;
  std::vector<uint8_t> image = fixture::AuxImage();
  int64_t next = 0;
  for (size_t i = 0; i < kChildren; ++i) {
    fixture::ChFields fields;
    fields.next = next;
    // Each child links back to the one before it, so next ends as the head of a 1000-block chain.
    next = fixture::AppendAuxBlock(image, fixture::ChBlock(fields));
  }
  const int64_t chain = next;
  next = 0;
  for (size_t i = 0; i < kParents; ++i) {
    fixture::ChFields fields;
    fields.next = next;
    // Every parent points at the same chain head.
    fields.first_child = chain;
    next = fixture::AppendAuxBlock(image, fixture::ChBlock(fields));
  }
  fixture::MemoryStreambuf file(image);
  HeaderStandIn header;
  std::vector<std::unique_ptr<Ch4Block>> tree;
  fixture::MdfLogCapture log;
  Ch4Block::ReadTree(file, header, next, tree);
  // Read once, the chain costs its bytes once; read per parent, a thousand times.
  EXPECT_LE(file.BytesRead(), image.size());
  ASSERT_EQ(tree.size(), kParents);
  // The first parent read takes the whole chain; the last one finds it already read and gets no
  // children.
  EXPECT_EQ(tree.front()->ChannelHierarchies().size(), kChildren);
  EXPECT_TRUE(tree.back()->ChannelHierarchies().empty());
  const std::vector<std::string> warnings = log.Texts(mdf::MdfLogSeverity::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  // The single warning includes 999, the count of parents whose chain was skipped.
  EXPECT_NE(warnings[0].find(std::to_string(kParents - 1)), std::string::npos);
}

// An element count far beyond the links: only elements with links are made.
TEST(Ch4Block, ElementCountBeyondTheLinksStaysBounded) {
  std::vector<uint8_t> image = fixture::AuxImage();
  const int64_t text = fixture::AppendTx(image, "x");
  fixture::ChFields fields;
  fields.elements = {{text, 0, 0}};
  // Claims 0xFFFFFFFF elements while links exist for only one.
  fields.element_count = 0xFFFFFFFF;
  const int64_t ch = fixture::AppendAuxBlock(image, fixture::ChBlock(fields));
  fixture::MemoryStreambuf file(image);
  auto block = ReadAt<Ch4Block>(file, ch);
  // The block and no link beyond it.
  EXPECT_LE(file.BytesRead(), image.size() - ch);
  auto text_block = std::make_unique<mdf::detail::Tx4Block>();
  file.pubseekpos(text);
  // The TX is read on its own so the index can hold it.
  text_block->Read(file);
  BlockIndex index;
  index.Add(text_block.get());
  block->FindReferencedBlocks(index);
  ASSERT_EQ(block->ElementLinks().size(), 1u);
  EXPECT_EQ(block->ElementLinks()[0].data_group, nullptr);  // a text is no data group
  mdf::PropertyList rows;
  block->ListProperties(rows);
  // The listing stays short, so it makes no rows for the claimed elements beyond the links.
  EXPECT_LT(rows.size(), 40u);
}

}  // namespace
