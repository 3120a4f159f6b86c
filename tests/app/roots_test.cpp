/*
 * Tests roots_common_root, which takes inputs sharing one parent folder, stores that parent with a
 * trailing slash in root, and rewrites each input relative to it, returning 0. When there is no
 * common parent, or a parent cannot be found, it returns 132 and logs why. Parents that resolve to
 * the same existing folder count as one. The last test covers roots_make_file_systems, which opens
 * file systems for the input root and an optional output folder and returns 129 for a path it
 * cannot use.
 */
#include "app/roots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/msglog.h"
#include "support/msglog_capture.h"

namespace {

namespace fs = std::filesystem;

using LogCapture = fixture::MsglogCapture;

sstr_vec vec_of(const std::vector<std::string>& items) {
  sstr_vec v{};
  for (const std::string& item : items) {
    sstr s{};
    sstr_assign(&s, item.data(), (int64_t)item.size());
    sstr_vec_push(&v, &s);
  }
  return v;
}

std::vector<std::string> items_of(const sstr_vec& v) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < v.count; i++)
    out.emplace_back(sstr_cstr(&v.items[i]), (size_t)sstr_len(&v.items[i]));
  return out;
}

TEST(RootsTest, CommonRoot) {
  std::vector<std::string> many_files, many_folders;
  // Forty entries each, either all in one folder or each in its own folder, so the checks also run
  // on more than a handful of inputs.
  for (int i = 0; i < 40; i++) {
    many_files.push_back("/data/f" + std::to_string(i) + ".mf4");
    many_folders.push_back("/data/d" + std::to_string(i) + "/f.mf4");
  }
  std::vector<std::string> many_rebased;
  // substr(6) strips the leading "/data/", giving the rebased form "f0.mf4" and so on.
  for (const std::string& f : many_files) many_rebased.push_back(f.substr(6));

  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    int result;
    std::string root;
    std::vector<std::string> rebased;  // on success
    std::vector<std::string> log;
  };
  // Trailing slashes survive rebasing, and the input need not exist. An input directly under "/",
  // "/" itself and the empty path have no root to find. No input at all returns 132 without
  // logging.
  const Case cases[] = {
      {"one file", {"/data/x.mf4"}, 0, "/data/", {"x.mf4"}, {}},
      {"a file and a folder side by side",
       {"/data/a.mf4", "/data/logs/"},
       0,
       "/data/",
       {"a.mf4", "logs/"},
       {}},
      {"duplicates are kept",
       {"/d/x.mf4", "/d/y.mf4", "/d/x.mf4"},
       0,
       "/d/",
       {"x.mf4", "y.mf4", "x.mf4"},
       {}},
      {"a missing input still has a parent", {"/d/e/missing"}, 0, "/d/e/", {"missing"}, {}},
      {"many inputs in one folder", many_files, 0, "/data/", many_rebased, {}},
      {"inputs in different folders",
       {"/data/a.mf4", "/data/logs/b.mf4"},
       132,
       "",
       {},
       {"No common root detected for all inputs"}},
      {"many different folders",
       many_folders,
       132,
       "",
       {},
       {"No common root detected for all inputs"}},
      {"a file in the file-system root",
       {"/data/a.mf4", "/a.mf4"},
       132,
       "",
       {},
       {"Could not find root for /a.mf4"}},
      {"a folder in the file-system root",
       {"/logs/"},
       132,
       "",
       {},
       {"Could not find root for /logs/"}},
      {"the file-system root", {"/"}, 132, "", {}, {"Could not find root for /"}},
      {"an empty path", {""}, 132, "", {}, {"Could not find root for "}},
      {"no input", {}, 132, "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    sstr_vec inputs = vec_of(c.inputs);
    sstr root{};
    ASSERT_EQ(roots_common_root(&inputs, &root), c.result);
    EXPECT_EQ(log.lines, c.log);
    // The root and the rewritten inputs are checked only on success.
    if (c.result == 0) {
      EXPECT_EQ(std::string(sstr_cstr(&root)), c.root);
      EXPECT_EQ(items_of(inputs), c.rebased);
    }
    sstr_drop(&root);
    sstr_vec_free(&inputs);
  }
}

