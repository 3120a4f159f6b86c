// File-system objects: each is rooted at a directory (text ending in '/') and takes paths
// relative to that root, appended verbatim. Also the path helpers, the absolute-path normaliser
// and the sorted directory listing used to walk input folders.
#pragma once

#include "runtime/sstr.h"
#include "runtime/strm.h"

#include <stdint.h>

enum {
  FSYS_OTHER = 0,
  FSYS_REGULAR = 1,
  FSYS_DIRECTORY = 2,
  FSYS_MISSING = 3,
  FSYS_UNKNOWN = 4,  // listings only: an entry whose type could not be queried
};

// Open flags; the converter passes 5 for inputs and writes its outputs through
// fsys_open_replacement.
enum {
  // Alone: the file as it was when opened. Its reads end at that size, and a read that finds
  // the file shorter now fails instead of ending early.
  FSYS_OPEN_READ = 1,
  FSYS_OPEN_WRITE = 2,  // truncates or creates, unless combined with FSYS_OPEN_READ
};

// Longest name of one folder entry.
enum { FSYS_NAME_MAX = 255 };

// Temporary names a replacement may take: ".part", ".part1" ... ".part99" after its name.
enum { FSYS_TEMP_NAMES = 100 };

// A file system's write errors kept from some moment on, for fsys_sync_held; 0 is none.
typedef uint64_t fsys_hold;

// How fsys_place_replacement ended.
enum {
  FSYS_PLACED = 0,       // the file has its final name
  FSYS_NOT_CLOSED = 1,   // the close, or the sync in its stead, reported an error
  FSYS_NOT_RENAMED = 2,  // the rename failed
  FSYS_NAMES_TAKEN = 3,  // every temporary name has a file (or a link, a folder): none was given
  FSYS_TEMP_TAKEN = 4,   // another program took the file under its temporary name for a leftover
};

struct fsys_stat_info {
  int32_t type;   // FSYS_OTHER, FSYS_REGULAR, FSYS_DIRECTORY, FSYS_MISSING (or FSYS_UNKNOWN)
  uint64_t size;  // regular files only, 0 otherwise
  // Identity of an existing path (after following symbolic links): a folder walk uses it to
  // recognise a folder it is already inside. 0 for missing paths.
  uint64_t dev;
  uint64_t ino;
  int64_t mtime_ns;  // last modification; with the size it shows that a file was changed
  int64_t ctime_ns;  // last status change, which no caller can set back as it can the mtime
  uint64_t nlink;    // names the file has
};

// What fsys_place_replacement leaves behind: the file's state once it has its name, or, where it
// failed, a temporary file that could not be removed and stays.
struct fsys_placed {
  fsys_stat_info file;  // identity, size, modification and change times of the placed file
  sstr stays;           // root-relative path of a temporary file whose removal failed; else empty
  int stays_error;      // why that removal failed (an errno value)
};

struct fsys;

struct fsys_listing_node {
  int32_t left;
  int32_t right;
  uint8_t level;
  sstr name;
  fsys_stat_info value;
};

// Directory entries sorted by name (strcmp order, unique names), kept in an AA tree over a node
// array. Node 0 is the empty sentinel; a zeroed record is an empty listing.
struct fsys_listing {
  fsys_listing_node* nodes;
  int32_t root;
  int32_t free_head;  // freed nodes, chained through their right index
  int32_t used;       // node slots handed out (excluding the sentinel)
  int32_t count;      // entries
  int32_t capacity;   // node slots (excluding the sentinel)
};

struct fsys_ops {
  void (*destroy)(fsys* fs);
  bool (*stat)(fsys* fs, const char* path, int64_t len, fsys_stat_info* out);
  // As stat, but a symbolic link is not followed: it is FSYS_OTHER itself.
  bool (*lstat)(fsys* fs, const char* path, int64_t len, fsys_stat_info* out);
  // Adds the regular files and folders, and the entries whose type cannot be queried
  // (FSYS_UNKNOWN); false when the folder cannot be opened or read to its end.
  bool (*list)(fsys* fs, const char* path, int64_t len, fsys_listing* out);
  bool (*make_dir)(fsys* fs, const char* path, int64_t len);
  // May be null. When left is not null, it is set as fsys_remove_name says.
  bool (*remove)(fsys* fs, const char* path, int64_t len, fsys_stat_info* left);
  strm* (*open)(fsys* fs, const char* path, int64_t len, unsigned flags);  // may be null
  // Gives the file the new name, replacing a file or link that has it; may be null.
  bool (*rename)(fsys* fs, const char* from, int64_t from_len, const char* to, int64_t to_len);
  // Creates a new file for writing beside path, to be renamed onto it once whole (see
  // fsys_open_replacement); sets temp to its full path and created to its identity. May be null.
  strm* (*open_replacement)(fsys* fs, const char* path, int64_t len, sstr* temp,
                            fsys_stat_info* created);
  // See fsys_place_replacement; closes s whatever the outcome, and names a file that stays by its
  // full path. May be null.
  int (*place_replacement)(fsys* fs, strm* s, fsys_hold hold, const char* temp, int64_t temp_len,
                           const char* path, int64_t len, fsys_placed* placed);
  // See fsys_hold_for_sync, fsys_sync_held and fsys_release_held; null all three or none.
  fsys_hold (*hold_for_sync)(fsys* fs, strm* s);
  bool (*sync_held)(fsys* fs, fsys_hold hold);
  void (*release_held)(fsys* fs, fsys_hold hold);
};

