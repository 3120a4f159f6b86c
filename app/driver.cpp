#include "app/driver.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/container.h"
#include "runtime/msglog.h"
#include "runtime/strm.h"

#define DRV_LOG(level, ...)                                                     \
  do {                                                                          \
    if ((level) >= msglog_output_level) msglog_write((level), "", __VA_ARGS__); \
  } while (0)

// A folder on the current walk path, known by device and inode so that a
// symbolic link back into it is not followed again.
struct conv_walk_dir {
  uint64_t dev;
  uint64_t ino;
  conv_walk_dir* parent;
};

// A converted input that -d deletes once its trace is durable. The texts are
// kept from one batch to the next, so that their storage is reused.
struct conv_held_input {
  sstr input;
  fsys_stat_info input_stat;  // the file that was converted
  sstr trace;                 // relative to the output root
  fsys_stat_info trace_file;  // the file that was written under that name, as it was then
  bool removed;               // the batch removed the input
  fsys_stat_info left;        // what that removal left of the file, when it has other names
};

// The batch's hold on one output file system, taken before the first of its
// traces there was written: its sync reports every write error since.
struct conv_sync_hold {
  uint64_t dev;
  fsys_hold hold;
  bool synced;
  int sync_error;  // why the sync failed (an errno value), 0 when it set none
};

