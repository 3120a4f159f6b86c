/*
 * Exercises a command-line library against tables of option entries that end in a terminating
 * entry, which collects error slots. Argv gives cmdl_parse writable argument strings. Table builds
 * a shared option table that can be parsed repeatedly, then reads the recorded errors back and
 * renders them as messages. The remaining tests cover integer reading, file-name splitting, usage
 * and glossary printing, the growable text buffer, merge sort, and the panic exit path. Each parse
 * must come before any errors() or messages() call, because both read the slots that parse just
 * filled.
 */
#include "cli/cmdl.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// Keeps the words in store and their writable pointers in argv, so store must not be resized after
// construction or the pointers would dangle.
struct Argv {
  std::vector<std::string> store;
  std::vector<char *> argv;
  explicit Argv(std::vector<std::string> words) : store(std::move(words)) {
    for (auto &s : store) argv.push_back(&s[0]);
    // Adds the conventional null terminator after the last word; argc() counts only the words, not
    // this terminator.
    argv.push_back(nullptr);
  }
  int argc() const { return (int)store.size(); }
};

// Holds one error slot; entry is compared by pointer identity, so expected values must use the
// same table's entry addresses.
struct Error {
  int code;
  const void *entry;
  std::string text;
  bool operator==(const Error &o) const {
    return code == o.code && entry == o.entry && text == o.text;
  }
};

// Lets gtest print an Error readably when an EXPECT_EQ fails.
std::ostream &operator<<(std::ostream &os, const Error &e) {
  return os << "{" << e.code << ", " << e.entry << ", \"" << e.text << "\"}";
}

// A small table in the shape the program uses.
struct Table {
  cmdl_flag *help = cmdl_flag_optional(nullptr, "help", "display help");
  cmdl_flag *verbose = cmdl_flag_optional("V", "verbose", "more output");
  cmdl_int *buffer = cmdl_int_optional("b", "buffer", "<n>", "buffer size");
  cmdl_string *mode = cmdl_string_optional("m", "mode", "{a,b}", "mode", nullptr, nullptr, nullptr);
  cmdl_file *inputs =
      cmdl_file_new(nullptr, nullptr, "file(s)", 1, 3, nullptr, nullptr, nullptr, nullptr);
  // Four error slots, which the overflow case in RecordsErrorsWithTheirEntries relies on.
  cmdl_table_end *end = cmdl_table_end_new(4);
  // Members initialise in declaration order, so every pointer exists before this list is built;
  // the terminating entry must stay last.
  std::vector<cmdl_entry *> entries{&help->hdr, &verbose->hdr, &buffer->hdr,
                                    &mode->hdr, &inputs->hdr,  &end->hdr};
  // One call releases every entry in the table, including the terminating one.
  ~Table() { cmdl_table_free(entries.data()); }

  int parse(std::vector<std::string> words) {
    // Keeping the Argv as a member keeps the words passed to cmdl_parse alive while a test
    // inspects results; the next parse replaces it.
    args = std::make_unique<Argv>(std::move(words));
    return cmdl_parse(args->argc(), args->argv.data(), entries.data());
  }
  std::vector<Error> errors() const {
    std::vector<Error> out;
    // Only the first count slots are filled; a null text becomes "" so comparisons with expected
    // Errors still work.
    for (int i = 0; i < end->count; ++i)
      out.push_back({end->codes[i], end->entries[i], end->texts[i] ? end->texts[i] : ""});
    return out;
  }
  std::string messages() const {
    cmdl_textbuf *b = cmdl_textbuf_new();
    cmdl_textbuf_append_errors(b, end, "prog");
    std::string text = cmdl_textbuf_text(b);
    cmdl_textbuf_free(b);
    return text;
  }
  std::unique_ptr<Argv> args;
};

