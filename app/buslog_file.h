// The bus-log handle, shared by the opening and the frame-extraction code.
#ifndef VANDREL_APP_BUSLOG_FILE_H
#define VANDREL_APP_BUSLOG_FILE_H

#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/mdfreader.h"

// Owns the reader, which holds the stream buffer over the caller's runtime
// stream as well; the frame road reads the records through the same buffer.
struct BusLogFile {
  std::string name;
  std::string spare_folder;          // for the temporary file; may be empty
  bool spill_trouble_told = false;   // the line on the temporary folder was written
  bool keep_off_spare_disk = false;  // no temporary file on the output's disk
  bool output_holds_can_fd = true;   // lines count the CAN FD frames the input lost
  // File positions of the compressed blocks found damaged by the frame lists so far: a later
  // list stops every group that reads one where it begins. And of the streamed blocks found
  // sound: a later list neither checks them first nor again.
  std::vector<int64_t> damaged_blocks;
  std::vector<int64_t> vouched_blocks;
  std::shared_ptr<std::streambuf> buffer;
  std::unique_ptr<mdf::MdfReader> reader;
};

#endif
