/*
 * Exercises the in-memory file system through the same fsys and strm calls the disk-backed one
 * answers, plus its own hooks that plant files, restrict folders and make the next close, hold,
 * sync or write fail. The small helpers turn std::string paths into the pointer-and-length pairs
 * the C calls take and copy results back into std::string or name vectors. Each test builds its
 * own file system rooted at "/mem/" by default and frees it when its Fsys goes out of scope, so no
 * state is carried between tests.
 */
#include "runtime/fsys_memory.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Lets unique_ptr call fsys_free, so the file system is freed even when an ASSERT returns from the
// test early.
struct FsysFree {
  void operator()(fsys* f) const { fsys_free(f); }
};
using Fsys = std::unique_ptr<fsys, FsysFree>;

// Yields an empty Fsys when the root is refused, which tests check with ASSERT_TRUE or
// EXPECT_FALSE.
Fsys memory(const std::string& root = "/mem/") {
  return Fsys(fsys_memory_new(root.c_str(), (int64_t)root.size()));
}

bool put(fsys* fs, const std::string& path, const std::string& content) {
  return fsys_memory_put(fs, path.c_str(), (int64_t)path.size(), content.data(), content.size());
}

strm* open(fsys* fs, const std::string& path, unsigned flags) {
  return fsys_open(fs, path.c_str(), (int64_t)path.size(), flags);
}

// A missing path is no failure here: the call succeeds with type FSYS_MISSING, so the expectation
// fails only on refusals such as a folder denying search; on a refusal the zeroed info is
// returned.
fsys_stat_info stat(fsys* fs, const std::string& path) {
  fsys_stat_info info{};
  EXPECT_TRUE(fsys_stat(fs, path.c_str(), (int64_t)path.size(), &info)) << path;
  return info;
}

// A read error of -1 ends the loop just as the end of data does, so an error shows as shortened
// text.
std::string read_all(strm* s) {
  std::string text;
  char chunk[3];  // small on purpose: reads continue from the stream's own position
  for (int64_t n; (n = strm_read(s, chunk, sizeof chunk)) > 0;) text.append(chunk, (size_t)n);
  return text;
}

// The names of a listing, folders marked with '/' and entries of unknown type with '?'; the
// listing is freed.
std::vector<std::string> names_of(fsys_listing* listing) {
  std::vector<std::string> names;
  fsys_listing_iter it;
  fsys_listing_iter_init(&it, listing);
  while (const fsys_listing_node* n = fsys_listing_iter_next(&it))
    names.push_back(std::string(sstr_cstr(&n->name), (size_t)sstr_len(&n->name)) +
                    (n->value.type == FSYS_DIRECTORY ? "/"
                     : n->value.type == FSYS_UNKNOWN ? "?"
                                                     : ""));
  fsys_listing_iter_free(&it);
  fsys_listing_free(listing);
  return names;
}

// fsys_list_tree's result is ignored; entries carry paths relative to the given folder, such as
// "logs/day1/a.mf4".
std::vector<std::string> tree_of(fsys* fs, const std::string& path) {
  fsys_listing listing{};
  fsys_list_tree(fs, path.c_str(), (int64_t)path.size(), &listing);
  return names_of(&listing);
}

TEST(FsysMemory, StoredFilesAndTheirFoldersStatAndList) {
  Fsys fs = memory();
  ASSERT_TRUE(fs);
  ASSERT_TRUE(put(fs.get(), "b.mf4", "12345"));
  // The doubled slash names the same file as the next put, so that put replaces "xy" and the size
  // read back is 3.
  ASSERT_TRUE(put(fs.get(), "logs//day1/a.mf4", "xy"));
  ASSERT_TRUE(put(fs.get(), "logs/day1/a.mf4", "xyz"));  // replaces

  EXPECT_EQ(stat(fs.get(), "").type, FSYS_DIRECTORY);
  EXPECT_EQ(stat(fs.get(), "logs/").type, FSYS_DIRECTORY);
  EXPECT_EQ(stat(fs.get(), "b.mf4").size, 5u);
  EXPECT_EQ(stat(fs.get(), "logs/day1/a.mf4").size, 3u);
  EXPECT_EQ(stat(fs.get(), "missing").type, FSYS_MISSING);
  EXPECT_NE(stat(fs.get(), "b.mf4").ino, stat(fs.get(), "logs").ino);
  EXPECT_EQ(tree_of(fs.get(), ""),
            (std::vector<std::string>{"b.mf4", "logs/", "logs/day1/", "logs/day1/a.mf4"}));

  // A file in the way of a folder, or a folder in the way of a file.
  EXPECT_FALSE(put(fs.get(), "b.mf4/c", "1"));
  // "logs" is already a folder, so no file may take its name.
  EXPECT_FALSE(put(fs.get(), "logs", "1"));
  // Not an in-memory file system.
  fsys other{};
  // A table set up by fsys_init is not an in-memory file system, so fsys_memory_put refuses it.
  ASSERT_TRUE(fsys_init(&other, "/", 1));
  EXPECT_FALSE(put(&other, "x", "1"));
  fsys_destroy(&other);
}