struct fsys {
  const fsys_ops* ops;
  sstr root;  // ends with '/'
};

// stat of a byte range as the POSIX backend sees it (following symbolic links): true with
// FSYS_MISSING for a path that does not exist, false for any other failure.
bool fsys_posix_stat(const char* path, int64_t len, fsys_stat_info* out);

// Lifecycle. fsys_init expects a fresh object; false for a null object or a root that is empty or
// does not end with '/'.
bool fsys_init(fsys* fs, const char* root, int64_t len);
fsys* fsys_new(const char* root, int64_t len);
// Null unless the root is an existing directory ending with '/'. Its replacement files are
// removed by an interrupting signal until they are renamed or removed (runtime/unfinished.h).
fsys* fsys_posix_new(const char* root, int64_t len);
void fsys_destroy(fsys* fs);  // releases backend state and the root; the object stays
void fsys_free(fsys* fs);

// Root-relative operations.
bool fsys_stat(fsys* fs, const char* path, int64_t len, fsys_stat_info* out);
// As fsys_stat, but a symbolic link is not followed: it is FSYS_OTHER itself.
bool fsys_lstat(fsys* fs, const char* path, int64_t len, fsys_stat_info* out);
bool fsys_list(fsys* fs, const char* path, int64_t len, fsys_listing* out);
// Creates one directory; true when it exists afterwards, made by this call or by another program
// meanwhile. False when something else has its name (errno EEXIST) or it could not be made (errno
// as the system gave it).
bool fsys_make_dir(fsys* fs, const char* path, int64_t len);
// Creates every missing component of the path in turn. False as fsys_make_dir for the first
// component that fails, and failed_len (when not null) set to the length of the path's part that
// names it.
bool fsys_make_dirs(fsys* fs, const char* path, int64_t len, int64_t* failed_len);
bool fsys_remove(fsys* fs, const char* path, int64_t len);
// Removes the name of a file (or a link) as fsys_remove does and sets left to what the file that
// the name held looks like afterwards: its other names (nlink) and the status change the removal
// made (ctime). left->type is FSYS_MISSING when that could not be read, FSYS_OTHER for a link.
bool fsys_remove_name(fsys* fs, const char* path, int64_t len, fsys_stat_info* left);
strm* fsys_open(fsys* fs, const char* path, int64_t len, unsigned flags);
bool fsys_rename(fsys* fs, const char* from, int64_t from_len, const char* to, int64_t to_len);
// A new file for writing that is to replace the file at path: created beside it, without a name
// where the file system has such files (temp is then empty: the file gets the temporary name
// only when it is placed), else (never through a link, never over anything that has its name)
// under the name fsys_temp_name gives for the first number whose name is free. Whatever has such a
// name is never opened or removed, a file that a killed run left there included: it may be the
// user's all the same. Refused, as an open for writing would be, when path names a regular file
// that is write-protected (no write bit in its mode, or none for this process), and when the final
// name is longer than FSYS_NAME_MAX bytes. Sets temp to the new file's root-relative path and
// created to its identity; the data is not synced, not even at close. Null on failure, errno
// then EEXIST when every temporary name is taken: learnt before a byte is written, also where the
// file has no name yet (that a name is taken is seen without opening what has it).
strm* fsys_open_replacement(fsys* fs, const char* path, int64_t len, sstr* temp,
                            fsys_stat_info* created);
// Closes s (from fsys_open_replacement) and only then renames the file it wrote under temp onto
// path, replacing what has that name; a file without a name (temp empty) is first given the first
// free temporary name, never over anything that has it: an error the close reports (a network file
// system finds at close that written bytes were lost) replaces nothing. hold, from
// fsys_hold_for_sync(fs, s), keeps the file held as one being written through the close, so that no
// other program takes it for a leftover before it has its name; without a hold (0) the file is
// synced, renamed and then closed instead. Sets placed->file to the file's state once it has the
// name. FSYS_PLACED; otherwise FSYS_NOT_CLOSED, FSYS_NAMES_TAKEN (a file without a name whose
// temporary names were all taken meanwhile) or FSYS_NOT_RENAMED, and the temporary file is
// removed; or FSYS_TEMP_TAKEN after a close that succeeded, where another program took the file
// for a leftover meanwhile: what has its temporary name then is that program's and stays. errno
// then tells the system's reason for the failed close or rename, whatever the removal did, and is
// 0 where the system gave none. A temporary file whose removal failed stays: placed->stays names
// it and placed->stays_error says why (placed->stays is the caller's to drop). The hold stays the
// caller's.
int fsys_place_replacement(fsys* fs, strm* s, fsys_hold hold, const char* temp, int64_t temp_len,
                           const char* path, int64_t len, fsys_placed* placed);