namespace {

// Containers nested deeper than this are refused: a payload that decodes to
// itself would otherwise unwrap forever.
const int kMaxContainerDepth = 16;

const char* kMdfExtensions[] = {"mf4", "mfc", "mfe", "mfm"};

// Read buffer of an input when no size is asked for: large enough that a
// read costs little against the work on its bytes, small enough to be reused
// from one file to the next instead of fresh pages every time.
const int64_t kInputWindow = 64 * 1024;

int len_of(const sstr* s) { return (int)sstr_len(s); }

// Tells what becomes of an input (verdict: "keeping", "not deleting") for what happened to its
// trace: the words before and after the trace's path, which is named from the output folder's
// absolute path, so that it is found from wherever the command ran, and comes before the input's
// name should the line be cut.
void log_trace_of_input(const conv_driver* d, const char* before, const char* trace,
                        int64_t trace_len, const char* after, const char* verdict,
                        const sstr* input) {
  if (msglog_output_level > 5) return;
  sstr shown{};
  if (!fsys_path_join(d->output_fs, trace, trace_len, &shown)) sstr_set_len(&shown, 0);
  DRV_LOG(5, "%s%.*s%s, %s input file %.*s", before, len_of(&shown), sstr_cstr(&shown), after,
          verdict, len_of(input), sstr_cstr(input));
  sstr_drop(&shown);
}

// Whether the file is gone from its folder: no name leads to it, or its last name is being
// removed (a look in the moment of another program's removal may still find it, without a name).
bool input_gone(const fsys_stat_info* now) {
  return now->type == FSYS_MISSING || (now->type == FSYS_REGULAR && now->nlink == 0);
}

// Tells that an input is not the file that was converted: removed (when, as the run found it
// gone), or changed in any other way, or no longer to be looked up.
void log_changed_input(const sstr* input, bool removed, const char* when) {
  if (removed)
    DRV_LOG(5, "Input file removed %s: %.*s", when, len_of(input), sstr_cstr(input));
  else
    DRV_LOG(5, "Input file changed while it was converted: %.*s", len_of(input), sstr_cstr(input));
}

// The length of a path as a line shows it: a folder without the '/' that ends it (in, in/s1),
// whatever way it was reached.
int shown_len(const sstr* path) {
  int64_t n = sstr_len(path);
  if (n > 1 && sstr_cstr(path)[n - 1] == '/') --n;
  return (int)n;
}

// Tells a failure on an input, or on a folder made for its trace: the words before and after the
// name, then the system's reason (error, an errno value) where it gave one.
void log_failure(int level, const char* before, const sstr* name, const char* after, int error) {
  if (error != 0)
    DRV_LOG(level, "%s%.*s%s: %s", before, shown_len(name), sstr_cstr(name), after,
            strerror(error));
  else
    DRV_LOG(level, "%s%.*s%s", before, shown_len(name), sstr_cstr(name), after);
}

bool copy_sstr(sstr* out, const sstr* in) {
  *out = sstr{};
  return sstr_assign(out, sstr_cstr(in), sstr_len(in)) != nullptr;
}

void clear_info(InputFileInfo* info) {
  sstr_drop(&info->input_path);
  sstr_drop(&info->output_base);
  sstr_drop(&info->serial_number);
  info->start_time = 0;
  info->session = 0;
  info->split = 0;
}

bool stat_path(fsys* fs, const sstr* path, fsys_stat_info* info) {
  return fsys_stat(fs, sstr_cstr(path), sstr_len(path), info);
}

bool is_mdf_extension(const sstr* path) {
  int64_t ext_len = 0;
  const char* ext = fsys_path_extension(sstr_cstr(path), sstr_len(path), &ext_len);
  sstr lower = sstr_map_case(ext, ext_len, SSTR_CASE_LOWER);
  bool accepted = false;
  for (const char* known : kMdfExtensions)
    if (sstr_len(&lower) == (int64_t)strlen(known) &&
        memcmp(sstr_cstr(&lower), known, strlen(known)) == 0)
      accepted = true;
  sstr_drop(&lower);
  return accepted;
}

// The output path without its extension and the '.' before it.
bool output_base_of(const sstr* output, sstr* base) {
  int64_t ext_len = 0;
  fsys_path_extension(sstr_cstr(output), sstr_len(output), &ext_len);
  int64_t n = sstr_len(output) - ext_len - 1;
  *base = sstr{};
  return sstr_assign(base, sstr_cstr(output), n < 0 ? 0 : n) != nullptr;
}

// A folder of the output tree that could not be made, and why.
struct conv_unmade_dir {
  int64_t len;  // of the output base's part that names it; 0 when every folder is there
  int error;    // an errno value
};

conv_unmade_dir make_output_dirs(conv_driver* d, const sstr* output_base) {
  int64_t dir_len = 0;
  const char* dir = fsys_path_dirname(sstr_cstr(output_base), sstr_len(output_base), &dir_len);
  conv_unmade_dir unmade{0, 0};
  errno = 0;
  if (!fsys_make_dirs(d->output_fs, dir, dir_len, &unmade.len)) unmade.error = errno;
  return unmade;
}

// Tells the folder that was to hold the input's trace and could not be made, named from the
// output folder's absolute path like the trace: the system's reason is the input's, a full disk,
// a read-only one or a folder the user may not write to.
void log_unmade_dir(const conv_driver* d, const sstr* output_base, const conv_unmade_dir& unmade) {
  if (msglog_output_level > 5) return;
  sstr shown{};
  if (!fsys_path_join(d->output_fs, sstr_cstr(output_base), unmade.len, &shown))
    sstr_set_len(&shown, 0);
  log_failure(5, "Could not create output folder: ", &shown, "", unmade.error);
  sstr_drop(&shown);
}

// Unwraps containers until the stream holds none; the stream is replaced by
// the decoded one. All levels share one decoded-size budget from the size of
// the file itself. CONV_OK, or the failure flag.
int unwrap_containers(conv_driver* d, strm** stream) {
  int64_t file_size = strm_size(*stream);
  uint64_t budget = container_decoded_budget(file_size > 0 ? (uint64_t)file_size : 0);
  for (int depth = 0;; ++depth) {
    container_header header;
    if (!container_read_header(*stream, &header)) return CONV_OK;
    if (depth == kMaxContainerDepth) {
      DRV_LOG(5, "Containers nested deeper than %d levels", kMaxContainerDepth);
      return CONV_FAILED;
    }
    strm* decoded;
    if (header.kind == CONTAINER_KIND_COMPRESSED) {
      DRV_LOG(3, "Found compressed file");
      decoded = container_open_compressed(*stream, &header, &budget);
      if (!decoded) {
        DRV_LOG(5, "Could not decompress file");
        return CONV_DECOMPRESS;
      }
    } else if (header.kind == CONTAINER_KIND_ENCRYPTED) {
      DRV_LOG(3, "Found encrypted file");
      const sstr* password = password_table_for_device(&d->options->passwords, header.device_id);
      if (!password) {
        DRV_LOG(5, "No password found for device %08X", header.device_id);
        return CONV_NO_PASSWORD;
      }
      decoded = container_open_encrypted(*stream, &header, sstr_cstr(password),
                                         (uint64_t)sstr_len(password));
      if (!decoded) {
        DRV_LOG(5, "Could not decrypt file");
        return CONV_NO_PASSWORD;
      }
    } else {
      return CONV_FAILED;
    }
    strm_close(*stream);
    *stream = decoded;
  }
}

// What one pass of a measurement's frames into the sink came to.
struct conv_fed {
  bool whole;            // every frame was read and handed over
  bool handed;           // the sink took every frame it was handed
  bool ended;            // the sink finished the file
  bool no_space;         // the sink's file failed for lack of space (disk or quota)
  uint64_t spare_bytes;  // most bytes the temporary file held on the output's disk
};

// Lines of a pass wait while a second read may still make them moot, and go out once none can:
// a give-way, while the temporary file lies or has lain on the output's disk in this pass, or a
// retraction, while a block handed out frames before its check.
void tell_unless_moot(const BusFrameList* frames) {
  if (msglog_read_lines_waiting() > 0 && BusFrameListSpareBytes(frames) == 0 &&
      !BusFrameListMayBeRetracted(frames))
    msglog_hold_tell();
}

// The reader's calls write the lines of the read, which every read of the input writes alike.
BusFrameList* read_frames(BusLogFile* file) {
  msglog_in_read = true;
  BusFrameList* frames = BusLogFileReadFrames(file);
  msglog_in_read = false;
  return frames;
}

BusFrame* next_frame(BusFrameList* frames) {
  msglog_in_read = true;
  BusFrame* frame = BusFrameListNext(frames);
  msglog_in_read = false;
  return frame;
}

// Hands the measurement's frames to the sink, from new_file to end_file. The
// temporary file is closed, its space free again, before the file ends. Frames
// of a compressed block that failed its check after they went out are not
// kept: the frames are handed again from a new new_file, which drops the
// unfinished output, and the groups that read the block stop where it begins.
// The lines of the read that was withdrawn are dropped where they still wait;
// those it wrote already the next read does not write again.
conv_fed feed_frames(conv_driver* d, const InputFileInfo* info) {
  record_sink* sink = d->sink;
  conv_fed fed{true, true, false, false, 0};
  if (!sink->ops->new_file(sink, info)) {
    DRV_LOG(5, "Error on new file");
    fed.whole = false;
  } else if (BusFrameList* frames = read_frames(d->bus_log)) {
    for (;;) {
      tell_unless_moot(frames);
      BusFrame* frame = next_frame(frames);
      if (!frame) break;
      if (!sink->ops->handle_record(sink, frame)) {
        fed.handed = false;
        break;
      }
    }
    // A list that retracts its frames found a damaged block the file did not
    // know of: the next list does not read it, and checks every block it streams
    // before handing out its frames, so it retracts none.
    const bool retracted = fed.handed && BusFrameListRetracted(frames);
    fed.whole = fed.handed && BusFrameListComplete(frames);
    fed.spare_bytes = BusFrameListSpareBytes(frames);
    // Before the list goes: what it says of the file as a whole comes once, among the next
    // read's lines.
    if (retracted) msglog_hold_redo();
    BusFrameListFree(frames);
    if (retracted) return feed_frames(d, info);
  } else {
    fed.whole = false;
  }
  errno = 0;
  fed.ended = sink->ops->end_file(sink, info, fed.whole);
  fed.no_space = !fed.ended && (errno == ENOSPC || errno == EDQUOT);
  if (fed.spare_bytes == 0) msglog_hold_tell();
  return fed;
}

// Hands the measurement's frames to the sink. *kept tells whether the sink
// kept an output file for it, and *output which one. A temporary file in the
// output root, or in a temporary folder on the same disk, shares that disk with
// the output: where both do not fit, it gives way, and the frames are handed
// again with what waited there kept in memory instead. What went wrong in the
// first pass is then only a warning if the second one succeeds. Each line of
// the input is written once, when it happens: only while a second read may
// still make it moot does it wait.
int feed_sink(conv_driver* d, const InputFileInfo* info, bool* kept, sink_output* output) {
  record_sink* sink = d->sink;
  msglog_hold(5);
  conv_fed fed = feed_frames(d, info);
  const uint64_t spare_bytes = fed.spare_bytes;
  const sstr* root = &d->output_fs->root;
  const bool again = fed.no_space && spare_bytes > 0;
  if (again) {
    // As loud as the failed write it explains.
    DRV_LOG(5,
            "The temporary file of %s took %llu bytes of the full disk of %.*s: converting "
            "again without it",
            sstr_cstr(&info->input_path), (unsigned long long)spare_bytes, len_of(root),
            sstr_cstr(root));
    msglog_hold_seal();
    BusLogFileKeepOffSpareDisk(d->bus_log);
    fed = feed_frames(d, info);
  }
  const bool converted = fed.whole && fed.ended;
  msglog_release(again && converted ? msglog_held_lines() : 0, 4);
  if (again && fed.no_space) {
    DRV_LOG(5,
            "The CAN file of %s does not fit on the disk of %.*s even without the temporary "
            "file, which took %llu bytes there",
            sstr_cstr(&info->input_path), len_of(root), sstr_cstr(root),
            (unsigned long long)spare_bytes);
  }
  if (!fed.handed) DRV_LOG(5, "Error during handle record callback");
  if (!fed.ended) DRV_LOG(5, "Error during end file callback");
  *kept = fed.ended && sink->ops->output_kept(sink, output);
  return converted ? CONV_OK : CONV_FAILED;
}

// The input as a stream to read: the opened file behind a read buffer of the
// asked size (none for 0; one of the file's size for a negative one;
// kInputWindow when no size is asked for). Null after the failure was logged.
strm* open_input(conv_driver* d, const sstr* input) {
  errno = 0;
  strm* stream = fsys_open(d->input_fs, sstr_cstr(input), sstr_len(input), 5);
  if (!stream) {
    log_failure(5, "Could not open input file ", input, "", errno);
    return nullptr;
  }
  int64_t buffer_size = d->options->buffer_size;
  if (buffer_size == APP_DEFAULT_BUFFER) buffer_size = kInputWindow;
  bool whole = buffer_size < 0;
  if (whole) buffer_size = strm_size(stream);
  if (buffer_size == 0) return stream;
  strm* buffered = whole ? strm_new_buffered_whole(stream, 1)
                         : strm_new_buffered(stream, 1, (uint64_t)buffer_size);
  if (!buffered) {
    DRV_LOG(5, "Could not allocate buffer of size %zd", (ssize_t)buffer_size);
    strm_close(stream);
  }
  return buffered;
}

// Unwraps and converts one opened measurement file; the stream and the bus
// log are closed before returning.
int convert_opened(conv_driver* d, strm* stream, InputFileInfo* info, bool* kept,
                   sink_output* output) {
  int result = unwrap_containers(d, &stream);
  if (result == CONV_OK) {
    d->bus_log =
        BusLogFileOpen(stream, sstr_cstr(&info->input_path), sstr_cstr(&d->output_fs->root));
    if (!d->bus_log) {
      DRV_LOG(5, "Could not open MDF");
      result = CONV_FAILED;
    } else if (!d->sink->ops->holds_can_fd(d->sink)) {
      BusLogFileOutputHoldsNoCanFd(d->bus_log);
    }
  }
  if (result == CONV_OK) {
    BusLogFileReadInfo(d->bus_log, info);
    if (sstr_len(&info->serial_number) == 0 || info->session == 0 || info->split == 0) {
      DRV_LOG(5, "Could not parse file header");
      result = CONV_FAILED;
    }
  }
  if (result == CONV_OK) {
    const InputFileInfo* prev = &d->previous;
    if (sstr_len(&prev->serial_number) != 0 &&
        sstr_len(&prev->serial_number) == sstr_len(&info->serial_number) &&
        memcmp(sstr_cstr(&prev->serial_number), sstr_cstr(&info->serial_number),
               (size_t)sstr_len(&info->serial_number)) == 0 &&
        prev->session == info->session && prev->split == info->split) {
      DRV_LOG(4, "Repeated input file (%s, %08u, %08u)", sstr_cstr(&info->serial_number),
              info->session, info->split);
    }
    clear_info(&d->previous);
    copy_sstr(&d->previous.input_path, &info->input_path);
    copy_sstr(&d->previous.output_base, &info->output_base);
    copy_sstr(&d->previous.serial_number, &info->serial_number);
    d->previous.start_time = info->start_time;
    d->previous.session = info->session;
    d->previous.split = info->split;

    result = feed_sink(d, info, kept, output);
  }

  BusLogFileClose(d->bus_log);
  d->bus_log = nullptr;
  errno = 0;
  if (strm_close(stream) != 0) {
    log_failure(5, "Could not close input file after conversion: ", &info->input_path, "", errno);
    result = CONV_FAILED;
  }
  return result;
}

// Keys of the set of inputs taken in this run: the file's device and inode
// with its output base (known by its folder's identity, so that a folder
// reached through a link is the same folder), so that one file reached again
// under a name that gives the same trace (./x, x twice, a linked folder with
// -X) is the same input, and the path as given, which still names it after -d
// removed the file. One file under names that give different traces (links)
// is an input under each.
bool identity_key(conv_driver* d, const fsys_stat_info* info, const sstr* output_base, sstr* key) {
  char raw[1 + 2 * sizeof(uint64_t)] = {'i'};
  memcpy(raw + 1, &info->dev, sizeof info->dev);
  memcpy(raw + 1 + sizeof info->dev, &info->ino, sizeof info->ino);
  *key = sstr{};
  return sstr_assign(key, raw, sizeof raw) &&
         fsys_entry_key(d->output_fs, sstr_cstr(output_base), sstr_len(output_base), key);
}

bool path_key(const sstr* path, sstr* key) {
  *key = sstr{};
  return sstr_assign(key, "p", 1) && sstr_append(key, sstr_cstr(path), sstr_len(path));
}

bool already_taken(const conv_driver* d, const sstr* key) {
  return path_set_contains(&d->converted, sstr_cstr(key), sstr_len(key));
}

void remember_taken(conv_driver* d, const sstr* key) {
  path_set_add(&d->converted, sstr_cstr(key), sstr_len(key));
}

// An input converted earlier in this run to the same trace is not converted
// again: its trace exists already (or its failure was counted), and a second
// conversion would only clash with it. A file that is gone (no info) is looked
// up by its path alone.
bool skip_repeated_input(conv_driver* d, const sstr* input, const sstr* output_base,
                         const fsys_stat_info* info) {
  sstr by_identity{}, by_path{};
  bool ok =
      path_key(input, &by_path) && (!info || identity_key(d, info, output_base, &by_identity));
  bool repeated = ok && (already_taken(d, &by_path) || (info && already_taken(d, &by_identity)));
  if (repeated) {
    DRV_LOG(4, "Skipping %.*s: already converted in this run", len_of(input), sstr_cstr(input));
  } else if (ok && info) {
    remember_taken(d, &by_identity);
    remember_taken(d, &by_path);
  }
  sstr_drop(&by_identity);
  sstr_drop(&by_path);
  return repeated;
}

// The status-change time tells a rewrite whose modification time was set back.
bool same_file_state(const fsys_stat_info* a, const fsys_stat_info* b) {
  return a->type == b->type && a->dev == b->dev && a->ino == b->ino && a->size == b->size &&
         a->mtime_ns == b->mtime_ns && a->ctime_ns == b->ctime_ns;
}

conv_sync_hold* sync_hold_of(conv_driver* d, uint64_t dev) {
  for (int64_t i = 0; i < d->hold_count; ++i)
    if (d->holds[i].dev == dev) return &d->holds[i];
  return nullptr;
}

template <typename T>
bool grow(T** items, int64_t count, int64_t* capacity) {
  if (count < *capacity) return true;
  int64_t more = *capacity ? *capacity * 2 : 16;
  void* grown = realloc(*items, sizeof(T) * (size_t)more);
  if (!grown) return false;
  *items = (T*)grown;
  memset(*items + *capacity, 0, sizeof(T) * (size_t)(more - *capacity));
  *capacity = more;
  return true;
}

// The one place that tells an input's result, once it is known: its closing
// line comes after every other line of the input.
int conclude_input(const sstr* input, int result) {
  if (result != CONV_OK)
    DRV_LOG(5, "Error during conversion of %.*s", len_of(input), sstr_cstr(input));
  return result;
}

// Holds a converted input until its trace is durable. The first trace of the
// batch on its file system gives the batch its hold there; the hold of a
// later trace is not needed. CONV_FAILED (after a line) when the input has to
// stay: no hold, so no sync can be tried, or memory short.
int hold_input(conv_driver* d, const sstr* input, const fsys_stat_info* stat, sink_output* trace) {
  conv_sync_hold* covered = sync_hold_of(d, trace->file.dev);
  if (!covered && trace->hold == 0) {
    char reason[160];
    snprintf(reason, sizeof reason, " for its sync (%s)", strerror(trace->hold_error));
    log_trace_of_input(d, "Could not hold CAN file ", trace->path, trace->path_len, reason,
                       "keeping", input);
    return CONV_FAILED;
  }
  bool room = grow(&d->held, d->held_count, &d->held_capacity) &&
              (covered || grow(&d->holds, d->hold_count, &d->hold_capacity));
  conv_held_input* h = &d->held[d->held_count];
  if (!room || !sstr_assign(&h->input, sstr_cstr(input), sstr_len(input)) ||
      !sstr_assign(&h->trace, trace->path, trace->path_len)) {
    DRV_LOG(5, "Could not remove input file after conversion: %.*s", len_of(input),
            sstr_cstr(input));
    return CONV_FAILED;
  }
  h->input_stat = *stat;
  h->trace_file = trace->file;
  h->removed = false;
  if (!covered) {
    d->holds[d->hold_count++] = conv_sync_hold{trace->file.dev, trace->hold, false, 0};
    trace->hold = 0;
  }
  ++d->held_count;
  d->held_bytes += trace->file.size;
  return CONV_OK;
}

// The trace's name still holds the file that was written, as it was then: not
// cut, rewritten or swapped for a link.
bool trace_in_place(conv_driver* d, const conv_held_input* h) {
  fsys_stat_info now;
  return fsys_lstat(d->output_fs, sstr_cstr(&h->trace), sstr_len(&h->trace), &now) &&
         same_file_state(&now, &h->trace_file);
}

// What differs in a held input since its conversion is what the batch itself
// did: it removed an earlier input that was the same file as converted, the
// file a link pointed to (the name now leads nowhere) or another name of it
// (only the status-change time that removal set differs).
bool changed_by_the_batch(const conv_driver* d, const conv_held_input* h,
                          const fsys_stat_info* now) {
  const fsys_stat_info* was = &h->input_stat;
  for (const conv_held_input* e = d->held; e < h; ++e) {
    if (!e->removed || !same_file_state(&e->input_stat, was)) continue;
    if (now->type == FSYS_MISSING) return true;
    const fsys_stat_info* left = &e->left;
    if (now->type == FSYS_REGULAR && now->dev == was->dev && now->ino == was->ino &&
        now->size == was->size && now->mtime_ns == was->mtime_ns && left->type == FSYS_REGULAR &&
        left->nlink > 0 && left->ctime_ns == now->ctime_ns)
      return true;
  }
  return false;
}

// Removes a held input. A file with other names is removed so that what the
// removal leaves of it is known: the next of its names is then not taken for
// a changed file.
bool remove_held_input(conv_driver* d, conv_held_input* h, const fsys_stat_info* now) {
  const sstr* input = &h->input;
  h->left = fsys_stat_info{};
  h->left.type = FSYS_MISSING;
  errno = 0;  // for a removal that fails without the system's reason
  h->removed = now->type == FSYS_REGULAR && now->nlink > 1
                   ? fsys_remove_name(d->input_fs, sstr_cstr(input), sstr_len(input), &h->left)
                   : fsys_remove(d->input_fs, sstr_cstr(input), sstr_len(input));
  return h->removed;
}

// Deletes a held input whose trace is durable and in place; CONV_FAILED
// (after a line) for one that has to stay.
int delete_held_input(conv_driver* d, conv_held_input* h) {
  const sstr* input = &h->input;
  const sstr* trace = &h->trace;
  const conv_sync_hold* hold = sync_hold_of(d, h->trace_file.dev);
  fsys_stat_info now{};
  if (!hold || !hold->synced) {
    char reason[160] = "";
    if (hold && hold->sync_error)
      snprintf(reason, sizeof reason, " (%s)", strerror(hold->sync_error));
    log_trace_of_input(d, "Could not sync CAN file ", sstr_cstr(trace), sstr_len(trace), reason,
                       "keeping", input);
  } else if (!trace_in_place(d, h)) {
    // Another run on the same inputs may have replaced the trace with its own, and may delete the
    // input at any moment: the line says what this run does, not what becomes of the input.
    if (stat_path(d->input_fs, input, &now) && input_gone(&now))
      log_changed_input(input, true, "after its conversion");
    else
      log_trace_of_input(d, "CAN file ", sstr_cstr(trace), sstr_len(trace),
                         " was changed, removed or replaced", "not deleting", input);
  } else if (!stat_path(d->input_fs, input, &now)) {
    log_changed_input(input, false, "after its conversion");
  } else if (!same_file_state(&now, &h->input_stat) && !changed_by_the_batch(d, h, &now)) {
    log_changed_input(input, input_gone(&now), "after its conversion");
  } else if (!remove_held_input(d, h, &now)) {
    // Another run may delete the input between the look and the removal.
    if (errno == ENOENT)
      log_changed_input(input, true, "after its conversion");
    else
      log_failure(5, "Could not remove input file after conversion: ", input, "", errno);
  } else {
    return CONV_OK;
  }
  return CONV_FAILED;
}

int convert_file(conv_driver* d, const sstr* input, const sstr* output,
                 const fsys_stat_info* stat) {
  if (!is_mdf_extension(input)) return CONV_OK;

  InputFileInfo info{};
  if (!copy_sstr(&info.input_path, input) || !output_base_of(output, &info.output_base)) {
    clear_info(&info);
    return conclude_input(input, CONV_FAILED);
  }
  // Made before the input is looked up among those taken: the key of its trace names the folder
  // by its identity once it exists.
  conv_unmade_dir unmade{0, 0};
  if (d->create_dirs) unmade = make_output_dirs(d, &info.output_base);
  if (skip_repeated_input(d, input, &info.output_base, stat)) {
    clear_info(&info);
    return CONV_OK;
  }
  // Where its folder could not be made, the trace cannot be written: that is the input's failure,
  // not a missing folder's.
  if (unmade.len > 0) {
    log_unmade_dir(d, &info.output_base, unmade);
    clear_info(&info);
    return conclude_input(input, CONV_FAILED);
  }

  int result;
  bool kept = false;
  sink_output trace{};
  strm* stream = open_input(d, input);
  if (!stream) {
    result = CONV_FAILED;
  } else {
    result = convert_opened(d, stream, &info, &kept, &trace);
  }

  // What was read must be the file that is there now: an input cut short,
  // rewritten, replaced or removed meanwhile was not read whole, and -d would
  // delete a file that was never converted.
  fsys_stat_info now{};
  const bool looked_up = stat_path(d->input_fs, input, &now);
  if (!looked_up || !same_file_state(&now, stat)) {
    log_changed_input(input, looked_up && input_gone(&now), "while it was converted");
    result |= CONV_FAILED;
  }

  // An input goes only when its CAN frames all reached a trace file that is
  // durable in place; the traces of many inputs are synced together, and the
  // batch tells the result of each input it holds. The frames a trace cannot
  // hold (format 1.1 has no CAN FD frames) are in no other file: the line
  // counts them, and -d keeps the input.
  const uint64_t left_out = result == CONV_OK ? d->sink->ops->frames_left_out(d->sink) : 0;
  bool held = false;
  if (left_out > 0) {
    const bool keep = d->options->delete_converted;
    DRV_LOG(keep ? 5 : 4, "Trace format 1.1 holds no CAN FD frames: %llu of %.*s left out%s",
            (unsigned long long)left_out, len_of(input), sstr_cstr(input),
            keep ? ", keeping the input file" : "");
    if (keep) result = CONV_FAILED;
  } else if (result == CONV_OK && kept && d->options->delete_converted) {
    result = hold_input(d, input, stat, &trace);
    held = result == CONV_OK;
  }
  fsys_release_held(d->output_fs, trace.hold);
  clear_info(&info);
  if (!held) return conclude_input(input, result);
  if (d->held_count >= CONV_FLUSH_INPUTS || d->held_bytes >= CONV_FLUSH_BYTES)
    return conv_driver_flush(d);
  return CONV_OK;
}

// child = parent + '/' (unless parent ends with one) + name
bool join_child(sstr* child, const sstr* parent, const char* name, int64_t name_len) {
  *child = sstr{};
  int64_t n = sstr_len(parent);
  if (!sstr_assign(child, sstr_cstr(parent), n)) return false;
  if ((n == 0 || sstr_cstr(parent)[n - 1] != '/') && !sstr_append(child, "/", 1)) return false;
  return sstr_append(child, name, name_len) != nullptr;
}

bool on_walk_path(const conv_driver* d, const fsys_stat_info* info) {
  for (const conv_walk_dir* w = d->walk; w; w = w->parent)
    if (w->dev == info->dev && w->ino == info->ino) return true;
  return false;
}

int convert_folder(conv_driver* d, const sstr* input, const sstr* output,
                   const fsys_stat_info* info) {
  if (on_walk_path(d, info)) {
    DRV_LOG(4, "Skipping folder %.*s: it links back into its own tree", shown_len(input),
            sstr_cstr(input));
    return CONV_OK;
  }
  conv_walk_dir here{info->dev, info->ino, d->walk};
  d->walk = &here;

  fsys_listing listing{};
  int result = CONV_OK;
  // What could be listed is still converted.
  errno = 0;
  if (!fsys_list(d->input_fs, sstr_cstr(input), sstr_len(input), &listing)) {
    log_failure(5, "Could not list folder ", input, "", errno);
    result = CONV_FAILED;
  }
  fsys_listing_iter it;
  fsys_listing_iter_init(&it, &listing);
  while (const fsys_listing_node* entry = fsys_listing_iter_next(&it)) {
    sstr child_in{}, child_out{};
    if (join_child(&child_in, input, sstr_cstr(&entry->name), sstr_len(&entry->name)) &&
        join_child(&child_out, output, sstr_cstr(&entry->name), sstr_len(&entry->name))) {
      result |= conv_driver_convert_path(d, &child_in, &child_out);
    } else {
      result |= CONV_FAILED;
    }
    sstr_drop(&child_in);
    sstr_drop(&child_out);
  }
  fsys_listing_iter_free(&it);
  fsys_listing_free(&listing);
  d->walk = here.parent;
  return result;
}

// Converts the path as what the query found it to be.
int convert_queried(conv_driver* d, const sstr* input, const sstr* output,
                    const fsys_stat_info* info) {
  switch (info->type) {
    case FSYS_DIRECTORY: return convert_folder(d, input, output, info);
    case FSYS_MISSING:
      // Gone because -d removed it after converting it under this name.
      if (is_mdf_extension(input) && skip_repeated_input(d, input, nullptr, nullptr))
        return CONV_OK;
      DRV_LOG(4, "Could not find input file/folder %.*s", len_of(input), sstr_cstr(input));
      return CONV_NOT_FOUND;
    case FSYS_REGULAR: return convert_file(d, input, output, info);
    default: return CONV_STOP;
  }
}

}  // namespace

