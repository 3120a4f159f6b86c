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

}  // namespace

SpillFile::~SpillFile() {
  if (fd_ >= 0) close(fd_);
}

void SpillFile::Fail(const char* action, int error) const {
  throw std::runtime_error(std::string(action) + " a temporary file in " + folder_ +
                           " failed: " + strerror(error));
}

void SpillFile::Open() {
  folder_ = TemporaryFolder();
  // A file without a name where the file system allows it, else one unlinked at once.
  fd_ = open(folder_.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ >= 0) return;
  std::string name = folder_ + "/vandrel-XXXXXX";
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) Fail("Making", errno);
  unlink(name.c_str());
}

uint64_t SpillFile::Append(const uint8_t* data, size_t size) {
  if (fd_ < 0) Open();
  const uint64_t offset = size_;
  Overwrite(offset, data, size);
  size_ += size;
  return offset;
}

void SpillFile::Overwrite(uint64_t offset, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    // A short write that then writes nothing is a full disk.
    if (written <= 0) Fail("Writing to", written < 0 ? errno : ENOSPC);
    data += written;
    size -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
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

}  // namespace mdf::detail
