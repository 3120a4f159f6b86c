/*
 * Exercises the MDF 4 file object end to end. A file built from a null identification block
 * answers every query with empty text, null or false, writes nothing and throws std::domain_error
 * from both reference accessors. A new file writes the 64-byte identification block with the
 * header right after it at 64, finds its blocks by file position and reads back through
 * ReadEverythingButData. The tests also check that a second Write leaves the identification block
 * alone, and that parent lookup finds only blocks that already have a file position.
 */
#include "mdf4file.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "idblock.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "support/memory_streambuf.h"

using fixture::MemoryStreambuf;
using mdf::detail::IdBlock;
using mdf::detail::Mdf4File;

namespace {

TEST(Mdf4File, WithoutBlocks) {
  // A null IdBlock leaves the file with neither identification nor header.
  Mdf4File file(std::unique_ptr<IdBlock>{});
  EXPECT_EQ(file.Version(), "");
  EXPECT_EQ(file.ProgramId(), "");
  uint16_t flags = 7, custom = 7;
  // Both out-parameters start at 7 to show that IsFinalized clears them to 0.
  EXPECT_TRUE(file.IsFinalized(flags, custom));
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(custom, 0);
  EXPECT_EQ(file.Header(), nullptr);
  EXPECT_EQ(file.CreateDataGroup(), nullptr);
  EXPECT_EQ(file.CreateAttachment(), nullptr);
  MemoryStreambuf out;
  EXPECT_FALSE(file.Write(out));
  EXPECT_TRUE(out.Bytes().empty());
  EXPECT_THROW(file.IdBlockRef(), std::domain_error);
  EXPECT_THROW(file.Hd4BlockRef(), std::domain_error);
  EXPECT_EQ(file.Find(64), nullptr);
}

TEST(Mdf4File, NewFileWritesIdentificationAndHeader) {
  Mdf4File file;
  file.ProgramId("VL");
  file.MinorVersion(11);
  EXPECT_EQ(file.Version(), "4.11");
  ASSERT_NE(file.Header(), nullptr);
  mdf::IDataGroup* group = file.CreateDataGroup();
  ASSERT_NE(group, nullptr);

  MemoryStreambuf out;
  ASSERT_TRUE(file.Write(out));
  const auto& bytes = out.Bytes();
  // The write must at least fill the 64 identification bytes and a further 104 for the header.
  ASSERT_GE(bytes.size(), 64u + 104u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "MDF     ");
  EXPECT_EQ(std::string(bytes.begin() + 16, bytes.begin() + 18), "VL");
  EXPECT_EQ(std::string(bytes.begin() + 64, bytes.begin() + 68), "##HD");
  EXPECT_EQ(file.Header()->FilePosition(), 64);
  EXPECT_GT(group->FilePosition(), 64);
  EXPECT_EQ(file.FindParentDataGroup(*group), group);
  EXPECT_EQ(file.FindParentDataGroup(*file.Header()), nullptr);
  EXPECT_EQ(file.Hd4BlockRef().FilePosition(), 64);
  EXPECT_EQ(file.IdBlockRef().ProgramId(), "VL");
  // Find looks a block up by its file position; 7 is no block's start, so it finds nothing.
  const mdf::detail::MdfBlock* found = file.Find(group->FilePosition());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->BlockId(), "##DG");
  EXPECT_EQ(file.Find(7), nullptr);

  // A second write leaves the identification block alone.
  out.pubseekpos(0);
  // Overwriting the file tag with X's reveals whether the next Write rewrites the identification
  // block; it must not.
  out.sputn("XXXXXXXX", 8);
  ASSERT_TRUE(file.Write(out));
  EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().begin() + 8), "XXXXXXXX");

  // The written file reads back.
  MemoryStreambuf in(out.Bytes());
  // Reading into a file made from a null IdBlock must still restore the program id and the single
  // data group at its original position.
  Mdf4File read(std::unique_ptr<IdBlock>{});
  read.ReadEverythingButData(in);
  EXPECT_EQ(read.ProgramId(), "VL");
  std::vector<mdf::IDataGroup*> groups;
  read.DataGroups(groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->FilePosition(), group->FilePosition());
}

TEST(Mdf4File, NewBlocksHaveNoParentGroup) {
  Mdf4File file;
  mdf::IDataGroup* group = file.CreateDataGroup();
  EXPECT_EQ(file.FindParentDataGroup(*group), nullptr);  // not on disk yet
}

}  // namespace