// A hold on the file system that s (from fsys_open_replacement) writes to, which sees every
// write error on that file system since s was opened, and which stays valid after s is closed.
// 0 when none can be had, errno then telling why.
fsys_hold fsys_hold_for_sync(fsys* fs, strm* s);
// Makes everything written to the held file system durable: file data and folder entries. False
// when that failed, or when any write-back error happened there since the hold's file was opened
// and was not yet reported through this hold. A failure is reported once: the caller must not
// sync again through another hold to learn whether the data is on the disk.
bool fsys_sync_held(fsys* fs, fsys_hold hold);
void fsys_release_held(fsys* fs, fsys_hold hold);  // 0 allowed
// The attempt-th temporary name for path, with its folder part: the base name, cut so that the
// whole name fits FSYS_NAME_MAX bytes (never inside a UTF-8 character), then ".part" and, after
// the first attempt, the attempt's number. False when memory is short or attempt is not in
// 0 to FSYS_TEMP_NAMES - 1.
bool fsys_temp_name(const char* path, int64_t len, int attempt, sstr* out);
// Appends to key what names the entry at path whatever way its folder is reached: the folder's
// device and inode and the entry's name, so that a folder reached through a link is the same
// folder; the path itself when the folder cannot be looked up. False when memory is short.
bool fsys_entry_key(fsys* fs, const char* path, int64_t len, sstr* key);
// Adds every file and folder below the directory to out, named relative to the root directory of
// the walk ("a", "a/b", ...). Folders already on the walk path (symbolic-link loops) are not
// entered again. False when a folder could not be listed; the rest is listed all the same.
bool fsys_list_tree(fsys* fs, const char* path, int64_t len, fsys_listing* out);

// Path helpers: the result points into the argument, its length goes to *out_len.
const char* fsys_path_basename(const char* path, int64_t len, int64_t* out_len);
// After the last '.' of the base name; empty when the base name has no '.' or ends with '.'.
const char* fsys_path_extension(const char* path, int64_t len, int64_t* out_len);
// The base name without its last '.' and what follows; the whole base name when it has no '.'.
const char* fsys_path_stem(const char* path, int64_t len, int64_t* out_len);
// Up to and including the last '/'; empty when there is none.
const char* fsys_path_dirname(const char* path, int64_t len, int64_t* out_len);
bool fsys_path_is_absolute(const char* path, int64_t len);
// Appends the root and then the path to out; false when out is null or cannot grow.
bool fsys_path_join(fsys* fs, const char* path, int64_t len, sstr* out);

// The working directory, normalised, ending with '/', however long its path; false, errno telling
// why, when the system cannot give it (a working folder that is gone).
bool fsys_current_dir(sstr* out);
// Backslashes become '/', runs of '/' collapse, relative paths are resolved against the working
// directory, "." components go and ".." components name the parent folder as they do for the
// kernel (through a symbolic link, the target's parent); an existing directory gets a trailing
// '/', a regular file loses one. False, errno telling why, when the path cannot be looked up: the
// working directory is unknown (the path stays relative), or the path is neither there nor missing
// (a folder on its way the process may not search).
bool fsys_normalize_path(sstr* path);

// Listings.
// Adds a copy of the entry unless the name is present; false when memory is short.
bool fsys_listing_insert(fsys_listing* listing, const char* name, int64_t len,
                         const fsys_stat_info* value);
const fsys_listing_node* fsys_listing_find(const fsys_listing* listing, const char* name);
// Drops the names of a node and of everything below it; the node array stays.
void fsys_listing_free_nodes(fsys_listing* listing, int32_t node);
// Drops every name and the node array, leaving an empty listing.
void fsys_listing_free(fsys_listing* listing);
// Deep copy of a name and value; false when memory is short.
bool fsys_entry_copy(fsys_listing_node* dst, const fsys_listing_node* src);

// In-order walk (ascending names). An AA tree of 2^31 nodes is at most 62 levels deep.
struct fsys_listing_iter {
  const fsys_listing* listing;
  int32_t depth;
  int32_t node;
  int32_t stack[64];
};
void fsys_listing_iter_init(fsys_listing_iter* it, const fsys_listing* listing);
const fsys_listing_node* fsys_listing_iter_next(fsys_listing_iter* it);
void fsys_listing_iter_free(fsys_listing_iter* it);