TEST(FsysMemory, RootIsCheckedLikeAnyFileSystem) {
  // An empty root and one without a trailing slash are both refused, while the relative "mem/" is
  // accepted.
  EXPECT_FALSE(memory(""));
  EXPECT_FALSE(memory("/mem"));
  Fsys relative = memory("mem/");
  ASSERT_TRUE(relative);
  EXPECT_EQ(stat(relative.get(), "").type, FSYS_DIRECTORY);
}

TEST(FsysMemory, FoldersAreMadeOneLevelAtATimeAndRemovedOnlyWhenEmpty) {
  Fsys fs = memory();
  // fsys_make_dir makes one level only, so it fails while "a" is missing; fsys_make_dirs makes
  // both levels.
  EXPECT_FALSE(fsys_make_dir(fs.get(), "a/b", 3));
  EXPECT_TRUE(fsys_make_dirs(fs.get(), "a/b", 3, nullptr));
  EXPECT_TRUE(fsys_make_dir(fs.get(), "a/b", 3));  // already there
  ASSERT_TRUE(put(fs.get(), "a/b/f", "1"));
  EXPECT_FALSE(fsys_make_dir(fs.get(), "a/b/f", 5));

  // A folder holding a file cannot be removed; once the file goes the folder can, and a second
  // removal fails because it is missing.
  EXPECT_FALSE(fsys_remove(fs.get(), "a/b", 3));
  EXPECT_TRUE(fsys_remove(fs.get(), "a/b/f", 5));
  EXPECT_TRUE(fsys_remove(fs.get(), "a/b", 3));
  EXPECT_FALSE(fsys_remove(fs.get(), "a/b", 3));
  EXPECT_EQ(tree_of(fs.get(), ""), std::vector<std::string>{"a/"});
}

TEST(FsysMemory, OpenFlagsBehaveAsOnDisk) {
  Fsys fs = memory();
  ASSERT_TRUE(put(fs.get(), "in", "abc"));
  struct Case {
    const char* path;
    unsigned flags;
    bool opens;
  };
  const Case cases[] = {
      {"in", FSYS_OPEN_READ, true},
      {"in", FSYS_OPEN_READ | FSYS_OPEN_WRITE, true},
      {"missing", FSYS_OPEN_READ, false},
      {"missing", FSYS_OPEN_READ | FSYS_OPEN_WRITE, false},
      {"no/folder", FSYS_OPEN_WRITE, false},
      {"", FSYS_OPEN_READ, false},  // the root folder
      {"in", 0, false},
  };
  for (const Case& c : cases) {
    strm* s = open(fs.get(), c.path, c.flags);
    // strm_close is also called for the cases that did not open, with a null stream.
    EXPECT_EQ(s != nullptr, c.opens) << c.path << " " << c.flags;
    strm_close(s);
  }
  // The failed opens of "missing", including the read-write one, created no file.
  EXPECT_EQ(stat(fs.get(), "missing").type, FSYS_MISSING);
  EXPECT_EQ(stat(fs.get(), "in").size, 3u);
}