// Results seen here are 0 for success, 3 for malformed text and 4 for out of range. KB/MB/GB
// multiply by powers of 1024, so -2GB = -2*2^30 = INT32_MIN fits, while 2GB = 2^31 is one past
// INT32_MAX.
TEST(CmdlReadInt, PrefixesSuffixesAndRanges) {
  struct Case {
    const char *text;
    int result;
    int32_t value;
  };
  const Case cases[] = {
      {"0x1F", 0, 31},
      {"-0x10", 0, -16},
      {"0o17", 0, 15},
      {"0B101", 0, 5},
      {" 42 ", 0, 42},
      {"2KB", 0, 2048},
      {"3mb", 0, 3 << 20},
      {"1gb", 0, 1 << 30},
      {"-2GB", 0, INT32_MIN},
      {"2GB", 4, 0},
      {"2048MB", 4, 0},
      {"2097152KB", 4, 0},
      {"2147483647", 0, INT32_MAX},
      {"2147483648", 4, 0},
      {"-2147483649", 4, 0},
      {"99999999999999999999", 4, 0},
      {"12abc", 3, 0},
      {"0b", 3, 0},
      {"abc", 3, 0},
      {"", 3, 0},
      {"0x", 3, 0},
      {"5KBx", 3, 0},
  };
  for (const Case &c : cases) {
    int32_t value = 0;
    EXPECT_EQ(cmdl_read_int(c.text, &value), c.result) << c.text;
    // The value is checked only on success; these cases leave it unspecified on failure.
    if (c.result == 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(CmdlParse, CollectsValuesFromEveryForm) {
  Table t;
  // In -Vb the flag V is taken first, then b consumes the next word 0x10, giving 16; the
  // positional words in1 and in2 go to the file entry in order.
  EXPECT_EQ(t.parse({"prog", "in1", "-Vb", "0x10", "--mode=a", "in2"}), 0);
  EXPECT_EQ(t.verbose->count, 1);
  ASSERT_EQ(t.buffer->count, 1);
  EXPECT_EQ(t.buffer->values[0], 16);
  EXPECT_STREQ(t.mode->values[0], "a");
  ASSERT_EQ(t.inputs->count, 2);
  EXPECT_STREQ(t.inputs->paths[0], "in1");
  EXPECT_STREQ(t.inputs->paths[1], "in2");

  // A second parse starts from scratch.
  EXPECT_EQ(t.parse({"prog", "x"}), 0);
  // Counts reset to zero on each parse, and a string entry's first value reads back as "" rather
  // than null.
  EXPECT_EQ(t.verbose->count, 0);
  EXPECT_EQ(t.buffer->count, 0);
  EXPECT_EQ(t.mode->count, 0);
  EXPECT_STREQ(t.mode->values[0], "");
  EXPECT_EQ(t.inputs->count, 1);
}

// Errors that cannot be tied to an option entry are charged to the terminating entry (index 5). An
// unknown short option records its letter as the code.
TEST(CmdlParse, RecordsErrorsWithTheirEntries) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<Error> errors;  // entry index 5 = terminating entry
    std::vector<int> entry_index;
    std::string messages;
  };
  Table t;
  auto E = [&](int code, int index, std::string text) {
    // Takes the entry pointer from t.entries so it matches the addresses the parse records.
    return Error{code, t.entries[index], std::move(text)};
  };
  const Case cases[] = {
      {{"prog", "--buffer=", "x"},
       {E(5, 5, "--buffer="), E(3, 2, "")},
       {},
       "prog: option \"--buffer=\" requires an argument\n"
       "prog: invalid argument \"\" to option -b|--buffer=<n>\n"},
      {{"prog", "-b1", "-b2", "x"}, {E(2, 2, "2")}, {}, "prog: excess option -b|--buffer=2\n"},
      {{"prog", "-b", "9GB", "x"},
       {E(4, 2, "9GB")},
       {},
       "prog: integer overflow at option -b|--buffer=<n> (9GB is too large)\n"},
      {{"prog", "--help=1", "x"}, {E(4, 5, "--help=1")}, {}, "prog: invalid option \"--help=1\"\n"},
      {{"prog", "-q", "x"}, {E('q', 5, "")}, {}, "prog: invalid option \"-q\"\n"},
      {{"prog", "x", "-b"}, {E(5, 5, "-b")}, {}, "prog: option \"-b\" requires an argument\n"},
      {{"prog", "-VV", "x"}, {E(2, 1, "")}, {}, "prog: extraneous option -V|--verbose\n"},
      {{"prog", "a", "b", "c", "d", "e"},
       {E(2, 4, "d"), E(3, 5, "e")},
       {},
       "prog: excess option d\nprog: unexpected argument \"e\"\n"},
      {{"prog"}, {E(1, 4, "")}, {}, "prog: missing option file(s)\n"},
      // More errors than room: the last slot says so.
      {{"prog", "-q", "-w", "-e", "-r", "-t", "x"},
       {E('q', 5, ""), E('w', 5, ""), E('e', 5, ""), E(1, 5, "")},
       {},
       "prog: invalid option \"-q\"\nprog: invalid option \"-w\"\nprog: invalid option \"-e\"\n"
       "prog: too many errors to display\n"},
  };
  for (const Case &c : cases) {
    int count = t.parse(c.argv);
    // cmdl_parse returns the number of recorded errors, overflow marker included.
    EXPECT_EQ(count, (int)c.errors.size()) << c.argv[1];
    EXPECT_EQ(t.errors(), c.errors) << c.argv.back();
    EXPECT_EQ(t.messages(), c.messages) << c.argv.back();
  }
}

// Counts how often the on_parsed hook runs.
int parsed_calls = 0;
int reject(void *, void *) {
  ++parsed_calls;
  // A nonzero return makes the parse record an error for the entry.
  return 7;
}
void reject_message(void *, void *user, cmdl_textbuf *b, int code, const char *text, const char *) {
  cmdl_textbuf_printf(b, "%s rejected %s (%d)\n", (const char *)user, text, code);
}

// The bad run returns one error, the -z, so neither the hook nor the missing -f check adds one
// when scanning already failed.
TEST(CmdlParse, OnParsedRunsOnlyWithoutScanErrors) {
  char user[] = "hook";
  cmdl_string *s =
      cmdl_string_optional("s", nullptr, nullptr, "text", reject, reject_message, user);
  cmdl_flag *f = cmdl_flag_required("f", nullptr, "needed");
  cmdl_table_end *end = cmdl_table_end_new(5);
  cmdl_entry *table[] = {&s->hdr, &f->hdr, &end->hdr};

  Argv bad({"prog", "-s", "v", "-z"});
  parsed_calls = 0;
  EXPECT_EQ(cmdl_parse(bad.argc(), bad.argv.data(), table), 1);
  EXPECT_EQ(parsed_calls, 0);

  Argv good({"prog", "-s", "v"});
  EXPECT_EQ(cmdl_parse(good.argc(), good.argv.data(), table), 2);
  EXPECT_EQ(parsed_calls, 1);
  // The hook's return value is stored shifted left by 8: 7 << 8 = 1792.
  EXPECT_EQ(end->codes[0], 7 << 8);
  EXPECT_EQ(end->codes[1], 1);
  cmdl_textbuf *b = cmdl_textbuf_new();
  cmdl_textbuf_append_errors(b, end, "prog");
  EXPECT_STREQ(cmdl_textbuf_text(b), "prog: hook rejected  (7)\nprog: missing option -f\n\n");
  cmdl_textbuf_free(b);
  cmdl_table_free(table);
  // Freeing the table also nulls its slots.
  EXPECT_EQ(table[0], nullptr);
}

// The base name starts after the last '/'. The extension is the base's last dot onward, but it is
// empty for a leading dot (.profile) or a trailing dot (a.). Base names "." and ".." come out
// empty, and dots in directories (d.d/file) are ignored.
TEST(CmdlParse, FileBaseNamesAndExtensions) {
  struct Case {
    const char *path, *base, *ext;
  };
  const Case cases[] = {
      {"x.tar.gz", "x.tar.gz", ".gz"},
      {"dir/a.MF4", "a.MF4", ".MF4"},
      {".profile", ".profile", ""},
      {"a/b/..", "", ""},
      {"a/.", "", ""},
      {"noext", "noext", ""},
      {"a.", "a.", ""},
      {"d.d/file", "file", ""},
  };
  for (const Case &c : cases) {
    Table t;
    ASSERT_EQ(t.parse({"prog", c.path}), 0);
    EXPECT_STREQ(t.inputs->basenames[0], c.base) << c.path;
    EXPECT_STREQ(t.inputs->extensions[0], c.ext) << c.path;
  }
}

TEST(CmdlPrint, UsageLineAndGlossary) {
  Table t;
  cmdl_textbuf *b = cmdl_textbuf_new();
  // A file entry allowing 1 to 3 paths prints one required form plus two bracketed ones.
  cmdl_textbuf_append_usage_line(b, t.entries.data(), "\n");
  EXPECT_STREQ(cmdl_textbuf_text(b),
               " [--help] [-V|--verbose] [-b|--buffer=<n>] [-m|--mode={a,b}] file(s) [file(s)] "
               "[file(s)]\n");
  cmdl_textbuf_reset(b);
  // Only option entries appear in the help; "-b, --buffer=<n>" is exactly 16 characters, so it
  // fills the %-16s column.
  cmdl_textbuf_append_option_help(b, t.entries.data(), "  %-16s %s\n");
  EXPECT_STREQ(cmdl_textbuf_text(b),
               "  --help           display help\n"
               "  -V, --verbose    more output\n"
               "  -b, --buffer=<n> buffer size\n"
               "  -m, --mode={a,b} mode\n");
  cmdl_textbuf_free(b);
}

// Each letter in s and each comma-separated name in l becomes its own alias. An optional argument
// shows as =[label]. With no long name, the label follows the short form after a space.
TEST(CmdlPrint, DisplayForms) {
  struct Case {
    const char *s, *l, *label;
    int optional;
    const char *sep, *form;
  };
  const Case cases[] = {
      {"b", "buffer", "<n>", 0, "|", "-b|--buffer=<n>"},
      {"b", "buffer", "<n>", 0, ", ", "-b, --buffer=<n>"},
      {"bc", "buffer,size", "<n>", 1, "|", "-b|-c|--buffer|--size=[<n>]"},
      {"b", nullptr, "<n>", 0, "|", "-b <n>"},
      {nullptr, nullptr, "file(s)/folder(s)", 0, "|", "file(s)/folder(s)"},
      {nullptr, "help", nullptr, 0, "|", "--help"},
  };
  char area[CMDL_FORM_SIZE];
  for (const Case &c : cases) {
    cmdl_format_option(area, c.s, c.l, c.label, c.optional, c.sep);
    EXPECT_STREQ(area, c.form);
  }
  std::string long_label(300, 'x');
  cmdl_format_option(area, "b", nullptr, long_label.c_str(), 0, "|");
  // The area holds "-b " (3 chars) plus CMDL_FORM_SIZE - 4 label chars plus the terminator,
  // exactly CMDL_FORM_SIZE bytes.
  EXPECT_EQ(std::string(area), "-b " + long_label.substr(0, CMDL_FORM_SIZE - 4));
}

TEST(CmdlTextbuf, SetAppendAndFormat) {
  cmdl_textbuf *b = cmdl_textbuf_new();
  EXPECT_STREQ(cmdl_textbuf_text(b), "");
  cmdl_textbuf_set(b, "abc", CMDL_TEXT_COPY);
  cmdl_textbuf_append(b, "def");
  cmdl_textbuf_append_char(b, '!');
  // 1000 characters are appended to check that the buffer grows past its starting size.
  cmdl_textbuf_printf(b, "%d-%s", 42, std::string(1000, 'y').c_str());
  std::string expected = "abcdef!42-" + std::string(1000, 'y');
  EXPECT_EQ(cmdl_textbuf_text(b), expected);

  // A long text set whole, then appended to.
  std::string big(600, 'z');
  cmdl_textbuf_set(b, big.c_str(), CMDL_TEXT_COPY);
  EXPECT_EQ(cmdl_textbuf_text(b), big);
  cmdl_textbuf_append(b, "+");
  EXPECT_EQ(cmdl_textbuf_text(b), big + "+");

  // Four bytes hold "own" plus its terminator; the test never frees owned because CMDL_TEXT_FREE
  // hands it to the buffer.
  char *owned = (char *)cmdl_xmalloc(4);
  strcpy(owned, "own");
  cmdl_textbuf_set(b, owned, CMDL_TEXT_FREE);
  cmdl_textbuf_append(b, "ed");
  EXPECT_STREQ(cmdl_textbuf_text(b), "owned");
  cmdl_textbuf_set(b, nullptr, CMDL_TEXT_KEEP);
  EXPECT_STREQ(cmdl_textbuf_text(b), "");
  cmdl_textbuf_free(b);
}

TEST(CmdlMemory, MergeSortPutsEqualRightHalfFirst) {
  struct Item {
    int key, id;
  };
  Item items[] = {{3, 0}, {1, 1}, {2, 2}, {1, 3}, {3, 4}};
  // Bounds 0 and 4 are the first and last indices of the five items.
  cmdl_merge_sort(items, sizeof(Item), 0, 4, [](const void *a, const void *b) {
    return ((const Item *)a)->key - ((const Item *)b)->key;
  });
  int keys[5], ids[5];
  for (int i = 0; i < 5; ++i) keys[i] = items[i].key, ids[i] = items[i].id;
  EXPECT_EQ(std::vector<int>(keys, keys + 5), (std::vector<int>{1, 1, 2, 3, 3}));
  // Equal keys end up right half first: id 3 comes before id 1, and id 4 before id 0.
  EXPECT_EQ(std::vector<int>(ids, ids + 5), (std::vector<int>{3, 1, 2, 4, 0}));
}

// Unset or empty EF_DUMPCORE exits with status 1; a value of "1" aborts with SIGABRT. Each case
// checks the message on stderr.
TEST(CmdlMemoryDeathTest, PanicExitsOrAborts) {
  unsetenv("EF_DUMPCORE");
  EXPECT_EXIT(cmdl_panic("Out of memory!\n"), testing::ExitedWithCode(1), "Out of memory!");
  setenv("EF_DUMPCORE", "", 1);
  EXPECT_EXIT(cmdl_panic("boom\n"), testing::ExitedWithCode(1), "boom");
  setenv("EF_DUMPCORE", "1", 1);
  EXPECT_EXIT(cmdl_panic("boom\n"), testing::KilledBySignal(SIGABRT), "boom");
  // Restores the environment for later tests.
  unsetenv("EF_DUMPCORE");
}

}  // namespace

