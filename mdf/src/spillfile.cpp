#include "spillfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <stdexcept>

namespace mdf::detail {

namespace {

std::string TemporaryFolder() {
  const char* folder = getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

std::string Reason(const char* action, const std::string& folder, int error) {
  return std::string(action) + " a temporary file in " + folder + " failed: " + strerror(error);
}

}  // namespace

SpillFile::~SpillFile() {
  if (fd_ >= 0) close(fd_);
}

void SpillFile::Fail(const char* action, int error) const {
  throw std::runtime_error(Reason(action, folder_, error));
}

void SpillFile::Open() {
  folder_ = TemporaryFolder();
  // A file without a name where the file system allows it, else one unlinked at once.
  fd_ = open(folder_.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ >= 0) return;
  std::string name = folder_ + "/vandrel-XXXXXX";
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    trouble_ = Reason("Making", folder_, errno);
    throw std::runtime_error(trouble_);
  }
  unlink(name.c_str());
}

uint64_t SpillFile::Append(const uint8_t* data, size_t size) {
  uint64_t offset = 0;
  while (TakeReleased(size, offset)) {
    if (TryWrite(offset, data, size)) {
      written_ += size;
      return offset;
    }
    // Space the disk refuses to fill again is not offered again.
  }
  if (!trouble_.empty()) throw std::runtime_error(trouble_);
  if (fd_ < 0) Open();
  offset = size_;
  if (!TryWrite(offset, data, size)) {
    trouble_ = Reason("Writing to", folder_, write_error_);
    throw std::runtime_error(trouble_);
  }
  size_ += size;
  written_ += size;
  return offset;
}

bool SpillFile::TryWrite(uint64_t offset, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = pwrite(fd_, data, size, static_cast<off_t>(offset));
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

void SpillFile::Overwrite(uint64_t offset, const uint8_t* data, size_t size) {
  if (!TryWrite(offset, data, size)) Fail("Writing to", write_error_);
}

void SpillFile::Read(uint64_t offset, uint8_t* data, size_t size) const {
  while (size > 0) {
    const ssize_t got = pread(fd_, data, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) Fail("Reading from", got < 0 ? errno : EIO);
    data += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
}

void SpillFile::Release(uint64_t offset, uint64_t size) {
  if (size == 0) return;
  // Joined with the released space on either side.
  auto after = released_.lower_bound(offset);
  if (after != released_.end() && after->first == offset + size) {
    size += after->second;
    RemoveReleased(after->first, after->second);
  }
  auto before = released_.lower_bound(offset);
  if (before != released_.begin()) {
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