TEST(FsysMemory, StreamsKeepTheirOwnPositionsOverSharedBytes) {
  Fsys fs = memory();
  ASSERT_TRUE(put(fs.get(), "f", "0123456789"));
  strm* a = open(fs.get(), "f", FSYS_OPEN_READ);
  strm* b = open(fs.get(), "f", FSYS_OPEN_READ | FSYS_OPEN_WRITE);
  ASSERT_TRUE(a && b);
  char two[2];
  ASSERT_EQ(strm_read(a, two, 2), 2);
  // b starts at 0 even though a has read two bytes: each stream keeps its own position over the
  // same bytes.
  EXPECT_EQ(read_all(b), "0123456789");
  EXPECT_EQ(read_all(a), "23456789");
  // From the end of 10 bytes, -3 gives 7; -8 from 7 would be -1, so that seek fails with -1 and
  // the position stays 7.
  EXPECT_EQ(strm_seek(a, -3, STRM_SEEK_END), 7);
  EXPECT_EQ(strm_seek(a, -8, STRM_SEEK_CUR), -1);
  EXPECT_EQ(strm_tell(a), 7);
  EXPECT_EQ(read_all(a), "789");

  // A truncating open empties the file for every stream; writing past the end fills zeros.
  strm* w = open(fs.get(), "f", FSYS_OPEN_WRITE);
  ASSERT_TRUE(w);
  EXPECT_EQ(stat(fs.get(), "f").size, 0u);
  strm_set_pos(b, 0);
  EXPECT_EQ(read_all(b), "");
  // A read-only stream holds the file to its size at open: its bytes are gone, an error.
  strm_set_pos(a, 0);
  // a was opened when the file held 10 bytes; those bytes are gone, so its read fails with -1
  // rather than returning 0.
  EXPECT_EQ(strm_read(a, two, 2), -1);
  // Seeking to 2 in the empty file and writing "ab" yields 4 bytes whose first two are zeros.
  EXPECT_EQ(strm_seek(w, 2, STRM_SEEK_SET), 2);
  EXPECT_EQ(strm_write(w, "ab", 2), 2);
  strm_set_pos(b, 0);
  EXPECT_EQ(read_all(b), std::string("\0\0ab", 4));
  strm_close(w);

  // A removed file stays readable through the streams open on it.
  ASSERT_TRUE(fsys_remove(fs.get(), "f", 1));
  EXPECT_EQ(stat(fs.get(), "f").type, FSYS_MISSING);
  strm_set_pos(b, 2);
  EXPECT_EQ(read_all(b), "ab");
  strm_close(a);
  strm_close(b);
}

// whole receives whether the listing was complete; names_of frees the listing.
std::vector<std::string> listed(fsys* fs, const std::string& path, bool* whole) {
  fsys_listing listing{};
  *whole = fsys_list(fs, path.c_str(), (int64_t)path.size(), &listing);
  return names_of(&listing);
}

strm* replacement(fsys* fs, const std::string& path, std::string* temp, fsys_stat_info* created) {
  sstr name{};
  strm* s = fsys_open_replacement(fs, path.c_str(), (int64_t)path.size(), &name, created);
  *temp = std::string(sstr_cstr(&name), (size_t)sstr_len(&name));
  sstr_drop(&name);
  return s;
}

// outcome.stays is expected to be empty in every use here, meaning no file is left behind under a
// name.
int place(fsys* fs, strm* s, fsys_hold hold, const std::string& temp, const std::string& path,
          fsys_stat_info* placed) {
  fsys_placed outcome{};
  int placing = fsys_place_replacement(fs, s, hold, temp.c_str(), (int64_t)temp.size(),
                                       path.c_str(), (int64_t)path.size(), &outcome);
  EXPECT_EQ(sstr_len(&outcome.stays), 0);
  sstr_drop(&outcome.stays);
  *placed = outcome.file;
  return placing;
}