conv_driver* conv_driver_new(fsys* input_fs, fsys* output_fs, bool create_dirs,
                             const app_options* options, record_sink* sink) {
  if (!input_fs || !output_fs || !options || !sink) return nullptr;
  conv_driver* d = (conv_driver*)calloc(1, sizeof(conv_driver));
  if (!d) return nullptr;
  d->input_fs = input_fs;
  d->output_fs = output_fs;
  d->create_dirs = create_dirs;
  d->options = options;
  d->sink = sink;
  BusLogInstallLogBridge();
  return d;
}

void conv_driver_free(conv_driver* d) {
  if (!d) return;
  clear_info(&d->previous);
  path_set_free(&d->converted);
  for (int64_t i = 0; i < d->held_capacity; ++i) {
    sstr_drop(&d->held[i].input);
    sstr_drop(&d->held[i].trace);
  }
  free(d->held);
  for (int64_t i = 0; i < d->hold_count; ++i) fsys_release_held(d->output_fs, d->holds[i].hold);
  free(d->holds);
  free(d);
}

// One sync per output file system, through the hold that has seen every write
// error since the batch's first trace there: a failure keeps every input of
// the batch whose trace is there. A failed sync is never tried again through
// another file, which would not learn of the error again.
int conv_driver_flush(conv_driver* d) {
  for (int64_t i = 0; i < d->hold_count; ++i) {
    conv_sync_hold* h = &d->holds[i];
    errno = 0;
    h->synced = fsys_sync_held(d->output_fs, h->hold);
    h->sync_error = h->synced ? 0 : errno;
    fsys_release_held(d->output_fs, h->hold);
    h->hold = 0;
  }
  int result = CONV_OK;
  for (int64_t i = 0; i < d->held_count; ++i)
    result |= conclude_input(&d->held[i].input, delete_held_input(d, &d->held[i]));
  d->held_count = 0;
  d->held_bytes = 0;
  d->hold_count = 0;
  return result;
}

