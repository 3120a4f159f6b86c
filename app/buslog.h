// Bus-log reader: the converter's only road into the MDF library. A handle
// opens one measurement on a runtime stream the caller keeps, reads the
// logger identity and start time, and extracts the bus frames ordered by
// time. No exception leaves these functions.
#ifndef VANDREL_APP_BUSLOG_H
#define VANDREL_APP_BUSLOG_H

#include <stdint.h>

#include <string>

#include "app/busframe.h"
#include "mdf/mdflogstream.h"
#include "runtime/strm.h"

struct BusLogFile;
struct BusFrameList;

// A new handle over stream, or null when the stream holds no measurement
// this converter accepts. The stream stays the caller's; close the handle first.
// `name` names the measurement in log lines; records that wait go to a
// temporary file in `spare_folder` (when given) once $TMPDIR takes no more.
BusLogFile* BusLogFileOpen(strm* stream, const char* name, const char* spare_folder = nullptr);
// Fills start time, serial number, session and split of info.
void BusLogFileReadInfo(BusLogFile* file, InputFileInfo* info);
// The frames of the measurement ordered by time, read as they are asked for,
// or null. The file must stay open while the list is used. A file's frames may
// be read more than once, one list at a time.
BusFrameList* BusLogFileReadFrames(BusLogFile* file);
// Frame lists made from now on put no temporary file on the spare folder's
// disk, neither there nor in $TMPDIR: where no other folder takes one, what
// would wait there waits in memory instead.
void BusLogFileKeepOffSpareDisk(BusLogFile* file);
// The output holds no CAN FD frames: lines of frames the input lost, which count only frames
// the output would have held, leave CAN FD frames out of their counts from now on.
void BusLogFileOutputHoldsNoCanFd(BusLogFile* file);
void BusLogFileClose(BusLogFile* file);

// The next frame; null at the end. The frame stays valid until the next call.
BusFrame* BusFrameListNext(BusFrameList* list);
// False when some samples of the measurement could not be read: the list
// then gave only the frames that were read whole. Final once Next gave null.
bool BusFrameListComplete(const BusFrameList* list);
// True when a compressed block too large to inflate whole handed out frames and then
// failed its check: frames of the list may be wrong, and it wrote no line of its groups.
// Final once Next gave null. A list made from the same file from then on stops every group
// that reads the block where it begins.
bool BusFrameListRetracted(const BusFrameList* list);
// True while the list may still be retracted: such a block handed out bytes its check has not
// reached yet, or failed it.
bool BusFrameListMayBeRetracted(const BusFrameList* list);
// The most bytes the list's temporary file held on the spare folder's disk so
// far, in that folder or in $TMPDIR; 0 when it never went there.
uint64_t BusFrameListSpareBytes(const BusFrameList* list);
void BusFrameListFree(BusFrameList* list);

// Installs BusLogForwardMdfLog as the MDF library's log callback.
void BusLogInstallLogBridge();
// Writes one MDF library message to the program's logger.
void BusLogForwardMdfLog(const MdfLocation& location, mdf::MdfLogSeverity severity,
                         const std::string& message);

// Comment texts that describe the logging tool; released with delete.
struct BusLogToolInfo {
  std::string header_comment;        // XML of the header comment
  std::string can_source_comment;    // XML of the CAN bus source's comment
  std::string lin_source_comment;    // XML of the LIN bus source's comment
  std::string file_history_comment;  // XML of the file-history comment
  uint64_t file_history_time = 0;    // nanoseconds since 1970
  std::string tx;
  std::string tool_id;
  std::string tool_vendor;
  std::string tool_version;
};

// The tool description of an opened measurement, or null.
BusLogToolInfo* BusLogFileReadToolInfo(BusLogFile* file);

#endif
