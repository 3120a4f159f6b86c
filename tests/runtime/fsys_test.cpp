#include "runtime/fsys.h"
#include "runtime/msglog.h"
#include "runtime/unfinished.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string str(const sstr& s) { return std::string(sstr_cstr(&s), (size_t)sstr_len(&s)); }

// A fresh directory per test, ending with '/'.
std::string fresh_dir(const std::string& name) {
  fs::path dir = fs::path(VANDREL_TEST_TMPDIR) / "fsys" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return fs::canonical(dir).string() + "/";
}

void touch(const std::string& path, const std::string& content = "") {
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> names_of(const fsys_listing& listing) {
  std::vector<std::string> names;
  fsys_listing_iter it;
  fsys_listing_iter_init(&it, &listing);
  while (const fsys_listing_node* n = fsys_listing_iter_next(&it)) names.push_back(str(n->name));
  fsys_listing_iter_free(&it);
  return names;
}

struct FsysFree {
  void operator()(fsys* f) const { fsys_free(f); }
};
using Fsys = std::unique_ptr<fsys, FsysFree>;

Fsys posix(const std::string& root) {
  return Fsys(fsys_posix_new(root.c_str(), (int64_t)root.size()));
}

TEST(FsysPath, Helpers) {
  struct Case {
    const char* path;
    const char* basename;
    const char* extension;
    const char* stem;
    const char* dirname;
  };
  const Case cases[] = {
      {"dir/x.tar.gz", "x.tar.gz", "gz", "x.tar", "dir/"},
      {"readme", "readme", "", "readme", ""},
      {"logs/mf4", "mf4", "", "mf4", "logs/"},
      {"x.", "x.", "", "x.", ""},
      {"a/b", "b", "", "b", "a/"},
      {"a/", "", "", "", "a/"},
      {"/r/d.x/file.MF4", "file.MF4", "MF4", "file", "/r/d.x/"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int64_t len = (int64_t)strlen(c.path);
    int64_t n = -1;
    const char* p = fsys_path_basename(c.path, len, &n);
    EXPECT_EQ(std::string(p, (size_t)n), c.basename);
    p = fsys_path_extension(c.path, len, &n);
    EXPECT_EQ(std::string(p, (size_t)n), c.extension);
    p = fsys_path_stem(c.path, len, &n);
    EXPECT_EQ(std::string(p, (size_t)n), c.stem);
    p = fsys_path_dirname(c.path, len, &n);
    EXPECT_EQ(std::string(p, (size_t)n), c.dirname);
  }
  EXPECT_TRUE(fsys_path_is_absolute("/a", 2));
  EXPECT_FALSE(fsys_path_is_absolute("a/", 2));
  EXPECT_FALSE(fsys_path_is_absolute("/", 0));
}

// Runs the body with the working directory set to dir.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : saved_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~InDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST(FsysPath, Normalize) {
  const std::string cwd = fresh_dir("normalize");
  fs::create_directories(cwd + "sub/dir");
  touch(cwd + "file.mf4");
  touch(cwd + "sub/in_sub.mf4");
  // ".." after a link is the parent of its target, wherever the link lies.
  fs::create_directory_symlink("sub/dir", cwd + "link");
  fs::create_directory_symlink(cwd + "sub/dir", cwd + "sub/dir/abs_link");
  fs::create_directory_symlink("loop", cwd + "loop");
  const std::string parent = fs::path(cwd).parent_path().parent_path().string() + "/";

  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"sub\\dir", cwd + "sub/dir/"},
      {"sub//dir//", cwd + "sub/dir/"},
      {cwd + "file.mf4/", cwd + "file.mf4"},
      {"file.mf4", cwd + "file.mf4"},
      {"a///b", cwd + "a/b"},
      {"a\\\\\\b", cwd + "a/b"},
      {"..", parent},
      {"./file.mf4", cwd + "file.mf4"},
      {"sub/../file.mf4", cwd + "file.mf4"},
      {"sub/./dir/..", cwd + "sub/"},
      {"sub/dir/../../sub/", cwd + "sub/"},
      {"/..", "/"},
      {"/.././/..", "/"},
      {"link/../in_sub.mf4", cwd + "sub/in_sub.mf4"},
      {"link/abs_link/../in_sub.mf4", cwd + "sub/in_sub.mf4"},
      {cwd + "sub/dir/abs_link/./../..", cwd},
      // A ".." after something that is no folder names nothing, as for the kernel.
      {"missing/./../file.mf4", cwd + "missing/../file.mf4"},
      {"file.mf4/../file.mf4", cwd + "file.mf4/../file.mf4"},
      {"loop/../file.mf4", cwd + "loop/../file.mf4"},
      {"", cwd},
      {"/", "/"},
      {"///", "/"},
      {cwd + "sub", cwd + "sub/"},
  };
  InDirectory in(cwd);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    sstr s{};
    sstr_assign(&s, c.in.data(), (int64_t)c.in.size());
    fsys_normalize_path(&s);
    EXPECT_EQ(str(s), c.out);
    sstr_drop(&s);
  }

  sstr here{};
  ASSERT_TRUE(fsys_current_dir(&here));
  EXPECT_EQ(str(here), cwd);
  sstr_drop(&here);
}