int conv_driver_convert_path(conv_driver* d, const sstr* input, const sstr* output) {
  fsys_stat_info info{};
  errno = 0;
  if (!stat_path(d->input_fs, input, &info)) {
    // Neither missing nor readable (a folder the user may read but not search): nothing of it can
    // be converted, and the run goes on with the others.
    log_failure(5, "Could not query ", input, " for information", errno);
    return conclude_input(input, CONV_FAILED);
  }
  return convert_queried(d, input, output, &info);
}

int conv_driver_run(conv_driver* d, const sstr_vec* inputs) {
  int result = CONV_OK;
  for (int64_t i = 0; i < (int64_t)inputs->count; ++i) {
    const sstr* input = &inputs->items[i];
    sstr output{};
    if (!copy_sstr(&output, input)) {
      result |= CONV_FAILED;
      continue;
    }
    // A path named on the command line is queried once: what it is decides its output path and
    // how it is converted. One whose type cannot be queried ends the run.
    fsys_stat_info info{};
    errno = 0;
    if (!stat_path(d->input_fs, input, &info)) {
      log_failure(6, "Could not query ", input, " for information", errno);
      sstr_drop(&output);
      conv_driver_flush(d);
      return CONV_STOP;
    }
    if (!d->options->no_append_root && info.type == FSYS_DIRECTORY) {
      int64_t slash = sstr_find(&output, "/", 1);
      int64_t at = slash < 0 || slash >= sstr_len(&output) ? sstr_len(&output) : slash;
      if (!sstr_move_tail(&output, at, at + 4)) {
        sstr_drop(&output);
        result |= CONV_FAILED;
        continue;
      }
      memcpy(sstr_data(&output) + at, "_out", 4);
    }
    result |= convert_queried(d, input, &output, &info);
    sstr_drop(&output);
  }
  return result | conv_driver_flush(d);
}
