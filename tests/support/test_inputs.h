// What tests read besides the images the fixture writers make: files kept in tests/fixtures, the
// 64-bit fields of an image, and a temporary folder that cannot be used. Header only: the file's
// folder is known to the test programs, not to this library.
#pragma once
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fixture {

// The bytes of a file in tests/fixtures; none when it cannot be read.
inline std::vector<uint8_t> FixtureFile(const std::string& name) {
  std::ifstream in(std::string(VANDREL_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// The little-endian 64-bit field at `at`; 0 past the image's end.
inline uint64_t Field64(const std::vector<uint8_t>& image, size_t at) {
  uint64_t value = 0;
  if (at + sizeof value <= image.size()) std::memcpy(&value, image.data() + at, sizeof value);
  return value;
}

// TMPDIR names a folder that does not exist while it lives: where no spare folder is given, no
// temporary file can be made.
class NoTemporaryFolder {
 public:
  NoTemporaryFolder() {
    const char* folder = getenv("TMPDIR");
    had_ = folder != nullptr;
    if (had_) saved_ = folder;
    setenv("TMPDIR", "/nonexistent-vandrel-folder", 1);
  }
  ~NoTemporaryFolder() {
    if (had_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  NoTemporaryFolder(const NoTemporaryFolder&) = delete;
  NoTemporaryFolder& operator=(const NoTemporaryFolder&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

// Runs `read` with no temporary folder.
inline void WithoutTemporaryFolder(const std::function<void()>& read) {
  NoTemporaryFolder none;
  read();
}

}  // namespace fixture