std::vector<std::string> g_log;
void capture(msglog_message* m, void*) { g_log.emplace_back(m->text, m->pos); }

TEST(FsysPath, NormalizeLogsAPathThatCannotBeStatted) {
  const std::string dir = fresh_dir("normalize_log");
  touch(dir + "file");
  g_log.clear();
  msglog_set_output(0xFFFF, nullptr, capture);
  msglog_set_output_level(5);
  sstr s{};
  const std::string through_file = dir + "file/x";
  sstr_assign(&s, through_file.data(), (int64_t)through_file.size());
  fsys_normalize_path(&s);
  msglog_set_output_level(255);
  msglog_set_output(0xFFFF, nullptr, msglog_output_stderr);
  EXPECT_EQ(str(s), through_file);
  sstr_drop(&s);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0], "Could not stat path " + through_file);
}

TEST(Fsys, RootAndStat) {
  const std::string root = fresh_dir("root");
  touch(root + "file", "12345");
  EXPECT_FALSE(posix("/tmp"));
  EXPECT_TRUE(posix("/tmp/"));
  EXPECT_FALSE(posix(root + "file/"));
  EXPECT_FALSE(posix(root + "missing/"));
  EXPECT_FALSE(posix(""));

  Fsys f = posix(root);
  ASSERT_TRUE(f);
  fsys_stat_info info;
  ASSERT_TRUE(fsys_stat(f.get(), "file", 4, &info));
  EXPECT_EQ(info.type, FSYS_REGULAR);
  EXPECT_EQ(info.size, 5u);
  ASSERT_TRUE(fsys_stat(f.get(), "missing", 7, &info));
  EXPECT_EQ(info.type, FSYS_MISSING);
  ASSERT_TRUE(fsys_stat(f.get(), "", 0, &info));
  EXPECT_EQ(info.type, FSYS_DIRECTORY);
  EXPECT_EQ(info.size, 0u);
  EXPECT_FALSE(fsys_stat(f.get(), "file/x", 6, &info));  // not a directory
  EXPECT_FALSE(fsys_stat(f.get(), "file", 4, nullptr));

  if (geteuid() != 0) {  // root ignores search permission
    fs::create_directories(root + "locked/inner");
    chmod((root + "locked").c_str(), 0);
    EXPECT_FALSE(fsys_stat(f.get(), "locked/inner", 12, &info));
    chmod((root + "locked").c_str(), 0700);
  }

  // The base table answers nothing.
  fsys* base = fsys_new(root.c_str(), (int64_t)root.size());
  ASSERT_TRUE(base);
  EXPECT_FALSE(fsys_stat(base, "file", 4, &info));
  EXPECT_FALSE(fsys_remove(base, "file", 4));
  EXPECT_EQ(fsys_open(base, "file", 4, 5), nullptr);
  EXPECT_FALSE(fsys_make_dir(base, "new", 3));
  fsys_free(base);
  EXPECT_EQ(fsys_new("/tmp", 4), nullptr);
}

TEST(Fsys, ListingIsSortedAndHoldsOnlyFilesAndFolders) {
  const std::string root = fresh_dir("list");
  touch(root + "b");
  touch(root + "a");
  touch(root + "B");
  fs::create_directories(root + "c");
  ASSERT_EQ(mkfifo((root + "fifo").c_str(), 0600), 0);
  fs::create_symlink(root + "nowhere", root + "dangling");
  Fsys f = posix(root);
  fsys_listing listing{};
  EXPECT_TRUE(fsys_list(f.get(), "", 0, &listing));
  EXPECT_EQ(names_of(listing), (std::vector<std::string>{"B", "a", "b", "c"}));
  EXPECT_EQ(listing.count, 4);
  EXPECT_EQ(fsys_listing_find(&listing, "c")->value.type, FSYS_DIRECTORY);
  fsys_listing_free(&listing);

  EXPECT_FALSE(fsys_list(f.get(), "missing", 7, &listing));
  EXPECT_EQ(listing.count, 0);
  fsys_listing_free(&listing);
}

