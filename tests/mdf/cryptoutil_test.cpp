/*
 * Tests the MD5 file checksum helpers. Files with known content are written into the test's
 * temporary folder, and both the hex text and the raw 16 bytes are checked against known digests.
 * Failures, a missing file and a directory, must return false or empty text, leave 16 zero bytes,
 * and log one error for each failed call.
 */
#include "cryptoutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mdf/mdflogstream.h"
#include "support/mdf_log_capture.h"

using namespace mdf;

namespace {

std::string TempPath(const std::string& name) {
  std::filesystem::create_directories(VANDREL_TEST_TMPDIR);
  return std::string(VANDREL_TEST_TMPDIR) + "/cryptoutil_" + name;
}

// The stream is a temporary that closes at the end of its statement, so the file is complete
// before its path is returned.
std::string WriteFile(const std::string& name, const std::string& content) {
  const std::string path = TempPath(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(CryptoUtilTest, Md5OfFilesMatchesKnownDigests) {
  std::string all_bytes;
  for (int i = 0; i < 40 * 256; ++i) all_bytes += static_cast<char>(i & 0xFF);
  const std::pair<std::string, const char*> cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
      // Longer than one 10000-byte read piece, pieces not aligned to 64-byte blocks.
      {all_bytes, "C3CD26E07E555C0116DB237FBC06D99C"},
      {std::string(1'000'000, 'a'), "7707D6AE4E027C70EEA2A935C2296F21"},
  };
  for (const auto& [content, digest] : cases) {
    // The same file name is rewritten for each case, so each digest is of that case's content
    // alone.
    EXPECT_EQ(Md5FileHexText(WriteFile("vector", content)), digest) << content.size() << " bytes";
  }
  // A 20-byte vector filled with 0xEE checks that the result replaces its content and ends at 16
  // bytes.
  std::vector<uint8_t> md5(20, 0xEE);
  ASSERT_TRUE(CreateMd5FileChecksum(WriteFile("abc", "abc"), md5));
  EXPECT_EQ(md5, (std::vector<uint8_t>{0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96,
                                       0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72}));
}

TEST(CryptoUtilTest, FailuresAreLoggedAndLeaveSixteenBytes) {
  fixture::MdfLogCapture log;
  const std::string missing = TempPath("missing");
  std::vector<uint8_t> md5;
  EXPECT_FALSE(CreateMd5FileChecksum(missing, md5));
  EXPECT_EQ(md5, std::vector<uint8_t>(16, 0));
  // The hex form of a failed checksum is empty text. It also logs an error, named by
  // CreateMd5FileChecksum, which is the second of the three messages.
  EXPECT_EQ(Md5FileHexText(missing), "");

  // A directory opens for reading but cannot be read: no checksum of "nothing".
  const std::string folder = TempPath("folder");
  std::filesystem::create_directories(folder);
  EXPECT_FALSE(CreateMd5FileChecksum(folder, md5));

  for (const auto& line : log.lines) {
    EXPECT_EQ(line.severity, MdfLogSeverity::Error);
    EXPECT_EQ(line.function, "CreateMd5FileChecksum");
    EXPECT_NE(line.file.find("cryptoutil"), std::string::npos);
  }
  const std::vector<std::string> messages = log.Texts();
  // Missing file, the same missing file through Md5FileHexText, then the folder.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Failed to create MD5 file checksum. File: " + missing +
                             ". Error: The file doesn't exist");
  EXPECT_EQ(messages[2], "Failed to create MD5 file checksum. File: " + folder +
                             ". Error: Failed to read the file");
}

}  // namespace