namespace {

TEST(CmdlPrint, ShortSyntaxAndWrappedGlossary) {
  cmdl_flag *quiet =
      cmdl_flag_optional("q", "quiet", "say nothing at all while working on the inputs");
  cmdl_flag *force = cmdl_flag_required("f", nullptr, "force");
  cmdl_flag *all = cmdl_flag_optional("a", nullptr, nullptr);
  cmdl_int *level = cmdl_int_new(nullptr, "level,lvl", "<n>", 0, 3, "how much");
  cmdl_file *files =
      cmdl_file_new(nullptr, nullptr, "file", 1, 2, nullptr, nullptr, nullptr, nullptr);
  cmdl_table_end *end = cmdl_table_end_new(2);
  cmdl_entry *table[] = {&quiet->hdr, &force->hdr, &all->hdr, &level->hdr, &files->hdr, &end->hdr};

  cmdl_textbuf *b = cmdl_textbuf_new();
  cmdl_textbuf_append_syntax(b, table, "\n");
  // Short-only required flags (f) lead, with optional short letters bundled in brackets after
  // them, even q, which also has a long name. The int entry allowing up to 3 shows its first long
  // name with "...".
  EXPECT_STREQ(cmdl_textbuf_text(b), " -f[qa] [--level=<n>]... file [file]\n");

  cmdl_textbuf_reset(b);
  cmdl_textbuf_append_glossary_gnu(b, table);
  // The glossary skips entries without help text (-a) and the file entry, pads long-only options
  // past the short column, and ends with a blank line.
  EXPECT_STREQ(cmdl_textbuf_text(b),
               "  -q, --quiet               say nothing at all while working on the inputs\n"
               "  -f                        force\n"
               "      --level, --lvl=<n>    how much\n"
               "\n");
  cmdl_textbuf_free(b);

  testing::internal::CaptureStdout();
  // The expectation shows the first line wrapping as if it carried the 4-column indent too: "one
  // two three four" would reach 4 + 18 = 22 columns, past 20. The explicit newline also starts an
  // indented line.
  cmdl_print_formatted(stdout, 4, 20, "one two three four five six seven\nnext");
  // Flushes so buffered output reaches the capture before it is read.
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "one two three\n    four five six\n    seven\n    next\n");
  cmdl_table_free(table);
}

}  // namespace
