// Logger files of millions of frames, streamed to disk block by block: data groups of the same
// bus-logging channel groups (thousands of them if need be) whose records (and signal data)
// go into DT, SD or DZ blocks (deflated, or transposed and deflated) under a DL, the DL under an
// HL when compressed. Data bytes may lie in the record, in signal data or in VLSD groups, their
// values in the order of the records, set apart or shuffled. The channels and records
// are those of BuildLoggerImage: it lays out the metadata once and the records of each slice of
// frames, which are copied into the file in the order the frame source gives them; the file is
// never held whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/logger_file_writer.h"

namespace fixture {

struct StreamedGroup {
  LogFrameKind kind = LogFrameKind::CanData;
  bool fd = false;  // a CAN data group whose frames all have EDL set
  Payload payload = Payload::Record;
};

enum class StreamedBlocks {
  Plain,       // DT (SD) blocks in a DL
  Deflate,     // DZ blocks of zip type 0 in a DL under an HL
  Transposed,  // DZ blocks of zip type 1, in rows of the first group's record with its id
};

// Where a group's values (signal data or VLSD records) lie against its records.
enum class ValueOrder {
  Records,   // in the order of the records
  Apart,     // those of the group's even frames first, then those of its odd ones
  Shuffled,  // in a fixed pseudo-random order
};

struct StreamedLoggerLayout {
  // Record ids 1..n, in this order, then one per VLSD group.
  std::vector<StreamedGroup> groups;
  uint8_t record_id_size = 1;  // 0 (one group without a VLSD group), 1 or 2
  StreamedBlocks blocks = StreamedBlocks::Plain;
  // Bytes of records (or signal data) in each block, the last holding the rest: records and
  // signal-data entries run on from one block into the next.
  size_t block_bytes = 4u << 20;
  // The signal data's blocks, when they differ from the records'.
  std::optional<StreamedBlocks> signal_blocks;
  std::optional<size_t> signal_block_bytes;
  ValueOrder value_order = ValueOrder::Records;
  // The records cut into this many data groups of the same channel groups, one after another.
  size_t data_groups = 1;
  uint64_t slice_frames = 16384;  // frames laid out by one BuildLoggerImage call
};

// Record i of the file, in file order: its frame and the index of the group it belongs to.
// Each group's times must not decrease; how the groups' records interleave is the source's.
// Record i lies in data group i * data_groups / frames. With values in signal data or VLSD
// groups, the source is asked for records in any order and more than once.
using StreamedFrameSource = std::function<size_t(uint64_t i, LogFrame& frame)>;

// False when the file cannot be written or a frame does not fit its group's layout.
bool WriteStreamedLoggerFile(const std::string& path, const StreamedLoggerLayout& logger,
                             uint64_t frames, const StreamedFrameSource& frame_at);

}  // namespace fixture
