// Logger files for tests and examples: bus-logging channel groups (CAN data,
// CAN remote, CAN error, LIN and a non-bus group) laid out in data groups
// with any record-id size, their records stored in DT, DL, DZ or HL blocks,
// data bytes in the record, in signal data or in a VLSD channel group.
// Built byte by byte on the MDF 4 fixture writers, independent of the library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fixture {

enum class LogFrameKind {
  CanData,    // "CAN_DataFrame" group
  CanRemote,  // "CAN_RemoteFrame" group
  CanError,   // "CAN_ErrorFrame" group
  Lin,        // "LIN_Frame" group
  Sensor,     // "Sensor.Value": no bus frames
};

struct LogFrame {
  double time = 0.0;  // seconds after the measurement start
  uint8_t bus = 1;
  uint32_t id = 0;  // up to 29 bits (6 for LIN)
  bool ide = false;
  uint8_t dlc = 0;
  bool dir = false;  // transmitted
  bool edl = false;
  bool brs = false;
  bool esi = false;
  std::vector<uint8_t> data{};  // stored data bytes (cut or zero-padded to the field)
  uint8_t error_type = 0;       // CAN error frames
  uint8_t received = 0;         // LIN received data byte count
  uint16_t value = 0;           // sensor samples
};

// Where the data bytes of CAN data frames live.
enum class Payload {
  Record,      // a fixed field of 8 bytes, 64 when the group holds CAN FD frames
  SignalData,  // a VLSD channel over an SD block
  VlsdGroup,   // a VLSD channel whose values are the records of a VLSD channel group
};

// How a data group's records are stored.
enum class Storage {
  Dt,                  // one DT block
  DtList,              // three DT blocks under a DL, cut in the middle of records
  Dz,                  // one DZ block
  DzTransposed,        // one DZ block with transposition (single group, no record ids)
  HlOverDl,            // an HL over a DL of three DZ blocks
  DzPerGroup,          // a DL of one DZ block per run of one group's records
  DzBlocks,            // a DL of DZ blocks of `block_bytes` of records each, cut anywhere
  DzTransposedBlocks,  // a DL of transposed DZ blocks of whole records, about `block_bytes` each
};

struct LogGroup {
  LogFrameKind kind = LogFrameKind::CanData;
  std::vector<LogFrame> frames{};
  Payload payload = Payload::Record;
  bool dir_as_text = false;     // the Dir channel converts 0/1 to "Rx"/"Tx"
  std::string extra_channel{};  // when set, one more member of that name (a byte of the record)
  // Values in signal data or a VLSD group: those of the even frames first, then those of the
  // odd ones, so the offsets of successive records jump back and forth.
  bool values_apart = false;
  // Values in an order shuffled with a fixed seed, so nearly every record's offset jumps
  // somewhere else (after values_apart, when both are set).
  bool values_shuffled = false;
  // How the signal data is stored: Dt, Dz, DzBlocks (of the data group's block_bytes) or
  // HlOverDl, in blocks of type SD.
  Storage signal_storage = Storage::Dt;
};

struct LogDataGroup {
  uint8_t record_id_size = 0;  // 0 only with one group (and no VLSD group)
  std::vector<LogGroup> groups{};
  Storage storage = Storage::Dt;
  // False: the records as given, group after group, so a group's frames keep an order that
  // is not the order of their times.
  bool records_by_time = true;
  size_t block_bytes = 4096;  // DzBlocks and DzTransposedBlocks
  // The records end after this many bytes, as where a logger lost power: the blocks hold the
  // bytes up to there, the cycle counts count every frame.
  size_t records_end = SIZE_MAX;
};

struct LoggerRecipe {
  std::string program_id = VANDREL_LOGGER_ID;
  uint16_t version = 411;
  std::string serial = "0000ABCD";
  std::string session = "3";
  std::string split = "7";
  std::string tool_id = VANDREL_LOGGER_ID;
  std::string tool_vendor;
  int file_histories = 1;
  std::string header_comment;  // XML; empty gives the logger's comment of serial, session, split
  uint64_t start_ns = 1700000000123456789ULL;  // 2023-11-14 22:13:20.123456789 UTC
  std::vector<LogDataGroup> data_groups;
  // Written as a logger that lost power: "UnFinMF" identification, the last data
  // group's cycle counts 0 and its DT block's length not updated.
  bool unfinalized = false;
};

// The whole file image.
std::vector<uint8_t> BuildLoggerImage(const LoggerRecipe& recipe);

// Adds to a logger image, whose last channel group is a Sensor group, blocks the frames do not
// depend on: two attachments of `attachment_bytes` bytes (plain and compressed), a channel
// hierarchy and an event over the first channel group, a sample reduction of that group, and a
// one-element channel array on the sensor group's value channel (which keeps the record layout).
void AddAuxiliaryBlocks(std::vector<uint8_t>& image, size_t attachment_bytes);

// A logger file too large to assemble in memory: one data group with a classic CAN group
// (record id 1, 8 data bytes) and a CAN FD group (record id 2, 64 data bytes); frame i is
// frame_at(i), going to the FD group when its EDL is set. Records are streamed into DT
// blocks (or DZ blocks when compressed) of about block_bytes each under one DL.
bool WriteLargeLoggerFile(const std::string& path, uint64_t frames,
                          const std::function<LogFrame(uint64_t)>& frame_at, bool compressed,
                          size_t block_bytes = 4u << 20);
bool WriteImage(const std::vector<uint8_t>& image, const std::string& path);

}  // namespace fixture