int height(const fsys_listing& l, int32_t node) {
  if (!node) return 0;
  return 1 + std::max(height(l, l.nodes[node].left), height(l, l.nodes[node].right));
}

TEST(Fsys, ListingStaysBalancedAndKeepsTheFirstOfEqualNames) {
  fsys_listing listing{};
  std::vector<std::string> names;
  uint32_t seed = 7;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    std::string name = "entry" + std::to_string(seed % 2000);
    fsys_stat_info info{};
    info.size = (uint64_t)i;
    ASSERT_TRUE(fsys_listing_insert(&listing, name.data(), (int64_t)name.size(), &info));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  // Ascending keys, inserted in order, are the worst case for an unbalanced tree.
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    snprintf(name, sizeof name, "z%05d", i);
    fsys_stat_info info{};
    fsys_listing_insert(&listing, name, 6, &info);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names_of(listing), names);
  EXPECT_EQ(listing.count, (int32_t)names.size());
  EXPECT_LE(height(listing, listing.root), 2 * 12);  // 2 * log2(n + 1) for n < 4096
  // The first insertion of a name wins.
  seed = 7;
  seed = seed * 1103515245u + 12345u;
  EXPECT_EQ(
      fsys_listing_find(&listing, ("entry" + std::to_string(seed % 2000)).c_str())->value.size, 0u);
  fsys_listing_free(&listing);
}

TEST(Fsys, MakeDirsAndRemove) {
  const std::string root = fresh_dir("mkdirs");
  Fsys f = posix(root);
  EXPECT_TRUE(fsys_make_dirs(f.get(), "a//b/", 5));
  EXPECT_TRUE(fs::is_directory(root + "a/b"));
  EXPECT_TRUE(fsys_make_dirs(f.get(), "a/b/c", 5));  // existing components are accepted
  EXPECT_TRUE(fs::is_directory(root + "a/b/c"));
  EXPECT_TRUE(fsys_make_dirs(f.get(), "", 0));
  EXPECT_TRUE(fsys_make_dirs(f.get(), "///", 3));
  touch(root + "a/file");
  EXPECT_FALSE(fsys_make_dirs(f.get(), "a/file/d", 8));
  EXPECT_FALSE(fsys_make_dir(f.get(), "a/file", 6));
  EXPECT_TRUE(fsys_make_dir(f.get(), "a", 1));

  EXPECT_FALSE(fsys_remove(f.get(), "a/b", 3));  // not empty
  EXPECT_TRUE(fsys_remove(f.get(), "a/b/c", 5));
  EXPECT_TRUE(fsys_remove(f.get(), "a/file", 6));
  EXPECT_FALSE(fsys_remove(f.get(), "a/file", 6));
  EXPECT_FALSE(fs::exists(root + "a/file"));
  EXPECT_FALSE(fs::exists(root + "a/b/c"));
}