// Replacement files, renames and syncs as the trace writer and the driver use
// them, and a folder removed under an open file.
TEST(FsysMemory, ReplacementsRenamesSyncsAndVanishingFolders) {
  Fsys fs = memory();
  ASSERT_TRUE(put(fs.get(), "out/old", "old"));
  ASSERT_TRUE(put(fs.get(), "out/new.part", "taken"));
  ASSERT_TRUE(fsys_make_dir(fs.get(), "out/dir", 7));
  std::string temp;
  fsys_stat_info made{}, placed{};
  // A placement that fails closes the stream and removes its file, whether the close reports a
  // lost write or the rename fails; one named with another file's name touches neither file.
  struct Failing {
    const char* temp;  // null: the stream's own
    const char* path;
    bool close_fails;
    int placing;
  };
  // A lost close gives FSYS_NOT_CLOSED; renaming onto the folder "out/dir" or into the missing
  // folder "gone" gives FSYS_NOT_RENAMED; passing another file's name as the temporary name gives
  // FSYS_TEMP_TAKEN.
  for (const Failing& c : {Failing{nullptr, "out/x", true, FSYS_NOT_CLOSED},
                           Failing{nullptr, "out/dir", false, FSYS_NOT_RENAMED},
                           Failing{nullptr, "gone/x", false, FSYS_NOT_RENAMED},
                           Failing{"out/new.part", "out/x", false, FSYS_TEMP_TAKEN}}) {
    SCOPED_TRACE(c.path);
    strm* w = replacement(fs.get(), "out/new", &temp, &made);
    ASSERT_TRUE(w);
    // "out/new.part" was put at the start, so the first attempt's name is taken and attempt 1
    // gives ".part1".
    EXPECT_EQ(temp, "out/new.part1");  // the first name is taken
    EXPECT_EQ(strm_write(w, "new", 3), 3);
    if (c.close_fails) {
      ASSERT_TRUE(fsys_memory_fail_next_close(fs.get()));
    }
    EXPECT_EQ(place(fs.get(), w, 0, c.temp ? c.temp : temp, c.path, &placed), c.placing);
    EXPECT_EQ(stat(fs.get(), "out/x").type, FSYS_MISSING);
    EXPECT_EQ(stat(fs.get(), "out/new.part").size, 5u);
    // In the TEMP_TAKEN case our own file stays with its 3 bytes; removing it lets the next
    // iteration get ".part1" again.
    if (!c.temp) {
      EXPECT_EQ(stat(fs.get(), temp).type, FSYS_MISSING);
    } else {
      EXPECT_EQ(stat(fs.get(), temp).size, 3u);
      ASSERT_TRUE(fsys_remove(fs.get(), temp.c_str(), (int64_t)temp.size()));
    }
  }

  strm* w = replacement(fs.get(), "out/new", &temp, &made);
  ASSERT_TRUE(w);
  EXPECT_EQ(strm_write(w, "new", 3), 3);
  ASSERT_TRUE(fsys_memory_fail_next_hold(fs.get()));
  errno = 0;
  // The hold told to fail returns 0 with errno EMFILE; the next one succeeds.
  EXPECT_EQ(fsys_hold_for_sync(fs.get(), w), 0u);
  EXPECT_EQ(errno, EMFILE);
  fsys_hold hold = fsys_hold_for_sync(fs.get(), w);
  EXPECT_NE(hold, 0u);
  // The replacement lands on the existing "out/old", keeping the inode it was created with and
  // stat's mtime.
  EXPECT_EQ(place(fs.get(), w, hold, temp, "out/old", &placed), FSYS_PLACED);
  EXPECT_EQ(stat(fs.get(), temp).type, FSYS_MISSING);
  fsys_stat_info now = stat(fs.get(), "out/old");
  EXPECT_EQ(placed.ino, made.ino);
  EXPECT_EQ(placed.size, 3u);
  EXPECT_EQ(now.mtime_ns, placed.mtime_ns);
  strm* r = open(fs.get(), "out/old", FSYS_OPEN_READ);
  EXPECT_EQ(read_all(r), "new");
  strm_close(r);

  // A sync told to fail fails once, and only the successful ones count.
  ASSERT_TRUE(fsys_memory_fail_next_sync(fs.get()));
  // Only the second, successful sync is counted, and hold 0 never syncs.
  EXPECT_FALSE(fsys_sync_held(fs.get(), hold));
  EXPECT_TRUE(fsys_sync_held(fs.get(), hold));
  EXPECT_EQ(fsys_memory_syncs(fs.get()), 1);
  EXPECT_FALSE(fsys_sync_held(fs.get(), 0));
  fsys_release_held(fs.get(), hold);

  w = replacement(fs.get(), "out/trace", &temp, &made);
  ASSERT_TRUE(w);
  // With the whole folder removed under the open stream, its write and close still succeed, but
  // the rename fails and no new replacement can be made there.
  ASSERT_TRUE(fsys_memory_remove_tree(fs.get(), "out", 3));
  EXPECT_EQ(strm_write(w, "lost", 4), 4);
  EXPECT_EQ(strm_close(w), 0);
  EXPECT_FALSE(fsys_rename(fs.get(), temp.c_str(), (int64_t)temp.size(), "out/trace", 9));
  EXPECT_EQ(stat(fs.get(), "out").type, FSYS_MISSING);
  EXPECT_EQ(replacement(fs.get(), "out/trace", &temp, &made), nullptr);
}

