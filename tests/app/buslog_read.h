// Logger images read through the bus-log reader from a memory stream.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/buslog.h"
#include "runtime/strm.h"

namespace buslog_read {

// An opened bus log over a memory stream holding the image.
class OpenLog {
 public:
  explicit OpenLog(const std::vector<uint8_t>& image) : stream_(strm_new_memory()) {
    strm_write(stream_, image.data(), image.size());
    file_ = BusLogFileOpen(stream_, "image.mf4");
  }
  ~OpenLog() {
    BusLogFileClose(file_);
    strm_close(stream_);
  }
  OpenLog(const OpenLog&) = delete;
  OpenLog& operator=(const OpenLog&) = delete;
  BusLogFile* file() const { return file_; }

 private:
  strm* stream_;
  BusLogFile* file_;
};

struct FrameRead {
  bool opened = false;    // the image opened as a bus log
  bool listed = false;    // and gave a frame list
  bool complete = false;  // which ended complete
};

// Hands every frame the reader streams from the image to `each`, in order.
inline FrameRead ReadFrames(const std::vector<uint8_t>& image,
                            const std::function<void(const BusFrame&)>& each) {
  FrameRead read;
  OpenLog log(image);
  read.opened = log.file() != nullptr;
  BusFrameList* list = BusLogFileReadFrames(log.file());
  read.listed = list != nullptr;
  while (const BusFrame* frame = BusFrameListNext(list)) each(*frame);
  read.complete = BusFrameListComplete(list);
  BusFrameListFree(list);
  return read;
}

}  // namespace buslog_read
