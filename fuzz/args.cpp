// The argument parser. The first byte picks the road, the rest is split at NUL bytes into
// arguments. Even: the converter's whole command line (option table, scanner, checks, paths
// and the passwords file, read-only); odd: the option scanner alone, with the first argument
// as its short-option string, a fixed long-option table, and the second bit choosing the
// long-only form.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "app/application.h"
#include "cli/getopt.h"
#include "quiet_log.h"

namespace {

// args ends with the null after the last argument.
void ScanOptions(std::vector<char*>& args, size_t text_bytes, bool long_only) {
  if (args.size() < 3) return;
  const char* optstring = args[1];
  args.erase(args.begin() + 1);
  int flag = 0;
  static const option longopts[] = {
      {"verbosity", required_argument, nullptr, 'V'},
      {"buffer", optional_argument, nullptr, 'b'},
      {"help", no_argument, &flag, 1},
      {"he", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  optind = 0;
  opterr = 0;
  const int argc = (int)args.size() - 1;
  // Every call consumes at least one character or argument.
  for (size_t steps = 0;; ++steps) {
    if (steps > text_bytes + (size_t)argc + 1) __builtin_trap();
    int index = -1;
    const int c = long_only ? getopt_long_only(argc, args.data(), optstring, longopts, &index)
                            : getopt_long(argc, args.data(), optstring, longopts, &index);
    if (c == -1) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Usage texts and parse errors go to standard output.
  if (!freopen("/dev/null", "w", stdout)) return 1;
  fuzz_quiet_log(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<std::string> texts{"vandrel", ""};
  for (size_t i = 1; i < size && texts.size() <= 256; ++i) {
    if (data[i] == 0)
      texts.emplace_back();
    else
      texts.back().push_back((char)data[i]);
  }
  std::vector<char*> args;
  for (std::string& text : texts) args.push_back(&text[0]);
  args.push_back(nullptr);  // argv[argc]

  if (data[0] % 2 == 0) {
    app_state* app = app_new();
    int exit_code = 0;
    if (app) {
      app_parse_command_line(app, (int)args.size() - 1, args.data(), &exit_code);
      app_free(app);
    }
    fuzz_quiet_log(0);
  } else {
    ScanOptions(args, size, (data[0] & 2) != 0);
  }
  return 0;
}