TEST(FsysMemory, FullDiskFailsTheWriteThatDoesNotFitAndAllAfter) {
  Fsys fs = memory();
  // With a limit of 5 bytes, "abc" fits; "def" would reach 6 and fails; "g" would fit but fails
  // too, so once a write fails every later one does, and the file keeps 3 bytes.
  ASSERT_TRUE(fsys_memory_fail_writes_after(fs.get(), 5));
  strm* w = open(fs.get(), "f", FSYS_OPEN_WRITE);
  ASSERT_TRUE(w);
  EXPECT_EQ(strm_write(w, "abc", 3), 3);
  EXPECT_EQ(strm_write(w, "def", 3), -1);
  EXPECT_EQ(strm_write(w, "g", 1), -1);
  strm_close(w);
  EXPECT_EQ(stat(fs.get(), "f").size, 3u);
}

TEST(FsysMemory, FileCutWhileReadFailsTheReadAndShowsAsChanged) {
  Fsys fs = memory();
  ASSERT_TRUE(put(fs.get(), "in", "0123456789"));
  const fsys_stat_info before = stat(fs.get(), "in");
  ASSERT_TRUE(fsys_memory_cut_while_read(fs.get(), "in", 2, 3, 6));
  strm* r = open(fs.get(), "in", FSYS_OPEN_READ);
  ASSERT_TRUE(r);
  char buf[4];
  // The first read takes bytes 0 to 3, crossing byte 3, which cuts the file to 6; bytes 4 and 5
  // still read, and the read at 6 fails with -1 instead of returning 0.
  EXPECT_EQ(strm_read(r, buf, 4), 4);  // passes byte 3: the file is cut to 6 bytes
  EXPECT_EQ(strm_read(r, buf, 2), 2);
  EXPECT_EQ(strm_read(r, buf, 4), -1);
  strm_close(r);
  const fsys_stat_info after = stat(fs.get(), "in");
  EXPECT_EQ(after.size, 6u);
  EXPECT_NE(after.mtime_ns, before.mtime_ns);
  // A missing file cannot be set up to be cut.
  EXPECT_FALSE(fsys_memory_cut_while_read(fs.get(), "missing", 7, 0, 0));
}

TEST(FsysMemory, DeniedFoldersFailToListAndTheirEntriesToStat) {
  Fsys fs = memory();
  ASSERT_TRUE(put(fs.get(), "closed/a.mf4", "x"));
  ASSERT_TRUE(put(fs.get(), "blind/b.mf4", "x"));
  // DENY_LIST makes listing fail with whole false, yet entries still stat; DENY_SEARCH lets
  // listing succeed with types unknown, shown as "?", while stat, open and remove of entries fail.
  ASSERT_TRUE(fsys_memory_restrict(fs.get(), "closed", 6, FSYS_MEMORY_DENY_LIST));
  ASSERT_TRUE(fsys_memory_restrict(fs.get(), "blind", 5, FSYS_MEMORY_DENY_SEARCH));
  bool whole = true;
  EXPECT_EQ(listed(fs.get(), "closed", &whole), std::vector<std::string>{});
  EXPECT_FALSE(whole);
  EXPECT_EQ(stat(fs.get(), "closed/a.mf4").size, 1u);

  EXPECT_EQ(listed(fs.get(), "blind", &whole), std::vector<std::string>{"b.mf4?"});
  EXPECT_TRUE(whole);
  fsys_stat_info info;
  EXPECT_FALSE(fsys_stat(fs.get(), "blind/b.mf4", 11, &info));
  EXPECT_EQ(open(fs.get(), "blind/b.mf4", FSYS_OPEN_READ), nullptr);
  EXPECT_FALSE(fsys_remove(fs.get(), "blind/b.mf4", 11));
  // A restriction is refused on a file.
  EXPECT_FALSE(fsys_memory_restrict(fs.get(), "closed/a.mf4", 12, FSYS_MEMORY_DENY_LIST));

  EXPECT_EQ(listed(fs.get(), "", &whole), (std::vector<std::string>{"blind/", "closed/"}));
  EXPECT_TRUE(whole);
  // A missing folder lists nothing and counts as not whole.
  EXPECT_EQ(listed(fs.get(), "missing", &whole), std::vector<std::string>{});
  EXPECT_FALSE(whole);
}

}  // namespace
