#include "spillfile.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "memoryspill.h"
#include "workbudget.h"

namespace mdf::detail {

namespace {

std::string TemporaryFolder() {
  const char* folder = getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

std::string Reason(const char* action, const std::string& folder, int error) {
  return std::string(action) + " a temporary file in " + folder + " failed: " + strerror(error);
}

const char kNamePrefix[] = "vandrel-";

int MakeNamedFile(const char* folder, const char* prefix) {
  std::string name = std::string(folder) + "/" + prefix + "XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

// Whether both name files on one disk; false when either cannot be looked at.
bool SameDisk(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return !a.empty() && !b.empty() && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev;
}

// FUSE answers the removal of an open file's name by renaming the file (.fuse_hidden...) and
// removes it only once it is closed, if the file system lets it then: the bytes of a file that
// lost its name there may outlive the run under another name, which no link count shows.
bool KeepsUnlinkedFiles(const std::string& folder) {
  struct statfs fs;
  return statfs(folder.c_str(), &fs) != 0 || fs.f_type == FUSE_SUPER_MAGIC;
}

// A file without a name where the file system allows it, else one that loses its name at once
// where that leaves none of its bytes behind; -1 with errno set when neither can be made.
int MakeFile(const std::string& folder, SpillFile::NamedFileMaker make_named) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  const int unnamed_error = errno;
  if (KeepsUnlinkedFiles(folder)) {
    errno = unnamed_error;
    return -1;
  }
  return (make_named != nullptr ? make_named : MakeNamedFile)(folder.c_str(), kNamePrefix);
}

}  // namespace

SpillFile::SpillFile(WorkBudget* budget) : budget_(budget) {}

SpillFile::~SpillFile() {
  for (const Part& part : parts_) close(part.fd);
}

void SpillFile::Fail(const char* action, const Part& part, int error) const {
  throw std::runtime_error(Reason(action, part.folder, error));
}

void SpillFile::NoteTrouble(const char* action, const std::string& folder, int error) {
  if (!trouble_.empty()) return;
  trouble_ = Reason(action, folder, error);
  if (trouble_hook_ != nullptr) trouble_hook_(trouble_arg_);
}

bool SpillFile::OpenNext() {
  while (folders_tried_ < 2) {
    const bool spare = folders_tried_++ > 0;
    const std::string folder = spare ? spare_folder_ : TemporaryFolder();
    if (folder.empty()) continue;
    const bool on_spare_disk = spare || SameDisk(folder, spare_folder_);
    if (on_spare_disk && keep_off_spare_disk_) continue;
    const int fd = MakeFile(folder, make_named_);
    if (fd >= 0) {
      parts_.push_back({fd, size_, folder, on_spare_disk});
      growing_ = true;
      return true;
    }
    NoteTrouble("Making", folder, errno);
  }
  return false;
}

const SpillFile::Part& SpillFile::PartOf(uint64_t offset) const {
  const auto after =
      std::upper_bound(parts_.begin(), parts_.end(), offset,
                       [](uint64_t at, const Part& part) { return at < part.start; });
  return *(after - 1);
}

uint64_t SpillFile::SpareSize() const {
  // Files are only ever added at the end, and only the last one grows.
  const auto spare = std::find_if(parts_.begin(), parts_.end(),
                                  [](const Part& part) { return part.on_spare_disk; });
  return spare == parts_.end() ? 0 : size_ - spare->start;
}

bool SpillFile::PartStarts(uint64_t offset) const {
  return std::any_of(parts_.begin(), parts_.end(),
                     [offset](const Part& part) { return part.start == offset; });
}

uint64_t SpillFile::Append(const uint8_t* data, size_t size, ReadOrder order) {
  if (budget_ != nullptr) budget_->ChargeWritten(size);
  uint64_t offset = 0;
  while (TakeReleased(size, offset)) {
    if (TryWrite(offset, data, size)) {
      written_ += size;
      return offset;
    }
    // Space the disk refuses to fill again is not offered again.
  }
  while (growing_ || OpenNext()) {
    if (TryWrite(size_, data, size)) {
      size_ += size;
      written_ += size;
      return size_ - size;
    }
    // Bytes written in part lie behind this file's share: the next file takes them whole.
    growing_ = false;
    NoteTrouble("Writing to", parts_.back().folder, write_error_);
  }
  if (!memory_) {
    memory_ = std::make_unique<MemorySpill>(memory_cap_, budget_);
    memory_start_ = size_;
  }
  offset = memory_start_ + memory_->Append(data, size, order == ReadOrder::kApart);
  written_ += size;
  return offset;
}

void SpillFile::SetMemoryCap(uint64_t cap) {
  memory_cap_ = cap;
  if (memory_) memory_->SetCap(cap);
}

uint64_t SpillFile::MemorySize() const { return memory_ ? memory_->Peak() : 0; }

uint64_t SpillFile::Decompressed() const { return memory_ ? memory_->Decompressed() : 0; }

bool SpillFile::TryWrite(uint64_t offset, const uint8_t* data, size_t size) {
  const Part& part = PartOf(offset);
  offset -= part.start;
  while (size > 0) {
    const ssize_t written = pwrite(part.fd, data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    // A short write that then writes nothing is a full disk.
    if (written <= 0) {
      write_error_ = written < 0 ? errno : ENOSPC;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
  return true;
}

size_t SpillFile::Locate(uint64_t offset, size_t size, uint64_t& at) const {
  const auto next = moved_.upper_bound(offset);
  if (next != moved_.begin()) {
    const auto& [start, moved] = *std::prev(next);
    if (offset - start < moved.size) {
      at = moved.at + (offset - start);
      return static_cast<size_t>(std::min<uint64_t>(size, start + moved.size - offset));
    }
  }
  at = offset;
  return next == moved_.end() ? size
                              : static_cast<size_t>(std::min<uint64_t>(size, next->first - offset));
}

void SpillFile::Unmove(uint64_t offset, uint64_t size) {
  const uint64_t end = offset + size;
  auto piece = moved_.upper_bound(offset);
  if (piece != moved_.begin()) --piece;
  while (piece != moved_.end() && piece->first < end) {
    const uint64_t start = piece->first;
    const Moved moved = piece->second;
    const uint64_t from = std::max(start, offset);
    const uint64_t to = std::min(start + moved.size, end);
    if (from >= to) {
      ++piece;
      continue;
    }
    piece = moved_.erase(piece);
    // What lies beside the range stays moved.
    if (start < from) moved_.emplace(start, Moved{from - start, moved.at});
    if (to < start + moved.size) {
      moved_.emplace(to, Moved{start + moved.size - to, moved.at + (to - start)});
    }
    ReleaseAt(moved.at + (from - start), to - from);
  }
}

bool SpillFile::Rewrite(uint64_t offset, const uint8_t* data, size_t size) {
  if (InMemory(offset)) {
    memory_->Overwrite(offset - memory_start_, data, size);
    return true;
  }
  if (TryWrite(offset, data, size)) return true;
  NoteTrouble("Writing to", PartOf(offset).folder, write_error_);
  return false;
}

void SpillFile::Overwrite(uint64_t offset, const uint8_t* data, size_t size) {
  while (size > 0) {
    uint64_t at = 0;
    const size_t step = Locate(offset, size, at);
    if (!Rewrite(at, data, step)) {
      // What the disk left there is never read again: the bytes lie where an Append puts them.
      const uint64_t moved = Append(data, step);
      Unmove(offset, step);
      moved_.emplace(offset, Moved{step, moved});
    }
    data += step;
    size -= step;
    offset += step;
  }
}

void SpillFile::Read(uint64_t offset, uint8_t* data, size_t size) const {
  ++reads_;
  if (budget_ != nullptr) budget_->ChargeRead(size);
  while (size > 0) {
    uint64_t at = 0;
    const size_t step = Locate(offset, size, at);
    ReadAt(at, data, step);
    data += step;
    size -= step;
    offset += step;
  }
}

void SpillFile::ReadAt(uint64_t offset, uint8_t* data, size_t size) const {
  if (InMemory(offset)) {
    memory_->Read(offset - memory_start_, data, size);
    return;
  }
  const Part& part = PartOf(offset);
  offset -= part.start;
  while (size > 0) {
    const ssize_t got = pread(part.fd, data, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ++failed_reads_;
      Fail("Reading from", part, got < 0 ? errno : EIO);
    }
    data += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
}

void SpillFile::Release(uint64_t offset, uint64_t size) {
  if (size == 0) return;
  Unmove(offset, size);
  ReleaseAt(offset, size);
}

void SpillFile::ReleaseAt(uint64_t offset, uint64_t size) {
  if (InMemory(offset)) {
    memory_->Release(offset - memory_start_, size);
    return;
  }
  // Joined with the released space on either side in the same file.
  auto after = released_.lower_bound(offset);
  if (after != released_.end() && after->first == offset + size && !PartStarts(after->first)) {
    size += after->second;
    RemoveReleased(after->first, after->second);
  }
  auto before = released_.lower_bound(offset);
  if (before != released_.begin() && !PartStarts(offset)) {
    --before;
    if (before->first + before->second == offset) {
      offset = before->first;
      size += before->second;
      RemoveReleased(before->first, before->second);
    }
  }
  AddReleased(offset, size);
}

bool SpillFile::TakeReleased(size_t size, uint64_t& offset) {
  const auto fit = released_by_size_.lower_bound({size, 0});
  if (size == 0 || fit == released_by_size_.end()) return false;
  const auto [space, at] = *fit;
  RemoveReleased(at, space);
  if (space > size) AddReleased(at + size, space - size);
  offset = at;
  return true;
}

void SpillFile::AddReleased(uint64_t offset, uint64_t size) {
  released_.emplace(offset, size);
  released_by_size_.emplace(size, offset);
}

void SpillFile::RemoveReleased(uint64_t offset, uint64_t size) {
  released_.erase(offset);
  released_by_size_.erase({size, offset});
}

}  // namespace mdf::detail