TEST(Fsys, OpenFlags) {
  const std::string root = fresh_dir("open");
  Fsys f = posix(root);
  EXPECT_EQ(fsys_open(f.get(), "x", 1, 0), nullptr);
  EXPECT_EQ(fsys_open(f.get(), "x", 1, 4), nullptr);
  EXPECT_EQ(fsys_open(f.get(), "x", 1, 5), nullptr);  // missing file, read
  strm* out = fsys_open(f.get(), "x", 1, 6);
  ASSERT_TRUE(out);
  EXPECT_EQ(strm_write(out, "data", 4), 4);
  EXPECT_EQ(strm_close(out), 0);
  strm* in = fsys_open(f.get(), "x", 1, 5);
  ASSERT_TRUE(in);
  EXPECT_EQ(strm_size(in), 4);
  EXPECT_EQ(strm_write(in, "z", 1), -2);
  EXPECT_EQ(strm_close(in), 0);
  strm* both = fsys_open(f.get(), "x", 1, 3);
  ASSERT_TRUE(both);
  EXPECT_EQ(strm_write(both, "D", 1), 1);
  EXPECT_EQ(strm_close(both), 0);
  std::ifstream check(root + "x");
  std::string content((std::istreambuf_iterator<char>(check)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "Data");
}

std::string content_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A new file is never opened on anything that has its name, a link least of
// all; the rename replaces the name itself, never what a link points to.
TEST(Fsys, NewFilesAndRenamesNeverGoThroughLinks) {
  const std::string root = fresh_dir("new");
  Fsys f = posix(root);
  touch(root + "input", "keep me");
  fs::create_symlink(root + "input", root + "link");
  fs::create_symlink(root + "nowhere", root + "dangling");
  fs::create_directory(root + "folder");
  for (const char* taken : {"input", "link", "dangling", "folder"}) {
    EXPECT_EQ(fsys_open(f.get(), taken, (int64_t)strlen(taken), FSYS_OPEN_WRITE | FSYS_OPEN_NEW),
              nullptr)
        << taken;
  }
  EXPECT_FALSE(fs::exists(root + "nowhere"));

  strm* out = fsys_open(f.get(), "part", 4, FSYS_OPEN_WRITE | FSYS_OPEN_NEW);
  ASSERT_TRUE(out);
  EXPECT_EQ(strm_write(out, "trace", 5), 5);
  EXPECT_EQ(strm_close(out), 0);
  EXPECT_TRUE(fsys_rename(f.get(), "part", 4, "link", 4));
  EXPECT_FALSE(fs::is_symlink(root + "link"));
  EXPECT_EQ(content_of(root + "link"), "trace");
  EXPECT_EQ(content_of(root + "input"), "keep me");

  touch(root + "part", "x");
  EXPECT_FALSE(fsys_rename(f.get(), "part", 4, "folder", 6));
  EXPECT_FALSE(fsys_rename(f.get(), "gone", 4, "other", 5));
  EXPECT_FALSE(fsys_rename(f.get(), "part", 4, "no/such/folder", 14));
  EXPECT_EQ(content_of(root + "part"), "x");
  fsys* base = fsys_new(root.c_str(), (int64_t)root.size());
  ASSERT_TRUE(base);
  EXPECT_FALSE(fsys_rename(base, "part", 4, "other", 5));
  fsys_free(base);
}

// An interrupted run removes the file it was writing and ends by the signal;
// a file already renamed into place stays.
TEST(FsysDeathTest, InterruptRemovesTheFileBeingWritten) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const std::string root = fresh_dir("interrupt");
    EXPECT_EXIT(
        {
          Fsys f = posix(root);
          unfinished_install_handlers();
          strm* done = fsys_open(f.get(), "done.part", 9, FSYS_OPEN_WRITE | FSYS_OPEN_NEW);
          strm_write(done, "whole", 5);
          strm_close(done);
          fsys_rename(f.get(), "done.part", 9, "done", 4);
          strm* part = fsys_open(f.get(), "part", 4, FSYS_OPEN_WRITE | FSYS_OPEN_NEW);
          strm_write(part, "cut", 3);
          raise(sig);
          _exit(0);
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_EQ(content_of(root + "done"), "whole");
    EXPECT_FALSE(fs::exists(root + "part"));
    EXPECT_FALSE(fs::exists(root + "done.part"));
  }
}

TEST(Fsys, SymbolicLinkLoopIsNotEnteredAgain) {
  const std::string root = fresh_dir("loop");
  fs::create_directories(root + "top/sub");
  touch(root + "top/sub/f.mf4");
  fs::create_directory_symlink("..", root + "top/sub/back");
  fs::create_directory_symlink(root + "top", root + "top/self");
  Fsys f = posix(root);

  fsys_stat_info top, back;
  ASSERT_TRUE(fsys_stat(f.get(), "top", 3, &top));
  ASSERT_TRUE(fsys_stat(f.get(), "top/sub/back", 12, &back));
  EXPECT_EQ(back.type, FSYS_DIRECTORY);
  EXPECT_EQ(back.dev, top.dev);
  EXPECT_EQ(back.ino, top.ino);
  EXPECT_NE(top.ino, 0u);

  fsys_listing tree{};
  fsys_list_tree(f.get(), "top", 3, &tree);
  EXPECT_EQ(names_of(tree),
            (std::vector<std::string>{"top/self", "top/sub", "top/sub/back", "top/sub/f.mf4"}));
  fsys_listing_free(&tree);
}

}  // namespace