// Parents spelled differently are one root when they are one existing folder;
// the root keeps the first input's spelling.
TEST(RootsTest, CommonRootOfSpellingsOfOneFolder) {
  // The base ends in a slash and is cleared first, so the symlink can be created again on every
  // run.
  const std::string base = (fs::path(VANDREL_TEST_TMPDIR) / "roots_spellings").string() + "/";
  fs::remove_all(base);
  fs::create_directories(base + "real");
  fs::create_directories(base + "other");
  // "alias" is a relative link to "real", so both spellings name the same existing folder.
  fs::create_directory_symlink("real", base + "alias");

  struct Case {
    const char* name;
    std::vector<std::string> inputs;  // relative to base
    int result;
    std::string root;  // relative to base
    std::vector<std::string> rebased;
  };
  // The root is spelled like the first input's parent. A folder that does not exist cannot be
  // matched with another and gives 132.
  const Case cases[] = {
      {"a folder and a link to it",
       {"real/x.mf4", "alias/y.mf4", "real/z.mf4"},
       0,
       "real/",
       {"x.mf4", "y.mf4", "z.mf4"}},
      {"the link first", {"alias/y.mf4", "real/x.mf4"}, 0, "alias/", {"y.mf4", "x.mf4"}},
      {"two folders", {"real/x.mf4", "other/y.mf4"}, 132, "", {}},
      {"a missing folder", {"real/x.mf4", "gone/y.mf4"}, 132, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    std::vector<std::string> absolute;
    for (const std::string& input : c.inputs) absolute.push_back(base + input);
    sstr_vec inputs = vec_of(absolute);
    sstr root{};
    ASSERT_EQ(roots_common_root(&inputs, &root), c.result);
    if (c.result == 0) {
      EXPECT_EQ(std::string(sstr_cstr(&root)), base + c.root);
      EXPECT_EQ(items_of(inputs), c.rebased);
    } else {
      EXPECT_EQ(log.lines, std::vector<std::string>{"No common root detected for all inputs"});
    }
    sstr_drop(&root);
    sstr_vec_free(&inputs);
  }
}

TEST(RootsTest, FileSystems) {
  fs::path base = fs::path(VANDREL_TEST_TMPDIR) / "roots";
  fs::create_directories(base / "in");
  fs::create_directories(base / "out");
  std::string in = (base / "in").string() + "/";
  std::string out = (base / "out").string() + "/";
  std::string missing = (base / "nowhere").string();

  sstr root{};
  sstr_assign(&root, in.data(), (int64_t)in.size());
  fsys* input_fs = nullptr;
  fsys* output_fs = nullptr;
  ASSERT_EQ(roots_make_file_systems(&root, nullptr, &input_fs, &output_fs), 0);
  EXPECT_NE(input_fs, nullptr);
  // With no output folder given, output_fs is the same object as input_fs, so only input_fs is
  // freed.
  EXPECT_EQ(output_fs, input_fs);
  fsys_free(input_fs);

  sstr_vec dirs = vec_of({out});
  ASSERT_EQ(roots_make_file_systems(&root, &dirs, &input_fs, &output_fs), 0);
  EXPECT_NE(output_fs, input_fs);
  // The output file system's root is the output folder as given, trailing slash included.
  EXPECT_EQ(std::string(sstr_cstr(&output_fs->root)), out);
  fsys_free(input_fs);
  fsys_free(output_fs);
  sstr_vec_free(&dirs);

  LogCapture log;
  dirs = vec_of({missing});
  // A missing output folder gives 129, leaves output_fs null and logs the path. input_fs is still
  // created, which is why it is freed afterwards.
  EXPECT_EQ(roots_make_file_systems(&root, &dirs, &input_fs, &output_fs), 129);
  EXPECT_EQ(output_fs, nullptr);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Invalid output path: " + missing});
  fsys_free(input_fs);
  sstr_vec_free(&dirs);

  sstr_assign(&root, missing.data(), (int64_t)missing.size());
  // A missing input root also gives 129 and leaves input_fs null.
  EXPECT_EQ(roots_make_file_systems(&root, nullptr, &input_fs, &output_fs), 129);
  EXPECT_EQ(input_fs, nullptr);
  sstr_drop(&root);
}

}  // namespace
