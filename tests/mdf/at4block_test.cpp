/*
 * Tests At4Block, an attachment block, in both directions. Blocks written by the library into an
 * in-memory image are read back field by field and exported, and blocks assembled with the fixture
 * writer are read, listed and exported. The export paths are then driven with truncated, oversized
 * and malformed embedded data, with a wrong MD5, and with a relative external file name resolved
 * beside a given MDF path. fixture::MemoryStreambuf serves as the MDF file and counts the bytes
 * read, which bounds how much each export consumes. Temporary files go under VANDREL_TEST_TMPDIR.
 */
#include "at4block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "block_fixture.h"
#include "mdf/mdflogstream.h"
#include "support/mdf4_aux_writer.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"

using block_fixture::FindRow;
using mdf::detail::At4Block;

namespace {

namespace fs = std::filesystem;

std::string TmpPath(const std::string& name) {
  // Creates the folder on each call, so any test may run first.
  fs::create_directories(VANDREL_TEST_TMPDIR);
  return std::string(VANDREL_TEST_TMPDIR) + "/at4_" + name;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A missing file gives an empty vector, since the stream then yields no characters.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Compressible but not trivial: repeated text with a counter.
std::vector<uint8_t> SampleContent(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>("attachment "[i % 11] + (i / 4096));
  return bytes;
}

struct WriteCase {
  const char* name;
  bool embedded;
  bool compressed;
  size_t size;
};

// Write with the library, read the block back from the bytes, export and compare.
TEST(At4Block, WrittenAttachmentsReadBackAndExportTheirContent) {
  // The incompressible case starts at size 0 and is refilled below with 777 pseudo-random bytes.
  // empty_plain checks that an embedded attachment with no content still writes.
  const WriteCase cases[] = {
      {"plain", true, false, 5000},      {"compressed", true, true, 100000},
      {"incompressible", true, true, 0},  // filled below with pseudo-random bytes
      {"external", false, false, 3000},  {"empty_plain", true, false, 0},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> content = SampleContent(c.size);
    if (std::string(c.name) == "incompressible") {
      uint32_t state = 12345;
      content.resize(777);
      for (auto& byte : content)
        byte = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 24);
    }
    const std::string source = TmpPath(std::string(c.name) + ".bin");
    WriteFile(source, content);

    // The block is appended to a prepared image, so its FilePosition must come out above 0.
    fixture::MemoryStreambuf file(fixture::AuxImage());
    At4Block block;
    block.FileName(source);
    block.FileType("application/octet-stream");
    block.CreatorIndex(3);
    block.IsEmbedded(c.embedded);
    block.IsCompressed(c.compressed);
    const uint64_t written = block.Write(file);
    ASSERT_GT(block.FilePosition(), 0);
    // The fixed part of the block is 96 bytes with the embedded bytes after it, so Write returns
    // 96 plus EmbeddedSize and the data starts 96 bytes past the block.
    EXPECT_EQ(written, 96 + block.EmbeddedSize());
    EXPECT_EQ(block.DataPosition(), block.FilePosition() + 96);
    EXPECT_EQ(block.Md5(), mdf::detail::BytesToHexText(fixture::Md5Of(content)));
    if (!c.embedded) {
      EXPECT_EQ(block.EmbeddedSize(), 0u);
    }
    // A second write changes nothing.
    const size_t size_after = file.Bytes().size();
    // The block already has a position, so it is not appended again, as the unchanged image size
    // shows.
    block.Write(file);
    EXPECT_EQ(file.Bytes().size(), size_after);

    fixture::MemoryStreambuf image(file.Bytes());
    image.pubseekpos(block.FilePosition());
    At4Block read;
    // Read returns only the 96 fixed bytes; the exports fetch the embedded data from the stream
    // later.
    EXPECT_EQ(read.Read(image), 96u);
    EXPECT_EQ(read.FileName(), source);
    EXPECT_EQ(read.FileType(), "application/octet-stream");
    EXPECT_EQ(read.CreatorIndex(), 3);
    EXPECT_EQ(read.IsEmbedded(), c.embedded);
    EXPECT_EQ(read.IsCompressed(), c.compressed);
    EXPECT_EQ(read.Md5(), block.Md5());
    // OriginalSize is the uncompressed length, so it matches content.size() with or without
    // compression.
    EXPECT_EQ(read.OriginalSize(), content.size());
    EXPECT_EQ(read.EmbeddedSize(), block.EmbeddedSize());

    const std::string exported = TmpPath(std::string(c.name) + ".out");
    read.ExportToFile(image, exported);  // checks the MD5 too
    EXPECT_EQ(ReadFile(exported), content);
    fixture::MemoryStreambuf stream;
    read.ExportToStream(image, stream);
    EXPECT_EQ(stream.Bytes(), content);
  }
}

TEST(At4Block, ReadsAFixtureAndListsIt) {
  const std::vector<uint8_t> content = SampleContent(2000);
  std::vector<uint8_t> image = fixture::AuxImage();
  // AppendTx returns the position of a text block, which the file_name link then points at.
  const int64_t name = fixture::AppendTx(image, "logs/config.json");
  fixture::AtFields fields;
  fields.file_name = name;
  // 0x07 sets the embedded, compressed and MD5 bits, matching the Flags row checked below.
  fields.flags = 0x07;
  fields.creator_index = 2;
  fields.md5 = fixture::Md5Of(content);
  fields.original_size = content.size();
  fields.embedded = fixture::ZlibStream(content);
  const int64_t at = fixture::AppendAuxBlock(image, fixture::AtBlock(fields));
  fixture::MemoryStreambuf file(image);
  file.pubseekpos(at);
  At4Block block;
  block.Read(file);
  fixture::MemoryStreambuf out;
  block.ExportToStream(file, out);
  EXPECT_EQ(out.Bytes(), content);

  mdf::PropertyList rows;
  block.ListProperties(rows);
  ASSERT_NE(FindRow(rows, "File Name"), nullptr);
  // The value keeps only the last path component, while the description holds the full stored
  // name.
  EXPECT_EQ(FindRow(rows, "File Name")->value, "config.json");
  EXPECT_EQ(FindRow(rows, "File Name")->description, "logs/config.json");
  EXPECT_EQ(FindRow(rows, "File Type"), nullptr);  // no MIME link
  EXPECT_EQ(FindRow(rows, "Flags")->value, "Embedded,Compressed,MD5");
  EXPECT_EQ(FindRow(rows, "MD5 Checksum")->value, *block.Md5());
  EXPECT_EQ(FindRow(rows, "Original Size [byte]")->value, "2000");
}

TEST(At4Block, FlagTextsAndChecksumVisibility) {
  const struct {
    uint16_t flags;
    const char* text;
  } cases[] = {{0, ""}, {2, "Compressed"}, {4, "MD5"}, {5, "Embedded,MD5"}};
  for (const auto& c : cases) {
    std::vector<uint8_t> image = fixture::AuxImage();
    fixture::AtFields fields;
    fields.flags = c.flags;
    fields.md5 = std::vector<uint8_t>(16, 0xAB);
    const int64_t at = fixture::AppendAuxBlock(image, fixture::AtBlock(fields));
    fixture::MemoryStreambuf file(image);
    file.pubseekpos(at);
    At4Block block;
    block.Read(file);
    mdf::PropertyList rows;
    block.ListProperties(rows);
    bool found = false;
    for (const auto& row : rows) {
      if (row.label == "Flags") {
        EXPECT_EQ(row.value, c.text);
        found = true;
      }
    }
    EXPECT_TRUE(found);
    // Every case stores the same 16 bytes, yet Md5 returns a value only when bit 2 is set.
    EXPECT_EQ(block.Md5().has_value(), (c.flags & 4) != 0) << c.flags;
  }
}

// Broken embedded data: every export fails fast with the copy error and never pads.
TEST(At4Block, HostileEmbeddedDataFailsTheExport) {
  const std::vector<uint8_t> content = SampleContent(4000);
  const std::vector<uint8_t> compressed = fixture::ZlibStream(content);
  struct Case {
    const char* name;
    uint16_t flags;
    std::vector<uint8_t> embedded;
    uint64_t original_size;
    size_t cut;             // bytes removed from the end of the image
    uint64_t claimed_size;  // patched embedded size, 0 keeps it
  };
  // Flags 1 is plain embedded and 3 is compressed embedded. The cuts shorten the data behind the
  // block, ~0ULL and ~0ULL >> 1 claim sizes far beyond the image, half the original size makes the
  // inflated output too long, and raw content marked as compressed is no zlib stream.
  const Case cases[] = {
      {"truncated plain", 1, content, content.size(), 100, 0},
      {"truncated compressed", 3, compressed, content.size(), 10, 0},
      {"huge plain size", 1, content, content.size(), 0, ~0ULL},
      {"huge compressed size", 3, compressed, content.size(), 0, ~0ULL >> 1},
      {"inflates beyond original size", 3, compressed, content.size() / 2, 0, 0},
      {"not a zlib stream", 3, content, content.size(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = fixture::AuxImage();
    fixture::AtFields fields;
    fields.flags = c.flags;
    fields.original_size = c.original_size;
    fields.embedded = c.embedded;
    const int64_t at = fixture::AppendAuxBlock(image, fixture::AtBlock(fields));
    if (c.claimed_size != 0) {
      const uint64_t size = c.claimed_size;
      // Offset 88 is the embedded size field, the last 8 bytes of the 96-byte fixed part.
      std::memcpy(image.data() + at + 88, &size, sizeof(size));
    }
    image.resize(image.size() - c.cut);
    fixture::MemoryStreambuf file(image);
    file.pubseekpos(at);
    At4Block block;
    block.Read(file);
    // Taken after Read, so only the exports' reads are counted below.
    const uint64_t read_before = file.BytesRead();
    fixture::MemoryStreambuf out;
    try {
      block.ExportToStream(file, out);
      ADD_FAILURE() << "export succeeded";
    } catch (const std::ios_base::failure& error) {
      // rfind from position 0 checks that the message starts with this text.
      EXPECT_EQ(std::string(error.what()).rfind("Failed to copy correct number of bytes", 0), 0u)
          << error.what();
    }
    // Even on failure, the partial output never exceeds the real content.
    EXPECT_LE(out.Bytes().size(), content.size());
    const std::string path = TmpPath("hostile.out");
    // Removing any earlier output keeps a file from a previous case from passing the size check.
    fs::remove(path);
    EXPECT_THROW(block.ExportToFile(file, path), std::ios_base::failure);
    // Whatever size the block claims, each export reads the embedded bytes once at most and
    // writes no more than the content.
    EXPECT_LE(fs::exists(path) ? fs::file_size(path) : 0, content.size());
    // Two exports ran, so the bound is twice the real embedded bytes, whatever size the block
    // claims.
    EXPECT_LE(file.BytesRead() - read_before, 2 * c.embedded.size());
  }
}

TEST(At4Block, ReadRejectsBlocksThatCannotHoldTheirFields) {
  std::vector<uint8_t> image = fixture::AuxImage();
  // The first block is appended with 80 given as its length, below the 96 bytes the fixed fields
  // take, and the second carries a TX id; Read must throw for both.
  const int64_t short_at = fixture::AppendAuxBlock(image, fixture::AtBlock({}), 80);
  const int64_t wrong_id =
      fixture::AppendAuxBlock(image, {"##TX", {0, 0, 0, 0}, std::vector<uint8_t>(40)});
  for (const int64_t position : {short_at, wrong_id}) {
    fixture::MemoryStreambuf file(image);
    file.pubseekpos(position);
    At4Block block;
    EXPECT_THROW(block.Read(file), std::runtime_error) << position;
  }
}

TEST(At4Block, WriteFailuresLogAndLeaveTheFileAlone) {
  fixture::MdfLogCapture log;
  fixture::MemoryStreambuf file(fixture::AuxImage());
  At4Block missing;
  missing.FileName(TmpPath("no_such_file"));
  missing.IsEmbedded(true);
  // A missing source makes Write return 0 and leave the position at 0, with nothing appended.
  EXPECT_EQ(missing.Write(file), 0u);
  EXPECT_EQ(missing.FilePosition(), 0);

  const std::string empty = TmpPath("empty.bin");
  WriteFile(empty, {});
  At4Block compressed_empty;
  compressed_empty.FileName(empty);
  compressed_empty.IsEmbedded(true);
  compressed_empty.IsCompressed(true);
  // Compressing an empty file fails and is logged, while the uncompressed empty case above writes.
  EXPECT_EQ(compressed_empty.Write(file), 0u);
  EXPECT_EQ(compressed_empty.FilePosition(), 0);

  // Both failed writes leave the 64-byte starting image unchanged.
  EXPECT_EQ(file.Bytes().size(), 64u);
  EXPECT_TRUE(log.Has("Attachment File doesn't exist. File: " + TmpPath("no_such_file")));
  EXPECT_TRUE(log.Has("Compress failure. File: \"" + empty + "\""));
}

TEST(At4Block, ExportChecksTheStoredChecksumAndPosition) {
  const std::vector<uint8_t> content = SampleContent(300);
  std::vector<uint8_t> image = fixture::AuxImage();
  fixture::AtFields fields;
  fields.flags = 0x05;
  fields.md5 = std::vector<uint8_t>(16, 0x11);  // wrong on purpose
  fields.original_size = content.size();
  fields.embedded = content;
  const int64_t at = fixture::AppendAuxBlock(image, fixture::AtBlock(fields));
  fixture::MemoryStreambuf file(image);
  file.pubseekpos(at);
  At4Block block;
  block.Read(file);
  fixture::MemoryStreambuf out;
  // ExportToStream does not compare checksums, so only ExportToFile reports the wrong MD5.
  EXPECT_NO_THROW(block.ExportToStream(file, out));
  const std::string dest = TmpPath("mismatch.out");
  try {
    block.ExportToFile(file, dest);
    ADD_FAILURE() << "no checksum error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Mismatching MD5 checksums");
  }
  EXPECT_EQ(ReadFile(dest), content);  // the destination stays

  At4Block never_read;
  // Exporting from a block that was never read throws invalid_argument.
  EXPECT_THROW(never_read.ExportToStream(file, out), std::invalid_argument);
}

TEST(At4Block, RelativeExternalNameLiesBesideTheMdfFile) {
  const std::string folder = TmpPath("mdf_folder");
  fs::create_directories(folder);
  const std::vector<uint8_t> content = SampleContent(123);
  WriteFile(folder + "/beside.txt", content);

  std::vector<uint8_t> image = fixture::AuxImage();
  fixture::AtFields fields;
  fields.file_name = fixture::AppendTx(image, "beside.txt");
  // 0x04 leaves Embedded clear, so the export reads the named file instead of data inside the
  // block.
  fields.flags = 0x04;
  fields.md5 = fixture::Md5Of(content);
  const int64_t at = fixture::AppendAuxBlock(image, fixture::AtBlock(fields));
  fixture::MemoryStreambuf file(image);
  file.pubseekpos(at);
  At4Block block;
  block.Read(file);

  const std::string dest = TmpPath("beside.out");
  // The third argument is the MDF file's path, and the relative 'beside.txt' is looked up in that
  // path's folder.
  block.ExportToFile(file, dest, folder + "/measurement.mf4");
  EXPECT_EQ(ReadFile(dest), content);
  fixture::MemoryStreambuf out;
  block.ExportToStream(file, out, folder + "/measurement.mf4");
  EXPECT_EQ(out.Bytes(), content);
}

}  // namespace
