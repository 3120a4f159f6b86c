#include "runtime/fsys.h"
#include "runtime/msglog.h"
#include "runtime/unfinished.h"
#include "support/refused_calls.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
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

// A path that cannot be looked up is told by the result, with the system's reason: the caller
// knows whether it names an input, an output folder or a passwords file. A missing path is no
// failure, and neither is a working folder of any length the system allows.
TEST(FsysPath, NormalizeTellsWhyAPathCannotBeLookedUp) {
  const std::string dir = fresh_dir("normalize_fails");
  touch(dir + "file");
  // A deep archive tree: the working folder's path passes 3,000 bytes.
  std::string deep = dir;
  while (deep.size() < 3000) deep += std::string(200, 'd') + "/";
  fs::create_directories(deep + "in");
  touch(deep + "in/a.mf4");
  enum Where { kDir, kRemovedFolder, kDeepFolder };
  struct Case {
    const char* name;
    std::string in;
    Where working_folder;
    bool looked_up;
    int error;
    std::string out;
  };
  const Case cases[] = {
      {"a file on the way", dir + "file/x", kDir, false, ENOTDIR, dir + "file/x"},
      {"a missing path", dir + "none/x", kDir, true, 0, dir + "none/x"},
      {"a relative path in a removed working folder", "in", kRemovedFolder, false, ENOENT, "in"},
      {"a relative file in a deep working folder", "in/a.mf4", kDeepFolder, true, 0,
       deep + "in/a.mf4"},
      {"a relative folder in a deep working folder", "in", kDeepFolder, true, 0, deep + "in/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(dir + "gone");
    InDirectory in(c.working_folder == kRemovedFolder ? dir + "gone"
                   : c.working_folder == kDeepFolder  ? deep
                                                      : dir);
    if (c.working_folder == kRemovedFolder) fs::remove(dir + "gone");
    sstr s{};
    sstr_assign(&s, c.in.data(), (int64_t)c.in.size());
    errno = 0;
    EXPECT_EQ(fsys_normalize_path(&s), c.looked_up);
    if (!c.looked_up) {
      EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(str(s), c.out);
    sstr_drop(&s);
  }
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
  EXPECT_TRUE(fsys_make_dirs(f.get(), "a//b/", 5, nullptr));
  EXPECT_TRUE(fs::is_directory(root + "a/b"));
  EXPECT_TRUE(fsys_make_dirs(f.get(), "a/b/c", 5, nullptr));  // existing components are accepted
  EXPECT_TRUE(fs::is_directory(root + "a/b/c"));
  EXPECT_TRUE(fsys_make_dirs(f.get(), "", 0, nullptr));
  EXPECT_TRUE(fsys_make_dirs(f.get(), "///", 3, nullptr));
  touch(root + "a/file");
  // The folder that could not be made is named, and why.
  int64_t failed_len = 0;
  errno = 0;
  EXPECT_FALSE(fsys_make_dirs(f.get(), "a/file/d/e", 10, &failed_len));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(failed_len, 6);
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

std::vector<std::string> names_of_dir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string content_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int no_unnamed_files(const char*) {
  errno = EOPNOTSUPP;
  return -1;
}

// Stands in for a file system without files that have no name (FUSE, NFS,
// vfat) while it lives: replacement files are written under their temporary
// names, as they are where /proc is missing.
class NamedFilesOnly {
 public:
  NamedFilesOnly() : saved_(unfinished_open_unnamed) { unfinished_open_unnamed = no_unnamed_files; }
  ~NamedFilesOnly() { unfinished_open_unnamed = saved_; }
  NamedFilesOnly(const NamedFilesOnly&) = delete;
  NamedFilesOnly& operator=(const NamedFilesOnly&) = delete;

 private:
  int (*saved_)(const char*);
};

struct Replacement {
  strm* stream = nullptr;
  std::string temp;
  fsys_stat_info created{};
};

Replacement replacement(fsys* f, const std::string& path) {
  Replacement r;
  sstr temp{};
  r.stream = fsys_open_replacement(f, path.c_str(), (int64_t)path.size(), &temp, &r.created);
  r.temp = str(temp);
  sstr_drop(&temp);
  return r;
}

// Closes the replacement and renames it onto path, through the hold given.
int place(fsys* f, const Replacement& r, const std::string& path, fsys_stat_info* placed,
          fsys_hold hold) {
  fsys_placed outcome{};
  int placing = fsys_place_replacement(f, r.stream, hold, r.temp.c_str(), (int64_t)r.temp.size(),
                                       path.c_str(), (int64_t)path.size(), &outcome);
  EXPECT_EQ(sstr_len(&outcome.stays), 0);
  sstr_drop(&outcome.stays);
  *placed = outcome.file;
  return placing;
}

// As the trace writer places a replacement: through a hold taken on it, released afterwards.
int place(fsys* f, const Replacement& r, const std::string& path, fsys_stat_info* placed) {
  fsys_hold hold = fsys_hold_for_sync(f, r.stream);
  EXPECT_NE(hold, 0u);
  int placing = place(f, r, path, placed, hold);
  fsys_release_held(f, hold);
  return placing;
}

// Writes the text to a replacement of path and renames it into place; the
// file's state once placed.
fsys_stat_info write_replacement(fsys* f, const std::string& path, const std::string& text) {
  Replacement r = replacement(f, path);
  EXPECT_TRUE(r.stream) << path;
  if (!r.stream) return {};
  EXPECT_EQ(strm_write(r.stream, text.data(), text.size()), (int64_t)text.size());
  fsys_stat_info placed{};
  EXPECT_EQ(place(f, r, path, &placed), FSYS_PLACED);
  return placed;
}

// A replacement file is never opened on anything that has its name, a link
// least of all, and no link is followed to test whether a name is taken: the
// next name is tried. The rename replaces the name itself, never what a link
// points to.
TEST(Fsys, ReplacementsTakeTheNextFreeNameAndNeverGoThroughLinks) {
  const std::string root = fresh_dir("new");
  Fsys f = posix(root);
  NamedFilesOnly named;
  touch(root + "input", "keep me");
  fs::create_symlink(root + "nowhere", root + "link.part");
  fs::create_symlink(root + "input", root + "link.part1");
  fs::create_directory(root + "link.part2");
  fs::create_symlink(root + "input", root + "link");

  Replacement r = replacement(f.get(), "link");
  ASSERT_TRUE(r.stream);
  EXPECT_EQ(r.temp, "link.part3");
  EXPECT_EQ(r.created.type, FSYS_REGULAR);
  EXPECT_EQ(strm_write(r.stream, "trace", 5), 5);
  EXPECT_EQ(strm_close(r.stream), 0);
  struct stat st;
  ASSERT_EQ(stat((root + "link.part3").c_str(), &st), 0);
  EXPECT_EQ((uint64_t)st.st_ino, r.created.ino);
  EXPECT_TRUE(fsys_rename(f.get(), "link.part3", 10, "link", 4));
  EXPECT_FALSE(fs::is_symlink(root + "link"));
  EXPECT_EQ(content_of(root + "link"), "trace");
  EXPECT_EQ(content_of(root + "input"), "keep me");
  EXPECT_FALSE(fs::exists(root + "nowhere"));
  EXPECT_TRUE(fs::is_symlink(root + "link.part"));

  touch(root + "part", "x");
  EXPECT_FALSE(fsys_rename(f.get(), "part", 4, "link.part2", 10));
  EXPECT_FALSE(fsys_rename(f.get(), "gone", 4, "other", 5));
  EXPECT_FALSE(fsys_rename(f.get(), "part", 4, "no/such/folder", 14));
  EXPECT_EQ(content_of(root + "part"), "x");
  EXPECT_EQ(replacement(f.get(), "no/such/x").stream, nullptr);
  fsys* base = fsys_new(root.c_str(), (int64_t)root.size());
  ASSERT_TRUE(base);
  EXPECT_FALSE(fsys_rename(base, "part", 4, "other", 5));
  EXPECT_EQ(replacement(base, "x").stream, nullptr);
  fsys_free(base);
}

// A file written without a name gets the first free temporary name only to
// be renamed: no link there is followed, and nothing that has such a name
// changes.
TEST(Fsys, UnnamedReplacementsAreLinkedToTheNextFreeName) {
  const std::string root = fresh_dir("unnamed");
  Fsys f = posix(root);
  touch(root + "input", "keep me");
  fs::create_symlink(root + "nowhere", root + "link.part");
  fs::create_symlink(root + "input", root + "link.part1");
  fs::create_directory(root + "link.part2");
  fs::create_symlink(root + "input", root + "link");
  const std::vector<std::string> before = names_of_dir(root);

  Replacement r = replacement(f.get(), "link");
  ASSERT_TRUE(r.stream);
  EXPECT_EQ(r.temp, "");
  EXPECT_EQ(names_of_dir(root), before);
  EXPECT_EQ(strm_write(r.stream, "trace", 5), 5);
  fsys_stat_info placed{};
  ASSERT_EQ(place(f.get(), r, "link", &placed), FSYS_PLACED);
  EXPECT_EQ(placed.ino, r.created.ino);
  EXPECT_FALSE(fs::is_symlink(root + "link"));
  EXPECT_EQ(content_of(root + "link"), "trace");
  EXPECT_EQ(content_of(root + "input"), "keep me");
  EXPECT_FALSE(fs::exists(root + "nowhere"));
  EXPECT_EQ(names_of_dir(root), before);
}

// A temporary file that a killed run left is not told from the user's file
// of that name: it stays as it is, and the next replacement of its trace
// takes the next name, as it does beside a file still being written. A file
// written without a name leaves nothing when its run is killed.
TEST(FsysDeathTest, LeftoversStayAndTheNextNameIsTaken) {
  const std::string root = fresh_dir("leftover");
  Fsys f = posix(root);
  {
    NamedFilesOnly named;
    touch(root + "t.part", "cut by a kill");
    Replacement first = replacement(f.get(), "t");
    ASSERT_TRUE(first.stream);
    EXPECT_EQ(first.temp, "t.part1");
    EXPECT_EQ(content_of(root + "t.part"), "cut by a kill");
    Replacement second = replacement(f.get(), "t");
    ASSERT_TRUE(second.stream);
    EXPECT_EQ(second.temp, "t.part2");
    EXPECT_EQ(strm_close(first.stream), 0);
    EXPECT_EQ(strm_close(second.stream), 0);
    EXPECT_TRUE(fsys_remove(f.get(), "t.part1", 7));
    EXPECT_TRUE(fsys_remove(f.get(), "t.part2", 7));

    EXPECT_EXIT(
        {
          Replacement killed = replacement(f.get(), "t");
          strm_write(killed.stream, "cut", 3);
          raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(names_of_dir(root), (std::vector<std::string>{"t.part", "t.part1"}));
    write_replacement(f.get(), "t", "whole");
  }
  EXPECT_EXIT(
      {
        Replacement killed = replacement(f.get(), "t");
        strm_write(killed.stream, "cut", 3);
        raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(names_of_dir(root), (std::vector<std::string>{"t", "t.part", "t.part1"}));
  EXPECT_EQ(content_of(root + "t"), "whole");
  EXPECT_EQ(content_of(root + "t.part"), "cut by a kill");
  EXPECT_EQ(content_of(root + "t.part1"), "cut");
}

// A temporary name always fits the 255-byte limit of one name, however long
// the trace's name, and is never cut inside a UTF-8 character.
TEST(Fsys, TemporaryNamesFitTheNameLimit) {
  struct Case {
    std::string name;
    int attempt;
    std::string expected;
  };
  const std::string a248(248, 'a'), a255(255, 'a'), e_acute = "\xC3\xA9";
  const Case cases[] = {
      {"dir/x_CAN.trc", 0, "dir/x_CAN.trc.part"},
      {"x_CAN.trc", 7, "x_CAN.trc.part7"},
      {a248, 0, a248 + ".part"},
      {"d/" + a255, 0, "d/" + a255.substr(0, 250) + ".part"},
      {a255, 42, a255.substr(0, 248) + ".part42"},
      {a248.substr(0, 247) + e_acute, 42, a248.substr(0, 247) + ".part42"},
  };
  for (const Case& c : cases) {
    sstr out{};
    ASSERT_TRUE(fsys_temp_name(c.name.data(), (int64_t)c.name.size(), c.attempt, &out));
    EXPECT_EQ(str(out), c.expected) << c.name.size() << " " << c.attempt;
    sstr_drop(&out);
  }
  sstr out{};
  EXPECT_FALSE(fsys_temp_name("x", 1, 100, &out));

  const std::string root = fresh_dir("long");
  Fsys f = posix(root);
  fsys_stat_info written = write_replacement(f.get(), a255, "long");
  EXPECT_EQ(written.type, FSYS_REGULAR);
  EXPECT_EQ(content_of(root + a255), "long");
  // A final name the file system cannot hold is refused before anything is written.
  EXPECT_EQ(replacement(f.get(), a255 + "b").stream, nullptr);
  EXPECT_EQ(names_of_dir(root), std::vector<std::string>{a255});
}

// A write-protected file is refused as an open for writing refused it, by its
// mode bits even for a user that may write anyway; a writable one is replaced.
TEST(Fsys, WriteProtectedFilesAreNotReplaced) {
  const std::string root = fresh_dir("protected");
  Fsys f = posix(root);
  touch(root + "ro", "kept");
  touch(root + "rw", "old");
  chmod((root + "ro").c_str(), 0444);
  EXPECT_EQ(replacement(f.get(), "ro").stream, nullptr);
  EXPECT_EQ(content_of(root + "ro"), "kept");
  write_replacement(f.get(), "rw", "new");
  EXPECT_EQ(content_of(root + "rw"), "new");
  EXPECT_EQ(names_of_dir(root), (std::vector<std::string>{"ro", "rw"}));
}

// A placed file's state is read through the file itself, and equals what a
// look at its name (no link followed) finds. Its hold syncs the file system
// after the file is closed, without reading anything: neither the file, which
// a strict umask made write-only, nor its folder, which cannot be read.
TEST(Fsys, PlacedFilesAreHeldForSyncWithoutReadingThem) {
  const std::string root = fresh_dir("sync");
  fs::create_directory(root + "out");
  Fsys f = posix(root);
  mode_t saved = umask(0466);
  Replacement r = replacement(f.get(), "out/t");
  umask(saved);
  ASSERT_TRUE(r.stream);
  EXPECT_EQ(strm_write(r.stream, "trace", 5), 5);
  fsys_stat_info placed{}, by_name{};
  fsys_hold hold = fsys_hold_for_sync(f.get(), r.stream);
  EXPECT_NE(hold, 0u);
  ASSERT_EQ(place(f.get(), r, "out/t", &placed, hold), FSYS_PLACED);
  ASSERT_TRUE(fsys_lstat(f.get(), "out/t", 5, &by_name));
  EXPECT_EQ(by_name.type, FSYS_REGULAR);
  EXPECT_EQ(by_name.ino, r.created.ino);
  EXPECT_EQ(by_name.size, 5u);
  EXPECT_EQ(placed.size, 5u);
  EXPECT_EQ(placed.mtime_ns, by_name.mtime_ns);
  EXPECT_EQ(placed.ctime_ns, by_name.ctime_ns);
  chmod((root + "out").c_str(), 0333);  // searchable and writable, not readable
  EXPECT_TRUE(fsys_sync_held(f.get(), hold));
  chmod((root + "out").c_str(), 0755);
  fsys_release_held(f.get(), hold);
  EXPECT_FALSE(fsys_sync_held(f.get(), 0));
  EXPECT_EQ(fsys_hold_for_sync(f.get(), nullptr), 0u);

  // A link is a link to lstat, whatever it points to.
  fs::create_symlink(root + "out/t", root + "out/link");
  ASSERT_TRUE(fsys_lstat(f.get(), "out/link", 8, &by_name));
  EXPECT_EQ(by_name.type, FSYS_OTHER);
}

// Removing one name of a file tells what is left of it: the names it still
// has and the status change the removal made, which the next name shows.
TEST(Fsys, RemovedNameTellsWhatIsLeftOfItsFile) {
  const std::string root = fresh_dir("remove_name");
  touch(root + "a", "data");
  ASSERT_EQ(link((root + "a").c_str(), (root + "b").c_str()), 0);
  fs::create_symlink(root + "b", root + "c");
  Fsys f = posix(root);
  fsys_stat_info left{}, b{};
  ASSERT_TRUE(fsys_remove_name(f.get(), "a", 1, &left));
  ASSERT_TRUE(fsys_stat(f.get(), "b", 1, &b));
  EXPECT_EQ(left.type, FSYS_REGULAR);
  EXPECT_EQ(left.nlink, 1u);
  EXPECT_EQ(left.ino, b.ino);
  EXPECT_EQ(left.ctime_ns, b.ctime_ns);
  ASSERT_TRUE(fsys_remove_name(f.get(), "c", 1, &left));
  EXPECT_EQ(left.type, FSYS_OTHER);  // the link itself went
  EXPECT_FALSE(fsys_remove_name(f.get(), "gone", 4, &left));
  EXPECT_EQ(left.type, FSYS_MISSING);
  EXPECT_EQ(names_of_dir(root), std::vector<std::string>{"b"});
}

int no_locks(int, int) {
  errno = ENOLCK;
  return -1;
}

// Where locks cannot be taken at all, files are written without one. No file
// is then told for a leftover: another run's temporary file stays, and the
// run leaves none of its own.
TEST(Fsys, WithoutLocksFilesAreWrittenAndNoLeftoverRemoved) {
  const std::string root = fresh_dir("no_locks");
  touch(root + "t.part", "another run's");
  Fsys f = posix(root);
  NamedFilesOnly named;
  int (*saved)(int, int) = unfinished_lock;
  unfinished_lock = no_locks;
  Replacement r = replacement(f.get(), "t");
  unfinished_lock = saved;
  ASSERT_TRUE(r.stream);
  EXPECT_EQ(r.temp, "t.part1");
  EXPECT_EQ(strm_write(r.stream, "whole", 5), 5);
  fsys_stat_info placed{};
  EXPECT_EQ(place(f.get(), r, "t", &placed), FSYS_PLACED);
  EXPECT_EQ(content_of(root + "t"), "whole");
  EXPECT_EQ(content_of(root + "t.part"), "another run's");
  EXPECT_EQ(names_of_dir(root), (std::vector<std::string>{"t", "t.part"}));
}

// Two runs writing one trace: the second, starting while the first has
// written its file but not yet renamed it, takes another temporary name, and
// each run renames its own file only.
TEST(Fsys, RunsRenameOnlyTheirOwnFiles) {
  const std::string root = fresh_dir("two_runs");
  Fsys f = posix(root);
  NamedFilesOnly named;
  Replacement first = replacement(f.get(), "t");
  ASSERT_TRUE(first.stream);
  EXPECT_EQ(strm_write(first.stream, "first, whole", 12), 12);
  Replacement second = replacement(f.get(), "t");
  ASSERT_TRUE(second.stream);
  EXPECT_EQ(second.temp, "t.part1");
  EXPECT_EQ(strm_write(second.stream, "second", 6), 6);
  fsys_stat_info placed{};
  ASSERT_EQ(place(f.get(), first, "t", &placed), FSYS_PLACED);
  EXPECT_EQ(content_of(root + "t"), "first, whole");
  EXPECT_EQ(placed.ino, first.created.ino);
  // The first run's temporary name is free again, and no leftover.
  Replacement third = replacement(f.get(), "t");
  ASSERT_TRUE(third.stream);
  EXPECT_EQ(third.temp, "t.part");
  EXPECT_EQ(strm_write(second.stream, ", whole", 7), 7);
  ASSERT_EQ(place(f.get(), second, "t", &placed), FSYS_PLACED);
  EXPECT_EQ(content_of(root + "t"), "second, whole");
  EXPECT_EQ(strm_close(third.stream), 0);
  EXPECT_TRUE(fsys_remove(f.get(), "t.part", 6));
  EXPECT_EQ(names_of_dir(root), std::vector<std::string>{"t"});
}

// flock as a system that emulates it with POSIX locks has it: the locks of a process on a file
// go at any close of the file by that process, and only a file open for writing is locked
// exclusively.
int posix_lock(int fd, int operation) {
  struct flock range {};
  range.l_type = (operation & LOCK_UN) ? F_UNLCK : (operation & LOCK_EX) ? F_WRLCK : F_RDLCK;
  range.l_whence = SEEK_SET;
  if (fcntl(fd, (operation & LOCK_NB) ? F_SETLK : F_SETLKW, &range) == 0) return 0;
  if (errno == EACCES || errno == EAGAIN) errno = EWOULDBLOCK;
  return -1;
}

int (*g_lock)(int, int);
std::function<void()> g_before_lock;

// Runs the action set for the next lock once, before that lock.
int hooked_lock(int fd, int operation) {
  std::function<void()> before = std::move(g_before_lock);
  g_before_lock = nullptr;
  if (before) before();
  return g_lock(fd, operation);
}

// What another process does with the file's name in the moment it has
// none of its locks, as it may where locks go at any close.
bool other_run_takes_the_next_name(fsys* f, const std::string&) {
  Replacement theirs = replacement(f, "t");
  return theirs.stream && strm_write(theirs.stream, "other run", 9) == 9 &&
         theirs.temp == "t.part1";
}

// A cleaner that removes the files it can lock leaves the one still held, and
// removes it where the close dropped the lock.
bool cleaner_removes_what_it_can_lock(fsys*, const std::string& root) {
  const int fd = open((root + "t.part").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (g_lock(fd, LOCK_EX | LOCK_NB) == 0) unlink((root + "t.part").c_str());
  close(fd);
  return true;
}

// The writing descriptor is closed before the rename. Another process acts on
// the temporary name right then, before the file is locked again through its
// hold. Another run takes the next name whatever the locks, and the file is
// placed. A cleaner that tells leftovers by their lock leaves the file alone
// with flock, where the hold kept the lock; where the close dropped it, the
// cleaner removes the file, and the first run renames nothing and keeps the
// earlier trace.
TEST(Fsys, ARunClosingItsFileRenamesOnlyItsOwn) {
  struct Case {
    const char* name;
    int (*lock)(int, int);
    bool (*other)(fsys*, const std::string&);
    int placing;
    std::string trace;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"flock, another run",
       flock,
       other_run_takes_the_next_name,
       FSYS_PLACED,
       "ours",
       {"t", "t.part1"}},
      {"flock emulated by POSIX locks, another run",
       posix_lock,
       other_run_takes_the_next_name,
       FSYS_PLACED,
       "ours",
       {"t", "t.part1"}},
      {"flock, a cleaner", flock, cleaner_removes_what_it_can_lock, FSYS_PLACED, "ours", {"t"}},
      {"flock emulated by POSIX locks, a cleaner",
       posix_lock,
       cleaner_removes_what_it_can_lock,
       FSYS_TEMP_TAKEN,
       "earlier",
       {"t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = fresh_dir("closing");
    touch(root + "t", "earlier");
    Fsys f = posix(root);
    NamedFilesOnly named;
    int (*saved)(int, int) = unfinished_lock;
    unfinished_lock = hooked_lock;
    g_lock = c.lock;
    Replacement r = replacement(f.get(), "t");
    ASSERT_TRUE(r.stream);
    EXPECT_EQ(strm_write(r.stream, "ours", 4), 4);
    g_before_lock = [&] {  // the next lock is the one taken again after the close
      pid_t other = fork();
      if (other == 0) _exit(c.other(f.get(), root) ? 0 : 1);
      int status = -1;
      waitpid(other, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    fsys_stat_info placed{};
    EXPECT_EQ(place(f.get(), r, "t", &placed), c.placing);
    g_before_lock = nullptr;
    unfinished_lock = saved;
    EXPECT_EQ(content_of(root + "t"), c.trace);
    EXPECT_EQ(names_of_dir(root), c.names);
    if (c.names.size() == 2) {
      EXPECT_EQ(content_of(root + "t.part1"), "other run");
    }
  }
}

// A close that reports an error (here EBADF: the descriptor was closed behind
// the stream's back) replaces nothing: what had the final name keeps it, a
// link as a link whose target is as it was, and the temporary file is gone.
// Without a hold the file is synced before the rename instead, and a sync
// that fails counts as such a close.
TEST(Fsys, AFailedCloseReplacesNothing) {
  struct Earlier {
    const char* name;
    std::function<void(const std::string&)> make;
    std::vector<std::string> names;
  };
  const Earlier earlier[] = {
      {"a whole trace", [](const std::string& root) { touch(root + "t", "earlier"); }, {"t"}},
      {"a link to a trace elsewhere",
       [](const std::string& root) {
         fs::create_directory(root + "elsewhere");
         touch(root + "elsewhere/t", "earlier");
         fs::create_symlink("elsewhere/t", root + "t");
       },
       {"elsewhere", "t"}},
      {"nothing", [](const std::string&) {}, {}},
  };
  for (const Earlier& e : earlier) {
    for (int mode = 0; mode < 4; ++mode) {
      const bool held = mode & 1, named = mode & 2;
      SCOPED_TRACE(std::string(e.name) + (held ? ", held" : ", no hold") +
                   (named ? ", named" : ", unnamed"));
      const std::string root = fresh_dir("close_fails");
      e.make(root);
      Fsys f = posix(root);
      std::unique_ptr<NamedFilesOnly> only(named ? new NamedFilesOnly : nullptr);
      Replacement r = replacement(f.get(), "t");
      ASSERT_TRUE(r.stream);
      EXPECT_EQ(strm_write(r.stream, "new", 3), 3);
      fsys_hold hold = held ? fsys_hold_for_sync(f.get(), r.stream) : 0;
      ASSERT_EQ(close(strm_output_file_fd(r.stream)), 0);
      fsys_stat_info placed{};
      EXPECT_EQ(place(f.get(), r, "t", &placed, hold), FSYS_NOT_CLOSED);
      fsys_release_held(f.get(), hold);
      EXPECT_EQ(names_of_dir(root), e.names);
      if (!e.names.empty()) {
        EXPECT_EQ(content_of(root + "t"), "earlier");
      }
      if (e.names.size() == 2) {
        EXPECT_TRUE(fs::is_symlink(root + "t"));
      }
    }
  }
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named, no hold" : "unnamed, no hold");
    const std::string root = fresh_dir("close_fails");
    touch(root + "t", "earlier");
    Fsys f = posix(root);
    std::unique_ptr<NamedFilesOnly> only(named ? new NamedFilesOnly : nullptr);
    Replacement r = replacement(f.get(), "t");
    ASSERT_TRUE(r.stream);
    EXPECT_EQ(strm_write(r.stream, "new", 3), 3);
    fsys_stat_info placed{};
    EXPECT_EQ(place(f.get(), r, "t", &placed, 0), FSYS_PLACED);
    EXPECT_EQ(placed.ino, r.created.ino);
    EXPECT_EQ(content_of(root + "t"), "new");
    EXPECT_EQ(names_of_dir(root), std::vector<std::string>{"t"});
  }
}

// Where placing fails and the temporary file then cannot be removed (a folder made read-only
// meanwhile, a file system that refuses deletion), the file stays whole: the outcome names it and
// says why its removal failed, while errno still tells why the placing failed. A file without a
// name whose close fails never had one: nothing stays. Each case runs in a child that refuses
// every unlink.
TEST(FsysDeathTest, AFailedPlacingNamesTheFileThatStays) {
  struct Case {
    const char* name;
    bool named;       // else written without a name
    bool lose_close;  // else the rename fails: a folder has the final name
    int placing;
    int error;
    std::string stays;
  };
  const Case cases[] = {
      {"unnamed, renamed onto a folder", false, false, FSYS_NOT_RENAMED, EISDIR, "t.part"},
      {"named, renamed onto a folder", true, false, FSYS_NOT_RENAMED, EISDIR, "t.part"},
      {"named, its close fails", true, true, FSYS_NOT_CLOSED, EBADF, "t.part"},
      {"unnamed, its close fails", false, true, FSYS_NOT_CLOSED, EBADF, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = fresh_dir("placing_fails");
    if (!c.lose_close) fs::create_directory(root + "t");
    EXPECT_EXIT(
        {
          Fsys f = posix(root);
          std::unique_ptr<NamedFilesOnly> only(c.named ? new NamedFilesOnly : nullptr);
          Replacement r = replacement(f.get(), "t");
          if (!r.stream || strm_write(r.stream, "trace", 5) != 5) _exit(2);
          const fsys_hold hold = fsys_hold_for_sync(f.get(), r.stream);
          if (c.lose_close) close(strm_output_file_fd(r.stream));
          fixture::RefuseUnlinks();
          fsys_placed placed{};
          errno = 0;
          const int placing = fsys_place_replacement(f.get(), r.stream, hold, r.temp.c_str(),
                                                     (int64_t)r.temp.size(), "t", 1, &placed);
          const int error = errno;
          fprintf(stderr, "placing %d, errno %d, stays '%s' (errno %d)\n", placing, error,
                  sstr_cstr(&placed.stays), placed.stays_error);
          const bool ok = placing == c.placing && error == c.error &&
                          str(placed.stays) == c.stays &&
                          (c.stays.empty() || placed.stays_error == EPERM);
          _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    if (!c.stays.empty()) {
      EXPECT_EQ(content_of(root + c.stays), "trace");
    }
    EXPECT_EQ(names_of_dir(root).size(), (c.lose_close ? 0u : 1u) + !c.stays.empty());
  }
}

// A leftover whose mode denies reading (a run under umask 0466 made it) stays
// as its owner left it, like any other: a later run of the owner takes the
// next name. The run is an ordinary user's: nobody's where the tests run as
// root, who may open any file.
TEST(FsysDeathTest, WriteOnlyLeftoversStay) {
  const std::string root = fresh_dir("write_only_leftover");
  EXPECT_EXIT(
      {
        if (chdir(root.c_str()) != 0) _exit(2);
        if (geteuid() == 0) {
          const struct passwd* nobody = getpwnam("nobody");
          if (!nobody || chown(".", nobody->pw_uid, nobody->pw_gid) != 0 ||
              setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(2);
        }
        umask(0466);
        touch("t.part", "cut by a kill");
        struct stat st;
        if (stat("t.part", &st) != 0 || (st.st_mode & 0777) != 0200) _exit(2);
        Fsys f = posix("./");
        NamedFilesOnly named;
        Replacement r = replacement(f.get(), "t");
        _exit(r.stream && r.temp == "t.part1" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(names_of_dir(root), (std::vector<std::string>{"t.part", "t.part1"}));
  EXPECT_EQ(content_of(root + "t.part"), "cut by a kill");
}

// Writes text to a file of the /proc of this process; false when it cannot.
bool write_proc(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
  if (fd >= 0) close(fd);
  return written;
}

// Hides /proc from this process and its children behind an empty folder, as
// on a system that has not mounted it; false when the system does not let it.
// A user who may not make mount namespaces makes one in a user namespace of
// their own, keeping their ids.
bool hide_proc() {
  const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
  if (unshare(CLONE_NEWNS) != 0 &&
      (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_proc("/proc/self/setgroups", "deny") ||
       !write_proc("/proc/self/uid_map", uid + " " + uid + " 1") ||
       !write_proc("/proc/self/gid_map", gid + " " + gid + " 1")))
    return false;
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("none", "/proc", "tmpfs", 0, nullptr) == 0 && access("/proc/self", F_OK) != 0;
}

// Events on the files of a folder, read through inotify: a file opened,
// changed or removed shows in them. Empty when none came.
class FolderEvents {
 public:
  explicit FolderEvents(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, dir.c_str(),
                                IN_OPEN | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE |
                                    IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE),
              0);
  }
  ~FolderEvents() { close(fd_); }
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  // The names of the files that had any of the events in mask, in order.
  std::vector<std::string> Names(uint32_t mask) {
    alignas(struct inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        const struct inotify_event* e = (const struct inotify_event*)p;
        if (e->len > 0) events_.emplace_back(e->mask, e->name);
        p += sizeof *e + e->len;
      }
    }
    std::vector<std::string> names;
    for (const auto& [what, name] : events_)
      if (what & mask) names.push_back(name);
    return names;
  }

 private:
  int fd_;
  std::vector<std::pair<uint32_t, std::string>> events_;
};

// Makes a file as the user would, with the given mode.
void user_file(const std::string& path, const std::string& content, mode_t mode) {
  touch(path, content);
  chmod(path.c_str(), mode);
}

// Nothing at a name that a trace's temporary file would take is opened,
// written or removed, whoever made it: the user's partial download of a trace
// (plain, write-protected, under a POSIX lock), a killed run's leftover, a
// FIFO whose reader waits, or such files at the numbered names beside a
// temporary file still being written. The trace takes the next free name and
// lands, written without a name or under its temporary name, the latter also
// where /proc is missing; where every name is taken it is refused before a
// byte is written. The user's files named like unlinked temporary files stay
// as well when such a file is made beside them.
TEST(FsysDeathTest, OnlyWhatThisProgramMadeIsTouched) {
  struct Case {
    const char* trace;
    // Makes what has the trace's temporary names.
    std::function<void(const std::string& root)> occupy;
    // Those names, with their contents where they are files.
    std::vector<std::pair<std::string, std::string>> kept;
    // The temporary name the trace is renamed from; none where the trace is refused at its start
    // (errno EEXIST).
    const char* temp;
  };
  const std::string download = ";$FILEVERSION=2.1\n;$STARTTIME=45000.5\n     1       0.000 DT";
  int reader = -1, locked = -1;
  Replacement held;
  std::vector<std::pair<std::string, std::string>> every_name;
  for (int attempt = 0; attempt < FSYS_TEMP_NAMES; ++attempt) {
    every_name.emplace_back(attempt == 0 ? "taken.part" : "taken.part" + std::to_string(attempt),
                            "part " + std::to_string(attempt));
  }
  const Case cases[] = {
      {"plain",
       [&](const std::string& root) { user_file(root + "plain.part", download, 0644); },
       {{"plain.part", download}},
       "plain.part1"},
      {"protected",
       [&](const std::string& root) { user_file(root + "protected.part", download, 0444); },
       {{"protected.part", download}},
       "protected.part1"},
      {"locked",
       [&](const std::string& root) {
         user_file(root + "locked.part", download, 0644);
         locked = open((root + "locked.part").c_str(), O_RDWR | O_CLOEXEC);
         struct flock range {};
         range.l_type = F_WRLCK;
         range.l_whence = SEEK_SET;
         EXPECT_EQ(fcntl(locked, F_SETLK, &range), 0);
       },
       {{"locked.part", download}},
       "locked.part1"},
      {"killed",
       [&](const std::string& root) {
         Fsys f = posix(root);
         NamedFilesOnly named;  // a file without a name goes with its run
         EXPECT_EXIT(
             {
               Replacement killed = replacement(f.get(), "killed");
               strm_write(killed.stream, "cut", 3);
               raise(SIGKILL);
             },
             ::testing::KilledBySignal(SIGKILL), "");
       },
       {{"killed.part", "cut"}},
       "killed.part1"},
      {"fifo",
       [&](const std::string& root) {
         ASSERT_EQ(mkfifo((root + "fifo.part").c_str(), 0600), 0);
         reader = open((root + "fifo.part").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         EXPECT_GE(reader, 0);
       },
       {{"fifo.part", ""}},
       "fifo.part1"},
      {"beside",
       [&](const std::string& root) {
         Fsys f = posix(root);
         NamedFilesOnly named;
         held = replacement(f.get(), "beside");
         EXPECT_EQ(held.temp, "beside.part");
         user_file(root + "beside.part1", download, 0444);
         user_file(root + "beside.part2", download, 0644);
       },
       {{"beside.part1", download}, {"beside.part2", download}},
       "beside.part3"},
      {"taken",
       [&](const std::string& root) {
         for (const auto& [name, content] : every_name) user_file(root + name, content, 0644);
       },
       every_name, nullptr},
  };
  const std::vector<std::pair<std::string, std::string>> users = {
      {"vandrel-report", "bus load, week 12\n"},
      {"vandrel-config", "bitrate=500000\n"},
      {"vandrel-2024Q1", "Q1"},
  };
  enum Mode { kUnnamed, kNamed, kWithoutProc };
  for (Mode mode : {kUnnamed, kNamed, kWithoutProc}) {
    SCOPED_TRACE(mode == kUnnamed ? "unnamed files"
                 : mode == kNamed ? "named files"
                                  : "without /proc");
    const std::string root = fresh_dir("users_files");
    for (const auto& [name, content] : users) touch(root + name, content);
    for (const Case& c : cases) c.occupy(root);
    std::vector<std::string> expected_names;
    for (const auto& [name, content] : users) expected_names.push_back(name);
    std::vector<std::string> untouched = expected_names;
    for (const Case& c : cases) {
      if (c.temp) expected_names.push_back(c.trace);
      for (const auto& [name, content] : c.kept) {
        expected_names.push_back(name);
        untouched.push_back(name);
      }
    }
    expected_names.push_back(held.temp);
    std::sort(expected_names.begin(), expected_names.end());
    FolderEvents events(root);

    // The next run, with each trace under the temporary name expected.
    Fsys f = posix(root);
    EXPECT_EXIT(
        {
          if (mode == kWithoutProc && !hide_proc()) _exit(2);
          if (mode == kNamed) unfinished_open_unnamed = no_unnamed_files;
          const int unnamed = unfinished_create_unlinked(root.c_str(), "vandrel-");
          if (unnamed < 0) _exit(3);
          close(unnamed);
          int wrong = 0;  // traces not placed through the expected name
          for (const Case& c : cases) {
            errno = 0;
            Replacement r = replacement(f.get(), c.trace);
            if (!c.temp) {
              wrong += r.stream || errno != EEXIST;
              continue;
            }
            fsys_stat_info info{};
            const bool expected_name = r.temp == (mode == kUnnamed ? "" : c.temp);
            if (!r.stream || strm_write(r.stream, "whole", 5) != 5 ||
                place(f.get(), r, c.trace, &info) != FSYS_PLACED || !expected_name)
              ++wrong;
          }
          _exit(wrong);
        },
        ::testing::ExitedWithCode(0), "");

    std::vector<std::string> temps;
    for (const Case& c : cases)
      if (c.temp) temps.push_back(c.temp);
    EXPECT_EQ(events.Names(IN_MOVED_FROM), temps);
    std::vector<std::string> touched;
    for (const std::string& name : events.Names(~0u))
      if (std::find(untouched.begin(), untouched.end(), name) != untouched.end())
        touched.push_back(name);
    EXPECT_EQ(touched, std::vector<std::string>{});
    // A writer that came and went would show as a hang-up; none did.
    struct pollfd waiting = {reader, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 0), 0) << "events " << waiting.revents;
    EXPECT_EQ(names_of_dir(root), expected_names);
    EXPECT_TRUE(fs::is_fifo(root + "fifo.part"));
    for (const Case& c : cases) {
      EXPECT_EQ(content_of(root + c.trace), c.temp ? "whole" : "") << c.trace;
      for (const auto& [name, content] : c.kept) {
        if (name != "fifo.part") {
          EXPECT_EQ(content_of(root + name), content) << name;
        }
      }
    }
    struct stat st;
    ASSERT_EQ(stat((root + "protected.part").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    for (const auto& [name, content] : users) EXPECT_EQ(content_of(root + name), content) << name;
    close(reader);
    close(locked);
    strm_close(held.stream);
    EXPECT_TRUE(fsys_remove(f.get(), held.temp.c_str(), (int64_t)held.temp.size()));
  }
}

// A symbolic-link loop leads nowhere: like a dangling link it is missing, and
// no listing holds it.
TEST(Fsys, LinkLoopsAreMissing) {
  const std::string root = fresh_dir("link_loop");
  fs::create_symlink(root + "b", root + "a");
  fs::create_symlink(root + "a", root + "b");
  fs::create_symlink(root + "nowhere", root + "dangling");
  touch(root + "f.mf4");
  Fsys f = posix(root);
  for (const char* name : {"a", "b", "dangling", "a/below"}) {
    fsys_stat_info info{};
    EXPECT_TRUE(fsys_stat(f.get(), name, (int64_t)strlen(name), &info)) << name;
    EXPECT_EQ(info.type, FSYS_MISSING) << name;
  }
  fsys_listing listing{};
  EXPECT_TRUE(fsys_list(f.get(), "", 0, &listing));
  EXPECT_EQ(names_of(listing), std::vector<std::string>{"f.mf4"});
  fsys_listing_free(&listing);
}

// An interrupted run removes the files it was writing, named or not, and ends
// by the signal; a file already renamed into place stays.
TEST(FsysDeathTest, InterruptRemovesTheFileBeingWritten) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string root = fresh_dir("interrupt");
    EXPECT_EXIT(
        {
          Fsys f = posix(root);
          unfinished_install_handlers();
          write_replacement(f.get(), "done", "whole");
          Replacement unnamed = replacement(f.get(), "unnamed");
          strm_write(unnamed.stream, "cut", 3);
          NamedFilesOnly named;
          Replacement part = replacement(f.get(), "part");
          strm_write(part.stream, "cut", 3);
          raise(sig);
          _exit(0);
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_EQ(content_of(root + "done"), "whole");
    EXPECT_EQ(names_of_dir(root), std::vector<std::string>{"done"});
  }
}

// The lowest descriptor number free: a descriptor left open shows as a change.
int lowest_free_descriptor() {
  const int probe = dup(0);
  close(probe);
  return probe;
}

// A file that needs a name and cannot lose it is not handed out: its data
// would stay on the disk after the run. It stays there empty, and one warning
// names it.
TEST(FsysDeathTest, AnUnlinkedFileWhoseNameStaysIsNotUsed) {
  const std::string root = fresh_dir("unlink_refused");  // ends with '/'
  EXPECT_EXIT(
      {
        const int free_before = lowest_free_descriptor();
        std::vector<std::string> lines;
        msglog_set_output(MSGLOG_PART_MESSAGE, &lines, [](msglog_message* m, void* arg) {
          ((std::vector<std::string>*)arg)->emplace_back(m->text, m->pos);
        });
        msglog_set_output_level(4);
        fixture::RefuseUnlinks();
        errno = 0;
        const int fd = unfinished_create_unlinked(root.c_str(), "vandrel-");
        const int error = errno;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().string());
        bool ok = fd == -1 && error == EPERM && lowest_free_descriptor() == free_before &&
                  names.size() == 1 && fs::file_size(names[0]) == 0 &&
                  lines == std::vector<std::string>{
                               "Could not remove the name of the temporary "
                               "file " +
                               names[0] + ", which stays there, empty: " + strerror(EPERM)};
        for (const std::string& line : lines) fprintf(stderr, "%s\n", line.c_str());
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(names_of_dir(root).size(), 1u);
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
