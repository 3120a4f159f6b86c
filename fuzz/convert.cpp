// The whole per-file conversion, from the bytes of one input file to its trace: the driver
// runs over an in-memory file system holding the input, so containers, the MDF reading, the
// frame extraction and the trace writer all run with no side effect. Encrypted inputs
// decrypt with the password the seed generator uses. Inputs of odd length write trace
// format 1.1, the others 2.1; the length halved picks the read buffer (the "buffer" option):
// the whole file, none, or a few bytes, so reads cross buffer edges everywhere. A conversion
// through a small buffer or none must give the result and the traces of the whole-file read.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>

#include "app/driver.h"
#include "app/trc_writer.h"
#include "quiet_log.h"
#include "runtime/fsys_memory.h"
#include "seed_password.h"

namespace {

// Read buffer sizes in bytes: -1 the whole file, 0 none.
const int64_t kBufferSizes[] = {-1, 0, 1, 2, 7, 64, 509, 4096};

bool put_password(password_table* table, const char* key, const char* password) {
  sstr k{}, p{};
  if (sstr_assign(&k, key, (int64_t)strlen(key)) &&
      sstr_assign(&p, password, (int64_t)strlen(password)) && password_table_insert(table, &k, &p))
    return true;
  sstr_drop(&k);
  sstr_drop(&p);
  return false;
}

struct Outcome {
  int result;
  std::map<std::string, std::string> traces;  // by path
  bool operator==(const Outcome& other) const {
    return result == other.result && traces == other.traces;
  }
};

std::string ReadFile(fsys* fs, const sstr* path) {
  std::string bytes;
  strm* file = fsys_open(fs, sstr_cstr(path), sstr_len(path), FSYS_OPEN_READ);
  if (!file) return "(unreadable)";
  char chunk[4096];
  for (int64_t got; (got = strm_read(file, chunk, sizeof chunk)) > 0;) bytes.append(chunk, got);
  strm_close(file);
  return bytes;
}

// Converts the bytes as the file "input.mf4" of a fresh in-memory file system.
Outcome Convert(const uint8_t* data, size_t size, int64_t buffer_size, trc_writer* sink) {
  static const char kRoot[] = "/in/";
  static const char kInput[] = "input.mf4";
  fsys* fs = fsys_memory_new(kRoot, (int64_t)strlen(kRoot));
  if (!fs || !fsys_memory_put(fs, kInput, (int64_t)strlen(kInput), data, size)) __builtin_trap();

  app_options options{};
  options.delete_converted = true;
  options.buffer_size = buffer_size;
  if (!put_password(&options.passwords, "default", kSeedPassword)) __builtin_trap();
  sink->fs = fs;
  conv_driver* driver = conv_driver_new(fs, fs, true, &options, (record_sink*)sink);
  if (!driver) __builtin_trap();

  sstr_vec inputs{};
  sstr input{};
  if (!sstr_assign(&input, kInput, (int64_t)strlen(kInput)) || !sstr_vec_push(&inputs, &input))
    __builtin_trap();
  Outcome outcome;
  outcome.result = conv_driver_run(driver, &inputs);
  if (sink->output_kept)
    outcome.traces[sstr_cstr(&sink->output_path)] = ReadFile(fs, &sink->output_path);

  sstr_vec_free(&inputs);
  conv_driver_free(driver);
  path_set_free(&sink->kept_traces);
  password_table_free(&options.passwords);
  fsys_free(fs);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_log(3);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One writer per trace format for the whole fuzzing run: a fresh writer costs a large
  // buffer, which under the sanitizers took most of each run's time. The traces it kept are
  // forgotten after each conversion, as at the end of a run.
  static trc_writer* const writers[2] = {trc_writer_new(nullptr, 1), trc_writer_new(nullptr, 2)};
  trc_writer* sink = writers[size % 2 ? 0 : 1];
  if (!sink) __builtin_trap();
  const int64_t buffer_size = kBufferSizes[size / 2 % (sizeof kBufferSizes / sizeof *kBufferSizes)];
  const Outcome buffered = Convert(data, size, buffer_size, sink);
  if (buffer_size != -1 && !(buffered == Convert(data, size, -1, sink))) {
    fprintf(stderr, "A read buffer of %lld bytes changed the result or the traces\n",
            (long long)buffer_size);
    __builtin_trap();
  }
  return 0;
}
