// Records that travel from the bus-log reader through the driver to the
// record sink: one input file and one extracted bus frame.
#ifndef VANDREL_APP_BUSFRAME_H
#define VANDREL_APP_BUSFRAME_H

#include <stdint.h>

#include "runtime/sstr.h"

// One input file as the driver and the sink see it.
struct InputFileInfo {
  sstr input_path;     // relative to the input root
  sstr output_base;    // relative to the output root, without extension
  sstr serial_number;  // the logger's serial number
  double start_time;   // seconds since 1970-01-01 UTC, whole microseconds
  uint32_t session;
  uint32_t split;  // number of this file within its session
};

enum class BusFrameType : int32_t {
  None = 0,
  CanDataFrame = 1,
  CanRemoteFrame = 2,
  CanErrorFrame = 3,
  LinFrame = 4,
  LinChecksumError = 5,
  LinReceiveError = 6,
  LinTransmissionError = 7,
  LinSyncError = 8,
};

// CAN data and remote frames, the frames an output holds: CAN error frames and LIN frames are
// read but written nowhere.
inline bool IsCanFrame(BusFrameType type) {
  return type == BusFrameType::CanDataFrame || type == BusFrameType::CanRemoteFrame;
}

// CAN data and remote frames; every field is 0 or 1 except dlc (0 to 15).
struct BusFrameCan {
  uint8_t ide;  // extended identifier
  uint8_t dir;  // 1 transmitted, 0 received
  uint8_t edl;  // CAN FD frame
  uint8_t esi;
  uint8_t brs;
  uint8_t rtr;  // remote request
  uint8_t dlc;
};

// LIN frames and LIN checksum errors.
struct BusFrameLin {
  uint8_t dir;
  uint8_t received_count;  // received data byte count
  uint8_t checksum;
  uint8_t checksum_model;
};

// One extracted frame. It owns its data bytes: a copy duplicates them, a move
// leaves the source with empty data.
struct BusFrame {
  double time = 0.0;    // seconds since 1970-01-01 UTC
  uint8_t channel = 0;  // bus (port) number
  uint32_t id = 0;      // CAN frames with IDE set also carry bit 31
  sstr data{};
  BusFrameType type = BusFrameType::None;
  // The view in use is chosen by type.
  union {
    BusFrameCan can;
    int32_t error_type;  // CAN error frames, 0 to 5
    BusFrameLin lin;
  };

  BusFrame() : can{} {}
  BusFrame(const BusFrame& other);
  BusFrame(BusFrame&& other) noexcept;
  BusFrame& operator=(const BusFrame& other);
  BusFrame& operator=(BusFrame&& other) noexcept;
  ~BusFrame();
};

#endif
