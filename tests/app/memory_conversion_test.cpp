// The driver and the trace writer over an in-memory file system: a folder walk converts plain
// and encrypted inputs into traces beside them and deletes the converted inputs, touching
// nothing on disk; a file system that misbehaves during the run never costs an input.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/trc_writer.h"
#include "runtime/fsys_memory.h"
#include "support/container_writer.h"
#include "support/logger_file_writer.h"
#include "support/msglog_capture.h"

namespace {

// Reads the whole file through the file system's stream API in 256-byte chunks, stopping when a
// read returns zero or less. If the open fails it returns the marker "<missing>", so a test can
// show that a file was deleted or never written by comparing against that marker.
std::string contents(fsys* fs, const std::string& path) {
  strm* s = fsys_open(fs, path.c_str(), (int64_t)path.size(), FSYS_OPEN_READ);
  if (!s) return "<missing>";
  std::string text;
  char chunk[256];
  for (int64_t n; (n = strm_read(s, chunk, sizeof chunk)) > 0;) text.append(chunk, (size_t)n);
  strm_close(s);
  return text;
}

// Stores the bytes at the path in the in-memory file system. The path length is passed explicitly
// rather than relying on NUL termination.
bool put(fsys* fs, const std::string& path, const std::vector<uint8_t>& bytes) {
  return fsys_memory_put(fs, path.c_str(), (int64_t)path.size(), bytes.data(), bytes.size());
}

// A logger file with one CAN frame.
std::vector<uint8_t> one_frame_image() {
  // One data group holding a single CAN data frame with identifier 0x123 and data bytes AB CD,
  // which the expected trace row below shows as "0123 2  AB CD".
  fixture::LoggerRecipe recipe;
  fixture::LogFrame frame;
  frame.time = 0.001;
  frame.id = 0x123;
  frame.dlc = 2;
  frame.data = {0xAB, 0xCD};
  recipe.data_groups.push_back(
      {0, {{fixture::LogFrameKind::CanData, {frame}}}, fixture::Storage::Dt});
  return fixture::BuildLoggerImage(recipe);
}

TEST(MemoryConversion, FolderOfPlainAndEncryptedInputs) {
  const std::vector<uint8_t> image = one_frame_image();

  // The in-memory file system has the root "/m/" (length 3). Log lines in the next test show this
  // prefix in front of output paths, as in "/m/logs_out/a_CAN.trc".
  fsys* fs = fsys_memory_new("/m/", 3);
  ASSERT_TRUE(fs);
  ASSERT_TRUE(put(fs, "logs/a.mf4", image));
  // The encrypted input sits one folder deeper so the walk must descend into it. notes.txt is not
  // a logger file and must come through the run untouched.
  ASSERT_TRUE(put(fs, "logs/sub/b.mfe", testsupport::make_encrypted_container(image, "secret")));
  ASSERT_TRUE(put(fs, "logs/notes.txt", {'x'}));

  app_options options{};
  options.delete_converted = true;
  options.buffer_size = -1;
  sstr key{}, password{};
  // The password is stored under the key "default", which password_table_for_device falls back to
  // when no key matches the device, so it opens the encrypted input whatever device it names.
  ASSERT_TRUE(sstr_assign(&key, "default", 7) && sstr_assign(&password, "secret", 6));
  ASSERT_TRUE(password_table_insert(&options.passwords, &key, &password));
  trc_writer* sink = trc_writer_new(fs, 1);
  // One file system serves as both input and output. The writer is handed over as a plain
  // record_sink, so the driver reaches it only through its ops table, just as the forwarding sink
  // below does.
  conv_driver* driver = conv_driver_new(fs, fs, true, &options, (record_sink*)sink);
  ASSERT_TRUE(sink && driver);
  sstr_vec inputs{};
  sstr input{};
  // The whole folder "logs" is the only input. The traces land under "logs_out" and keep the
  // subfolder layout, as the paths checked below show.
  ASSERT_TRUE(sstr_assign(&input, "logs", 4) && sstr_vec_push(&inputs, &input));

  EXPECT_EQ(conv_driver_run(driver, &inputs), CONV_OK);

  const std::string line = "     1)         0.0 Rx        0123 2  AB CD\n";
  for (const char* trace : {"logs_out/a_CAN.trc", "logs_out/sub/b_CAN.trc"}) {
    const std::string text = contents(fs, trace);
    ASSERT_GE(text.size(), line.size()) << trace << ": " << text;
    // substr(0, 18) is exactly the length of the header literal, including its newline.
    EXPECT_EQ(text.substr(0, 18), ";$FILEVERSION=1.1\n") << trace;
    EXPECT_EQ(text.substr(text.size() - line.size()), line) << trace;
  }
  // With delete_converted set, both converted inputs are gone, while notes.txt, which was not
  // converted, still holds its single byte.
  EXPECT_EQ(contents(fs, "logs/a.mf4"), "<missing>");
  EXPECT_EQ(contents(fs, "logs/sub/b.mfe"), "<missing>");
  EXPECT_EQ(contents(fs, "logs/notes.txt"), "x");

  // The file system is freed last, after the driver, writer and password table that were created
  // over it or used alongside it.
  sstr_vec_free(&inputs);
  conv_driver_free(driver);
  trc_writer_free(sink);
  password_table_free(&options.passwords);
  fsys_free(fs);
}

// True only when stat succeeds and the entry is a regular file, so a folder at the path counts as
// absent.
bool exists(fsys* fs, const std::string& path) {
  fsys_stat_info info{};
  return fsys_stat(fs, path.c_str(), (int64_t)path.size(), &info) && info.type == FSYS_REGULAR;
}

// The trace writer, with the output folder removed by another process just
// before the first file's trace would be moved into place.
struct FolderRemovingSink {
  // base must stay the first member, so that the record_sink* the driver passes back to each
  // callback can be cast to FolderRemovingSink*.
  record_sink base;
  trc_writer* writer;
  fsys* fs;
  // Set once the removal succeeds. Until then every end_file call tries the removal again; after
  // that it is never repeated.
  bool removed;
};

bool forward_record(record_sink* s, const BusFrame* f) {
  // Each forwarder casts back to the wrapper and calls the writer's own ops on it, treating the
  // trc_writer as a record_sink just as the plain casts at creation do.
  record_sink* w = (record_sink*)((FolderRemovingSink*)s)->writer;
  return w->ops->handle_record(w, f);
}

bool forward_new_file(record_sink* s, const InputFileInfo* info) {
  record_sink* w = (record_sink*)((FolderRemovingSink*)s)->writer;
  return w->ops->new_file(w, info);
}

bool remove_folder_then_end(record_sink* s, const InputFileInfo* info, bool whole) {
  FolderRemovingSink* r = (FolderRemovingSink*)s;
  // The output tree is removed before the writer's end_file runs, so the writer tries to move a
  // trace whose temporary file has vanished; the case table expects a log line about the
  // a_CAN.trc.part temporary.
  if (!r->removed) r->removed = fsys_memory_remove_tree(r->fs, "logs_out", 8);
  record_sink* w = (record_sink*)r->writer;
  return w->ops->end_file(w, info, whole);
}

bool forward_kept(record_sink* s, sink_output* out) {
  record_sink* w = (record_sink*)((FolderRemovingSink*)s)->writer;
  return w->ops->output_kept(w, out);
}

uint64_t forward_left_out(record_sink* s) {
  record_sink* w = (record_sink*)((FolderRemovingSink*)s)->writer;
  return w->ops->frames_left_out(w);
}

bool forward_holds_can_fd(record_sink* s) {
  record_sink* w = (record_sink*)((FolderRemovingSink*)s)->writer;
  return w->ops->holds_can_fd(w);
}

// Positional initialization, so the order must match the fields of record_sink_ops.
const record_sink_ops folder_removing_ops = {forward_record,         forward_new_file,
                                             remove_folder_then_end, forward_kept,
                                             forward_left_out,       forward_holds_can_fd};

// -d after each kind of failure: the input stays, the result says what went
// wrong, a log line names the path, no trace is left for a failed input, and
// the inputs the failure does not touch are still converted and removed.
TEST(MemoryConversion, DeleteKeepsEveryInputWhoseTraceIsNotSafe) {
  struct Case {
    const char* name;
    std::function<void(fsys*)> misbehave;
    int64_t buffer_size;
    // Selects the FolderRemovingSink wrapper in place of the bare writer.
    bool folder_removed;
    int code;
    const char* line;   // a log line with this text
    const char* input;  // the input that must stay
    // Whether logs/z.mf4, which the fault does not target, still ends up converted. It stays false
    // in both the disk-full case and the case where "logs" itself cannot be listed.
    bool others_converted;
  };
  const std::vector<uint8_t> image = one_frame_image();
  // Half the image length. Both cut cases shorten logs/a.mf4 to this size while it is being read.
  const uint64_t cut_to = image.size() / 2;
  const Case cases[] = {
      {"disk full", [](fsys* fs) { fsys_memory_fail_writes_after(fs, 100); }, -1, false, 8,
       "Could not write CAN data: /m/logs_out/a_CAN.trc", "logs/a.mf4", false},
      {"output folder removed during the run", nullptr, -1, true, 8,
       "Could not move CAN file into place: /m/logs_out/a_CAN.trc: another program took its "
       "temporary file a_CAN.trc.part",
       "logs/a.mf4", true},
      {"input cut after it was read",
       [=](fsys* fs) { fsys_memory_cut_while_read(fs, "logs/a.mf4", 10, 0, cut_to); }, -1, false, 8,
       "Input file changed while it was converted: logs/a.mf4", "logs/a.mf4", true},
      {"input cut while it is read",
       [=](fsys* fs) { fsys_memory_cut_while_read(fs, "logs/a.mf4", 10, 0, cut_to); }, 256, false,
       8, "Input file changed while it was converted: logs/a.mf4", "logs/a.mf4", true},
      {"folder that cannot be listed",
       [](fsys* fs) { fsys_memory_restrict(fs, "logs/b", 6, FSYS_MEMORY_DENY_LIST); }, -1, false, 8,
       "Could not list folder logs/b: Permission denied", "logs/b/b.mf4", true},
      {"input folder that cannot be listed, named like its subfolders",
       [](fsys* fs) { fsys_memory_restrict(fs, "logs", 4, FSYS_MEMORY_DENY_LIST); }, -1, false, 8,
       "Could not list folder logs: Permission denied", "logs/a.mf4", false},
      {"entry that cannot be stat'ed",
       [](fsys* fs) { fsys_memory_restrict(fs, "logs/b", 6, FSYS_MEMORY_DENY_SEARCH); }, -1, false,
       8, "Could not query logs/b/b.mf4 for information: Permission denied", "logs/b/b.mf4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Collects the log lines of this case so it can look for the expected one.
    fixture::MsglogCapture log(1);
    fsys* fs = fsys_memory_new("/m/", 3);
    ASSERT_TRUE(fs);
    // a.mf4 is the input most faults target, b.mf4 sits in the subfolder logs/b, and z.mf4 is the
    // bystander checked at the end.
    for (const char* input : {"logs/a.mf4", "logs/b/b.mf4", "logs/z.mf4"})
      ASSERT_TRUE(put(fs, input, image));
    // The fault is installed only after the inputs are stored, so the puts above are not affected
    // by it.
    if (c.misbehave) c.misbehave(fs);

    app_options options{};
    options.delete_converted = true;
    options.buffer_size = c.buffer_size;
    trc_writer* writer = trc_writer_new(fs, 2);
    ASSERT_TRUE(writer);
    FolderRemovingSink remover{{&folder_removing_ops}, writer, fs, false};
    record_sink* sink = c.folder_removed ? &remover.base : (record_sink*)writer;
    conv_driver* driver = conv_driver_new(fs, fs, true, &options, sink);
    ASSERT_TRUE(driver);
    sstr_vec inputs{};
    sstr input{};
    ASSERT_TRUE(sstr_assign(&input, "logs", 4) && sstr_vec_push(&inputs, &input));

    EXPECT_EQ(conv_driver_run(driver, &inputs), c.code);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), c.line), log.lines.end());
    // Lifts the restriction on logs/b so that exists() can stat b.mf4 and its trace in the checks
    // below.
    fsys_memory_restrict(fs, "logs/b", 6, 0);
    EXPECT_TRUE(exists(fs, c.input));
    // Derives the trace path from the kept input. For example, "logs/b/b.mf4" becomes
    // "logs_out/b/b.mf4" once the leading "logs" is replaced, and then "logs_out/b/b_CAN.trc" once
    // ".mf4" is replaced.
    std::string trace = c.input;
    trace.replace(0, 4, "logs_out");
    trace.replace(trace.size() - 4, 4, "_CAN.trc");
    EXPECT_FALSE(exists(fs, trace));
    // z.mf4 must be in exactly one place: either converted and deleted, or kept with no trace.
    EXPECT_NE(exists(fs, "logs_out/z_CAN.trc"), exists(fs, "logs/z.mf4"));
    EXPECT_EQ(exists(fs, "logs_out/z_CAN.trc"), c.others_converted);

