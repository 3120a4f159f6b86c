// The driver and the trace writer over an in-memory file system: a folder walk converts plain
// and encrypted inputs into traces beside them and deletes the converted inputs, touching
// nothing on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/driver.h"
#include "app/trc_writer.h"
#include "runtime/fsys_memory.h"
#include "support/container_writer.h"
#include "support/logger_file_writer.h"

namespace {

std::string contents(fsys* fs, const std::string& path) {
  strm* s = fsys_open(fs, path.c_str(), (int64_t)path.size(), FSYS_OPEN_READ);
  if (!s) return "<missing>";
  std::string text;
  char chunk[256];
  for (int64_t n; (n = strm_read(s, chunk, sizeof chunk)) > 0;) text.append(chunk, (size_t)n);
  strm_close(s);
  return text;
}

bool put(fsys* fs, const std::string& path, const std::vector<uint8_t>& bytes) {
  return fsys_memory_put(fs, path.c_str(), (int64_t)path.size(), bytes.data(), bytes.size());
}

TEST(MemoryConversion, FolderOfPlainAndEncryptedInputs) {
  fixture::LoggerSpec spec;
  fixture::LogFrame frame;
  frame.time = 0.001;
  frame.id = 0x123;
  frame.dlc = 2;
  frame.data = {0xAB, 0xCD};
  spec.data_groups.push_back(
      {0, {{fixture::LogFrameKind::CanData, {frame}}}, fixture::Storage::Dt});
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(spec);

  fsys* fs = fsys_memory_new("/m/", 3);
  ASSERT_TRUE(fs);
  ASSERT_TRUE(put(fs, "logs/a.mf4", image));
  ASSERT_TRUE(put(fs, "logs/sub/b.mfe", testsupport::make_encrypted_container(image, "secret")));
  ASSERT_TRUE(put(fs, "logs/notes.txt", {'x'}));

  app_options options{};
  options.delete_converted = true;
  options.buffer_size = -1;
  sstr key{}, password{};
  ASSERT_TRUE(sstr_assign(&key, "default", 7) && sstr_assign(&password, "secret", 6));
  ASSERT_TRUE(password_table_insert(&options.passwords, &key, &password));
  trc_writer* sink = trc_writer_new(fs, 1);
  conv_driver* driver = conv_driver_new(fs, fs, true, &options, (record_sink*)sink);
  ASSERT_TRUE(sink && driver);
  sstr_vec inputs{};
  sstr input{};
  ASSERT_TRUE(sstr_assign(&input, "logs", 4) && sstr_vec_push(&inputs, &input));

  EXPECT_EQ(conv_driver_run(driver, &inputs), CONV_OK);

  const std::string line = "     1)         0.0 Rx        0123 2  AB CD\n";
  for (const char* trace : {"logs_out/a_CAN.trc", "logs_out/sub/b_CAN.trc"}) {
    const std::string text = contents(fs, trace);
    ASSERT_GE(text.size(), line.size()) << trace << ": " << text;
    EXPECT_EQ(text.substr(0, 18), ";$FILEVERSION=1.1\n") << trace;
    EXPECT_EQ(text.substr(text.size() - line.size()), line) << trace;
  }
  EXPECT_EQ(contents(fs, "logs/a.mf4"), "<missing>");
  EXPECT_EQ(contents(fs, "logs/sub/b.mfe"), "<missing>");
  EXPECT_EQ(contents(fs, "logs/notes.txt"), "x");

  sstr_vec_free(&inputs);
  conv_driver_free(driver);
  trc_writer_free(sink);
  password_table_free(&options.passwords);
  fsys_free(fs);
}

}  // namespace
