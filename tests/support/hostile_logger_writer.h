// Logger files built to be expensive for a reader that is not careful, each small on disk: zlib
// bombs in the data lists of several data groups or under many channel groups, groups whose
// records are parked in blocks of their own, thousands of channel groups or data groups over
// shared blocks, and a valid file whose signal data is stored out of order. Built on
// BuildLoggerImage and rearranged byte by byte, independent of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/logger_file_writer.h"

namespace fixture {

// The records of the zlib bombs are zeros behind their record id: time 0, bus 0, no data
// bytes. A bomb of one group's records (no record id) inflates about 1000:1, one of records
// behind a record id about 400:1; the cycle counts claim every record.

// Data groups of `groups` CAN groups each, whose data lists all name the same `blocks` DZ
// blocks; each block holds `run` records of the first group, then `run` of the next, and so on.
std::vector<uint8_t> SharedBombImage(size_t data_groups, size_t groups, size_t blocks,
                                     uint64_t run);

// One data group of CAN groups whose records lie group after group, each group's `run`
// records in a DZ block of its own.
std::vector<uint8_t> ParkedGroupsImage(size_t groups, uint64_t run);

// One CAN group whose records, as many as fit in `inflated_bytes`, lie in one DZ block.
std::vector<uint8_t> LargeBlockImage(uint64_t inflated_bytes);

// One data group of `groups` CAN groups with one record each in one DT block, all groups
// sharing one channel list (the time and the identifier) unless not `one_chain`, and one name
// and source; the later group's record is the earlier in time. Record ids of 2 or 4 bytes (2
// tell up to 65,535 groups apart).
std::vector<uint8_t> ManyGroupsImage(size_t groups, uint8_t record_id_size = 2,
                                     bool one_chain = true);

// `data_groups` data groups, each with a channel group of its own (sharing one channel tree),
// whose data links all name one DT block of `records` CAN records.
std::vector<uint8_t> SharedDataBlockImage(size_t data_groups, size_t records);

// A valid logger file: one CAN group of `frames` CAN FD frames (64 data bytes each, 1 ms
// apart) whose data bytes are in signal data stored out of order, so that the records' offsets
// jump from its start to its end and back: entries of the even frames ascending, then those of
// the odd frames descending, the first and the second half in two DZ blocks under an HL.
std::vector<uint8_t> ScatteredSignalDataImage(size_t frames);

// A valid logger file: one data group of `groups` CAN groups of `frames` frames each, 8 data
// bytes each, all of whose data bytes lie in one VLSD channel group, each record followed by a
// value; the values lie apart (those of the even records first, then the odd ones) or shuffled.
// Records and values lie in one DZ block, or in DZ blocks of `block_bytes` under a DL
// (Storage::DzBlocks) or under a DL under an HL (Storage::HlOverDl).
std::vector<uint8_t> SharedValuesImage(size_t groups, size_t frames, bool shuffled, Storage storage,
                                       size_t block_bytes = 1 << 20);

// One data group whose one DZ block holds `groups` CAN groups of two frames without data bytes
// and one VLSD channel group of `values` empty values, before or after the frames' records: the
// VLSD channel of every group names that one group, and each group's first record points at its
// last value, the second at its first. The values deflate about 1000:1.
std::vector<uint8_t> SharedValuesBombImage(size_t groups, uint64_t values, bool values_first);

}  // namespace fixture