    sstr_vec_free(&inputs);
    conv_driver_free(driver);
    trc_writer_free(writer);
    fsys_free(fs);
  }
}

// A path named on the command line whose type cannot be queried (a folder on its way that may not
// be searched) ends the run with 129 before anything is converted, whether or not its traces go in
// a folder named after it.
TEST(MemoryConversion, ANamedInputThatCannotBeQueriedEndsTheRun) {
  for (const bool no_append_root : {false, true}) {
    SCOPED_TRACE(no_append_root ? "-X" : "");
    fixture::MsglogCapture log(1);
    fsys* fs = fsys_memory_new("/m/", 3);
    ASSERT_TRUE(fs);
    ASSERT_TRUE(put(fs, "logs/in/a.mf4", one_frame_image()));
    ASSERT_TRUE(put(fs, "logs/z.mf4", one_frame_image()));
    // With search denied on "logs", the type of "logs/in" cannot be queried; the expected log line
    // names it without the trailing slash it was given with.
    ASSERT_TRUE(fsys_memory_restrict(fs, "logs", 4, FSYS_MEMORY_DENY_SEARCH));
    app_options options{};
    options.no_append_root = no_append_root;
    trc_writer* writer = trc_writer_new(fs, 2);
    conv_driver* driver = conv_driver_new(fs, fs, true, &options, (record_sink*)writer);
    ASSERT_TRUE(writer && driver);
    sstr_vec inputs{};
    for (const char* path : {"logs/in/", "logs/z.mf4"}) {
      sstr input{};
      ASSERT_TRUE(sstr_assign(&input, path, (int64_t)strlen(path)) &&
                  sstr_vec_push(&inputs, &input));
    }

    EXPECT_EQ(conv_driver_run(driver, &inputs), CONV_STOP);
    EXPECT_EQ(log.lines, std::vector<std::string>{
                             "Could not query logs/in for information: Permission denied"});
    // The restriction is lifted so contents() can reach "logs" again. A missing trace for z.mf4,
    // which was named after the failing input, shows that the run stopped before converting
    // anything.
    ASSERT_TRUE(fsys_memory_restrict(fs, "logs", 4, 0));
    EXPECT_EQ(contents(fs, "logs/z_CAN.trc"), "<missing>");

    sstr_vec_free(&inputs);
    conv_driver_free(driver);
    trc_writer_free(writer);
    fsys_free(fs);
  }
}

}  // namespace
